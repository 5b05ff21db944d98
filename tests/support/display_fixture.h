// A display for one test: the headless backend with a given screen depth, a program folder of
// its own (the log lands there), a visible 640×480 main window and the display layer set up in
// the window.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "platform/backend/headless/headless.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class DisplayFixture : public ::testing::Test {
 protected:
  explicit DisplayFixture(int screen_bits = 32) : screen_bits_(screen_bits) {}

  void SetUp() override {
    backend_ = &UseHeadlessScreen(screen_bits_, dir_);
    ResetLogForTest();
    window_ = OpenMainWindow();
    ASSERT_NE(window_, nullptr);
    if (!SetUpDisplay()) return;
    ASSERT_NE(DD_Init(window_, 0), nullptr);
    ASSERT_EQ(DD_ChangeDisplayMode(0, 640, 480, 0, 0), 0);
  }
  void TearDown() override {
    if (DD_GetContext()) DD_Release();
    if (window_) win::DestroyWindow(window_);
    ResetLogForTest();
  }
  // Tests that set up the display themselves answer false.
  virtual bool SetUpDisplay() { return true; }

  std::string Log() const { return dir_.Read("vtrl.log"); }
  // The last frame the main window showed.
  platform::HeadlessBackend::WindowState MainWindowFrame() {
    auto windows = backend_->Windows();
    return windows.empty() ? platform::HeadlessBackend::WindowState() : backend_->Window(windows.back());
  }

  int screen_bits_;
  TempDir dir_;
  platform::HeadlessBackend* backend_ = nullptr;
  win::HWND window_ = nullptr;
};

}  // namespace testing_support
