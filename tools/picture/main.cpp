// picture SOURCE OUT: draws the drawing text SOURCE (see canvas.h) into OUT, a ".bmp" picture,
// or an ".avi" movie when the text has a frames statement.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bytes/whole_file.h"
#include "tools/picture/canvas.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picture SOURCE OUT\n");
    return 2;
  }
  std::string text;
  if (!tools::ReadWholeFile(argv[1], &text)) {
    std::fprintf(stderr, "picture: cannot read %s\n", argv[1]);
    return 1;
  }
  // Frame 0 first: it tells whether the text is a movie, and of how many frames.
  std::vector<picture::Canvas> frames(1);
  picture::Drawing drawing;
  std::string error;
  bool ok = picture::Draw(text, 0, &frames[0], &drawing, &error);
  for (int i = 1; ok && i < drawing.frames; ++i) {
    frames.emplace_back();
    ok = picture::Draw(text, i, &frames.back(), &drawing, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "picture: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string bytes = drawing.frames > 0 ? picture::ToAvi(frames, drawing.rate) : picture::ToBmp(frames[0]);
  if (!tools::WriteWholeFile(argv[2], bytes)) {
    std::fprintf(stderr, "picture: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
