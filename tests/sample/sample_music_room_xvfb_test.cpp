// The sample game's music room heard in a real window: the built program on the X display with
// SDL, its sound written by SDL's disk driver to a file; through the launcher, the logo and the
// title's music-room button, a track picked with the mouse is read back from that file and
// matched against the track's own samples, and a later pick switches what is heard (a
// screenshot kept in <build>/xvfb-out/music-room.png).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sample/heard.h"
#include "tests/sample/sample_window.h"

namespace {

using sample_test::Close;
using sample_test::GamePicture;
using sample_test::kGameTitle;
using sample_test::kOutputRate;
using sample_test::Likeness;
using sample_test::LoadTrack;
using sample_test::PictureTop;
using sample_test::SampleXvfbTest;
using sample_test::Track;
using testing_support::XwdDump;

constexpr size_t kFrameBytes = 4;  // 16-bit stereo

size_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

// The left channel of the sound written to the file between two of its sizes.
std::vector<int16_t> Written(const std::string& path, size_t from, size_t to) {
  std::vector<int16_t> left;
  from -= from % kFrameBytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || std::fseek(f, static_cast<long>(from), SEEK_SET) != 0) {
    if (f) std::fclose(f);
    return left;
  }
  std::vector<int16_t> frames((to - from) / 2);
  frames.resize(std::fread(frames.data(), 2, frames.size(), f));
  std::fclose(f);
  for (size_t i = 0; i + 1 < frames.size(); i += 2) left.push_back(frames[i]);
  return left;
}

// Track i's (from 1) place on the page and in the picture of the lit names.
int TrackX(int i) { return 32 + 216 * ((i - 1) / 10); }
int TrackY(int i) { return 24 + 40 * ((i - 1) % 10); }

// Whether the dump shows the track's name lit (the page's top at `top`).
bool Lit(const XwdDump& dump, int top, const GamePicture& lit, int track) {
  int same = 0, all = 0;
  for (int y = 2; y < 32; y += 3)
    for (int x = 2; x < 200; x += 5) {
      const int dx = TrackX(track) + x, dy = top + TrackY(track) + y;
      if (dx >= dump.width || dy >= dump.height) return false;
      ++all;
      same += Close(dump.At(dx, dy), lit.At(200 * ((track - 1) / 10) + x, 32 * ((track - 1) % 10) + y));
    }
  return all && same * 100 >= all * 95;
}

TEST_F(SampleXvfbTest, TheMusicRoomIsHeardFromTheRealProgram) {
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  const GamePicture room = sample_test::LoadGamePicture("bmp/mu_a.bmp");
  const GamePicture lit = sample_test::LoadGamePicture("bmp/musam.bmp");
  const Track fifth = LoadTrack(dir_.str(), 5), thirteenth = LoadTrack(dir_.str(), 13);
  ASSERT_FALSE(title.rgb.empty());
  ASSERT_FALSE(room.rgb.empty());
  ASSERT_FALSE(lit.rgb.empty());
  ASSERT_FALSE(fifth.samples.empty());
  ASSERT_FALSE(thirteenth.samples.empty());
  const std::string sound = dir_.str() + "/sound-out.raw";
  Start(sound);
  ASSERT_GT(pid_, 0);
  std::string error;
  const unsigned long game = PastTheLauncher(&error);
  ASSERT_NE(game, 0u) << error;
  auto click = [&](int x, int y) { ClickAt(game, x, y, &error); };
  click(320, 240);
  // The title page, then its fifth button (pressed again while the title still shows, in case
  // it came while the page was fading in).
  int top = -1;
  XwdDump dump;
  ASSERT_TRUE(testing_support::PollUntil(
      [&] {
        dump = testing_support::Xwd("-name '" + kGameTitle + "'");
        if (!dump.ok) return false;
        if ((top = PictureTop(dump, room)) >= 0) return true;
        const int title_top = PictureTop(dump, title);
        if (title_top >= 0) click(490, title_top + 243);
        return false;
      },
      std::chrono::milliseconds(500)))
      << "the music room did not open; running: " << Running();

  // A pick lights its name; from then on the file takes what is heard.
  auto pick = [&](int track) {
    return testing_support::PollUntil(
        [&] {
          dump = testing_support::Xwd("-name '" + kGameTitle + "'");
          if (dump.ok && Lit(dump, top, lit, track)) return true;
          click(TrackX(track) + 100, top + TrackY(track) + 16);
          return false;
        },
        std::chrono::milliseconds(700));
  };
  auto listen = [&] {
    // A second and a half after the pick was seen, the last second of it.
    const size_t from = FileSize(sound);
    const size_t second = kOutputRate * kFrameBytes;
    EXPECT_TRUE(testing_support::PollUntil([&] { return FileSize(sound) >= from + second * 3 / 2; }))
        << "the sound file does not grow";
    const size_t to = FileSize(sound);
    return Written(sound, to >= second ? to - second : 0, to);
  };
  ASSERT_TRUE(pick(5)) << "track 5 did not light";
  const std::vector<int16_t> first = listen();
  EXPECT_GT(sample_test::Rms(first, 0), 1000.0);
  EXPECT_GT(Likeness(first, 0, fifth), 0.98) << "track 5 is not what is heard";
  EXPECT_LT(Likeness(first, 0, thirteenth), 0.5);
  ASSERT_TRUE(pick(13)) << "track 13 did not light";
  const std::vector<int16_t> second = listen();
  EXPECT_GT(Likeness(second, 0, thirteenth), 0.98) << "track 13 is not what is heard";
  EXPECT_LT(Likeness(second, 0, fifth), 0.5);
  EXPECT_TRUE(Running());

  EXPECT_TRUE(KeepScreenshot(dump, top, "music-room", &error)) << error;
}

}  // namespace
