// The sample game's files as the engine reads them: every sprite with the animations the
// scenario, the mascot and the logo play, the music's files with their plain headers (the
// stream seeks to byte 44), the movie's frames, the pictures the scene composition loads by name,
// and every file a script names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/media/movie.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/logo.h"
#include "game/scenario/title.h"
#include "game/shell/shell.h"
#include "tests/support/picture.h"
#include "platform/kernel/files.h"
#include "tests/sample/sample_folder.h"
#include "tests/support/display_fixture.h"

namespace {

class SampleContentTest : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    if (HasFatalFailure()) return;
    sample_test::CopyGame(dir_.path());
  }
  bool Exists(const char* path) const { return win::GetFileAttributesA(path) != win::INVALID_FILE_ATTRIBUTES; }
};

TEST_F(SampleContentTest, EverySpriteLoadsWithTheAnimationsItsPlayersAskFor) {
  const struct {
    const char* file;
    std::vector<const char*> animations;
  } kSprites[] = {
      {"dibo.kel", {"awake", "dibo", "goodnight", "sleep"}},
      {"bwl.kel", {"logo0", "logo1", "logo2", "enter", "land", "stand", "pinch", "rest"}},
      {"mina.kel", {"stand"}},
      {"gard.kel", {"stand"}},
      {"face_mina.kel", {"stand"}},
  };
  for (const auto& s : kSprites) {
    ISprite* sprite = CreateSprite(s.file, 1);
    ASSERT_NE(sprite, nullptr) << s.file;
    for (const char* label : s.animations) EXPECT_EQ(sprite->SetAnimation(label, 25, 0), 1) << s.file << " " << label;
    ISprite::Release(sprite);
  }
}

TEST_F(SampleContentTest, TheScenePicturesMusicAndMovieAreWhatTheirReadersTake) {
  // The dither wipe cuts its picture into 8 x 2 cells; the shade spans the window's width.
  const sample_test::GamePicture dither = sample_test::LoadGamePicture("bmp/dither.bmp");
  EXPECT_EQ(dither.width % 8, 0);
  EXPECT_EQ(dither.height % 2, 0);
  EXPECT_EQ(sample_test::LoadGamePicture("bmp/shade.bmp").width, 640);
  // The frame of lists and panels: the 3 x 3 tiles and, below them, the three states' arrows.
  const sample_test::GamePicture frame = sample_test::LoadGamePicture("bmp/frame.bmp");
  EXPECT_GE(frame.width, 8 + 80 * 2 + 48);
  EXPECT_GE(frame.height, 126 + 38);
  for (const char* name : {"village", "forest", "lake", "night", "v001a", "v002b", "ending", "title"}) {
    const sample_test::GamePicture p = sample_test::LoadGamePicture(std::string("bmp/") + name + ".bmp");
    EXPECT_EQ(p.width, 640) << name;
    EXPECT_EQ(p.height, 480) << name;
  }
  // The staff roll's pictures of the two routes the story can take (2: the forest first, 3: the
  // lake first), nine each, drawn at half the size of the box they are stretched into.
  for (int route = 2; route <= 3; ++route)
    for (int i = 1; i <= 9; ++i) {
      const std::string name = "bmp/y0" + std::to_string(route - 1) + std::to_string(i) + ".bmp";
      const sample_test::GamePicture p = sample_test::LoadGamePicture(name);
      EXPECT_EQ(p.width, 144) << name;
      EXPECT_EQ(p.height, 176) << name;
    }
  // The music room's page, its back button and the lit names of its tracks.
  const struct {
    const char* name;
    int width, height;
  } kRoom[] = {{"mu_a", 640, 480}, {"mu_b", 80, 64}, {"musam", 400, 320}};
  for (const auto& r : kRoom) {
    const sample_test::GamePicture p = sample_test::LoadGamePicture(std::string("bmp/") + r.name + ".bmp");
    EXPECT_EQ(p.width, r.width) << r.name;
    EXPECT_EQ(p.height, r.height) << r.name;
  }
  // Music 1 is an intro with its loop file, the others (the music room's tracks) one file each;
  // plain 44-byte headers.
  std::vector<std::string> music = {"music/bgm01b.wav"};
  for (int track = 1; track <= kMusicTracks; ++track) {
    char name[32];
    std::snprintf(name, sizeof name, "music/bgm%02da.wav", track);
    music.push_back(name);
  }
  for (const std::string& relative : music) {
    const std::string wav = dir_.Read(relative);
    ASSERT_GT(wav.size(), 44u) << relative;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(36, 4), "data") << relative;
  }
  EXPECT_TRUE(Exists(GetPath(PATH_MUSIC, 1)));
  // The movie: 45 frames of 320 x 240 at 15 a second.
  AVI_Init();
  AVIMovie movie = {};
  ASSERT_EQ(AVI_Open(GetPath(PATH_MOVIE, "dawn"), nullptr, &movie), 0);
  EXPECT_EQ(movie.frame_count, 45);
  EXPECT_EQ(movie.info.dwRate / movie.info.dwScale, 15u);
  EXPECT_EQ(AVI_DrawFrame(&movie, 44), 0);
  AVI_Close(&movie);
  AVI_Exit();
}

// Every picture, sprite, sound, voice, movie and script a script names is in the folder.
TEST_F(SampleContentTest, EveryFileTheScriptsNameIsThere) {
  int named = 0;
  for (const char* script : {"start", "main"}) {
    std::ifstream in(std::string(VTRL_SOURCE_DIR) + "/sample/script/" + script + ".txt");
    ASSERT_TRUE(in) << script;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string op, name;
      if (!(words >> op >> name) || op[0] == '#') continue;
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (!name.empty() && (name[0] == '+' || name[0] == '*')) name = name.substr(1);
      if (name.empty()) continue;
      const char* path = nullptr;
      if (op == "bg") path = GetPath(PATH_BMP, name.c_str());
      else if (op == "stand" || op == "stand_now" || op == "face") path = GetPath(PATH_SPRITE, (name + ".kel").c_str());
      else if (op == "se") path = GetPath(PATH_SOUND, name.c_str());
      else if (op == "voice") path = GetPath(PATH_VOICE, name.c_str());
      else if (op == "movie") path = GetPath(PATH_MOVIE, name.c_str());
      else if (op == "music") path = GetPath(PATH_MUSIC, std::atoi(name.c_str()));
      if (!path) continue;
      ++named;
      EXPECT_TRUE(Exists(path)) << script << ": " << line;
    }
  }
  EXPECT_GT(named, 20);
}

}  // namespace

// The maker's logo on the sample's "bwl.kel": the logo centred on the white screen and the bird
// standing on its top edge once it has landed, then falling off at the end.
TEST_F(SampleContentTest, TheLogoShowsTheSamplesLogoAndItsBirdOnTheWhiteScreen) {
  FrameMode = ModeLogo;
  IDDSurface* back = DD_GetBackBuffer();
  ASSERT_NE(back, nullptr);
  // The fade-in, the bird's flight and its landing bounce (stages 1 to 3) take about 6 s.
  for (int i = 0; i < 400 && GetLogoState().stage < 4; ++i) {
    UpdateAllSprites(20);
    UpdateLogo(20);
  }
  ASSERT_EQ(GetLogoState().stage, 4);
  const testing_support::Picture frame = testing_support::Picture::Of(back);
  const sample_test::GamePicture logo = sample_test::LoadGamePicture("sprite/bwl_logo.bmp");
  const sample_test::GamePicture bird = sample_test::LoadGamePicture("sprite/bwl_bird.bmp");
  EXPECT_EQ(frame.Rgb(8, 8), 0xFFFFFFu);
  // The logo's frame 0 centred: its inner panel at the screen's centre.
  EXPECT_EQ(frame.Rgb(320, 270), logo.At(160, 90));
  // The bird's standing frame (13, the fourth of its strip) with its feet on the logo's edge.
  int same = 0, all = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      if (const uint32_t p = bird.At(144 + x, y)) {
        ++all;
        same += frame.Rgb(464 - 36 + x, 162 - 20 + y) == p;
      }
  EXPECT_GT(same * 10, all * 9) << same << " of " << all;
  // A click ends the logo at the next frame, which hands its picture on and frees the sprites.
  LogoWndProc(window_, win::WM_LBUTTONDOWN, 0, 0);
  UpdateAllSprites(20);
  UpdateLogo(20);
  EXPECT_EQ(GetLogoState().stage, 0);
  EXPECT_EQ(GetLogoState().logo, nullptr);
  EXPECT_EQ(FrameMode, ModeScenario);
}
