// Sprite instances: the pool, the animation step turning milliseconds into frames, moves,
// sounds, events and callbacks, and callbacks that release their own sprite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sound/sound.h"
#include "engine/sprites/sprite.h"
#include "tests/engine/sprites_support.h"
#include "tests/support/sound_fixture.h"

namespace {

using namespace win;
using namespace sprites_test;

class SpriteAnimationTest : public SpriteFolderTest {
 protected:
  ISprite* Make(const std::string& text, bool is_3d = false) {
    WriteKel(dir_, "a.kel", Animations({{"a", text}, {"other", "p1-4"}}, is_3d));
    return CreateSprite("a.kel", 0);
  }
};

struct Step {
  DWORD ms;
  int frame;
  float x;  // 3D: the world x
  bool animating;
};

TEST_F(SpriteAnimationTest, StepsTurnMillisecondsIntoFramesAndMoves) {
  const DWORD run = kSpriteVisible | kSpriteAnimating;
  struct Case {
    const char* text;
    bool is_3d;
    DWORD flags;
    DWORD start;
    std::vector<Step> steps;  // the first is SetAnimation with start
  } cases[] = {
      {"s50p1-4", false, run | kSpriteLoop, 0, {{0, 1, 0, true}, {60, 2, 0, true}, {60, 3, 0, true}, {60, 4, 0, true},
                                                {60, 1, 0, true}}},
      // Past the end without the loop flag: the first list again, and the animation stops there.
      {"s50p1-4", false, run, 0, {{0, 1, 0, true}, {250, 1, 0, false}, {100, 1, 0, false}}},
      // A frame is shown until its time is exceeded.
      {"s50p1-4", false, run, 0, {{0, 1, 0, true}, {50, 1, 0, true}, {1, 2, 0, true}}},
      // 10 over 4 frames: 2.5 a frame, truncated; the first frame moves as it is shown.
      {"p1-4m10,0", false, run, 0, {{0, 1, 2, true}, {21, 2, 4, true}, {21, 3, 6, true}, {21, 4, 8, true}}},
      {"p1-4m10,0", false, run | kSpriteMirrorLeftRight, 0, {{0, 1, -2, true}, {21, 2, -4, true}, {42, 4, -8, true}}},
      {"p1-4m10,0", true, run, 0, {{0, 1, 2.5f, true}, {21, 2, 5, true}}},
      {"p1-10", false, run, 120, {{120, 6, 0, true}}},
      {"s30p1-2s10p7,8", false, run, 0, {{0, 1, 0, true}, {61, 7, 0, true}, {11, 8, 0, true}}},
      // Mended: a pass that adds no time stops instead of going round for ever, on its first
      // frame as an animation without the loop flag does.
      {"s0p1-4", false, run | kSpriteLoop, 0, {{0, 1, 0, true}, {10, 1, 0, false}}},
      {"s50", false, run | kSpriteLoop, 0, {{0, -1, 0, true}, {10, -1, 0, false}}},
      {"", false, run | kSpriteLoop, 0, {{0, -1, 0, false}, {10, -1, 0, false}}},
      {"p", false, run | kSpriteLoop, 0, {{0, -1, 0, true}, {10, -1, 0, false}}},
      // Mended: a move over no frames is no move.
      {"m10,0p1-2", false, run, 0, {{0, -1, 0, true}, {21, 2, 0, true}, {21, 1, 0, false}}},
  };
  for (const Case& c : cases) {
    ISprite* s = Make(c.text, c.is_3d);
    ASSERT_NE(s, nullptr) << c.text;
    ASSERT_EQ(s->SetAnimation("A", c.flags, c.start), 1) << c.text;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (i > 0) s->StepAnimation(step.ms);
      const std::string where = std::string(c.text) + " step " + std::to_string(i);
      EXPECT_EQ(s->frame, step.frame) << where;
      EXPECT_FLOAT_EQ(c.is_3d ? s->world.x : s->x, step.x) << where;
      EXPECT_EQ(s->IsAnimating() != 0, step.animating) << where;
    }
    ISprite::Release(s);
  }
}

TEST_F(SpriteAnimationTest, SetAnimationStartsFromItsOwnFirstWord) {
  ISprite* s = Make("s50");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SetAnimation("other", kSpriteAnimating | kSpriteLoop, 30), 1);
  EXPECT_EQ(s->frame, 2);
  // Mended: a frame cursor left in "other" is not where the new animation reads its frames.
  ASSERT_EQ(s->SetAnimation("a", kSpriteAnimating, 0), 1);
  EXPECT_EQ(s->frame, -1);
  EXPECT_STREQ(s->GetAnimation(), "a");
  EXPECT_EQ(s->GetAnimTime(), 0u);
  s->StepAnimation(100);
  EXPECT_EQ(s->frame, -1);
  EXPECT_EQ(s->SetAnimation("missing", kSpriteAnimating, 0), 0);
  EXPECT_STREQ(s->GetAnimation(), "a");
  ISprite free_record{};
  EXPECT_EQ(free_record.SetAnimation("a", kSpriteAnimating, 0), 0);
}

// Callbacks write what they were called with into the vector their user value points to.
std::vector<std::string>* Trace(uintptr_t user) { return reinterpret_cast<std::vector<std::string>*>(user); }
int TraceStep(ISprite*, int ms, uintptr_t user) {
  Trace(user)->push_back("step " + std::to_string(ms));
  return 1;
}
int TraceEnd(ISprite*, int rest, uintptr_t user) {
  Trace(user)->push_back("end " + std::to_string(rest));
  return 1;
}
int TraceEvent(ISprite* s, int event, uintptr_t user) {
  Trace(user)->push_back("event " + std::to_string(event) + " after frame " + std::to_string(s->frame));
  return 1;
}

TEST_F(SpriteAnimationTest, CallbacksComeInTheOrderOfTheStep) {
  ISprite* s = Make("s10p1,a,2,b,c,3");
  ASSERT_NE(s, nullptr);
  std::vector<std::string> trace;
  const auto user = reinterpret_cast<uintptr_t>(&trace);
  s->SetUpdateCallback(TraceStep, user);
  s->SetEndCallback(TraceEnd, user);
  s->SetEventCallback(TraceEvent, user);
  ASSERT_EQ(s->SetAnimation("a", kSpriteAnimating | kSpriteLoop, 0), 1);
  struct {
    DWORD ms;
    int frame;
    std::vector<std::string> calls;
  } steps[] = {
      {5, 1, {"step 5"}},
      {6, 2, {"step 6", "event 0 after frame 1"}},
      {10, 3, {"step 10", "event 1 after frame 2", "event 2 after frame 2"}},
      {12, 1, {"end 3", "step 12"}},
      // A step over several frames of one list raises the events on the way.
      {25, 3, {"step 25", "event 0 after frame 1", "event 1 after frame 2", "event 2 after frame 2"}},
  };
  for (const auto& step : steps) {
    trace.clear();
    s->StepAnimation(step.ms);
    EXPECT_EQ(s->frame, step.frame) << step.ms;
    EXPECT_EQ(trace, step.calls) << step.ms;
  }
}

int AnswerZero(ISprite*, int, uintptr_t) { return 0; }

// Releases its own sprite and hands the record to a new one, then carries on.
int ReleaseAndReplace(ISprite* s, int, uintptr_t user) {
  ISprite::Release(s);
  ISprite* replacement = CreateSprite("a.kel", 0);
  *reinterpret_cast<ISprite**>(user) = replacement;
  return 1;
}

TEST_F(SpriteAnimationTest, CallbacksMayReleaseTheirOwnSprite) {
  // An event callback answering 0 releases the sprite.
  ISprite* s = Make("p1,a,2");
  ASSERT_NE(s, nullptr);
  s->SetEventCallback(AnswerZero, 0);
  s->SetAnimation("a", kSpriteAnimating, 0);
  s->StepAnimation(21);
  EXPECT_EQ(s->def, nullptr);

  // A one-shot animation releases itself at its end.
  s = Make("p1-2");
  s->SetEndCallback(ReleaseSpriteOnEnd, 0);
  s->SetAnimation("a", kSpriteAnimating, 0);
  s->StepAnimation(30);
  EXPECT_NE(s->def, nullptr);
  s->StepAnimation(30);
  EXPECT_EQ(s->def, nullptr);

  // Callbacks that release the sprite, put another in its record and answer 1: the step leaves
  // the newcomer alone.
  for (int which = 0; which < 3; ++which) {
    s = Make("p1,a,2-3");
    ISprite* replacement = nullptr;
    const auto user = reinterpret_cast<uintptr_t>(&replacement);
    if (which == 0) s->SetEventCallback(ReleaseAndReplace, user);
    if (which == 1) s->SetEndCallback(ReleaseAndReplace, user);
    if (which == 2) s->SetUpdateCallback(ReleaseAndReplace, user);
    s->SetAnimation("a", kSpriteAnimating | kSpriteLoop, 0);
    s->StepAnimation(which == 1 ? 70 : 21);
    ASSERT_EQ(replacement, s) << which;  // the first free record is the one just freed
    EXPECT_EQ(s->frame, 0) << which;
    EXPECT_EQ(s->flags, 0u) << which;
    EXPECT_EQ(s->x, 0) << which;
    ISprite::Release(s);
  }

  // A step callback answering 0 ends the step before any frame.
  s = Make("p1-4");
  s->SetAnimation("a", kSpriteAnimating, 0);
  s->SetUpdateCallback(AnswerZero, 0);
  s->StepAnimation(50);
  EXPECT_EQ(s->frame, 1);
  EXPECT_NE(s->def, nullptr);
}

TEST_F(SpriteAnimationTest, ThePoolRefusesThe257thSpriteAndThe65thDefinition) {
  WriteKel(dir_, "a.kel", Animations({{"a", "p1"}}));
  std::vector<ISprite*> sprites;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    sprites.push_back(CreateSprite("a.kel", 1));
    ASSERT_NE(sprites.back(), nullptr) << i;
  }
  EXPECT_EQ(CreateSprite("a.kel", 1), nullptr);
  EXPECT_EQ(ISprite::Clone(sprites[0]), nullptr);
  EXPECT_EQ(GetSpriteDefs()[0].refs, kSpritePoolSize);
  ISprite::Release(sprites[7]);
  EXPECT_EQ(CreateSprite("a.kel", 1), sprites[7]);
  ReleaseAllSprites();
  EXPECT_EQ(GetSpriteDefs()[0].refs, 0);

  for (int i = 0; i < kSpriteDefCount; ++i) ASSERT_NE(CreateSprite("a.kel", 0), nullptr) << i;
  EXPECT_EQ(CreateSprite("a.kel", 0), nullptr);
  int in_use = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) in_use += GetSpritePool()[i].def != nullptr;
  EXPECT_EQ(in_use, kSpriteDefCount);
  EXPECT_NE(CreateSprite("a.kel", 1), nullptr);  // a shared one still comes
}

TEST_F(SpriteAnimationTest, CloneCopiesTheWholeRecord) {
  ISprite* s = Make("p1-4");
  s->SetAnimation("a", kSpriteAnimating | kSpriteVisible, 30);
  s->SetEventCallback(AnswerZero, 42);
  s->character_id = 3;
  s->SetScreenPos(5, 6, 0.25f);
  ISprite* c = ISprite::Clone(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->def, s->def);
  EXPECT_EQ(s->def->refs, 2);
  EXPECT_EQ(c->frame, 2);
  EXPECT_EQ(c->event_callback, &AnswerZero);
  EXPECT_EQ(c->event_user, 42u);
  EXPECT_EQ(c->character_id, 3);
  EXPECT_STREQ(c->GetAnimation(), "a");
  c->StepAnimation(21);  // the copy runs on its own
  EXPECT_EQ(c->frame, 3);
  EXPECT_EQ(s->frame, 2);
  ISprite::Release(nullptr);
}

TEST_F(SpriteAnimationTest, Accessors) {
  ISprite* s = Make("p1");
  EXPECT_EQ(s->SetAlpha(300)->GetAlpha(), 255);
  EXPECT_EQ(s->SetAlpha(-5)->GetAlpha(), 0);
  s->SetScreenPos(3, 4);
  int x = 0, y = 0;
  float depth = 1;
  s->GetScreenPos(&x, &y, &depth);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(depth, 0);
  s->x = -2.75f;
  s->GetScreenPos(&x, &y);
  EXPECT_EQ(x, -2);
  s->SetPos3D(1, 2, 3);
  float a, b, c;
  s->GetXYZ(&a, &b, &c);
  EXPECT_EQ(c, 3);
  EXPECT_TRUE(s->Show(1)->IsVisible());
  EXPECT_FALSE(s->Show(0)->IsVisible());
  EXPECT_TRUE(s->SetAnimating(1)->IsAnimating());
  EXPECT_EQ(s->SetBlendMode(2)->blend_mode, 2);
  // UpdateAllSprites with 0 moves nothing but makes every sprite drawable again.
  s->SetAnimation("a", kSpriteAnimating, 0);
  s->drawn = 1;
  UpdateAllSprites(0);
  EXPECT_EQ(s->drawn, 0);
  EXPECT_EQ(s->GetAnimTime(), 0u);
  s->drawn = 1;
  UpdateAllSprites(16);
  EXPECT_EQ(s->drawn, 0);
  EXPECT_EQ(s->GetAnimTime(), 16u);
}

// --- Sounds of the animations --------------------------------------------------------------------

class SpriteAnimationSoundTest : public sound_test::SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    InitSpritePool();
  }
  void TearDown() override {
    ReleaseAllSprites();
    SoundVolume = 100;
    SoundFixture::TearDown();
  }
};

TEST_F(SpriteAnimationSoundTest, ASoundPlaysFromTheStartJustBeforeItsFrameAtTheSoundVolume) {
  Write("sound/hit.wav", sound_test::Wav(22050, 1, 16, sound_test::Samples16(std::vector<int16_t>(2205, 1000))));
  WriteKel(dir_, "s.kel", Animations({{"a", "p1(hit)2"}}));
  ISprite* s = CreateSprite("s.kel", 0);
  ASSERT_NE(s, nullptr);
  LPDIRECTSOUNDBUFFER buffer = s->def->sounds[0];
  ASSERT_NE(buffer, nullptr);
  SoundVolume = 80;
  s->SetAnimation("a", kSpriteAnimating, 0);
  EXPECT_FALSE(DS_GetStatus(buffer) & DSBSTATUS_PLAYING);
  s->StepAnimation(21);
  EXPECT_EQ(s->frame, 2);
  EXPECT_TRUE(DS_GetStatus(buffer) & DSBSTATUS_PLAYING);
  LONG volume = 0;
  buffer->GetVolume(&volume);
  EXPECT_EQ(volume, -2000);
  Mix(441);
  DWORD play = 0;
  DS_GetCurrentPosition(buffer, &play, nullptr);
  EXPECT_GT(play, 0u);
  // Again from the start.
  s->SetAnimation("a", kSpriteAnimating, 0);
  s->StepAnimation(21);
  DS_GetCurrentPosition(buffer, &play, nullptr);
  EXPECT_EQ(play, 0u);
}

}  // namespace
