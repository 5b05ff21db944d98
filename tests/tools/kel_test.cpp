// The sprite file writer: its source language, the bytes it writes, and the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/kel/kel_writer.h"

namespace {

// Returns 32 bits so that U32 can shift the upper half by 16 without overflowing a signed int.
uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}
// The narrowing to int16_t restores the sign: the stored word 0xFFFA reads as -6.
int32_t I16(const std::string& b, size_t at) { return static_cast<int16_t>(U16(b, at)); }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// In UTF-8, as a source file is written ("表.bmp", "歩く"); this file's own literals are code
// page 932.
const char kSource[] =
    "# a walking figure\n"
    "format KEX3\n"
    "bitmap walk.bmp 64 16 halves FF0000 0000FF\n"
    "image walk.bmp 2\n"
    "image \xE8\xA1\xA8.bmp 0\n"
    "record 1 2 3 4 5 6 7 8\n"
    "strip 0 1 4 16 16 -8 -16\n"
    "part 1 9 2 3 4 5 -6 -7\n"
    "anim walk   s80p1-4m8,0,1  \n"
    "anim \xE6\xAD\xA9\xE3\x81\x8F p(se01)1,a\n";

// Follows one source through both stages: ParseSource fills the tables of kel::Source, then
// BuildKel lays them out as bytes. The offsets below are worked out by hand from the counts in
// kSource.
TEST(KelWriter, ASourceBecomesTablesAndTexts) {
  kel::Source s;
  std::string error;
  ASSERT_TRUE(kel::ParseSource(kSource, s, error)) << error;
  EXPECT_TRUE(s.is_3d);
  ASSERT_EQ(s.images.size(), 2u);
  EXPECT_EQ(s.images[0].mode, 2);
  // The second byte of this character is 0x5C, the same value as a backslash, yet the name must
  // not be taken for a path that leaves the folder.
  EXPECT_EQ(s.images[1].name, "\x95\x5C.bmp");  // code page 932
  // The strip expands to four parts and the part statement adds the fifth. The strip starts at
  // frame 1 and steps by its width of 16, so its last part has frame 4 and x = 3 * 16 = 48.
  ASSERT_EQ(s.parts.size(), 5u);
  EXPECT_EQ(s.parts[3].frame, 4);
  EXPECT_EQ(s.parts[3].x, 48);
  EXPECT_EQ(s.parts[3].offset_y, -16);
  ASSERT_EQ(s.animations.size(), 2u);
  // Spaces around the text are dropped.
  EXPECT_EQ(s.animations[0].text, "s80p1-4m8,0,1");
  EXPECT_EQ(s.animations[1].name, "歩く");
  ASSERT_EQ(s.pictures.size(), 1u);

  std::string b;
  ASSERT_TRUE(kel::BuildKel(s, b, error)) << error;
  EXPECT_EQ(b.substr(0, 4), "KEX3");
  EXPECT_EQ(U16(b, 4), 2u);
  EXPECT_EQ(U16(b, 6), 5u);
  EXPECT_EQ(U16(b, 8), 1u);
  EXPECT_EQ(U16(b, 10), 2u);
  EXPECT_EQ(b.substr(12, 9), std::string("walk.bmp\0", 9));
  // An image entry is 256 bytes: the name field takes 252 and the mode the last 4.
  EXPECT_EQ(U32(b, 12 + 252), 2u);
  // 12 + 512 = 524. The one record takes 8 bytes and each part 16, so the fifth part starts at 524
  // + 8 + 64 = 596.
  const size_t records = 12 + 2 * 256;
  EXPECT_EQ(b[records + 7], 8);
  const size_t part = records + 8 + 4 * 16;  // the fifth part
  EXPECT_EQ(U16(b, part), 1u);
  EXPECT_EQ(U16(b, part + 2), 9u);
  const int fields[6] = {2, 3, 4, 5, -6, -7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(I16(b, part + 4 + 2 * static_cast<size_t>(i)), fields[i]);
  const size_t anim = kel::AnimationEntryOffset(s, 0);
  // Ties the library's own offset function to the layout worked out here: 596 + 16 = 612.
  EXPECT_EQ(anim, part + 16);
  EXPECT_EQ(b.substr(anim, 5), std::string("walk\0", 5));
  // An animation entry is 36 bytes: 32 for the label, then the text's offset and length as words.
  // The texts follow each other without separators, so the second starts where the first ends, and
  // the file ends with the last one.
  const uint32_t offset = U16(b, anim + 32), length = U16(b, anim + 34);
  EXPECT_EQ(b.substr(offset, length), "s80p1-4m8,0,1");
  EXPECT_EQ(U16(b, anim + 36 + 32), offset + length);
  EXPECT_EQ(b.size(), offset + length + U16(b, anim + 36 + 34));
}

// ParseSource stops with a message that names the line. The 34-byte label is too long because its
// 32-byte field keeps room for a closing zero. 65280 would fit in 16 bits, but the frame range
// ends below it.
TEST(KelWriter, MistakesNameTheirLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"format KEL4\n", "line 1: format KEL3 or KEX3"},
      {"\nimage a.bmp 5\n", "line 2: image NAME MODE (0 to 4)"},
      {"image ..\\a.bmp 0\n", "line 1: an image name stays in the sprite folder"},
      {"part 0 1 0 0 1 1 0 0\n", "line 1: no image 0 above"},
      {"image a.bmp 0\npart 0 65280 0 0 1 1 0 0\n", "line 2: a number out of range"},
      {"anim 0123456789012345678901234567890123 p1\n", "line 1: label longer than 31 bytes"},
      {"bitmap a.bmp 4 4 plaid FF0000\n", "line 1: patterns: solid C, checker C C CELL, halves C C, rows C C"},
      {"sprite x\n", "line 1: unknown statement \"sprite\""},
  };
  for (const Case& c : cases) {
    kel::Source s;
    std::string error;
    EXPECT_FALSE(kel::ParseSource(c.source, s, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += "image a.bmp 0\n";
  kel::Source s;
  std::string error;
  EXPECT_FALSE(kel::ParseSource(many, s, error));
  EXPECT_EQ(error, "line 33: more than 32 images");
  // Texts past the reach of a 16-bit offset cannot be written.
  kel::Source big;
  // Filled in directly, because this limit belongs to BuildKel, not to the parser: 70000 is more
  // than the 65535 a word can hold.
  big.animations.push_back({"a", std::string(70000, 'p')});
  std::string bytes;
  EXPECT_FALSE(kel::BuildKel(big, bytes, error));
}

// Three corners of a 4 x 4 picture are enough to tell the patterns apart: halves changes colour
// from left to right, rows from top to bottom, and checker both ways.
TEST(KelWriter, PicturesFollowTheirPattern) {
  struct Case {
    const char* pattern;
    int cell;
    uint32_t top_left, top_right, bottom_left;
  } cases[] = {
      {"solid", 1, 0x112233, 0x112233, 0x112233},
      {"checker", 2, 0x112233, 0x445566, 0x445566},  // 4 x 4 in cells of 2
      {"halves", 1, 0x112233, 0x445566, 0x112233},
      {"rows", 1, 0x112233, 0x112233, 0x445566},
  };
  for (const Case& c : cases) {
    kel::Picture p;
    p.width = 4;
    p.height = 4;
    p.pattern = c.pattern;
    p.colours[0] = 0x112233;
    p.colours[1] = 0x445566;
    p.cell = c.cell;
    std::string b = kel::MakePicture(p);
    ASSERT_EQ(b.substr(0, 2), "BM");
    // 24 bits, bottom-up: row 3 (the bottom) first, each 12 bytes.
    auto at = [&](int x, int y) {
      // The 32-bit word at byte 10 of a bitmap is the offset of its pixels. Four pixels of 3 bytes
      // make 12, already a multiple of 4, so rows need no padding; another width could need it
      // here. Pixels are stored blue first, so 33 22 11 reads back as 0x112233.
      size_t i = U32(b, 10) + static_cast<size_t>(3 - y) * 12 + static_cast<size_t>(x) * 3;
      return static_cast<uint32_t>(static_cast<uint8_t>(b[i])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 1])) << 8) |
             (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 2])) << 16);
    };
    EXPECT_EQ(at(0, 0), c.top_left) << c.pattern;
    EXPECT_EQ(at(3, 0), c.top_right) << c.pattern;
    EXPECT_EQ(at(0, 3), c.bottom_left) << c.pattern;
  }
}

// Runs the built program with its source and output in different folders, which shows that the
// pictures go beside the .kel file and not beside the source.
TEST(KelProgram, WritesTheFileAndItsPictures) {
  testing_support::TempDir dir;
  dir.Write("walk.txt", kSource);
  const std::string program = std::string(VTRL_BINARY_DIR) + "/kel";
  const std::string command =
      program + " " + (dir.path() / "walk.txt").string() + " " + (dir.path() / "out" / "walk.kel").string();
  std::filesystem::create_directories(dir.path() / "out");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(dir.Read("out/walk.kel").substr(0, 4), "KEX3");
  EXPECT_EQ(dir.Read("out/walk.bmp").substr(0, 2), "BM");
  dir.Write("bad.txt", "image a.bmp 9\n");
  // Mode 9 is out of range, so the program must return a failure and leave no output file. Its
  // message is discarded to keep the test log readable.
  EXPECT_NE(std::system((program + " " + (dir.path() / "bad.txt").string() + " " + (dir.path() / "x.kel").string() +
                         " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.kel"));
}

}  // namespace
