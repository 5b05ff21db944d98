/*
 * Turns short map descriptions into bytes and reads fields back at fixed offsets. Two small
 * readers decode little-endian integers and floats, so the checks follow the file layout and not
 * the byte order of the host. One shared text feeds both the field test and the program test. The
 * program test takes the library's output as its expected bytes, so it relies on the field test to
 * prove where things land.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/map/map_writer.h"

namespace {

// The cast to unsigned char matters where char is signed. A byte 0xFF would otherwise widen to
// 0xFFFFFFFF, and shifted by 16 it would fill the top byte too, spoiling values such as
// 0x80FF0000.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}
float F32(const std::string& s, size_t at) {
  const uint32_t bits = U32(s, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Later statements win over earlier ones: "cells" gives the whole map height 1, then "rect 1 1 1
// 1" sets that one cell back to 0. Moving the rect above the cells line would break the height
// check.
const char kText[] =
    "# a 2x2 field with a pond\n"
    "version 514\n"
    "cellsize 420\n"
    "size 2 2\n"
    "ambient 0.5 0.25 1 1\n"
    "light directional diffuse 1 0.5 0 1 direction 0 -1 1\n"
    "water level 0.5 colour 0.2 0.4 1 alpha 0.6 mirror 1\n"
    "texture grass.bmp colorkey ambient 0.5 0.5 0.5 1\n"
    "model tree.bqm blend 4 linear 0 face 1 tilt 1\n"
    "cells height 1 top 1 topuv 0 32 0 0 32 32 32 0   # everything\n"
    "rect 1 1 1 1 height 0 water 1 colour 2 0x80FF0000\n"
    "cell 0 1 model 1 offset 0.1 0.2 0.3 angles 0 90 0 scale 2 smooth 1 0 1 0 slot 3 5 0x12345678\n";

}  // namespace

// Every statement lands at its place in the file.
TEST(MkmapTest, WritesEveryField) {
  std::string bytes, error;
  ASSERT_TRUE(tools::MakeMap(kText, &bytes, &error)) << error;
  // A header of 264 bytes, one texture of 372, one model of 304 and 2 x 2 cells of 420 each, in
  // that order.
  ASSERT_EQ(bytes.size(), 264u + 372u + 304u + 4u * 420u);
  // The explicit length keeps the zero byte, which a plain literal would lose.
  EXPECT_EQ(bytes.substr(0, 4), std::string("MAP\0", 4));
  EXPECT_EQ(U32(bytes, 4), 514u);
  EXPECT_EQ(U32(bytes, 8), 264u);
  EXPECT_EQ(U32(bytes, 12), 2u);
  EXPECT_EQ(U32(bytes, 20), 420u);
  EXPECT_EQ(U32(bytes, 28), 1u);
  EXPECT_EQ(U32(bytes, 36), 1u);
  EXPECT_EQ(U32(bytes, 40), 1u);
  EXPECT_EQ(F32(bytes, 48), 0.25f);
  EXPECT_EQ(U32(bytes, 60), 3u);
  EXPECT_EQ(F32(bytes, 68), 0.5f);    // diffuse green
  EXPECT_EQ(F32(bytes, 132), 1.0f);   // direction z
  EXPECT_EQ(F32(bytes, 212), 0.5f);
  EXPECT_EQ(F32(bytes, 220), 0.4f);
  EXPECT_EQ(F32(bytes, 228), 0.6f);
  EXPECT_EQ(U32(bytes, 232), 1u);
  const size_t texture = 264, model = texture + 372, cells = model + 304;
  // Reading through c_str() stops at the first zero, so this also checks that the name is ended
  // inside its field.
  EXPECT_EQ(std::string(bytes.c_str() + texture), "grass.bmp");
  EXPECT_EQ(F32(bytes, texture + 300 + 16), 0.5f);  // ambient red
  EXPECT_EQ(U32(bytes, texture + 368), 1u);
  EXPECT_EQ(std::string(bytes.c_str() + model), "tree.bqm");
  EXPECT_EQ(U32(bytes, model + 288), 4u);
  EXPECT_EQ(U32(bytes, model + 292), 0u);
  EXPECT_EQ(U32(bytes, model + 296), 1u);
  EXPECT_EQ(U32(bytes, model + 300), 1u);
  // Cells are stored row by row: cell (x, y) is record y * 2 + x, so (0, 1) is record 2 and (1, 1)
  // is record 3.
  const size_t c01 = cells + 2 * 420, c11 = cells + 3 * 420;
  EXPECT_EQ(F32(bytes, cells), 1.0f);
  EXPECT_EQ(U32(bytes, cells + 84), 1u);
  EXPECT_EQ(U32(bytes, cells + 92), 32u);  // v of point 0
  EXPECT_EQ(F32(bytes, c11 + 12), 0.0f);
  EXPECT_EQ(U32(bytes, c11 + 248), 1u);
  EXPECT_EQ(U32(bytes, c11 + 64 + 8), 0x80FF0000u);        // the old corner colour
  EXPECT_EQ(U32(bytes, c11 + 316 + 48 + 20), 0x80FF0000u);  // and its six slots
  EXPECT_EQ(U32(bytes, c01 + 212), 1u);
  EXPECT_EQ(F32(bytes, c01 + 220), 0.2f);
  EXPECT_EQ(F32(bytes, c01 + 232), 90.0f);
  EXPECT_EQ(F32(bytes, c01 + 240), 2.0f);
  EXPECT_EQ(U32(bytes, c01 + 308), 1u);
  // Slots take 24 bytes a corner and 4 bytes each, from offset 316. Corner 3, slot 5 is 316 + 3 *
  // 24 + 5 * 4.
  EXPECT_EQ(U32(bytes, c01 + 316 + 72 + 20), 0x12345678u);
  EXPECT_EQ(U32(bytes, c01 + 316), 0xFFFFFFFFu);  // untouched slots stay white
}

// Record sizes cut or pad the records; the fields up to the cut are the same.
TEST(MkmapTest, RecordSizes) {
  for (int size : {400, 412, 420}) {
    tools::MapText m;
    ASSERT_TRUE(tools::ParseMapText("size 3 1\ncellsize " + std::to_string(size) + "\ncells walk 7\n", &m, nullptr));
    const std::string bytes = tools::WriteMap(m);
    ASSERT_EQ(bytes.size(), 264u + 3u * size) << size;
    // Reads the last of the three records, since a wrong stride would not show in the first.
    EXPECT_EQ(U32(bytes, 264 + 2 * size + 80), 7u) << size;
  }
}

// A mistake names its line.
TEST(MkmapTest, MistakesNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"size 2 2\ncell 2 0 top 1\n", "line 2"},   // outside the map
      {"cells top 1\n", "line 1"},                // before the size
      {"size 1 1\ncells top x\n", "line 2"},
      {"size 1 1\n\n# fine\ncells lid 1\n", "line 4"},
      {"light sideways\n", "line 1"},
      {"texture\n", "line 1"},
      {"size 1 1\ncells colour 4 0xFF\n", "line 2"},
  };
  for (const auto& c : cases) {
    std::string bytes, error;
    EXPECT_FALSE(tools::MakeMap(c.text, &bytes, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
}

// The program writes the same bytes as the library, and fails with a message on a mistake.
TEST(MkmapProgram, WritesTheFile) {
  testing_support::TempDir dir;
  dir.Write("pond.txt", kText);
  const std::string program = std::string(VTRL_BINARY_DIR) + "/mkmap";
  const std::string command = program + " " + (dir.path() / "pond.txt").string() + " " + (dir.path() / "pond.map").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes, error;
  ASSERT_TRUE(tools::MakeMap(kText, &bytes, &error));
  EXPECT_EQ(dir.Read("pond.map"), bytes);
  dir.Write("bad.txt", "size 1 1\ncell 1 0 top 1\n");
  EXPECT_NE(std::system((program + " " + (dir.path() / "bad.txt").string() + " " + (dir.path() / "x.map").string() +
                         " 2>/dev/null")
                            .c_str()),
            0);
  // The failed run must not leave even an empty output file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.map"));
}
