// The SDL backend on a real X display (Xvfb in CI): what is presented is read back from the X
// server with xwd and compared pixel for pixel. Without a display the tests are skipped, except
// in CI (CI=true), where a missing display is a failure.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/backend/headless/headless.h"
#include "platform/backend/sdl/sdl_backend.h"
#include "platform/backend/select.h"
#include "platform/pixels/pixels.h"
#include "tests/support/x11_input.h"
#include "tests/support/xwd.h"

namespace {

using platform::BackendWindow;
using platform::InputEvent;
using platform::InputKind;
using platform::PixelFormat;
using platform::PixelImage;
using platform::SdlBackend;

using testing_support::DisplayLock;
using testing_support::Xwd;
using testing_support::XwdDump;

class SdlXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
    // Without a session bus libdbus would try to start one for SDL, fail, and leak its buffer.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    auto backend = std::make_unique<SdlBackend>();
    std::string error;
    ASSERT_TRUE(backend->OpenDisplay(&error)) << error;
    sdl_ = backend.get();
    platform::InstallBackend(std::move(backend));
  }

  void TearDown() override {
    if (sdl_) platform::InstallHeadlessBackend();
    sdl_ = nullptr;
    lock_.reset();
  }

  void Drain(std::vector<InputEvent>* into = nullptr) {
    InputEvent e;
    while (sdl_->PollEvent(e))
      if (into) into->push_back(e);
  }

  // Presents the frame until the screen shows it at (x, y): a new window is mapped, and a frame
  // reaches the screen, some time after the call. Returns the last screen read.
  XwdDump PresentUntilShown(BackendWindow w, const PixelImage& frame, int x, int y, std::string* mismatch) {
    XwdDump screen;
    *mismatch = "never compared";
    testing_support::PollUntil([&] {
      sdl_->Present(w, frame.view());
      Drain();
      screen = Xwd("-root");
      *mismatch = Compare(screen, frame, x, y);
      return mismatch->empty();
    });
    return screen;
  }

  // Waits until the window by that title is mapped and shows a presented frame, so that the X
  // server delivers what is sent to it; false after the wait for the X server.
  bool AwaitWindowShown(BackendWindow w, const std::string& title) {
    const PixelImage frame = TestFrameForWaiting();
    return testing_support::PollUntil([&] {
      sdl_->Present(w, frame.view());
      Drain();
      return Compare(Xwd("-name " + title), frame, 0, 0).empty();
    });
  }
  // Waits until the X server no longer knows a window by that title.
  static bool AwaitWindowGone(const std::string& title) {
    return testing_support::PollUntil([&] { return !Xwd("-name " + title).ok; });
  }
  static PixelImage TestFrameForWaiting();

  // "" when the screen at (x, y) shows exactly the frame's colours.
  static std::string Compare(const XwdDump& screen, const PixelImage& frame, int x, int y) {
    if (!screen.ok) return "no screen dump: " + screen.error;
    if (x + frame.width() > screen.width || y + frame.height() > screen.height) return "window off the screen";
    for (int fy = 0; fy < frame.height(); ++fy) {
      for (int fx = 0; fx < frame.width(); ++fx) {
        uint32_t want = frame.view().ReadArgb(fx, fy) & 0xFFFFFF;
        uint32_t got = screen.At(x + fx, y + fy);
        if (want != got) {
          char text[96];
          std::snprintf(text, sizeof text, "pixel (%d,%d): want %06X, screen has %06X", fx, fy, want, got);
          return text;
        }
      }
    }
    return "";
  }

  static std::string UniqueTitle(const char* what) { return std::string("vtrl-") + what + "-" + std::to_string(getpid()); }

  SdlBackend* sdl_ = nullptr;
  std::unique_ptr<DisplayLock> lock_;
};

// Colour blocks of 16×16 with a marked first and last pixel, so that an offset or a flip shows.
PixelImage TestFrame(PixelFormat format) {
  static const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0xFFFF00,
                                      0x00FFFF, 0xFF00FF, 0x102030, 0xC08040, 0x000000, 0x6A5ACD};
  PixelImage image(64, 48, format);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) image.view().WriteArgb(x, y, 0xFF000000 | kColours[(y / 16) * 4 + x / 16]);
  image.view().WriteArgb(0, 0, 0xFF204060);
  image.view().WriteArgb(63, 47, 0xFFE0C0A0);
  return image;
}

PixelImage SdlXvfbTest::TestFrameForWaiting() { return TestFrame(PixelFormat::Xrgb8888()); }

TEST_F(SdlXvfbTest, PresentedFramesShowExactlyInEachPixelFormat) {
  const int x = 120, y = 90;
  platform::WindowDesc desc;
  desc.title_utf8 = UniqueTitle("present");
  desc.x = x;
  desc.y = y;
  desc.width = 64;
  desc.height = 48;
  desc.visible = true;
  BackendWindow w = sdl_->OpenWindow(desc);
  ASSERT_NE(w, 0u);
  struct Case {
    const char* name;
    PixelFormat format;
  };
  const Case cases[] = {{"X8R8G8B8", PixelFormat::Xrgb8888()},
                        {"R5G6B5", PixelFormat::Rgb565()},
                        {"X1R5G5B5", PixelFormat::Rgb555()},
                        {"R8G8B8", PixelFormat::Rgb888()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelImage frame = TestFrame(c.format);
    std::string mismatch;
    PresentUntilShown(w, frame, x, y, &mismatch);
    EXPECT_EQ(mismatch, "");
  }
  // 16-bit colours are widened by repeating their top bits: 5-6-5 0x8410 is 84 82 84.
  PixelImage grey(64, 48, PixelFormat::Rgb565());
  for (int py = 0; py < 48; ++py)
    for (int px = 0; px < 64; ++px) grey.view().WritePixel(px, py, 0x8410);
  std::string mismatch;
  XwdDump screen = PresentUntilShown(w, grey, x, y, &mismatch);
  EXPECT_EQ(mismatch, "");
  ASSERT_TRUE(screen.ok) << screen.error;
  EXPECT_EQ(screen.At(x + 10, y + 10), 0x848284u);
  sdl_->CloseWindow(w);
}

TEST_F(SdlXvfbTest, WindowKeepsItsTitlePositionAndClientSize) {
  platform::WindowDesc desc;
  desc.title_utf8 = UniqueTitle("first");
  desc.x = 200;
  desc.y = 150;
  desc.width = 64;
  desc.height = 48;
  desc.visible = true;
  BackendWindow w = sdl_->OpenWindow(desc);
  ASSERT_NE(w, 0u);
  std::string title = UniqueTitle("second");
  sdl_->SetWindowTitle(w, title);
  ASSERT_TRUE(AwaitWindowShown(w, title)) << "no window named " << title;
  XwdDump d = Xwd("-name " + title);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  EXPECT_EQ(d.window_x, 200);
  EXPECT_EQ(d.window_y, 150);
  EXPECT_FALSE(Xwd("-name " + UniqueTitle("first")).ok) << "the old title is still there";

  // Moved and resized: the client area follows.
  sdl_->SetWindowRect(w, 240, 160, 80, 60);
  PixelImage bigger(80, 60, PixelFormat::Xrgb8888());
  for (int py = 0; py < 60; ++py)
    for (int px = 0; px < 80; ++px) bigger.view().WriteArgb(px, py, 0xFF000000u | static_cast<uint32_t>(px * 3 << 16 | py * 4));
  std::string mismatch;
  PresentUntilShown(w, bigger, 240, 160, &mismatch);
  EXPECT_EQ(mismatch, "");
  sdl_->CloseWindow(w);
  EXPECT_TRUE(AwaitWindowGone(title)) << "the window is still there after CloseWindow";
}

TEST_F(SdlXvfbTest, ScreenIsTheDesktopsSizeAndDepth) {
  XwdDump root = Xwd("-root");
  ASSERT_TRUE(root.ok) << root.error;
  platform::ScreenInfo screen = sdl_->Screen();
  EXPECT_EQ(screen.width, root.width);
  EXPECT_EQ(screen.height, root.height);
  // A 24-bit desktop kept in 32-bit pixels counts as 32 bits, as Windows says of it.
  if (root.depth == 24 && root.bits_per_pixel == 32) {
    EXPECT_EQ(screen.bits_per_pixel, 32);
  }
}

TEST_F(SdlXvfbTest, FullScreenScalesThePictureWithItsAspectAndMapsTheMouseBack) {
  platform::WindowDesc desc;
  desc.title_utf8 = UniqueTitle("full");
  desc.x = 50;
  desc.y = 40;
  desc.width = 64;
  desc.height = 48;
  desc.visible = true;
  BackendWindow w = sdl_->OpenWindow(desc);
  ASSERT_NE(w, 0u);
  PixelImage frame = TestFrame(PixelFormat::Rgb565());
  std::string mismatch;
  PresentUntilShown(w, frame, 50, 40, &mismatch);
  ASSERT_EQ(mismatch, "");

  sdl_->SetFullscreen(w, true);
  platform::ScreenInfo info = sdl_->Screen();
  double scale = std::min(info.width / 64.0, info.height / 48.0);
  int shown_w = static_cast<int>(std::lround(64 * scale)), shown_h = static_cast<int>(std::lround(48 * scale));
  int left = (info.width - shown_w) / 2, top = (info.height - shown_h) / 2;
  // The middle of each colour block, where filtering leaves the colour as it is.
  auto block_centre_ok = [&](const XwdDump& s, std::string* why) {
    for (int by = 0; by < 3; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        int sx = left + static_cast<int>((bx * 16 + 8) * scale), sy = top + static_cast<int>((by * 16 + 8) * scale);
        uint32_t want = frame.view().ReadArgb(bx * 16 + 8, by * 16 + 8) & 0xFFFFFF;
        if (s.At(sx, sy) != want) {
          char text[96];
          std::snprintf(text, sizeof text, "block (%d,%d) at (%d,%d): want %06X, screen has %06X", bx, by, sx, sy,
                        want, s.At(sx, sy));
          *why = text;
          return false;
        }
      }
    }
    return true;
  };
  XwdDump s;
  std::string why = "no screen dump";
  testing_support::PollUntil([&] {
    sdl_->Present(w, frame.view());
    Drain();
    s = Xwd("-root");
    if (!s.ok) return false;
    if (!block_centre_ok(s, &why)) return false;
    why.clear();
    return true;
  });
  ASSERT_EQ(why, "");
  // Bars beside or above the picture are black.
  if (left > 0) {
    EXPECT_EQ(s.At(left / 2, info.height / 2), 0u);
  }
  if (top > 0) {
    EXPECT_EQ(s.At(info.width / 2, top / 2), 0u);
  }

  // A point on the screen arrives in the picture's own coordinates.
  const int px = 20, py = 10;
  int sx = left + static_cast<int>((px + 0.5) * scale), sy = top + static_cast<int>((py + 0.5) * scale);
  bool seen = false;
  InputEvent move;
  int attempt = 0;
  testing_support::PollUntil(
      [&] {
        sdl_->WarpMouse(sx + (attempt++ & 1), sy);
        std::vector<InputEvent> events;
        Drain(&events);
        for (const InputEvent& e : events)
          if (e.kind == InputKind::MouseMove && e.window == w) {
            move = e;
            seen = true;
          }
        return seen;
      },
      std::chrono::milliseconds(25));
  ASSERT_TRUE(seen) << "no mouse move after warping the mouse to (" << sx << "," << sy << ")";
  EXPECT_EQ(move.x, px);
  EXPECT_EQ(move.y, py);
  int mx = -1, my = -1;
  sdl_->MousePosition(mx, my);
  EXPECT_NEAR(mx, sx, 1);
  EXPECT_EQ(my, sy);

  // Back in a window, the picture is shown 1:1 again where the window was.
  sdl_->SetFullscreen(w, false);
  PresentUntilShown(w, frame, 50, 40, &mismatch);
  EXPECT_EQ(mismatch, "");
  sdl_->CloseWindow(w);
}

TEST_F(SdlXvfbTest, WakeFromAnotherThreadEndsAWait) {
  Drain();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sdl_->WaitEvent(120));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sdl_->Wake();
  });
  sdl_->WaitEvent(10000);
  auto waited = std::chrono::steady_clock::now() - start;
  waker.join();
  EXPECT_LT(waited, std::chrono::seconds(5));
}

// Waits for an event that matches, as long as the X server may take to deliver it.
template <typename Match>
bool AwaitEvent(SdlBackend* sdl, Match match, InputEvent* found) {
  return testing_support::PollUntil(
      [&] {
        InputEvent e;
        while (sdl->PollEvent(e)) {
          if (match(e)) {
            *found = e;
            return true;
          }
        }
        sdl->WaitEvent(10);
        return false;
      },
      std::chrono::milliseconds(0));
}

TEST_F(SdlXvfbTest, KeysArriveAsVirtualKeysAndTypedText) {
  platform::WindowDesc desc;
  desc.title_utf8 = UniqueTitle("keys");
  desc.x = 300;
  desc.y = 200;
  desc.width = 64;
  desc.height = 48;
  desc.visible = true;
  BackendWindow w = sdl_->OpenWindow(desc);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(AwaitWindowShown(w, desc.title_utf8));
  sdl_->WarpMouse(320, 220);
  Drain();
  struct Case {
    const char* keysym;
    uint32_t vk;
  };
  const Case cases[] = {{"a", 'A'},          {"z", 'Z'},          {"7", '7'},          {"F1", 0x70},
                        {"F12", 0x7B},       {"Return", 0x0D},    {"Escape", 0x1B},    {"space", 0x20},
                        {"Tab", 0x09},       {"BackSpace", 0x08}, {"Up", 0x26},        {"Left", 0x25},
                        {"Next", 0x22},      {"Home", 0x24},      {"Delete", 0x2E},    {"Insert", 0x2D},
                        {"Shift_L", 0x10},   {"Control_R", 0x11}, {"Alt_L", 0x12},     {"Pause", 0x13},
                        {"KP_Divide", 0x6F}, {"KP_Enter", 0x0D},  {"semicolon", 0xBA}, {"bracketleft", 0xDB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    std::string error;
    ASSERT_TRUE(x11_input::SendKey(desc.title_utf8, c.keysym, true, &error)) << error;
    InputEvent e;
    ASSERT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::KeyDown; }, &e));
    EXPECT_EQ(e.key, c.vk);
    EXPECT_FALSE(e.repeat);
    EXPECT_TRUE(sdl_->IsKeyDown(c.vk));
    ASSERT_TRUE(x11_input::SendKey(desc.title_utf8, c.keysym, false, &error)) << error;
    ASSERT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::KeyUp; }, &e));
    EXPECT_EQ(e.key, c.vk);
    EXPECT_FALSE(sdl_->IsKeyDown(c.vk));
  }
  // A letter is also typed text.
  std::string error;
  ASSERT_TRUE(x11_input::SendKey(desc.title_utf8, "q", true, &error)) << error;
  InputEvent text;
  EXPECT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::Text; }, &text));
  EXPECT_EQ(text.text_utf8, "q");
  x11_input::SendKey(desc.title_utf8, "q", false, &error);
  sdl_->CloseWindow(w);
}

TEST_F(SdlXvfbTest, MouseButtonsAndWheelArriveInClientCoordinates) {
  platform::WindowDesc desc;
  desc.title_utf8 = UniqueTitle("mouse");
  desc.x = 400;
  desc.y = 300;
  desc.width = 64;
  desc.height = 48;
  desc.visible = true;
  BackendWindow w = sdl_->OpenWindow(desc);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(AwaitWindowShown(w, desc.title_utf8));
  InputEvent e;
  int attempt = 0;
  const bool moved = testing_support::PollUntil([&] {
    sdl_->WarpMouse(410 + (attempt++ & 1), 320);
    InputEvent ev;
    while (sdl_->PollEvent(ev))
      if (ev.kind == InputKind::MouseMove) {
        e = ev;
        return true;
      }
    return false;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(e.window, w);
  EXPECT_EQ(e.y, 20);
  int x = e.x;
  struct Case {
    int x_button;
    int button;
    uint32_t vk;
  };
  const Case cases[] = {{1, 0, 0x01}, {3, 1, 0x02}, {2, 2, 0x04}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_button);
    std::string error;
    ASSERT_TRUE(x11_input::SendButton(desc.title_utf8, c.x_button, true, x, 20, &error)) << error;
    ASSERT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::MouseDown; }, &e));
    EXPECT_EQ(e.button, c.button);
    EXPECT_EQ(e.window, w);
    EXPECT_EQ(e.x, x);
    EXPECT_EQ(e.y, 20);
    EXPECT_TRUE(sdl_->IsKeyDown(c.vk));
    ASSERT_TRUE(x11_input::SendButton(desc.title_utf8, c.x_button, false, x, 20, &error)) << error;
    ASSERT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::MouseUp; }, &e));
    EXPECT_EQ(e.button, c.button);
    EXPECT_FALSE(sdl_->IsKeyDown(c.vk));
  }
  // X's buttons 4 and 5 are the wheel: away from the user is positive, one notch is 120.
  for (int button : {4, 5}) {
    std::string error;
    ASSERT_TRUE(x11_input::SendButton(desc.title_utf8, button, true, x, 20, &error)) << error;
    x11_input::SendButton(desc.title_utf8, button, false, x, 20, &error);
    ASSERT_TRUE(AwaitEvent(sdl_, [](const InputEvent& ev) { return ev.kind == InputKind::MouseWheel; }, &e));
    EXPECT_EQ(e.wheel, button == 4 ? 120 : -120);
    EXPECT_EQ(e.x, x);
    EXPECT_EQ(e.y, 20);
  }
  sdl_->CloseWindow(w);
}

// Nothing of the cursor reaches xwd's picture; this runs the shapes, a picture cursor with its
// hot spot and the hiding through an empty cursor under the sanitizers.
TEST_F(SdlXvfbTest, CursorsSwitchBetweenShapesAndPictures) {
  PixelImage arrow(32, 32, PixelFormat::Argb8888());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) arrow.view().WriteArgb(x, y, x <= y ? 0xFFFFFFFFu : 0x00000000u);
  for (platform::CursorShape shape : {platform::CursorShape::Hand, platform::CursorShape::None,
                                      platform::CursorShape::Wait, platform::CursorShape::IBeam,
                                      platform::CursorShape::Cross, platform::CursorShape::Arrow}) {
    sdl_->SetCursorImage(arrow.view(), 0, 0);
    sdl_->SetCursor(shape);
    sdl_->SetCursorImage(arrow.view(), 40, -3);  // a hot spot off the picture is held to it
  }
  sdl_->ShowCursor(false);
  sdl_->ShowCursor(true);
  sdl_->SetCursor(platform::CursorShape::Arrow);
}

TEST_F(SdlXvfbTest, ClipboardTextRoundTripsInUtf8) {
  const std::string text = "vtrl \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 " + std::to_string(getpid());
  ASSERT_TRUE(sdl_->SetClipboardText(text));
  std::string back;
  EXPECT_TRUE(sdl_->GetClipboardText(back));
  EXPECT_EQ(back, text);
}

TEST_F(SdlXvfbTest, DefaultChoiceIsSdlWhenADisplayIsThere) {
  const char* asked = std::getenv("VTRL_BACKEND");
  std::string saved = asked ? asked : "";
  unsetenv("VTRL_BACKEND");
  sdl_ = nullptr;  // the choice below replaces the installed backend
  std::string description;
  EXPECT_TRUE(platform::InstallDefaultBackend(&description));
  EXPECT_STREQ(platform::InstalledBackendName(), "sdl") << description;
  if (!saved.empty()) setenv("VTRL_BACKEND", saved.c_str(), 1);
  platform::InstallHeadlessBackend();
}

}  // namespace
