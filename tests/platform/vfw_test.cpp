// Video for Windows: stream headers as the file states them, frames decoded forward and back,
// frames drawn into DirectDraw surfaces, and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/surface_dc.h"
#include "platform/pixels/pixels.h"
#include "platform/vfw/vfw.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/surfaces.h"
#include "tests/support/temp_dir.h"
#include "tools/avi/avi_writer.h"
#include "tools/bytes/byte_writer.h"

using namespace win;

namespace {

// Checks the Video for Windows calls and DrawDibDraw on movies made on the spot, either by ffmpeg
// or field by field with RawAvi. Pattern gives a known colour for a frame and position;
// PatternFrame turns it into file bytes, and SameFrame or MeanDifference compare a decoded DIB
// with it. A test usually opens a stream with Open, gets a decoder from AVIStreamGetFrameOpen,
// asks it for frames, then closes the decoder and releases the stream. The fixture brackets this
// with AVIFileInit and AVIFileExit, and VfwDraw adds a DirectDraw object. Later tests feed in
// missing, malformed and cut files.
constexpr int kW = 32, kH = 24, kFrames = 10;

// A raw 24-bit AVI of kW x kH frames, written field by field.
struct RawAvi : tools::RawAvi {
  RawAvi() {
    width = kW;
    height = kH;
  }
};

// A frame of the hand-made pattern, top row first, as 0xRRGGBB.
uint32_t Pattern(int frame, int x, int y) {
  // Green depends on y alone, while red shifts by 25 and blue by 1 from one frame to the next, so
  // neighbouring frames can be told apart. Values wrap at 256. Frame 1 at (2, 3) gives red 14 + 25
  // = 0x27, green 30 = 0x1E and blue 16 + 3 + 1 = 0x14, so 0x271E14.
  return (static_cast<uint32_t>((x * 7 + frame * 25) & 0xFF) << 16) | (static_cast<uint32_t>((y * 10) & 0xFF) << 8) |
         static_cast<uint32_t>((x * 8 + y + frame) & 0xFF);
}
// The frame's BGR rows, bottom row first (as a bottom-up DIB holds them) or top row first.
std::string PatternFrame(int frame, bool top_first = false) {
  // A row of 32 pixels takes 96 bytes, already a multiple of four, so no padding is written;
  // another kW may need it.
  std::string rows;
  for (int i = 0; i < kH; ++i)
    for (int x = 0; x < kW; ++x) {
      uint32_t c = Pattern(frame, x, top_first ? i : kH - 1 - i);
      rows += static_cast<char>(c);
      rows += static_cast<char>(c >> 8);
      rows += static_cast<char>(c >> 16);
    }
  return rows;
}

class Vfw : public ::testing::Test {
 protected:
  // AVIFileInit must come before a stream is opened, which otherwise fails with
  // CO_E_NOTINITIALIZED; TearDown balances it.
  void SetUp() override {
    platform::InstallHeadlessBackend();
    AVIFileInit();
  }
  void TearDown() override { AVIFileExit(); }

  std::string WinPath(const std::string& name) const { return dir_.windows() + "\\" + name; }

  // Makes a movie of the pattern's ten frames with ffmpeg.
  ::testing::AssertionResult Ffmpeg(const std::string& name, const std::string& rate, const std::string& codec) {
    std::string frames;
    // ffmpeg reads raw video from the top row down, unlike the bottom-up frames given to RawAvi.
    for (int i = 0; i < kFrames; ++i) frames += PatternFrame(i, true);
    dir_.Write("frames.bgr", frames);
    // The command line repeats the frame size as 32x24 and must change along with kW and kH.
    return testing_support::RunFixtureTool(
        "ffmpeg", "-nostdin -loglevel error -y -f rawvideo -pix_fmt bgr24 -s 32x24 -framerate " + rate + " -i '" +
                      (dir_.path() / "frames.bgr").string() + "' " + codec + " '" + (dir_.path() / name).string() +
                      "'");
  }

  // A mismatch is reported but does not stop the test, and the result starts as null, so callers
  // that go on to use the stream must check it.
  PAVISTREAM Open(const std::string& name, HRESULT expect = AVIERR_OK) {
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIStreamOpenFromFile(&s, WinPath(name).c_str(), streamtypeVIDEO, 0, OF_SHARE_EXCLUSIVE, nullptr),
              expect)
        << name;
    return s;
  }

  testing_support::TempDir dir_;
};

// The colour at (x, y) of a packed bottom-up 24-bit DIB.
uint32_t DibPixel(const void* dib, int x, int y) {
  // The pixels are taken to follow the header directly, so the DIB must have no colour table or
  // masks.
  const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
  const auto* bits = static_cast<const uint8_t*>(dib) + h->biSize;
  // Rows are rounded up to whole 32-bit units: 32 pixels of 24 bits give (768 + 31) / 32 * 4 = 96
  // bytes.
  size_t stride = ((static_cast<size_t>(h->biWidth) * h->biBitCount + 31) / 32) * 4;
  const uint8_t* p = bits + static_cast<size_t>(h->biHeight - 1 - y) * stride + x * (h->biBitCount / 8);
  return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
// Whether the DIB shows the pattern's frame exactly.
bool SameFrame(const void* dib, int frame) {
  if (!dib) return false;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (DibPixel(dib, x, y) != Pattern(frame, x, y)) return false;
  return true;
}
// Average difference per colour channel, from 0 for the same picture up to 255. The pointer is
// read without a null check, so callers assert it first.
double MeanDifference(const void* dib, int frame) {
  double sum = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t a = DibPixel(dib, x, y), b = Pattern(frame, x, y);
      for (int s = 0; s < 24; s += 8) sum += std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF));
    }
  return sum / (kW * kH * 3);
}

TEST_F(Vfw, StreamInformationIsWhatTheFileStates) {
  struct Case {
    const char* name;
    std::string rate;  // for ffmpeg; empty for the hand-made file
    const char* codec;
    DWORD dwRate, dwScale;
  } cases[] = {
      {"raw15.avi", "15", "-c:v rawvideo -pix_fmt bgr24", 15, 1},
      {"ntsc.avi", "30000/1001", "-c:v msvideo1", 30000, 1001},
      {"halves.avi", "", "", 30, 2},  // not reduced to 15/1
  };
  RawAvi halves;
  halves.rate = 30;
  halves.scale = 2;
  for (int i = 0; i < kFrames; ++i) halves.frames.push_back(PatternFrame(i));
  dir_.Write("halves.avi", halves.Build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.rate.empty()) {
      ASSERT_TRUE(Ffmpeg(c.name, c.rate, c.codec));
    }
    PAVISTREAM s = Open(c.name);
    ASSERT_NE(s, nullptr);
    AVISTREAMINFO info{};
    ASSERT_EQ(AVIStreamInfo(s, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.dwRate, c.dwRate);
    EXPECT_EQ(info.dwScale, c.dwScale);
    EXPECT_EQ(info.dwStart, 0u);
    EXPECT_EQ(info.dwLength, static_cast<DWORD>(kFrames));
    EXPECT_EQ(AVIStreamLength(s), kFrames);
    EXPECT_EQ(info.rcFrame.right, kW);
    EXPECT_EQ(info.rcFrame.bottom, kH);

    LONG size = 0;
    // With no buffer the call reports the size needed, which then serves as the buffer size in the
    // second call.
    ASSERT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 40);
    BITMAPINFOHEADER format{};
    ASSERT_EQ(AVIStreamReadFormat(s, 0, &format, &size), AVIERR_OK);
    EXPECT_EQ(format.biWidth, kW);
    // The file may store its rows top-down, which a negative height marks; either form passes.
    EXPECT_EQ(std::abs(format.biHeight), kH);
    // A buffer of 8 bytes is too small; the call fails but still replaces the size with the 40 it
    // needs.
    LONG small = 8;
    EXPECT_EQ(AVIStreamReadFormat(s, 0, &format, &small), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(small, 40);
    EXPECT_EQ(AVIStreamRelease(s), 0u);
  }
}

TEST_F(Vfw, RawFramesExactForwardBackwardAndOutsideTheStream) {
  ASSERT_TRUE(Ffmpeg("raw.avi", "15", "-c:v rawvideo -pix_fmt bgr24"));
  PAVISTREAM s = Open("raw.avi");
  ASSERT_NE(s, nullptr);
  PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_NE(g, nullptr);
  // The decoder keeps the stream: releasing the caller's reference first is allowed.
  EXPECT_EQ(AVIStreamRelease(s), 1u);

  // The order goes forward, repeats 9 and jumps back, so a decoder that can just step ahead fails.
  for (int n : {0, 1, 5, 9, 9, 3, 0, 8, 2}) {
    SCOPED_TRACE(n);
    void* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, kW);
    EXPECT_EQ(h->biHeight, kH);  // bottom-up, whatever the file's own order
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(h->biCompression, BI_RGB);
    EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(kW * 3 * kH));
    EXPECT_TRUE(SameFrame(dib, n));
  }
  EXPECT_EQ(AVIStreamGetFrame(g, kFrames), nullptr);
  EXPECT_EQ(AVIStreamGetFrame(g, -1), nullptr);
  EXPECT_TRUE(SameFrame(AVIStreamGetFrame(g, kFrames - 1), kFrames - 1));
  EXPECT_EQ(AVIStreamGetFrameClose(g), AVIERR_OK);
}

TEST_F(Vfw, BottomUpRawFramesAndADroppedFrame) {
  RawAvi avi;
  for (int i = 0; i < kFrames; ++i) avi.frames.push_back(i == 4 ? std::string() : PatternFrame(i));
  dir_.Write("made.avi", avi.Build());
  PAVISTREAM s = Open("made.avi");
  ASSERT_NE(s, nullptr);
  PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_NE(g, nullptr);
  // Frame 4 is asked for right after 3 and later right after 9. The second time the decoder cannot
  // simply keep its last picture; it has to find frame 3 again.
  for (int n : {0, 3, 4, 5, 9, 4, 1}) {
    SCOPED_TRACE(n);
    void* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr);
    int shown = n == 4 ? 3 : n;  // the empty chunk repeats the frame before
    EXPECT_TRUE(SameFrame(dib, shown));
  }
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(s);
}

TEST_F(Vfw, CompressedFramesDecodeClose) {
  for (const char* codec : {"-c:v msvideo1", "-c:v cinepak"}) {
    SCOPED_TRACE(codec);
    ASSERT_TRUE(Ffmpeg("coded.avi", "15", codec));
    PAVISTREAM s = Open("coded.avi");
    ASSERT_NE(s, nullptr);
    PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_NE(g, nullptr);
    for (int n : {0, 1, 2, 7, 9, 2, 6}) {
      SCOPED_TRACE(n);
      void* dib = AVIStreamGetFrame(g, n);
      ASSERT_NE(dib, nullptr);
      // These codecs lose detail, so frames are compared by mean difference, with a limit of 16
      // out of 255 per channel.
      EXPECT_LT(MeanDifference(dib, n), 16.0);
      // Near in colour and also the right frame: nearer to its own than to its neighbours.
      EXPECT_LT(MeanDifference(dib, n), MeanDifference(dib, (n + 1) % kFrames));
      // Adding kFrames before the remainder makes frame 0's neighbour 9 instead of -1.
      EXPECT_LT(MeanDifference(dib, n), MeanDifference(dib, (n + kFrames - 1) % kFrames));
    }
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(s);
  }
}

// The DirectDraw object is made after the base SetUp has installed the backend, and is released
// before the base TearDown runs.
class VfwDraw : public Vfw {
 protected:
  void SetUp() override {
    Vfw::SetUp();
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  }
  void TearDown() override {
    if (dd_) dd_->Release();
    Vfw::TearDown();
  }
  IDirectDrawSurface7* Surface(int w, int h, DWORD bits, DWORD r, DWORD g, DWORD b) {
    const DDPIXELFORMAT pf = testing_support::RgbFormat(bits, r, g, b);
    return testing_support::MakeSurface(dd_, static_cast<DWORD>(w), static_cast<DWORD>(h), &pf);
  }
  IDirectDraw7* dd_ = nullptr;
};

TEST_F(VfwDraw, FramesDrawnIntoSixteenAndThirtyTwoBitSurfacesTheRightWayUp) {
  RawAvi avi;
  for (int i = 0; i < kFrames; ++i) avi.frames.push_back(PatternFrame(i));
  dir_.Write("made.avi", avi.Build());
  struct Case {
    DWORD bits, r, g, b;
    platform::PixelFormat format;
  } cases[] = {{16, 0xF800, 0x07E0, 0x001F, platform::PixelFormat::Rgb565()},
               {32, 0xFF0000, 0x00FF00, 0x0000FF, platform::PixelFormat::Xrgb8888()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // A surface larger than the movie: the frame lands at (3, 2), unscaled, the rest untouched.
    IDirectDrawSurface7* surface = Surface(kW + 6, kH + 4, c.bits, c.r, c.g, c.b);
    ASSERT_NE(surface, nullptr);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 1;
    ASSERT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    PAVISTREAM s = Open("made.avi");
    PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_NE(g, nullptr);
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_NE(dd, nullptr);
    const int n = 6;
    auto* frame = static_cast<LPBITMAPINFOHEADER>(AVIStreamGetFrame(g, n));
    ASSERT_NE(frame, nullptr);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    // The null bits pointer means the pixels follow the header. Source and target are both 32 by
    // 24, so nothing is scaled.
    EXPECT_TRUE(DrawDibDraw(dd, dc, 3, 2, kW, kH, frame, nullptr, 0, 0, kW, kH, 0));
    // The DC holds the surface, so it has to be given back before Lock.
    ASSERT_EQ(surface->ReleaseDC(dc), DD_OK);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    // The view points straight into the locked surface and uses its pitch, which may be wider than
    // a row; it is valid until Unlock.
    platform::PixelBuffer view;
    view.bits = static_cast<uint8_t*>(desc.lpSurface);
    view.width = kW + 6;
    view.height = kH + 4;
    view.pitch = desc.lPitch;
    view.format = c.format;
    int wrong = 0;
    for (int y = 0; y < kH + 4; ++y)
      for (int x = 0; x < kW + 6; ++x) {
        bool inside = x >= 3 && x < 3 + kW && y >= 2 && y < 2 + kH;
        uint32_t want = inside ? c.format.Pack(0xFF000000u | Pattern(n, x - 3, y - 2)) : 1u;
        if ((view.ReadPixel(x, y) & (c.r | c.g | c.b)) != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    surface->Unlock(nullptr);
    EXPECT_TRUE(DrawDibClose(dd));
    EXPECT_FALSE(DrawDibClose(dd));
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(s);
    surface->Release();
  }
}

TEST_F(VfwDraw, AStreamWithoutFramesDrawsNothing) {
  RawAvi empty;
  dir_.Write("empty.avi", empty.Build());
  PAVISTREAM s = Open("empty.avi");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(AVIStreamLength(s), 0);
  PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(AVIStreamGetFrame(g, 0), nullptr);
  IDirectDrawSurface7* surface = Surface(kW, kH, 32, 0xFF0000, 0xFF00, 0xFF);
  HDC dc = nullptr;
  ASSERT_EQ(surface->GetDC(&dc), DD_OK);
  HDRAWDIB dd = DrawDibOpen();
  // AVIStreamGetFrame gives null here, and DrawDibDraw must answer a null header with FALSE.
  EXPECT_FALSE(DrawDibDraw(dd, dc, 0, 0, kW, kH, static_cast<LPBITMAPINFOHEADER>(AVIStreamGetFrame(g, 0)), nullptr, 0,
                           0, kW, kH, 0));
  surface->ReleaseDC(dc);
  DrawDibClose(dd);
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(s);
  surface->Release();
}

// The picture coordinates under DrawDibDraw: a source rectangle counted from the top for
// bottom-up and top-down DIBs, a colour table, and SetDIBitsToDevice's bands of rows.
TEST(DrawDib, SourceRectanglesColourTablesAndBands) {
  platform::InstallHeadlessBackend();
  // Each of the 16 positions gets its own colour, none of them black: (0, 0) is 0x102030 and (1,
  // 0) is 0x204060. Black can therefore stand for untouched pixels.
  auto colour = [](int x, int y) { return static_cast<uint32_t>(0x102030 * (y * 4 + x + 1)) & 0xFFFFFF; };
  platform::PixelImage target(4, 4, platform::PixelFormat::Xrgb8888());
  // The DC draws straight into target's pixels, so target must outlive it.
  HDC dc = gdi::CreatePixelDC(target.view());
  ASSERT_NE(dc, nullptr);
  auto clear = [&] {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) target.view().WriteArgb(x, y, 0xFF000000u);
  };
  auto at = [&](int x, int y) { return target.view().ReadArgb(x, y) & 0xFFFFFF; };

  // A 4x4 8-bit DIB, bottom-up, each pixel its own colour-table entry.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD table[16];
    uint8_t bits[16];
  } dib8{};
  // biClrUsed of 16 places the pixels after 16 table entries instead of the 256 that 0 would mean
  // at 8 bits.
  dib8.h = BITMAPINFOHEADER{40, 4, 4, 1, 8, BI_RGB, 16, 0, 0, 16, 0};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t c = colour(x, y);
      dib8.table[y * 4 + x] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
      dib8.bits[(3 - y) * 4 + x] = static_cast<uint8_t>(y * 4 + x);
    }
  // The same picture top-down at 24 bits.
  BITMAPINFOHEADER top{40, 4, -4, 1, 24, BI_RGB, 48, 0, 0, 0, 0};
  uint8_t top_bits[48];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) top_bits[y * 12 + x * 3 + k] = static_cast<uint8_t>(colour(x, y) >> (8 * k));

  HDRAWDIB dd = DrawDibOpen();
  // Both passes share one expected picture although their rows are stored in opposite orders. The
  // 2 by 2 source starts at (1, 0), so target (0, 0) shows colour(1, 0).
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    clear();
    BOOL ok = pass == 0 ? DrawDibDraw(dd, dc, 0, 0, 2, 2, &dib8.h, nullptr, 1, 0, 2, 2, 0)
                        : DrawDibDraw(dd, dc, 0, 0, 2, 2, &top, top_bits, 1, 0, 2, 2, 0);
    ASSERT_TRUE(ok);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x, y), x < 2 && y < 2 ? colour(x + 1, y) : 0u) << x << "," << y;
  }
  DrawDibClose(dd);

  // Rows 1 and 2 from the bottom of a bottom-up 24-bit DIB, given alone.
  BITMAPINFOHEADER up{40, 4, 4, 1, 24, BI_RGB, 48, 0, 0, 0, 0};
  uint8_t band[24];
  // r counts from the bottom, so r = 1 holds picture row 2 and r = 2 holds picture row 1.
  for (int r = 1; r <= 2; ++r)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) band[(r - 1) * 12 + x * 3 + k] = static_cast<uint8_t>(colour(x, 3 - r) >> (8 * k));
  clear();
  // The header still describes four rows, while the call says that the band starts at row 1 and
  // has 2 rows, which is also the result. Picture rows 0 and 3 stay black.
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 1, 2, band, reinterpret_cast<BITMAPINFO*>(&up), DIB_RGB_COLORS), 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x, y), y == 1 || y == 2 ? colour(x, y) : 0u) << x << "," << y;
  gdi::ReleasePixelDC(dc);
}

TEST_F(Vfw, FailuresComeBackAsAviErrors) {
  // The dummy value makes sure that a failed open sets the pointer to null instead of leaving it
  // alone.
  PAVISTREAM s = reinterpret_cast<PAVISTREAM>(1);
  EXPECT_EQ(AVIStreamOpenFromFile(&s, WinPath("missing.avi").c_str(), streamtypeVIDEO, 0, OF_SHARE_EXCLUSIVE, nullptr),
            AVIERR_FILEOPEN);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(AVIERR_FILEOPEN, MakeHResult(0x8004406Fu));

  dir_.Write("garbage.avi", std::string(3000, 'x'));
  Open("garbage.avi", AVIERR_BADFORMAT);
  dir_.Write("short.avi", "RIFF");
  Open("short.avi", AVIERR_BADFORMAT);

  RawAvi avi;
  for (int i = 0; i < 3; ++i) avi.frames.push_back(PatternFrame(i));
  std::string good = avi.Build();
  // The cut falls inside the headers, which is reported as a read error and not as a bad format.
  dir_.Write("cut-header.avi", good.substr(0, 100));
  Open("cut-header.avi", AVIERR_FILEREAD);
  dir_.Write("made.avi", good);
  EXPECT_EQ(AVIStreamOpenFromFile(&s, WinPath("made.avi").c_str(), streamtypeAUDIO, 0, 0, nullptr), AVIERR_NODATA);
  // The number after the type picks among the streams of that type; 1 asks for a second video
  // stream, which the file lacks.
  EXPECT_EQ(AVIStreamOpenFromFile(&s, WinPath("made.avi").c_str(), streamtypeVIDEO, 1, 0, nullptr), AVIERR_NODATA);

  // This undoes the fixture's AVIFileInit, and the call at the end restores it so that TearDown
  // stays balanced.
  AVIFileExit();
  EXPECT_EQ(AVIStreamOpenFromFile(&s, WinPath("made.avi").c_str(), streamtypeVIDEO, 0, 0, nullptr),
            CO_E_NOTINITIALIZED);
  AVIFileInit();
}

// A height with no positive (the most negative number) stands for no picture: the stream opens
// with an empty frame rectangle and gives no frames.
TEST_F(Vfw, TheMostNegativeHeightIsNoPicture) {
  RawAvi avi;
  avi.frames.push_back(PatternFrame(0));
  tools::ByteWriter bytes(avi.Build());
  // A chunk's data begins eight bytes past the start of its tag, after the tag and the size.
  const size_t strh = bytes.bytes().find("strh") + 8, strf = bytes.bytes().find("strf") + 8;
  // rcFrame is four 16-bit numbers at offset 48 of the stream header; zeroing them keeps the
  // header from supplying a frame rectangle.
  for (size_t side = 0; side < 4; ++side) bytes.PatchU16(strh + 48 + 2 * side, 0);
  bytes.PatchU32(strf + 8, 0x80000000u);
  dir_.Write("tall.avi", bytes.Take());
  PAVISTREAM s = Open("tall.avi");
  ASSERT_NE(s, nullptr);
  AVISTREAMINFO info{};
  ASSERT_EQ(AVIStreamInfo(s, &info, sizeof info), AVIERR_OK);
  EXPECT_EQ(info.rcFrame.bottom, 0);
  EXPECT_EQ(AVIStreamGetFrameOpen(s, nullptr), nullptr);
  AVIStreamRelease(s);
}

TEST_F(Vfw, ACutOrDamagedFileNeverCrashes) {
  RawAvi avi;
  for (int i = 0; i < kFrames; ++i) avi.frames.push_back(PatternFrame(i));
  std::string good = avi.Build();
  // Cut in the middle of the fourth frame: the frames before decode, later ones show the last there.
  size_t frame_bytes = kW * kH * 3 + 8;
  // A frame takes 2304 bytes of pixels and an 8-byte chunk header, 2312 together. Three whole
  // frames plus 100 bytes thus leave 92 pixel bytes of the fourth.
  size_t movi_data = good.find("movi") + 4;
  dir_.Write("cut.avi", good.substr(0, movi_data + 3 * frame_bytes + 100));
  PAVISTREAM s = Open("cut.avi");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(AVIStreamLength(s), kFrames);  // as the header says
  PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_NE(g, nullptr);
  void* dib = AVIStreamGetFrame(g, 2);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(DibPixel(dib, 5, 5), Pattern(2, 5, 5));
  for (LONG n : {3, 8, 9}) {
    dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr) << n;
    EXPECT_TRUE(SameFrame(dib, 2)) << n;
  }
  EXPECT_TRUE(SameFrame(AVIStreamGetFrame(g, 1), 1));
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(s);

  // Bytes of the headers and the data changed at random: every call answers, none crashes.
  srand(7);
  // The fixed seed repeats the same damage on each run with the same C library, so a failing round
  // can be found again.
  for (int round = 0; round < 150; ++round) {
    std::string bad = good;
    size_t limit = round % 2 ? 400 : bad.size();  // half the rounds hit the headers
    for (int k = 0; k < 6; ++k) bad[static_cast<size_t>(rand()) % limit] = static_cast<char>(rand());
    dir_.Write("bad.avi", bad);
    PAVISTREAM b = nullptr;
    // A refused file is a valid outcome and leaves no stream to release.
    if (AVIStreamOpenFromFile(&b, WinPath("bad.avi").c_str(), streamtypeVIDEO, 0, 0, nullptr) != AVIERR_OK) continue;
    AVISTREAMINFO info{};
    AVIStreamInfo(b, &info, sizeof info);
    if (PGETFRAME bg = AVIStreamGetFrameOpen(b, nullptr)) {
      for (LONG n : {0, 5, 2, 9, 100}) AVIStreamGetFrame(bg, n);
      AVIStreamGetFrameClose(bg);
    }
    AVIStreamRelease(b);
  }
}

}  // namespace
