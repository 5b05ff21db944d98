// Sprite files (".kel"): any file loads as a sprite with its images, parts, sounds and compiled
// animations, which then run and draw, or is refused; the caches hold nothing of it afterwards.
#include "engine/graphics/d3d_layer.h"
#include "engine/sprites/sprite.h"
#include "engine/sprites/sprite_file.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/wav/wav_writer.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDirect3D | fuzz_support::kSound);
  // The picture and the sound the seeds name.
  fuzz_support::WriteInput("sprite/a.bmp", tools::WriteBmp24(16, 8, [](int x, int y) { return static_cast<uint32_t>(x * 16 + y); }));
  fuzz_support::WriteInput("sound/s.wav", tools::WriteWav(22050, 1, 16, std::string(128, '\x10')));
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
