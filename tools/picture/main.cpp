// picture SOURCE OUT: draws the drawing text SOURCE (see canvas.h) into OUT, a ".bmp" picture,
// or an ".avi" movie when the text has a frames statement.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/picture/canvas.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picture SOURCE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "picture: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  picture::Canvas canvas;
  picture::Drawing drawing;
  std::string error;
  if (!picture::Draw(text.str(), 0, &canvas, &drawing, &error)) {
    std::fprintf(stderr, "picture: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string bytes;
  if (drawing.frames > 0) {
    std::vector<picture::Canvas> frames{canvas};
    for (int i = 1; i < drawing.frames; ++i) {
      frames.emplace_back();
      if (!picture::Draw(text.str(), i, &frames.back(), &drawing, &error)) {
        std::fprintf(stderr, "picture: %s: %s\n", argv[1], error.c_str());
        return 1;
      }
    }
    bytes = picture::ToAvi(frames, drawing.rate);
  } else {
    bytes = picture::ToBmp(canvas);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "picture: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
