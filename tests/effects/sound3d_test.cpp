#include "effects/toolkit/sound3d.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/toolkit/camera.h"
#include "tests/support/sound_double.h"

namespace {

using namespace win;
using testing_support::SlotSound;

class Sound3DTest : public testing_support::SoundStage {
 protected:
  void SetUp() override {
    SoundStage::SetUp();
    Cam_InitState();
    SoundVolume = 100;
    Snd3D_SetFactors(30.0f, 1.0f, 10.0f);
    AddSound("whirl");
    AddSound("other");
  }
  void TearDown() override {
    Snd3D_ReleaseListener();
    SoundVolume = 100;
    Cam_InitState();
    SoundStage::TearDown();
  }
  // The camera's eye at e, looking along -x.
  static void EyeAt(const D3DVECTOR& e) { Cam_SetPose(e - D3DVECTOR(1, 0, 0), 0, 0, 1); }
  // Plays what is playing to its end and lets the sound layer's timers reap it.
  void PlayOut() {
    Tick(100);  // the slot's timer sees it playing
    Mix(22050);
    Tick(100);
  }
};

TEST_F(Sound3DTest, TheListenerFollowsTheEyeWithVelocityZeroFirst) {
  ASSERT_NE(Snd3D_CreateListener(), nullptr);
  EyeAt(D3DVECTOR(0, 0, 0));
  EXPECT_EQ(Snd3D_UpdateListener(), 1);
  DS3DLISTENER l = Listener();
  EXPECT_EQ(l.vPosition, D3DVECTOR(0, 0, 0));
  EXPECT_EQ(l.vVelocity, D3DVECTOR(0, 0, 0));
  EXPECT_EQ(l.vOrientFront, D3DVECTOR(-1, 0, 0));
  EXPECT_EQ(l.vOrientTop, D3DVECTOR(0, 1, 0));
  EXPECT_EQ(l.flDistanceFactor, 30.0f);
  EXPECT_EQ(l.flDopplerFactor, 10.0f);
  EyeAt(D3DVECTOR(1, 0, 0));
  Snd3D_UpdateListener();
  l = Listener();
  EXPECT_EQ(l.vPosition, D3DVECTOR(1, 0, 0));
  EXPECT_EQ(l.vVelocity, D3DVECTOR(1, 0, 0));
  Snd3D_ResetListenerVelocity();
  EyeAt(D3DVECTOR(5, 0, 0));
  Snd3D_UpdateListener();
  EXPECT_EQ(Listener().vVelocity, D3DVECTOR(0, 0, 0));

  // Released and made again: the module keeps no stale reference.
  EXPECT_EQ(Snd3D_ReleaseListener(), nullptr);
  EXPECT_EQ(Snd3D_UpdateListener(), 0);
  ASSERT_NE(Snd3D_CreateListener(), nullptr);
  ASSERT_NE(Snd3D_CreateListener(), nullptr);
  EXPECT_EQ(Snd3D_UpdateListener(), 1);
}

TEST_F(Sound3DTest, VolumesFollowTheSoundVolumeSetting) {
  SoundVolume = 80;
  EXPECT_EQ(Snd3D_Volume(50), -6000);
  EXPECT_EQ(Snd3D_Volume(100), -2000);
  EXPECT_EQ(Snd3D_Volume(0), -10000);
  EXPECT_EQ(Snd3D_Volume(300), 0);  // kept within what a buffer takes
  Sound3D* e = nullptr;
  ASSERT_EQ(Snd3D_Create("whirl", &e), 1);
  Snd3D_SetVolume(e, 50);
  ASSERT_EQ(Slots().size(), 1u);
  EXPECT_EQ(Slots()[0].volume, -6000);
  EXPECT_FALSE(Slots()[0].playing);  // loaded, not played
  Snd3D_Mute(e);
  EXPECT_EQ(Slots()[0].volume, -10000);
  Snd3D_Play(e, 1);  // play sets the volume again
  EXPECT_EQ(Slots()[0].volume, -6000);
  EXPECT_TRUE(Slots()[0].playing);
  EXPECT_TRUE(Slots()[0].looping);
  EXPECT_EQ(Snd3D_Free(e), 0);
  EXPECT_TRUE(Slots().empty());
}

TEST_F(Sound3DTest, PositionsWaitForTheCommit) {
  ASSERT_NE(Snd3D_CreateListener(), nullptr);
  Sound3D* e = nullptr;
  ASSERT_EQ(Snd3D_Create("whirl", &e), 1);
  Snd3D_SetPosition(e, D3DVECTOR(3, 0, 4));
  EXPECT_EQ(Slots()[0].position, D3DVECTOR(0, 0, 0));  // deferred
  Snd3D_UpdateListener();
  EXPECT_EQ(Slots()[0].position, D3DVECTOR(3, 0, 4));
  // Before its first play the velocity is the move from the origin.
  EXPECT_EQ(Slots()[0].velocity, D3DVECTOR(3, 0, 4));
  Snd3D_Play(e, 1);
  Snd3D_SetPosition(e, D3DVECTOR(5, 0, 4));
  Snd3D_UpdateListener();
  EXPECT_EQ(Slots()[0].position, D3DVECTOR(5, 0, 4));
  EXPECT_EQ(Slots()[0].velocity, D3DVECTOR(0, 0, 0));  // the first update after a play
  Snd3D_SetPosition(e, D3DVECTOR(6, 0, 4));
  Snd3D_UpdateListener();
  EXPECT_EQ(Slots()[0].velocity, D3DVECTOR(1, 0, 0));
  Snd3D_Free(e);
}

TEST_F(Sound3DTest, AReapedEmitterFallsSilentEvenWhenItsSlotIsTakenOver) {
  Sound3D* e = nullptr;
  ASSERT_EQ(Snd3D_Create("whirl", &e), 1);
  Snd3D_Play(e, 0);
  PlayOut();
  EXPECT_TRUE(Slots().empty());
  // Another sound takes the same slot.
  ASSERT_EQ(DS_PlaySound(Path("sound\\other.wav").c_str(), -500, nullptr, nullptr), 1);
  ASSERT_EQ(Names(), std::vector<std::string>{"other"});
  const SlotSound before = Slots()[0];
  EXPECT_EQ(before.handle.slot, e->slot.slot);
  Snd3D_SetVolume(e, 10);
  Snd3D_Mute(e);
  Snd3D_SetPosition(e, D3DVECTOR(1, 1, 1));
  Snd3D_SetMinDistance(e, 2);
  Snd3D_Play(e, 1);
  const SlotSound after = Slots()[0];
  EXPECT_EQ(after.volume, -500);
  EXPECT_FALSE(after.looping);
  EXPECT_EQ(Snd3D_Free(e), 1);  // the sound had gone; the emitter is freed all the same
  EXPECT_EQ(Names(), std::vector<std::string>{"other"});  // and the newcomer plays on
  EXPECT_EQ(Snd3D_Free(nullptr), 0);
}

TEST_F(Sound3DTest, OneShotsAndFailures) {
  Snd3D_PlayAt("whirl", D3DVECTOR(2, 0, 0));
  ASSERT_EQ(Names(), std::vector<std::string>{"whirl"});
  EXPECT_TRUE(Slots()[0].playing);
  EXPECT_TRUE(Slots()[0].has_3d);
  PlayOut();
  EXPECT_TRUE(Slots().empty());

  // A missing file: no buffers, every call does nothing, and the emitter is the caller's to free.
  Sound3D* e = nullptr;
  EXPECT_EQ(Snd3D_Create("missing", &e), 0);
  ASSERT_NE(e, nullptr);
  Snd3D_SetPosition(e, D3DVECTOR(1, 0, 0));
  Snd3D_Play(e, 1);
  EXPECT_TRUE(Slots().empty());
  Snd3D_Free(e);
  Snd3D_PlayAt("missing", D3DVECTOR(0, 0, 0));
  EXPECT_TRUE(Slots().empty());
  EXPECT_EQ(Snd3D_Create("whirl", nullptr), 0);
}

TEST_F(Sound3DTest, WithoutDirectSoundEverythingIsSilent) {
  DS_Release();
  EXPECT_EQ(Snd3D_CreateListener(), nullptr);
  Sound3D* e = nullptr;
  EXPECT_EQ(Snd3D_Create("whirl", &e), 0);
  Snd3D_Play(e, 0);
  Snd3D_Free(e);
  EXPECT_EQ(Snd3D_UpdateListener(), 0);
}

}  // namespace
