/*
 * Compiles small model descriptions with bqm::Compile and checks the bytes it gives, the messages
 * it reports for bad text, and the file-to-file form, bqm::CompileFile. The layout test takes the
 * offset of each block from the header and reads the records there with U32, U16 and F32, so a
 * misplaced block and a wrong field fail on different lines. The file test uses Compile's own
 * result as its reference, so it leaves the layout itself to the tests before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/bqm/bqm_writer.h"

namespace {

// Little-endian: the loop starts at the highest byte and shifts it up, so the bytes 34 00 00 00
// (hex) give 52. Without the cast to uint8_t, a byte of 0x80 or more would be sign-extended where
// char is signed and set the upper bits.
uint32_t U32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(f[at + i]);
  return v;
}
uint16_t U16(const std::string& f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
}
// Copies the bits instead of converting the integer's value. The tests can compare the results
// exactly because numbers such as 0.5, 0.25 and 0.75 have exact binary forms.
float F32(const std::string& f, size_t at) {
  const uint32_t bits = U32(f, at);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

const char kSample[] = R"(# two materials over one texture
texture wall.bmp
texture a_rather_long_texture_name.bmp
material texture 1 diffuse 1 0.5 0.25 1 power 8
vertex 1 2 3 0.5 0.75
vertex 4 5 6
vertex 7 8 9   # no u, v
triangle 0 1 2
material texture none emissive 0 0 1 0
triangle 2 1 0
triangle 0 0 0
)";

}  // namespace

// The header points at each block in turn, and every record holds what the text said.
TEST(BqmFile, WritesTheLayoutTheGameReads) {
  std::string f, error;
  ASSERT_TRUE(bqm::Compile(kSample, &f, &error)) << error;
  // The explicit length of 8 keeps the zero byte at the end of the signature in the comparison.
  ASSERT_EQ(f.compare(0, 8, std::string("BQM0100\0", 8)), 0);
  EXPECT_EQ(U32(f, bqm::kTextureCountAt), 2u);
  const uint32_t name_size = U32(f, bqm::kNameSizeAt);
  EXPECT_EQ(name_size, 32u);  // 30 characters and the zero, rounded up to 4
  const uint32_t names = U32(f, bqm::kNamesAt);
  EXPECT_EQ(names, 52u);
  EXPECT_STREQ(f.c_str() + names, "wall.bmp");
  EXPECT_STREQ(f.c_str() + names + name_size, "a_rather_long_texture_name.bmp");

  EXPECT_EQ(U32(f, bqm::kMaterialCountAt), 2u);
  const uint32_t materials = U32(f, bqm::kMaterialsAt);
  // The blocks lie end to end, so 52 + 2 * 32 = 116; a longer name field moves every later block
  // in this test.
  EXPECT_EQ(materials, names + 2 * name_size);
  EXPECT_EQ(F32(f, materials + 4), 1.0f);        // diffuse r
  EXPECT_EQ(F32(f, materials + 8), 0.5f);        // diffuse g
  EXPECT_EQ(F32(f, materials + 12), 0.25f);      // diffuse b
  EXPECT_EQ(F32(f, materials + 20), 1.0f);       // ambient r, white by default
  EXPECT_EQ(F32(f, materials + 68), 8.0f);       // power
  EXPECT_EQ(F32(f, materials + 80 + 60), 1.0f);  // second material's emissive b
  EXPECT_EQ(U32(f, materials), 0u);              // unread bytes stay 0
  EXPECT_EQ(U32(f, materials + 72), 0u);

  // 116 + 2 * 80 = 276. A range is two 16-bit words: the triangles counted up to and including its
  // material, then the texture index, or 0xFFFF for none. The materials own 1 and 2 triangles, so
  // the totals are 1 and 3.
  const uint32_t ranges = U32(f, bqm::kRangesAt);
  EXPECT_EQ(ranges, materials + 2 * 80);
  EXPECT_EQ(U16(f, ranges), 1);  // running totals
  EXPECT_EQ(U16(f, ranges + 2), 1);
  EXPECT_EQ(U16(f, ranges + 4), 3);
  EXPECT_EQ(U16(f, ranges + 6), 0xFFFF);

  EXPECT_EQ(U32(f, bqm::kVertexCountAt), 3u);
  const uint32_t vertices = U32(f, bqm::kVerticesAt);
  EXPECT_EQ(vertices, ranges + 2 * 4);
  EXPECT_EQ(F32(f, vertices + 8), 3.0f);
  EXPECT_EQ(F32(f, vertices + 24), 0.5f);
  EXPECT_EQ(F32(f, vertices + 28), 0.75f);
  EXPECT_EQ(F32(f, vertices + 32 + 4), 5.0f);
  // The third vertex was written without u and v, which then count as 0.
  EXPECT_EQ(F32(f, vertices + 64 + 24), 0.0f);

  EXPECT_EQ(U32(f, bqm::kTriangleCountAt), 3u);
  const uint32_t triangles = U32(f, bqm::kTrianglesAt);
  EXPECT_EQ(triangles, vertices + 3 * 32);
  // At 6 bytes a triangle, +6 is the first corner of "2 1 0" and +10 its last.
  EXPECT_EQ(U16(f, triangles + 6), 2);
  EXPECT_EQ(U16(f, triangles + 10), 0);
  EXPECT_EQ(f.size(), triangles + 3 * 6);
}

// A triangle that comes before any material statement gets a default material, which uses no
// texture even though one is declared. A namesize statement replaces the size worked out from the
// longest name.
TEST(BqmFile, NameSizeAndTrianglesWithoutAMaterial) {
  std::string f, error;
  ASSERT_TRUE(bqm::Compile("namesize 64\ntexture t.bmp\nvertex 0 0 0\ntriangle 0 0 0\n", &f, &error)) << error;
  EXPECT_EQ(U32(f, bqm::kNameSizeAt), 64u);
  EXPECT_EQ(U32(f, bqm::kMaterialCountAt), 1u);  // the default material
  const uint32_t ranges = U32(f, bqm::kRangesAt);
  EXPECT_EQ(U16(f, ranges), 1);
  EXPECT_EQ(U16(f, ranges + 2), 0xFFFF);
}

TEST(BqmFile, BadDescriptionsNameTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"vertex 0 0 0\ntriangle 0 0 1\n", "line 2: no vertex 1"},
      {"material texture 0\n", "line 1: no texture 0"},
      {"material shiny\n", "line 1: unknown material field shiny"},
      {"\n\nsphere 1\n", "line 3: unknown statement sphere"},
      {"vertex 1 2\n", "line 1: vertex needs x y z"},
      {"vertex 1 2 3 4\n", "line 1: vertex needs both u and v"},
      {"vertex 1 2 3 4 5 6\n", "line 1: unexpected 6"},
      {"namesize 0\n", "line 1: namesize needs a positive size"},
  };
  for (const Case& c : cases) {
    std::string f, error;
    EXPECT_FALSE(bqm::Compile(c.text, &f, &error)) << c.text;
    EXPECT_EQ(error, c.message);
  }
}

TEST(BqmFile, CompilesFilesAndReportsFailures) {
  testing_support::TempDir dir;
  dir.Write("square.txt", "vertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\ntriangle 0 2 1\n");
  std::string error;
  ASSERT_TRUE(bqm::CompileFile(dir.path() / "square.txt", dir.path() / "square.bqm", &error)) << error;
  std::string expected;
  ASSERT_TRUE(bqm::Compile(dir.Read("square.txt"), &expected, &error));
  EXPECT_EQ(dir.Read("square.bqm"), expected);

  EXPECT_FALSE(bqm::CompileFile(dir.path() / "absent.txt", dir.path() / "out.bqm", &error));
  EXPECT_NE(error.find("absent.txt"), std::string::npos) << error;
  dir.Write("bad.txt", "cube\n");
  EXPECT_FALSE(bqm::CompileFile(dir.path() / "bad.txt", dir.path() / "out.bqm", &error));
  EXPECT_NE(error.find("line 1: unknown statement cube"), std::string::npos) << error;
  // Both failing calls above name out.bqm, so this shows that neither left an output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.bqm"));
}
