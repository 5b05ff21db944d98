/*
 * Checks the text GetErrorText gives for DirectDraw, Direct3D and DirectSound result codes: a
 * sentence, a constant's name, or one fixed answer for a code it does not know. Whole strings are
 * compared, so wording and punctuation are part of what must stay the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/files/log.h"
#include "platform/win/dxerrors.h"

namespace {

using namespace win;

TEST(ErrorText, SharedComCodesGiveTheDirectDrawSentences) {
  struct Row {
    HRESULT code;
    const char* text;
  };
  const Row rows[] = {
      {MakeHResult(0x80004005u), "Generic failure."},
      {MakeHResult(0x80070057u),
       "One or more of the parameters passed to the function are incorrect."},
      {MakeHResult(0x8007000Eu), "DirectDraw does not have enough memory to perform the operation."},
      {MakeHResult(0x80004001u), "Action not supported."},
  };
  for (const Row& row : rows) EXPECT_STREQ(GetErrorText(row.code), row.text) << std::hex << row.code;
  // The DirectSound constants for those codes are the same numbers.
  EXPECT_STREQ(GetErrorText(DSERR_GENERIC), "Generic failure.");
  EXPECT_STREQ(GetErrorText(DSERR_OUTOFMEMORY), GetErrorText(DDERR_OUTOFMEMORY));
}

TEST(ErrorText, QuotedAndNamedRows) {
  // Two different codes share one sentence: DirectDraw's out-of-video-memory error, number 0x17C
  // (380) in facility 0x876, reads the same as E_OUTOFMEMORY.
  EXPECT_STREQ(GetErrorText(MakeHResult(0x8876017Cu)), GetErrorText(MakeHResult(0x8007000Eu)));
  EXPECT_STREQ(GetErrorText(DD_OK), "No error.");
  EXPECT_STREQ(GetErrorText(MakeHResult(0x887601C2u)),
               "Access to this surface is being refused because the surface memory is gone. The "
               "DirectDrawSurface object representing this surface should have Restore called on "
               "it.");
  EXPECT_STREQ(GetErrorText(DDERR_NOCOLORKEY), "Surface doesn't currently have a color key");
  EXPECT_STREQ(GetErrorText(MakeHResult(0x80040110u)), "DSERR_NOAGGREGATION");
  EXPECT_STREQ(GetErrorText(MakeHResult(0x887602D0u)), "D3DERR_TEXTURE_NO_SUPPORT");
  EXPECT_STREQ(GetErrorText(MakeHResult(0x887602BCu)), "D3DERR_BADMAJORVERSION");
  EXPECT_STREQ(GetErrorText(MakeHResult(0x88780096u)), "DSERR_BUFFERLOST");
}

TEST(ErrorText, UnknownCode) {
  // The facility is DirectDraw's 0x876, but number 1 has no text, so a known facility alone is not
  // enough.
  EXPECT_STREQ(GetErrorText(MakeHResult(0x88760001u)), "Unknown HRESULT");
  // S_FALSE is a success code with the value 1, so success alone does not earn the "No error."
  // text of DD_OK.
  EXPECT_STREQ(GetErrorText(S_FALSE), "Unknown HRESULT");
}

}  // namespace
