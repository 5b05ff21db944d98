// DirectSound through SDL's real audio path: SDL's "disk" driver stands in for the sound card and
// writes what the device would play to a file, which the test reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/backend/sdl/sdl_backend.h"
#include "platform/dsound/dsound.h"
#include "tests/support/pcm.h"
#include "tests/support/temp_dir.h"

using namespace win;

TEST(SdlAudioTest, APlayingBufferReachesTheOutputDevice) {
  testing_support::TempDir dir;
  const std::string out = dir.str() + "/device.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  platform::InstallBackend(std::make_unique<platform::SdlBackend>());

  LPDIRECTSOUND ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(reinterpret_cast<HWND>(uintptr_t{1}), DSSCL_PRIORITY), DS_OK);
  WAVEFORMATEX format = testing_support::PcmFormat(44100, 1, 16);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
  desc.dwBufferBytes = 4410 * 2;
  desc.lpwfxFormat = &format;
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = 1000;
  ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // The device plays in real time: wait until it has written a good stretch.
  std::vector<int16_t> samples;
  for (int i = 0; i < 300 && samples.size() < 44100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.assign(bytes.size() / 2, 0);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  }
  buffer->Stop();
  buffer->Release();
  ds->Release();
  platform::InstallHeadlessBackend();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");

  ASSERT_GE(samples.size(), 8192u) << "the device wrote " << samples.size() << " samples";
  // Stereo frames of the buffer's constant value, after whatever silence came before the play.
  size_t playing = 0;
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    if (samples[i] == 1000 && samples[i + 1] == 1000) ++playing;
  EXPECT_GT(playing, 4096u);
}
