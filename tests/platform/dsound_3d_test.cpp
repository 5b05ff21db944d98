// 3D buffers and the listener, heard through the headless mix: a constant mono source at 10000.
#include <algorithm>

#include "tests/platform/dsound_test_support.h"

using namespace win;
using dsound_test::DsFixture;

namespace {

// The source is one constant value, so whatever gain the mixer applies can be read straight off a
// sample: 2500 out means a gain of 0.25. No wave shape, resampling step or loop point can blur the
// reading.
constexpr int16_t kLevel = 10000;

// Each test starts with a listener taken from a 3D primary buffer and one mono source already
// looping. Tests move either side, then call Levels to turn the new geometry into two numbers.
// Settings persist within a test, so a table case has to set whatever it depends on.
class Ds3DTest : public DsFixture {
 protected:
  void SetUp() override {
    DsFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // lines below would run on a device that may not have been created.
    if (HasFatalFailure()) return;
    DSBUFFERDESC pd{};
    pd.dwSize = sizeof(pd);
    // The listener interface belongs to the primary buffer and is offered only when that buffer is
    // created with 3D control.
    pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    LPDIRECTSOUNDBUFFER primary = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
    Hold(primary);
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener_)), S_OK);
    Hold(listener_);
    source_ = Make16(44100, 1, std::vector<int16_t>(4410, kLevel), DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(source_);
    ASSERT_EQ(source_->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d_)), S_OK);
    Hold(b3d_);
    // Looping keeps the 4410 frames sounding however many mixes a table of cases asks for, and the
    // join is inaudible because the samples are all equal.
    ASSERT_EQ(source_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  }

  // The level of each side over a few frames.
  void Levels(int& left, int& right) {
    // Eight stereo frames come back as 16 interleaved samples, so indices 14 and 15 are the last
    // frame. Comparing the frames with it also shows that a new setting holds from the first
    // frame, without a ramp.
    std::vector<int16_t> out = Mix(8);
    left = out[14];
    right = out[15];
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(out[2 * i], left);
      EXPECT_EQ(out[2 * i + 1], right);
    }
  }

  LPDIRECTSOUND3DLISTENER listener_ = nullptr;
  LPDIRECTSOUNDBUFFER source_ = nullptr;
  LPDIRECTSOUND3DBUFFER b3d_ = nullptr;
};

TEST_F(Ds3DTest, SidesFollowTheListenersOrientation) {
  struct Case {
    const char* name;
    D3DVECTOR front, top, position;
    DWORD mode;
    int louder;  // -1 left, 0 both alike, 1 right
  };
  // The listener's right is top x front in left-handed axes. Facing +z with +y up gives +x. Facing
  // +x gives -z, so a source at +z is on the left. Turning top to -y flips the right side to -x.
  // In head-relative mode the position is already in the listener's own axes, so +x stays right
  // whichever way the listener faces.
  const Case cases[] = {
      {"to the right", {{0}, {0}, {1}}, {{0}, {1}, {0}}, {{1}, {0}, {0}}, DS3DMODE_NORMAL, 1},
      {"to the left", {{0}, {0}, {1}}, {{0}, {1}, {0}}, {{-1}, {0}, {0}}, DS3DMODE_NORMAL, -1},
      {"in front", {{0}, {0}, {1}}, {{0}, {1}, {0}}, {{0}, {0}, {1}}, DS3DMODE_NORMAL, 0},
      {"above", {{0}, {0}, {1}}, {{0}, {1}, {0}}, {{0}, {1}, {0}}, DS3DMODE_NORMAL, 0},
      {"facing +x, source ahead-left", {{1}, {0}, {0}}, {{0}, {1}, {0}}, {{0}, {0}, {1}}, DS3DMODE_NORMAL, -1},
      {"upside down", {{0}, {0}, {1}}, {{0}, {-1}, {0}}, {{1}, {0}, {0}}, DS3DMODE_NORMAL, -1},
      {"head-relative right while facing +x", {{1}, {0}, {0}}, {{0}, {1}, {0}}, {{1}, {0}, {0}},
       DS3DMODE_HEADRELATIVE, 1},
      {"3D off", {{0}, {0}, {1}}, {{0}, {1}, {0}}, {{1}, {0}, {0}}, DS3DMODE_DISABLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(listener_->SetOrientation(c.front.x, c.front.y, c.front.z, c.top.x, c.top.y, c.top.z, DS3D_IMMEDIATE),
              DS_OK);
    ASSERT_EQ(b3d_->SetMode(c.mode, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b3d_->SetPosition(c.position.x, c.position.y, c.position.z, DS3D_IMMEDIATE), DS_OK);
    int left = 0, right = 0;
    Levels(left, right);
    // Within the minimum distance nothing is lost on the near side.
    EXPECT_EQ(std::max(left, right), kLevel);
    if (c.louder > 0) {
      // Only a clear lead of more than two to one is required, so the exact panning curve may
      // change without breaking this test. The near side is pinned exactly above.
      EXPECT_GT(right, left * 2);
    }
    if (c.louder < 0) {
      EXPECT_GT(left, right * 2);
    }
    if (c.louder == 0) {
      EXPECT_EQ(left, right);
    }
  }
}

TEST_F(Ds3DTest, DistanceAttenuation) {
  struct Case {
    float min_distance, max_distance, rolloff, distance;
    double gain;
  };
  // The expected gain is (min / max(distance, min)) ^ rolloff, and zero beyond the maximum
  // distance. For min 1, rolloff 2 at distance 2 it is (1/2)^2 = 0.25, heard as 2500. Rolloff 0
  // switches the loss off, so distance 50 still plays in full.
  const Case cases[] = {
      {1, 1e9f, 1, 0.5f, 1.0},  {1, 1e9f, 1, 1, 1.0},   {1, 1e9f, 1, 2, 0.5},   {2, 1e9f, 1, 4, 0.5},
      {1, 1e9f, 1, 4, 0.25},    {1, 1e9f, 2, 2, 0.25},  {1, 1e9f, 0, 50, 1.0},  {1, 1e9f, 0.5f, 4, 0.5},
      {1, 10, 1, 9, 1.0 / 9},   {1, 10, 1, 11, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "min " << c.min_distance << " max " << c.max_distance << " rolloff "
                                    << c.rolloff << " at " << c.distance);
    ASSERT_EQ(b3d_->SetMinDistance(c.min_distance, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b3d_->SetMaxDistance(c.max_distance, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(listener_->SetRolloffFactor(c.rolloff, DS3D_IMMEDIATE), DS_OK);
    // Straight ahead, so both sides alike; the listener is moved instead of the source.
    ASSERT_EQ(listener_->SetPosition(5, 0, 7 - c.distance, DS3D_IMMEDIATE), DS_OK);
    // The offset between the two is 7 - (7 - distance), which is the distance itself. A mixer that
    // measured from the origin instead of from the listener would fail here.
    ASSERT_EQ(b3d_->SetPosition(5, 0, 7, DS3D_IMMEDIATE), DS_OK);
    int left = 0, right = 0;
    Levels(left, right);
    EXPECT_NEAR(left, kLevel * c.gain, 1.0);
    EXPECT_EQ(left, right);
  }
}

TEST_F(Ds3DTest, DeferredSettingsWaitForTheCommit) {
  ASSERT_EQ(b3d_->SetPosition(0, 0, 4, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener_->SetRolloffFactor(2, DS3D_DEFERRED), DS_OK);
  D3DVECTOR p{};
  ASSERT_EQ(b3d_->GetPosition(&p), DS_OK);
  EXPECT_EQ(p.z, 0.0f);  // the value in effect
  D3DVALUE rolloff = 0;
  ASSERT_EQ(listener_->GetRolloffFactor(&rolloff), DS_OK);
  EXPECT_EQ(rolloff, 1.0f);
  int left = 0, right = 0;
  Levels(left, right);
  // Had the deferred values leaked through, distance 4 with rolloff 2 would give (1/4)^2, or 625.
  EXPECT_EQ(left, kLevel);
  // An immediate setting applies alone; the deferred ones still wait.
  ASSERT_EQ(b3d_->SetMinDistance(2, DS3D_IMMEDIATE), DS_OK);
  Levels(left, right);
  EXPECT_EQ(left, kLevel);
  // The commit is made on the listener, yet it also applies the position deferred on the buffer.
  ASSERT_EQ(listener_->CommitDeferredSettings(), DS_OK);
  ASSERT_EQ(b3d_->GetPosition(&p), DS_OK);
  EXPECT_EQ(p.z, 4.0f);
  Levels(left, right);
  EXPECT_NEAR(left, kLevel * 0.25, 1.0);  // (2 / 4)^2
  EXPECT_EQ(right, left);
  // The last argument must be DS3D_IMMEDIATE or DS3D_DEFERRED; 7 is neither.
  EXPECT_EQ(b3d_->SetPosition(0, 0, 1, 7), DSERR_INVALIDPARAM);
}

TEST_F(Ds3DTest, DopplerFromTheVelocities) {
  struct Case {
    const char* name;
    D3DVECTOR source_velocity, listener_velocity;
    float doppler;
    int sign;  // of (frames consumed - frames mixed)
  };
  // The source sits ahead on +z, so a velocity of -z on the source or +z on the listener closes
  // the gap and raises the pitch. Motion along x has no part along the line between them and must
  // leave the rate exact.
  const Case cases[] = {
      {"source approaching", {{0}, {0}, {-30}}, {{0}, {0}, {0}}, 1, 1},
      {"source leaving", {{0}, {0}, {30}}, {{0}, {0}, {0}}, 1, -1},
      {"listener approaching", {{0}, {0}, {0}}, {{0}, {0}, {30}}, 1, 1},
      {"crossing sideways", {{30}, {0}, {0}}, {{0}, {0}, {0}}, 1, 0},
      {"no Doppler", {{0}, {0}, {-30}}, {{0}, {0}, {0}}, 0, 0},
  };
  ASSERT_EQ(b3d_->SetPosition(0, 0, 0.5f, DS3D_IMMEDIATE), DS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(b3d_->SetVelocity(c.source_velocity.x, c.source_velocity.y, c.source_velocity.z, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(listener_->SetVelocity(c.listener_velocity.x, c.listener_velocity.y, c.listener_velocity.z, DS3D_DEFERRED),
              DS_OK);
    ASSERT_EQ(listener_->SetDopplerFactor(c.doppler, DS3D_DEFERRED), DS_OK);
    // One commit brings both velocities and the factor into effect together, so no mix runs on a
    // blend of two cases.
    ASSERT_EQ(listener_->CommitDeferredSettings(), DS_OK);
    ASSERT_EQ(source_->SetCurrentPosition(0), DS_OK);
    Mix(1000);
    // A mono 16-bit frame is 2 bytes. The cursor was rewound to 0 and the buffer holds 4410
    // frames, so for these modest shifts it cannot wrap and its frame number is the count
    // consumed.
    int consumed = static_cast<int>(PlayCursor(source_) / 2);
    if (c.sign > 0) {
      EXPECT_GT(consumed, 1000);
    }
    if (c.sign < 0) {
      EXPECT_LT(consumed, 1000);
    }
    if (c.sign == 0) {
      EXPECT_EQ(consumed, 1000);
    }
  }
}

TEST_F(Ds3DTest, ParametersReadBackAndBadValuesAreRefused) {
  DS3DBUFFER all{};
  all.dwSize = sizeof(all);
  ASSERT_EQ(b3d_->GetAllParameters(&all), DS_OK);
  EXPECT_EQ(all.flMinDistance, DS3D_DEFAULTMINDISTANCE);
  EXPECT_EQ(all.flMaxDistance, DS3D_DEFAULTMAXDISTANCE);
  EXPECT_EQ(all.dwInsideConeAngle, 360u);
  EXPECT_EQ(all.dwMode, DS3DMODE_NORMAL);
  DS3DLISTENER l{};
  l.dwSize = sizeof(l);
  ASSERT_EQ(listener_->GetAllParameters(&l), DS_OK);
  EXPECT_EQ(l.vOrientFront.z, 1.0f);
  EXPECT_EQ(l.vOrientTop.y, 1.0f);
  EXPECT_EQ(l.flDistanceFactor, 1.0f);
  EXPECT_EQ(l.flDopplerFactor, 1.0f);

  ASSERT_EQ(listener_->SetDistanceFactor(30, DS3D_IMMEDIATE), DS_OK);
  D3DVALUE f = 0;
  ASSERT_EQ(listener_->GetDistanceFactor(&f), DS_OK);
  EXPECT_EQ(f, 30.0f);
  // Each refused value lies just outside its range or has no meaning: a zero front vector gives no
  // direction, and a cone cannot exceed 360 degrees.
  EXPECT_EQ(listener_->SetDistanceFactor(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener_->SetRolloffFactor(10.5f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener_->SetDopplerFactor(-1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener_->SetOrientation(0, 0, 0, 0, 1, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3d_->SetMinDistance(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3d_->SetPosition(NAN, 0, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3d_->SetMode(3, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3d_->SetConeAngles(0, 361, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);

  // A cone pointing away from the listener plays at its outside volume.
  ASSERT_EQ(b3d_->SetPosition(0, 0, 0.5f, DS3D_IMMEDIATE), DS_OK);
  // These are full angles, so the inner cone reaches 45 degrees from its axis and the outer one
  // 90. The listener at the origin is 180 degrees off an axis of +z, hence fully outside, and 0
  // degrees off an axis of -z.
  ASSERT_EQ(b3d_->SetConeAngles(90, 180, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b3d_->SetConeOutsideVolume(-600, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b3d_->SetConeOrientation(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
  int left = 0, right = 0;
  Levels(left, right);
  EXPECT_NEAR(left, kLevel * dsound_test::Gain(-600), 1.0);
  ASSERT_EQ(b3d_->SetConeOrientation(0, 0, -1, DS3D_IMMEDIATE), DS_OK);
  Levels(left, right);
  EXPECT_EQ(left, kLevel);
}

TEST_F(Ds3DTest, PropertySetKnowsNoProperties) {
  // The environment-reverb sets of EAX 1.0.
  const GUID listener_set = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  const GUID buffer_set = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  LPKSPROPERTYSET props = nullptr;
  ASSERT_EQ(b3d_->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), S_OK);
  Hold(props);
  for (const GUID& set : {listener_set, buffer_set}) {
    // Seeded with all low bits set, so the check below fails if the call leaves the output
    // untouched, even when it reports an error.
    ULONG support = 0xFF;
    HRESULT hr = props->QuerySupport(set, 0, &support);
    EXPECT_TRUE(FAILED(hr) || support == 0);
    EXPECT_EQ(support & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET), 0u);
    DWORD value = 0;
    ULONG returned = 7;
    EXPECT_TRUE(FAILED(props->Set(set, 1, nullptr, 0, &value, sizeof(value))));
    EXPECT_TRUE(FAILED(props->Get(set, 1, nullptr, 0, &value, sizeof(value), &returned)));
  }
  // The interfaces are parts of one object.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(props->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(source_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // COM requires one object to answer IUnknown with the same pointer from each of its interfaces,
  // which makes this comparison a proof of identity.
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  LPDIRECTSOUNDBUFFER flat = Make16(44100, 1, std::vector<int16_t>(100, 0), 0);
  LPKSPROPERTYSET none = nullptr;
  // A buffer created without 3D control does not offer the property set at all.
  EXPECT_EQ(flat->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

}  // namespace
