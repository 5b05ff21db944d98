// tone SOURCE OUT: writes the WAV file OUT from the tone text SOURCE (see tone_writer.h).
#include <cstdio>
#include <string>

#include "tools/bytes/whole_file.h"
#include "tools/tone/tone_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tone SOURCE OUT\n");
    return 2;
  }
  std::string text, wav, error;
  if (!tools::ReadWholeFile(argv[1], &text)) {
    std::fprintf(stderr, "tone: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!tone::BuildWav(text, &wav, &error)) {
    std::fprintf(stderr, "tone: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!tools::WriteWholeFile(argv[2], wav)) {
    std::fprintf(stderr, "tone: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
