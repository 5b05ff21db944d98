// Animation texts: any text compiles into code words within the capacity it is given, or is
// discarded, or reports that it would not fit; a 3D definition takes its moves as floats.
#include <vector>

#include "engine/sprites/sprite_file.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/wav/wav_writer.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kSound);
  // The sound the seeds name.
  fuzz_support::WriteInput("sound/s.wav", tools::WriteWav(22050, 1, 16, std::string(8, '\x10')));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return -1;
  fuzz_support::WriteInput("vtrl.log", "");
  const auto* text = reinterpret_cast<const char*>(data);
  for (int capacity : {7, 1024}) {
    SpriteDef def{};
    def.is_3d = static_cast<int>(size & 1);
    // One word past the capacity shows a write beyond it.
    std::vector<uint16_t> out(static_cast<size_t>(capacity) + 1, 0xA5A5);
    const int n = CompileAnimationText(&def, "fuzz", text, static_cast<int>(size), out.data(), capacity);
    Expect(n >= -1 && n <= capacity, "the answer is a word count within the capacity, or -1");
    Expect(out[static_cast<size_t>(capacity)] == 0xA5A5, "nothing is written beyond the capacity");
    Expect(def.sound_count >= 0 && def.sound_count <= kSpriteSounds, "the sounds stay within their table");
    for (int i = 0; i < def.sound_count; ++i)
      if (def.sounds[i]) def.sounds[i]->Release();
  }
  return 0;
}
