// Sound files (PCM waves and MP3 voices, told apart by their first bytes): any file gives its
// header, its whole data, a limited read, or a failure; a buffer made from it plays into the mix.
#include "engine/sound/sound.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/kernel/heap.h"

using namespace win;
using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kSound);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("sound/input.wav", data, size);
  WAVEFORMATEX format{};
  DS_LoadWave(path.c_str(), &format, nullptr, 0);
  for (DWORD limit : {DWORD{0}, DWORD{100}}) {
    BYTE* block = nullptr;
    const DWORD got = DS_LoadWave(path.c_str(), &format, &block, limit);
    if (limit) Expect(got <= limit, "a limited read stays within its limit");
    if (block) {
      // Every byte the answer counts lies in the block.
      unsigned sum = 0;
      for (DWORD i = 0; i < got; ++i) sum += block[i];
      (void)sum;
      LocalFree(reinterpret_cast<HLOCAL>(block));
    }
  }
  LPDIRECTSOUNDBUFFER buffer = DS_LoadSound(path.c_str(), DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY, 0);
  if (buffer) {
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    fuzz_support::MixAudio(256);
    buffer->Stop();
    buffer->Release();
  }
  return 0;
}
