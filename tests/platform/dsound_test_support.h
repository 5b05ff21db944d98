// A DirectSound device on a fresh headless backend, and buffers filled with known samples, for the
// DirectSound tests. The headless backend mixes only when the test pulls frames (MixAudio).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/dsound/dsound.h"
#include "tests/support/pcm.h"

namespace dsound_test {

using namespace win;

inline HWND TestWindow() { return reinterpret_cast<HWND>(uintptr_t{1}); }

using testing_support::Gain;

class DsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    for (IUnknown* u : held_) u->Release();
    if (ds_) ds_->Release();
  }

  // A secondary buffer holding `bytes` (its size), released at the end of the test.
  LPDIRECTSOUNDBUFFER Make(const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes, DWORD caps) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = caps;
    desc.dwBufferBytes = static_cast<DWORD>(bytes.size());
    WAVEFORMATEX f = format;
    desc.lpwfxFormat = &f;
    LPDIRECTSOUNDBUFFER b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    Fill(b, bytes);
    held_.push_back(b);
    return b;
  }
  LPDIRECTSOUNDBUFFER Make16(DWORD rate, WORD channels, const std::vector<int16_t>& samples, DWORD caps) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return Make(testing_support::PcmFormat(rate, channels, 16), bytes, caps);
  }
  static void Fill(LPDIRECTSOUNDBUFFER b, const std::vector<uint8_t>& bytes) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, bytes.size());
    std::memcpy(p1, bytes.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  // Keeps an interface for release at the end of the test.
  template <typename T>
  T* Hold(T* object) {
    if (object) held_.push_back(object);
    return object;
  }

  std::vector<int16_t> Mix(int frames) { return backend_->MixAudio(frames); }
  static DWORD PlayCursor(LPDIRECTSOUNDBUFFER b) {
    DWORD play = 0xFFFFFFFF, write = 0;
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    return play;
  }
  static DWORD Status(LPDIRECTSOUNDBUFFER b) {
    DWORD s = 0xFFFFFFFF;
    EXPECT_EQ(b->GetStatus(&s), DS_OK);
    return s;
  }

  platform::HeadlessBackend* backend_ = nullptr;
  LPDIRECTSOUND ds_ = nullptr;
  std::vector<IUnknown*> held_;
};

}  // namespace dsound_test
