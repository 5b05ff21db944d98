// The maker's logo: its timed stages (positions, animations and sounds) at chosen times, the
// fade from black, the click that ends it, and a second run.
#include "game/scenario/logo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/picture.h"
#include "tests/support/sound_double.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace win;

// The logo's sounds and a "bwl.kel" whose logo is a red 40×20 block centred on its position
// and whose character is a blue 16×16 block; the animations show one frame each.
class Logo : public testing_support::SoundStage {
 protected:
  void SetUp() override {
    SoundStage::SetUp();
    platform::ScreenInfo screen;
    screen.bits_per_pixel = 32;
    backend_->SetScreen(screen);
    window_ = testing_support::OpenMainWindow();
    ASSERT_NE(DD_Init(window_, 0), nullptr);
    ASSERT_EQ(DD_ChangeDisplayMode(0, 640, 480, 0, 0), 0);
    InitSpritePool();
    TheShell() = Shell();
    FrameMode = ModeLogo;
    for (const char* name : {"logo00", "logo01", "logo03", "logo04"}) AddSound(name);
    kel::Source s;
    s.images = {{"red.bmp", 0}, {"blue.bmp", 0}};
    s.parts.push_back({0, 1, 0, 0, 40, 20, -20, -10});
    s.parts.push_back({1, 2, 0, 0, 16, 16, -8, -8});
    for (const char* a : {"logo0", "logo1", "logo2"}) s.animations.push_back({a, "s100p1"});
    for (const char* a : {"enter", "land", "stand", "pinch", "rest"}) s.animations.push_back({a, "s100p2"});
    std::string bytes, error;
    ASSERT_TRUE(kel::BuildKel(s, bytes, error)) << error;
    Write("sprite/bwl.kel", bytes);
    for (auto [name, colour] : {std::pair{"red.bmp", 0xFF0000u}, std::pair{"blue.bmp", 0x0000FFu}}) {
      kel::Picture p;
      p.width = p.height = 40;
      p.pattern = "solid";
      p.colours[0] = colour;
      Write(std::string("sprite/") + name, kel::MakePicture(p));
    }
  }
  void TearDown() override {
    // A logo left half-way is ended, so that the next test starts at stage 0.
    if (GetLogoState().stage != 0) {
      LogoWndProc(window_, WM_LBUTTONDOWN, 0, 0);
      UpdateLogo(0);
    }
    ReleaseAllSprites();
    if (DD_GetContext()) DD_Release();
    DestroyWindow(window_);
    FrameMode = ModeNone;
    SoundStage::TearDown();
  }
  static uint32_t Pixel(int x, int y) { return testing_support::SurfaceRgb(DD_GetBackBuffer(), x, y); }
  static std::string Position(ISprite* s) {
    if (!s) return "none";
    int x = 0, y = 0;
    s->GetScreenPos(&x, &y);
    return std::to_string(x) + "," + std::to_string(y);
  }

  HWND window_ = nullptr;
};

TEST_F(Logo, StagesAtChosenTimes) {
  // Each row: the frame's milliseconds, then what the logo shows after that frame.
  struct Row {
    uint32_t ms;
    int stage;
    const char* logo_at;
    const char* logo_animation;
    const char* character_at;
    const char* character_animation;
    bool character_shown;
    bool character_animating;
    std::vector<std::string> sounds;  // every sound started so far
  };
  using V = std::vector<std::string>;
  const V s0 = {"logo00"}, s1 = {"logo00", "logo01"}, s3 = {"logo00", "logo01", "logo03"},
          s4 = {"logo00", "logo01", "logo03", "logo04"};
  const Row rows[] = {
      {0, 1, "320,240", "logo0", "0,0", "enter", false, true, {}},
      {1999, 1, "320,240", "logo0", "0,0", "enter", false, true, {}},
      {1, 2, "320,240", "logo0", "0,0", "enter", false, true, s0},
      // The character drops in from the upper right: b = 220 - t / 15.
      {1500, 2, "320,240", "logo0", "584,102", "enter", true, true, s0},
      {1515, 2, "320,240", "logo0", "483,153", "land", true, true, s0},
      {285, 3, "320,240", "logo0", "464,162", "stand", true, true, s1},
      // The bounce: sin(t / 500 × π) × 8, truncated.
      {250, 3, "320,247", "logo0", "464,169", "stand", true, true, s1},
      {250, 4, "320,240", "logo0", "464,162", "stand", true, true, s1},
      {999, 4, "320,240", "logo0", "464,162", "stand", true, true, s1},
      {1, 5, "320,240", "logo1", "464,162", "stand", true, true, s1},
      {200, 5, "320,240", "logo1", "464,162", "stand", true, true, s1},
      {1, 5, "320,240", "logo1", "464,162", "pinch", true, true, s1},
      {799, 6, "320,240", "logo0", "464,162", "stand", true, true, s1},
      {1000, 7, "320,240", "logo0", "464,162", "rest", true, true, s1},
      {2000, 8, "320,240", "logo1", "464,162", "rest", true, true, s1},
      {1000, 9, "320,240", "logo2", "464,162", "rest", true, false, s3},
      // The logo falls t² / 500 below its place; the character pinches after a second.
      {1000, 9, "320,2240", "logo2", "464,162", "rest", true, false, s3},
      {1, 9, "320,2244", "logo2", "464,162", "pinch", true, true, s3},
      {1999, 10, "320,18240", "logo2", "464,162", "pinch", true, false, s3},
      {499, 10, "320,18240", "logo2", "464,162", "pinch", true, false, s3},
      {1, 11, "320,18240", "logo2", "464,162", "land", true, true, s4},
      // The character falls t² / 1000 below its place.
      {1000, 11, "320,18240", "logo2", "464,1162", "land", true, true, s4},
      {1000, 12, "320,18240", "logo2", "464,4162", "land", true, true, s4},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE("row " + std::to_string(n++));
    UpdateLogo(r.ms);
    const LogoState state = GetLogoState();
    EXPECT_EQ(state.stage, r.stage);
    ASSERT_NE(state.logo, nullptr);
    ASSERT_NE(state.character, nullptr);
    EXPECT_EQ(Position(state.logo), r.logo_at);
    EXPECT_STREQ(state.logo->GetAnimation(), r.logo_animation);
    if (r.stage < 5) {
      EXPECT_FALSE(state.logo->IsVisible()) << "the logo draws itself";
    }
    EXPECT_EQ(Position(state.character), r.character_at);
    EXPECT_STREQ(state.character->GetAnimation(), r.character_animation);
    EXPECT_EQ(state.character->IsVisible(), r.character_shown);
    EXPECT_EQ(state.character->IsAnimating(), r.character_animating);
    EXPECT_EQ(Names(), r.sounds);
    EXPECT_EQ(FrameMode, ModeLogo);
  }
  for (const auto& slot : Slots()) EXPECT_EQ(slot.volume, 0) << "at SoundVolume 100";
  // Stage 12: the picture becomes the background, the sprites go and the scenario goes on.
  UpdateLogo(16);
  EXPECT_EQ(GetLogoState().stage, 0);
  EXPECT_EQ(GetLogoState().logo, nullptr);
  EXPECT_EQ(GetLogoState().character, nullptr);
  EXPECT_EQ(FrameMode, ModeScenario);
  int live = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) live += GetSpritePool()[i].def ? 1 : 0;
  EXPECT_EQ(live, 0);
}

TEST_F(Logo, OneLongFrameOfTheBounceEndsItInPlace) {
  for (uint32_t ms : {0u, 2000u, 3300u}) UpdateLogo(ms);
  ASSERT_EQ(GetLogoState().stage, 3);
  UpdateLogo(800);
  EXPECT_EQ(GetLogoState().stage, 4);
  EXPECT_EQ(GetLogoState().timer, 0u);
  EXPECT_EQ(Position(GetLogoState().logo), "320,240");
  EXPECT_EQ(Position(GetLogoState().character), "464,162");
}

TEST_F(Logo, FadesInFromBlackOverWhiteAndDrawsTheLogo) {
  UpdateLogo(0);
  EXPECT_EQ(Pixel(5, 5), 0x000000u);
  UpdateLogo(500);  // level 127: grey 128 taken away
  EXPECT_EQ(Pixel(5, 5), 0x7F7F7Fu);
  UpdateLogo(500);
  EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
  // The logo is drawn from the first frame on, though its sprite is hidden.
  EXPECT_EQ(Pixel(320, 240), 0xFF0000u);
  EXPECT_EQ(Pixel(339, 249), 0xFF0000u);
  EXPECT_EQ(Pixel(341, 240), 0xFFFFFFu);
  // The character appears once it drops in.
  UpdateLogo(1000);
  EXPECT_EQ(Pixel(584, 102), 0xFFFFFFu);
  UpdateLogo(1500);  // drawn where the last frame put it
  UpdateLogo(0);
  EXPECT_EQ(Pixel(584, 102), 0x0000FFu);
}

TEST_F(Logo, AClickEndsItAtTheNextFrameAndItRunsAgain) {
  UpdateLogo(0);
  UpdateLogo(500);
  EXPECT_EQ(LogoWndProc(window_, WM_MOUSEMOVE, 0, 0), 1) << "passed on";
  EXPECT_EQ(LogoWndProc(window_, WM_RBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(GetLogoState().stage, 12);
  EXPECT_EQ(FrameMode, ModeLogo);
  UpdateLogo(16);
  EXPECT_EQ(FrameMode, ModeScenario);
  EXPECT_EQ(GetLogoState().logo, nullptr);
  // The picture handed on is the white screen with the logo.
  EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
  EXPECT_EQ(Pixel(320, 240), 0xFF0000u);

  FrameMode = ModeLogo;
  UpdateLogo(0);
  EXPECT_EQ(GetLogoState().stage, 1);
  EXPECT_NE(GetLogoState().logo, nullptr);
  EXPECT_STREQ(GetLogoState().character->GetAnimation(), "enter");
}

TEST_F(Logo, ARunLeftHalfWayStartsAgainFromItsFirstStage) {
  UpdateLogo(0);
  UpdateLogo(2500);
  ASSERT_EQ(GetLogoState().stage, 2);
  // Leaving the screens releases every sprite; another takes the logo's record.
  ReleaseAllSprites();
  ISprite* other = CreateSprite("bwl.kel", 1);
  ASSERT_NE(other, nullptr);
  const uint32_t serial = other->serial;

  RestartLogo();
  EXPECT_EQ(GetLogoState().stage, 0);
  EXPECT_EQ(GetLogoState().logo, nullptr);
  EXPECT_EQ(other->serial, serial) << "the other sprite is not released";
  EXPECT_NE(other->def, nullptr);
  UpdateLogo(0);
  EXPECT_EQ(GetLogoState().stage, 1);
  EXPECT_STREQ(GetLogoState().character->GetAnimation(), "enter");
}

TEST_F(Logo, IsTheLogoModesRoutine) {
  InstallLogo();
  EXPECT_EQ(GetFrameModeRoutines(ModeLogo).pass_2d, &UpdateLogo);
  EXPECT_EQ(GetFrameModeRoutines(ModeLogo).handler, &LogoWndProc);
  EXPECT_EQ(GetFrameModeRoutines(ModeLogo).pass_3d, nullptr);
  SetFrameModeRoutines(ModeLogo, FrameModeRoutines());
}

}  // namespace
