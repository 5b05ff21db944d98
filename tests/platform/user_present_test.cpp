// Pictures on the screen (PresentOnScreen, full-screen modes) and the clipboard.
#include <cstring>

#include "platform/kernel/heap.h"
#include "platform/user/present.h"
#include "tests/platform/user_test_support.h"
#include "tools/bytes/byte_writer.h"

namespace user_test {
namespace {

// Checks that pictures and clipboard contents handed to the window manager arrive correctly at the
// headless backend. Test pictures carry their own coordinates as colours, so a pixel read back
// from a window's frame tells which source pixel it came from. The clipboard tests copy bytes into
// a global memory block, pass it to SetClipboardData between OpenClipboard and CloseClipboard, and
// then ask the backend for the converted UTF-8 text or pixels.
uint32_t Pattern(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x << 8) | static_cast<uint32_t>(y); }

// x lands in the green byte and y in the blue one, so Pattern(9, 6) is 0xFF000906; sides up to 256
// keep the colours distinct.
platform::PixelImage PatternImage(int w, int h) {
  platform::PixelImage image(w, h, platform::PixelFormat::Xrgb8888());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.view().WriteArgb(x, y, Pattern(x, y));
  return image;
}

TEST_F(UserTest, PresentOnScreenPlacesTheBlockIntoTheClientArea) {
  HWND top = Popup(30, 40, 8, 6);
  platform::BackendWindow bw = LastBackendWindow();
  platform::PixelImage src = PatternImage(16, 16);
  // The block's corner lies 4 left of and 2 above the client area.
  ASSERT_TRUE(win::user::PresentOnScreen(top, src.view(), 0, 0, 16, 16, 26, 38));
  platform::HeadlessBackend::WindowState state = backend_->Window(bw);
  ASSERT_EQ(state.frame.width(), 8);
  ASSERT_EQ(state.frame.height(), 6);
  // The 16 by 16 block overhangs the 8 by 6 client area on all four sides, so the whole frame is
  // covered and the overhang is cut off.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(state.frame.view().ReadArgb(x, y), Pattern(x + 4, y + 2)) << x << "," << y;

  // A small block changes only its part of the picture; a null window means every window.
  ASSERT_TRUE(win::user::PresentOnScreen(nullptr, src.view(), 9, 9, 2, 2, 36, 44));
  state = backend_->Window(bw);
  // Screen (36, 44) less the client corner (30, 40) gives frame pixel (6, 4) for source (9, 9).
  EXPECT_EQ(state.frame.view().ReadArgb(6, 4), Pattern(9, 9));
  EXPECT_EQ(state.frame.view().ReadArgb(7, 5), Pattern(10, 10));
  // One pixel left of the small block the first picture must survive: 5 + 4 = 9 and 4 + 2 = 6.
  EXPECT_EQ(state.frame.view().ReadArgb(5, 4), Pattern(9, 6));
  EXPECT_EQ(state.presents, 2);

  EXPECT_FALSE(win::user::PresentOnScreen(top, src.view(), 0, 0, 16, 16, 500, 500));
  // This block would cover the window, so the failure comes from the window being hidden.
  HWND hidden = Popup(0, 0, 8, 8, false);
  EXPECT_FALSE(win::user::PresentOnScreen(hidden, src.view(), 0, 0, 16, 16, 0, 0));
}

TEST_F(UserTest, AWindowThatOwnsTheScreenCoversItFromTheCorner) {
  backend_->SetScreen(platform::ScreenInfo{1920, 1080, 32});
  HWND top = Keep(CreateWindowExA(0, kClass, "main", WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 200, 100, 646, 502,
                                  nullptr, nullptr, nullptr, nullptr));
  platform::BackendWindow bw = LastBackendWindow();
  win::user::SetScreenMode(top, 640, 480, 16);
  platform::ScreenInfo mode = win::user::ScreenMode();
  EXPECT_EQ(std::vector<int>({mode.width, mode.height, mode.bits_per_pixel}), std::vector<int>({640, 480, 16}));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  // The backend window takes the mode's size at (0, 0), not the frame and position the window was
  // created with.
  platform::WindowDesc desc = backend_->Window(bw).desc;
  EXPECT_TRUE(desc.fullscreen);
  EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.width, desc.height}), std::vector<int>({0, 0, 640, 480}));

  // A null window with zero sizes gives the screen back, and the window returns to its old place
  // at (200, 100).
  win::user::SetScreenMode(nullptr, 0, 0, 0);
  EXPECT_EQ(win::user::ScreenMode().width, 1920);
  EXPECT_FALSE(backend_->Window(bw).desc.fullscreen);
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 100);
}

// A movable block has to be locked to get an address for the copy. The handle belongs to the
// caller until SetClipboardData accepts it.
HGLOBAL Block(const void* bytes, size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, n);
  std::memcpy(GlobalLock(h), bytes, n);
  GlobalUnlock(h);
  return h;
}

TEST_F(UserTest, ClipboardTextGoesToTheBackendAsUtf8) {
  const char text[] = "\x93\xfa\x96\x7b\x8c\xea ok\r\n";  // 日本語 in code page 932
  HGLOBAL h = Block(text, sizeof text);
  // With the clipboard closed the block is refused and stays the caller's, so it can be offered
  // again below.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Success passes the block's ownership to the clipboard, so the test must not free h afterwards.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  ASSERT_TRUE(CloseClipboard());
  std::string utf8;
  backend_->GetClipboardText(utf8);
  EXPECT_EQ(utf8, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ok\r\n");

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL back = GetClipboardData(CF_TEXT);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(back)), text);
  GlobalUnlock(back);
  CloseClipboard();
}

// Packs a 40-byte BITMAPINFOHEADER: 20 bytes of fields, then 20 of padding for the remaining five.
// Colour masks follow directly, then the rows, which the caller has to pad to 4 bytes itself.
std::vector<uint8_t> Dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         std::vector<uint32_t> masks, std::vector<uint8_t> pixels) {
  tools::ByteWriter w;
  w.U32(40).I32(width).I32(height).U16(1).U16(bits).U32(compression).Pad(20);
  for (uint32_t m : masks) w.U32(m);
  w.Bytes(std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size()));
  const std::string& bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(UserTest, ClipboardDibsReachTheBackendAsPixels) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
    int width, height;
    std::vector<uint32_t> expected;  // top row first, 0xAARRGGBB
  };
  // In the 5-5-5 case 0x7C00 sets the red bits and 0x001F the blue ones. In the 32-bit case the
  // fourth byte is 0, yet the expected alpha is 0xFF.
  const Case cases[] = {
      // Bottom-up rows of 6 bytes padded to 8: the first row in memory is the bottom one.
      {"24-bit bottom-up",
       Dib(2, 2, 24, 0, {}, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0x10, 0x20, 0x30, 0, 0}),
       2,
       2,
       {0xFFFF0000, 0xFF302010, 0xFF0000FF, 0xFF00FF00}},
      {"16-bit 5-5-5 top-down", Dib(2, -1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {0xFFFF0000, 0xFF0000FF}},
      {"16-bit 5-6-5 bit fields", Dib(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x00, 0xF8}), 2, 1,
       {0xFF00FF00, 0xFFFF0000}},
      {"32-bit", Dib(1, 1, 32, 0, {}, {0x33, 0x22, 0x11, 0x00}), 1, 1, {0xFF112233}},
  };
  for (const Case& c : cases) {
    HGLOBAL h = Block(c.dib.data(), c.dib.size());
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_DIB, h), h) << c.name;
    CloseClipboard();
    ASSERT_TRUE(backend_->has_clipboard_image()) << c.name;
    platform::PixelImage image = backend_->clipboard_image();
    ASSERT_EQ(image.width(), c.width) << c.name;
    ASSERT_EQ(image.height(), c.height) << c.name;
    std::vector<uint32_t> got;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) got.push_back(image.view().ReadArgb(x, y));
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  }

  // A block too short for its rows is refused and stays the caller's.
  std::vector<uint8_t> short_dib = Dib(4, 4, 24, 0, {}, {1, 2, 3});
  // Four rows of 12 bytes need 48 bytes of pixels, and the block has 3.
  HGLOBAL h = Block(short_dib.data(), short_dib.size());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(SetClipboardData(CF_DIB, h), nullptr);
  CloseClipboard();
  // GlobalFree answers null on success, which shows the handle was still valid and the test's to
  // free.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

}  // namespace
}  // namespace user_test
