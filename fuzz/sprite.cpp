// Sprite files (".kel"): any file loads as a sprite with its images, parts, sounds and compiled
// animations, which then run and draw, or is refused; the caches hold nothing of it afterwards.
#include "engine/graphics/d3d_layer.h"
#include "engine/sprites/sprite.h"
#include "engine/sprites/sprite_file.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/bmp/bmp_writer.h"

using fuzz_support::Expect;

namespace {
// What the seeds name: a picture of the sprite folder and a sound.
std::string WaveOf(int frames) {
  std::string w = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xAC\0\0\x02\0\x10\0", 20) +
                  "data";
  const uint32_t bytes = static_cast<uint32_t>(frames * 2);
  for (int i = 0; i < 4; ++i) w += static_cast<char>((bytes >> (8 * i)) & 0xFF);
  return w + std::string(bytes, '\x10');
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDirect3D | fuzz_support::kSound);
  fuzz_support::WriteInput("sprite/a.bmp", tools::WriteBmp24(16, 8, [](int x, int y) { return static_cast<uint32_t>(x * 16 + y); }));
  fuzz_support::WriteInput("sound/s.wav", WaveOf(64));
  InitSpritePool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::WriteInput("sprite/input.kel", data, size);
  ISprite* sprite = CreateSprite("input.kel", 0);
  if (sprite) {
    sprite->Show(1)->SetAnimating(1)->SetScreenPos(20, 30);
    sprite->SetPos3D(0.5f, 0.0f, 4.0f);
    // The seeds' labels; the fuzzer finds others through the comparisons.
    for (const char* label : {"walk", "idle", "hit", "fly", "a"}) {
      if (sprite->SetAnimation(label, 0, 0) == 0) continue;
      for (int step = 0; step < 3; ++step) UpdateAllSprites(60);
    }
    // Outside a scene the 2D sprites draw onto the back buffer; in one the 3D sprites.
    DrawAllSprites();
    ClearDrawnMarks();
    if (D3D_BeginScene() == 0) {
      DrawAllSprites();
      D3D_EndScene();
    }
    ClearDrawnMarks();
  }
  ReleaseAllSprites();
  for (int i = 0; i < kSpriteDefCount; ++i) Expect(GetSpriteDefs()[i].refs <= 0, "no definition stays held");
  for (int i = 0; i < kSpriteImageCount; ++i) Expect(GetSpriteImages()[i].refs <= 0, "no image stays held");
  return 0;
}
