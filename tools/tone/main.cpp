// tone SOURCE OUT: writes the WAV file OUT from the tone text SOURCE (see tone_writer.h).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tone/tone_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tone SOURCE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tone: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string wav, error;
  if (!tone::BuildWav(text.str(), &wav, &error)) {
    std::fprintf(stderr, "tone: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  if (!out) {
    std::fprintf(stderr, "tone: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
