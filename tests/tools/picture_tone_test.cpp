// The drawing text of the picture tool (shapes, gradients, text, movies) and the tone text of
// the tone tool, which make the sample game's pictures, movie and sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/picture/canvas.h"
#include "tools/tone/tone_writer.h"

namespace {

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(PictureTool, ShapesHaveHardEdgesOnPixelCentres) {
  picture::Canvas c;
  picture::Drawing d;
  std::string error;
  ASSERT_TRUE(picture::Draw("size 16 8\n"
                            "fill 000000\n"
                            "gradient 0 0 16 1 000000 FF0000 horizontal\n"
                            "gradient 0 1 1 7 0000FF 00FF00\n"
                            "rect 2 2 3 2 112233\n"
                            "ellipse 10 4 2 2 FFFFFF\n"
                            "polygon 808080 12 0 16 0 16 4\n",
                            0, &c, &d, &error))
      << error;
  EXPECT_EQ(d.frames, 0);
  ASSERT_EQ(c.width, 16);
  EXPECT_EQ(c.At(0, 0), 0x000000u);
  EXPECT_EQ(c.At(15, 0), 0x808080u);  // the polygon drawn last covers the gradient's end
  EXPECT_EQ(c.At(11, 0), 0xBB0000u);  // 11 / 15 of the way
  EXPECT_EQ(c.At(0, 1), 0x0000FFu);
  EXPECT_EQ(c.At(0, 7), 0x00FF00u);
  EXPECT_EQ(c.At(2, 2), 0x112233u);
  EXPECT_EQ(c.At(4, 3), 0x112233u);
  EXPECT_EQ(c.At(5, 3), 0x000000u);
  EXPECT_EQ(c.At(10, 4), 0xFFFFFFu);
  EXPECT_EQ(c.At(8, 2), 0x000000u);  // the ellipse's corner stays out
  EXPECT_EQ(c.At(15, 3), 0x808080u);
  EXPECT_EQ(c.At(12, 3), 0x000000u);
}

TEST(PictureTool, TextIsDrawnInTheGameFaceAndBadStatementsNameTheirLine) {
  picture::Canvas c;
  picture::Drawing d;
  std::string error;
  // "森" in UTF-8, as a source file holds it.
  ASSERT_TRUE(picture::Draw("size 64 32\ntext 2 2 26 FFFFFF A \xE6\xA3\xAE\n", 0, &c, &d, &error)) << error;
  int lit = 0;
  for (uint32_t p : c.rgb) lit += p != 0;
  EXPECT_GT(lit, 40);
  for (const char* bad : {"size 0 4\n", "fill 12345\n", "rect 1 2 3\n", "polygon FFFFFF 1 2 3 4\n", "circle 1 2 3\n"}) {
    EXPECT_FALSE(picture::Draw(std::string("# comment\n") + bad, 0, &c, &d, &error)) << bad;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
}

TEST(PictureTool, AMovieMovesItsNumbersFromFirstToLastFrame) {
  const std::string text = "frames 5 10\nsize 16 4\nfill 000000..0000FF\nrect 0..12 0 4 4 FF0000\n";
  std::vector<picture::Canvas> frames(5);
  picture::Drawing d;
  std::string error;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(picture::Draw(text, i, &frames[static_cast<size_t>(i)], &d, &error)) << error;
  EXPECT_EQ(d.frames, 5);
  EXPECT_EQ(d.rate, 10);
  EXPECT_EQ(frames[0].At(0, 0), 0xFF0000u);
  EXPECT_EQ(frames[2].At(5, 0), 0x000080u);
  EXPECT_EQ(frames[2].At(6, 0), 0xFF0000u);
  EXPECT_EQ(frames[4].At(15, 3), 0xFF0000u);
  const std::string avi = picture::ToAvi(frames, d.rate);
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  EXPECT_EQ(avi.substr(8, 4), "AVI ");
  EXPECT_EQ(U32(avi, 4) + 8, avi.size());
  EXPECT_NE(avi.find("idx1"), std::string::npos);
}

TEST(ToneTool, TonesRestsAndRepeatsMakeTheirLengthAtTheirPitch) {
  std::string wav, error;
  ASSERT_TRUE(tone::BuildWav("rate 8000\ntone 1000 100 100 square\nrest 50\nrepeat 2\n", &wav, &error)) << error;
  ASSERT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(wav, 24), 8000u);
  const uint32_t bytes = U32(wav, 40);
  EXPECT_EQ(bytes, 2u * 2 * (800 + 400));
  auto sample = [&](size_t i) { return static_cast<int16_t>(static_cast<uint8_t>(wav[44 + 2 * i]) | (static_cast<uint8_t>(wav[45 + 2 * i]) << 8)); };
  // 1000 Hz at 8000 samples a second: 4 samples up, 4 down, at full volume between the edges.
  EXPECT_EQ(sample(98), 32767);
  EXPECT_EQ(sample(102), -32767);
  EXPECT_EQ(sample(0), 0);  // the edge rises from silence
  EXPECT_EQ(sample(900), 0);
  EXPECT_EQ(sample(1298), 32767);  // the repeat
  for (const char* bad : {"tone 440\n", "tone 440 100 50 organ\n", "sweep 100 20000 50\n", "chord 0,440 10\n", "beep\n"})
    EXPECT_FALSE(tone::BuildWav(bad, &wav, &error)) << bad;
}

}  // namespace
