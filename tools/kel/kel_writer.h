// Writes sprite files (".kel", "KEL3" for 2D and "KEX3" for 3D sprites) from a readable source,
// and the pictures a source asks to have made.
//
// The source, one statement a line ('#' starts a comment line; numbers are decimal, colours
// RRGGBB in hex; names and texts in UTF-8, written to the file in code page 932):
//   format KEL3 | KEX3
//   image NAME MODE                  a picture of the sprite folder and its draw mode 0-4
//   record B0 B1 B2 B3 B4 B5 B6 B7   an 8-byte record (the game skips them)
//   part IMAGE FRAME X Y W H OX OY   the rectangle (X, Y, W, H) of image IMAGE (counted from 0)
//                                    shown in frame FRAME with its corner at (OX, OY)
//   strip IMAGE FRAME COUNT W H OX OY
//                                    COUNT parts of W x H side by side from the image's top
//                                    left, for the frames FRAME, FRAME + 1, ...
//   anim LABEL TEXT                  an animation: TEXT (the rest of the line) is its text in
//                                    the game's animation language, e.g. "s80p1-4m8,0"
//   bitmap NAME W H solid RRGGBB     a picture to make beside the output (24 bits)
//   bitmap NAME W H checker RRGGBB RRGGBB CELL
//   bitmap NAME W H halves RRGGBB RRGGBB       left half, right half
//   bitmap NAME W H rows RRGGBB RRGGBB         top half, bottom half
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

struct Image {
  std::string name;  // code page 932
  int32_t mode = 0;
};

struct Part {
  uint16_t image = 0;
  uint16_t frame = 0;
  int16_t x = 0, y = 0, width = 0, height = 0;
  int16_t offset_x = 0, offset_y = 0;
};

struct Animation {
  std::string name;  // code page 932; at most 31 bytes are kept
  std::string text;
};

struct Picture {
  std::string name;  // UTF-8, as on disk
  int width = 0, height = 0;
  std::string pattern;  // solid, checker, halves, rows
  uint32_t colours[2] = {0, 0};  // 0x00RRGGBB
  int cell = 1;
};

struct Source {
  bool is_3d = false;
  std::vector<Image> images;
  std::vector<std::array<uint8_t, 8>> records;
  std::vector<Part> parts;
  std::vector<Animation> animations;
  std::vector<Picture> pictures;
};

// The file's bytes: the header, the tables, then the texts in order. Writes whatever the source
// holds (tests make broken files this way); false only when a text would lie beyond the 16-bit
// offsets or a count beyond its 16-bit field.
bool BuildKel(const Source& source, std::string& out, std::string& error);

// Reads a source text; false with "line N: ..." in error.
bool ParseSource(const std::string& text, Source& out, std::string& error);

// A picture's ".bmp" bytes.
std::string MakePicture(const Picture& picture);

// Where the animation entry i of a file of that source begins (for tests that break it).
size_t AnimationEntryOffset(const Source& source, size_t i);

}  // namespace kel
