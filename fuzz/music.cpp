// The music stream: any file as a song plays (or refuses to) in each loop mode, its ring refilled
// from the file as the mix moves on, and stops again; a loop file beside it is the same bytes.
#include "engine/sound/music.h"
#include "fuzz/support/fuzz_support.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kSound);
  Expect(CreateMusicWindow(fuzz_support::Window(), 1) == 1, "the music window");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("music/bgm01a.wav", data, size);
  fuzz_support::WriteInput("music/bgm01b.wav", data, size);
  const int loop_mode = static_cast<int>(size % 3);
  PlayMusic(1, path.c_str(), loop_mode, 1);
  fuzz_support::Tick(0);  // the stream thread settles into its first wait, or has ended
  for (int step = 0; step < 4 && IsMusicStreamRunningForTest(); ++step) {
    // About a second of the mix between steps, so that the ring wraps and is refilled.
    fuzz_support::Tick(250);
    fuzz_support::MixAudio(11025);
  }
  StopMusic();
  Expect(IsMusicPlaying() == 0, "the music stops");
  return 0;
}
