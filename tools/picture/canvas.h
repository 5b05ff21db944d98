// Draws pictures and short movies from a readable drawing text: the sample game's backgrounds,
// characters, faces, event pictures and its movie are made this way at build time.
//
// The text, one statement a line ('#' starts a comment line; colours RRGGBB in hex; coordinates
// in pixels from the top left; texts in UTF-8, drawn in code page 932 through the platform's GDI
// in the game's Gothic face):
//   size W H                          the picture's size (first; default 640 x 480, black)
//   fill RRGGBB                       the whole picture
//   gradient X Y W H RRGGBB RRGGBB [horizontal]
//                                     top to bottom (or left to right) from one colour to the other
//   rect X Y W H RRGGBB               a filled rectangle
//   ellipse CX CY RX RY RRGGBB        a filled ellipse
//   polygon RRGGBB X1 Y1 X2 Y2 X3 Y3 ...
//                                     a filled polygon (even-odd rule, pixel centres)
//   text X Y SIZE RRGGBB TEXT...      a line of text, its cell's top left at (X, Y)
//   frames COUNT RATE                 makes a movie of COUNT frames at RATE frames a second
// Shapes have hard edges (no blending), so that a picture drawn with black as its colour key
// keeps exact outlines. In a movie every number and colour may be written FROM..TO: frame i of
// n takes FROM + (TO - FROM) * i / (n - 1), each channel of a colour on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

struct Canvas {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, row by row from the top

  void Resize(int w, int h, uint32_t colour = 0);
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  void Set(int x, int y, uint32_t colour);  // outside the picture: nothing
};

struct Drawing {
  int frames = 0;  // 0: a still picture
  int rate = 15;
};

// Reads the statements (for the movie's frame `frame`, counted from 0) and draws them onto a
// fresh canvas. false with "line N: ..." in error; text that cannot be drawn (no font) is an
// error too.
bool Draw(const std::string& text, int frame, Canvas* out, Drawing* drawing, std::string* error);

// The picture as a 24-bit ".bmp" file, and the frames as a raw 24-bit AVI.
std::string ToBmp(const Canvas& canvas);
std::string ToAvi(const std::vector<Canvas>& frames, int rate);

}  // namespace picture
