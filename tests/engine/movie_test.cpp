// Movies: frames drawn into 16- and 32-bit surfaces, frame numbers held to the movie's frames,
// formats longer than the bare header, empty streams and files that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/media/movie.h"
#include "tests/support/display_fixture.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/picture.h"
#include "tests/support/pixel_views.h"
#include "tools/avi/avi_writer.h"

using namespace win;

namespace {

constexpr int kW = 32, kH = 24, kFrames = 6;

// Frame f's colour at (x, y), 0xRRGGBB; never black, and frames differ by far more than 16-bit
// rounding.
uint32_t Pattern(int f, int x, int y) {
  return (static_cast<uint32_t>((x * 8 + f * 40) & 0xFF) << 16) | (static_cast<uint32_t>(y * 8) << 8) |
         static_cast<uint32_t>(0x40 + f * 20);
}
// BGR rows, top row first (ffmpeg's raw input) or bottom row first (a DIB's).
std::string PatternFrame(int f, bool top_first) {
  std::string rows;
  for (int i = 0; i < kH; ++i)
    for (int x = 0; x < kW; ++x) {
      uint32_t c = Pattern(f, x, top_first ? i : kH - 1 - i);
      rows += static_cast<char>(c);
      rows += static_cast<char>(c >> 8);
      rows += static_cast<char>(c >> 16);
    }
  return rows;
}

// A raw 24-bit AVI written by hand; format_tail bytes follow the 40-byte header in the format.
std::string HandMadeAvi(int frames, size_t format_tail) {
  tools::RawAvi avi;
  avi.width = kW;
  avi.height = kH;
  for (int f = 0; f < frames; ++f) avi.frames.push_back(PatternFrame(f, false));
  avi.format_tail.assign(format_tail, '\x5A');
  return avi.Build();
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}
// The first pixel that is not frame f's, as text; empty when the surface shows frame f.
std::string Mismatch(IDDSurface* s, int f, int tolerance) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t got = testing_support::SurfaceRgb(s, x, y);
      if (!Near(got, Pattern(f, x, y), tolerance))
        return "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got) + " want " +
               std::to_string(Pattern(f, x, y));
    }
  return "";
}

class MovieTest : public testing_support::DisplayFixture, public ::testing::WithParamInterface<int> {
 protected:
  MovieTest() : DisplayFixture(GetParam()) {}
  void SetUp() override {
    DisplayFixture::SetUp();
    AVI_Init();
  }
  void TearDown() override {
    AVI_Exit();
    DisplayFixture::TearDown();
  }
  std::string WinPath(const std::string& name) const { return dir_.windows() + "\\" + name; }
  ::testing::AssertionResult Ffmpeg(const std::string& name) {
    std::string frames;
    for (int f = 0; f < kFrames; ++f) frames += PatternFrame(f, true);
    dir_.Write("frames.bgr", frames);
    return testing_support::RunFixtureTool(
        "ffmpeg", "-nostdin -loglevel error -y -f rawvideo -pix_fmt bgr24 -s 32x24 -framerate 15 -i '" +
                      (dir_.path() / "frames.bgr").string() + "' -c:v rawvideo -pix_fmt bgr24 '" +
                      (dir_.path() / name).string() + "'");
  }
  int Tolerance() const { return GetParam() == 16 ? 8 : 0; }
};

TEST_P(MovieTest, DrawsFrameNHeldToTheMoviesFramesIntoACallersSurface) {
  ASSERT_TRUE(Ffmpeg("movie.avi"));
  IDDSurface* surface = nullptr;
  ASSERT_EQ(DD_CreateSurface(kW, kH, DDSCAPS_OFFSCREENPLAIN, &surface), 0);
  AVIMovie movie;
  ASSERT_EQ(AVI_Open(WinPath("movie.avi").c_str(), surface, &movie), 0) << Log();
  EXPECT_EQ(movie.frame_count, kFrames);
  EXPECT_EQ(movie.info.dwLength, static_cast<DWORD>(kFrames));
  EXPECT_EQ(movie.info.dwRate / movie.info.dwScale, 15u);
  EXPECT_EQ(movie.dest_format.biBitCount, GetParam());
  EXPECT_EQ(movie.dest_format.biSizeImage, static_cast<DWORD>(kW * kH * GetParam() / 8));
  EXPECT_EQ(movie.owns_surface, 0);

  struct Case {
    int asked, shown;
  };
  for (Case c : {Case{3, 3}, Case{0, 0}, Case{kFrames - 1, kFrames - 1}, Case{kFrames, kFrames - 1},
                 Case{1000, kFrames - 1}, Case{-5, 0}, Case{2, 2}}) {
    EXPECT_EQ(AVI_DrawFrame(&movie, c.asked), 0);
    EXPECT_EQ(Mismatch(surface, c.shown, Tolerance()), "") << "asked " << c.asked;
  }

  EXPECT_EQ(AVI_Close(&movie), 1);
  EXPECT_EQ(movie.stream, nullptr);
  // The caller's surface outlives the movie and keeps its last frame.
  EXPECT_EQ(surface->GetRefCount(), 1);
  EXPECT_EQ(Mismatch(surface, 2, Tolerance()), "");
  surface->Release();
}

TEST_P(MovieTest, WithoutASurfaceTheMovieMakesAndReleasesItsOwn) {
  ASSERT_TRUE(Ffmpeg("movie.avi"));
  AVIMovie movie;
  ASSERT_EQ(AVI_Open(WinPath("movie.avi").c_str(), nullptr, &movie), 0) << Log();
  ASSERT_NE(movie.surface, nullptr);
  EXPECT_EQ(movie.owns_surface, 1);
  EXPECT_EQ(movie.surface->GetWidth(), kW);
  EXPECT_EQ(movie.surface->GetHeight(), kH);
  EXPECT_EQ(AVI_DrawFrame(&movie, 4), 0);
  EXPECT_EQ(Mismatch(movie.surface, 4, Tolerance()), "");
  IDDSurface* owned = movie.surface;
  bool listed = false;
  for (IDDSurface* s = DD_GetSurfaceList(); s; s = s->GetNext()) listed |= s == owned;
  EXPECT_TRUE(listed);
  AVI_Close(&movie);
  EXPECT_EQ(movie.surface, nullptr);
  for (IDDSurface* s = DD_GetSurfaceList(); s; s = s->GetNext()) EXPECT_NE(s, owned);
}

// A format with a colour table after the header: only the 40-byte header is taken, nothing of
// the record (or what lies beyond it) is written over, and the frames still show.
TEST_P(MovieTest, AFormatLongerThanTheHeaderIsCutToIt) {
  dir_.Write("long.avi", HandMadeAvi(3, 1024));
  auto movie = std::make_unique<AVIMovie>();
  ASSERT_EQ(AVI_Open(WinPath("long.avi").c_str(), nullptr, movie.get()), 0) << Log();
  EXPECT_EQ(movie->source_format.biSize, 40u);
  EXPECT_EQ(movie->source_format.biWidth, kW);
  EXPECT_EQ(movie->frame_count, 3);
  EXPECT_EQ(movie->info.dwLength, 3u);
  EXPECT_EQ(AVI_DrawFrame(movie.get(), 1), 0);
  EXPECT_EQ(Mismatch(movie->surface, 1, Tolerance()), "");
  AVI_Close(movie.get());
}

TEST_P(MovieTest, AStreamWithoutFramesDrawsNothing) {
  dir_.Write("empty.avi", HandMadeAvi(0, 0));
  IDDSurface* surface = nullptr;
  ASSERT_EQ(DD_CreateSurface(kW, kH, DDSCAPS_OFFSCREENPLAIN, &surface), 0);
  ASSERT_EQ(surface->Fill(nullptr, 0), 0);
  AVIMovie movie;
  if (AVI_Open(WinPath("empty.avi").c_str(), surface, &movie) == 0) {
    EXPECT_EQ(movie.frame_count, 0);
    for (int n : {0, 5, -1}) EXPECT_EQ(AVI_DrawFrame(&movie, n), 0);
    AVI_Close(&movie);
  } else {
    EXPECT_EQ(movie.stream, nullptr);
    EXPECT_EQ(AVI_DrawFrame(&movie, 0), 0);
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(testing_support::SurfaceRgb(surface, x, y), 0u) << x << "," << y;
  surface->Release();
}

TEST_P(MovieTest, AMissingFileIsLoggedWithTheErrorNameAndLeavesTheRecordClosed) {
  std::string path = WinPath("movie\\none.avi");
  AVIMovie movie;
  EXPECT_NE(AVI_Open(path.c_str(), nullptr, &movie), 0);
  EXPECT_EQ(movie.stream, nullptr);
  EXPECT_EQ(movie.surface, nullptr);
  EXPECT_EQ(AVI_DrawFrame(&movie, 0), 0);
  EXPECT_NE(Log().find("AVI open error: " + path + " -> AVIERR_FILEOPEN\r\n"), std::string::npos) << Log();

  // Not a movie at all: the platform's name for it.
  dir_.Write("junk.avi", std::string("RIFF\x04\0\0\0WAVE", 12));
  EXPECT_NE(AVI_Open(WinPath("junk.avi").c_str(), nullptr, &movie), 0);
  EXPECT_NE(Log().find("AVI open error: " + WinPath("junk.avi") + " -> AVIERR_BADFORMAT\r\n"), std::string::npos)
      << Log();

  AVI_Exit();
  EXPECT_EQ(AVI_Open(path.c_str(), nullptr, &movie), 1);
  EXPECT_NE(Log().find("AVI library is not initialized.\r\n"), std::string::npos);
  AVI_Init();
}

INSTANTIATE_TEST_SUITE_P(Depths, MovieTest, ::testing::Values(16, 32),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
