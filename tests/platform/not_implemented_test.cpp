/*
 * Checks how calls that are not implemented get reported. An ExpectNotImplemented object claims,
 * while it lives, the reports whose text begins with its own. A report that nothing claims fails
 * the test, and so does an expectation still unmet when its object is destroyed. The last test
 * provokes such reports through the DirectDraw and INI calls and checks the error each caller gets
 * back.
 */
#include "platform/win/not_implemented.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/backend/headless/headless.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/profile.h"
#include "platform/win/using.h"
#include "tests/support/not_implemented.h"

namespace {

using testing_support::ExpectNotImplemented;

TEST(NotImplemented, OneLinePerTextAndEveryCallReported) {
  ExpectNotImplemented expected("test: a call");
  testing::internal::CaptureStderr();
  platform::NotImplemented("test", "a call");
  platform::NotImplemented("test", "a call");
  platform::NotImplemented("test", "a call of another kind", "nothing happens");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "test: a call is not implemented\n"
            "test: a call of another kind is not implemented; nothing happens\n");
  // The count takes in the repeated call, though the log shows its text once.
  EXPECT_EQ(expected.count(), 3);  // the name is matched from its start
}

TEST(NotImplemented, AnUnexpectedReportFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(platform::NotImplemented("test", "a surprise"), "test: a surprise is not implemented");
  // An expectation of something else does not cover it.
  ExpectNotImplemented other("test: something else");
  EXPECT_NONFATAL_FAILURE(platform::NotImplemented("test", "a surprise"), "test: a surprise");
  // Meets the expectation above, which would otherwise fail the test at the end of the scope.
  platform::NotImplemented("test", "something else");
}

TEST(NotImplemented, AnExpectationNotMetFails) {
  // The braces make the object die inside the macro, where its failure is caught.
  EXPECT_NONFATAL_FAILURE({ ExpectNotImplemented never("test: never reached"); },
                          "test: never reached was expected");
}

TEST(NotImplemented, TheLayersAnswerAsTheirCallersExpect) {
  platform::InstallHeadlessBackend();
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  {
    ExpectNotImplemented compact("ddraw: IDirectDraw7::Compact");
    EXPECT_EQ(dd->Compact(), E_NOTIMPL);
  }
  {
    ExpectNotImplemented level("ddraw: SetCooperativeLevel with flags 0x40000000");
    // DDSCL_NORMAL is 8, so 0x40000008 is passed, yet the report names only the flag that is not
    // handled.
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | 0x40000000), DDERR_UNSUPPORTED);
  }
  {
    PALETTEENTRY entries[256] = {};
    LPDIRECTDRAWPALETTE palette = nullptr;
    ExpectNotImplemented four_bit("ddraw: CreatePalette with flags");
    EXPECT_EQ(dd->CreatePalette(DDPCAPS_4BIT, entries, &palette, nullptr), DDERR_UNSUPPORTED);
    EXPECT_EQ(palette, nullptr);
  }
  dd->Release();
  {
    char out[16] = "x";
    ExpectNotImplemented listing("kernel: GetPrivateProfileStringA listing sections or keys");
    // A null key asks for the list of keys in the section.
    EXPECT_EQ(GetPrivateProfileStringA("Main", nullptr, "", out, sizeof out, "missing.ini"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  }
}

}  // namespace
