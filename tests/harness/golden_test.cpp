// The golden-picture comparison on a golden folder of its own: a one-pixel change fails with the
// pictures written and named, the rewrite switch makes the change the golden, a missing golden
// fails the same way, and 16-bit and alpha pictures compare exactly.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

using testing_support::GoldenFolders;
using testing_support::MatchesGolden;
using testing_support::Picture;
using testing_support::TempDir;
using platform::PixelFormat;

namespace {

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = GoldenFolders{dir_.str() + "/golden", dir_.str() + "/out"};
    unsetenv("VTRL_REWRITE_GOLDEN");
  }
  void TearDown() override { unsetenv("VTRL_REWRITE_GOLDEN"); }

  ::testing::AssertionResult Matches(const Picture& p, const std::string& name) {
    return MatchesGolden(p, name, folders_);
  }
  ::testing::AssertionResult Rewrite(const Picture& p, const std::string& name) {
    setenv("VTRL_REWRITE_GOLDEN", "1", 1);
    ::testing::AssertionResult result = Matches(p, name);
    unsetenv("VTRL_REWRITE_GOLDEN");
    return result;
  }
  bool Exists(const std::string& relative) { return std::filesystem::exists(dir_.path() / relative); }

  TempDir dir_;
  GoldenFolders folders_;
};

Picture Gradient(int w, int h, PixelFormat format = PixelFormat::Xrgb8888()) {
  Picture p(w, h);
  p.Fill([](int x, int y) { return static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16) << 8 | 0x40; });
  return format == p.format() ? p : p.Converted(format);
}

TEST_F(GoldenTest, AOnePixelChangeFailsUntilTheRewriteSwitchMakesItTheGolden) {
  Picture picture = Gradient(12, 9);
  ASSERT_TRUE(Rewrite(picture, "engine/gradient"));
  EXPECT_TRUE(Exists("golden/engine/gradient.png"));
  EXPECT_TRUE(Matches(picture, "engine/gradient"));

  picture.SetPixel(7, 5, 0x123456);
  ::testing::AssertionResult failed = Matches(picture, "engine/gradient");
  ASSERT_FALSE(failed);
  const std::string message = failed.message();
  EXPECT_NE(message.find("1 of 12x9 pixels differ"), std::string::npos) << message;
  EXPECT_NE(message.find("the first at (7, 5): 0xFF123456 where the golden has 0xFF705040"), std::string::npos)
      << message;
  EXPECT_NE(message.find(dir_.str() + "/out/engine/gradient.actual.png"), std::string::npos) << message;
  EXPECT_NE(message.find(dir_.str() + "/out/engine/gradient.diff.png"), std::string::npos) << message;
  EXPECT_NE(message.find("VTRL_REWRITE_GOLDEN=1"), std::string::npos) << message;

  // The written pictures: the actual one as it is, the difference red where it differs.
  std::string error;
  Picture actual = testing_support::ReadPng(dir_.str() + "/out/engine/gradient.actual.png", &error);
  ASSERT_FALSE(actual.empty()) << error;
  EXPECT_EQ(actual.Rgb(7, 5), 0x123456u);
  EXPECT_EQ(actual.Rgb(6, 5), picture.Rgb(6, 5));
  Picture diff = testing_support::ReadPng(dir_.str() + "/out/engine/gradient.diff.png", &error);
  ASSERT_FALSE(diff.empty()) << error;
  EXPECT_EQ(diff.Rgb(7, 5), 0xFF0000u);
  EXPECT_EQ(diff.Rgb(6, 5), (picture.Rgb(6, 5) >> 2) & 0x3F3F3Fu);

  ASSERT_TRUE(Rewrite(picture, "engine/gradient"));
  EXPECT_TRUE(Matches(picture, "engine/gradient"));
  // A pass clears what the failure left.
  EXPECT_FALSE(Exists("out/engine/gradient.actual.png"));
  EXPECT_FALSE(Exists("out/engine/gradient.diff.png"));
}

TEST_F(GoldenTest, AMissingGoldenFailsWithThePictureWritten) {
  ::testing::AssertionResult failed = Matches(Gradient(4, 4), "new_test");
  ASSERT_FALSE(failed);
  const std::string message = failed.message();
  EXPECT_NE(message.find("no golden picture " + dir_.str() + "/golden/new_test.png"), std::string::npos) << message;
  EXPECT_NE(message.find("VTRL_REWRITE_GOLDEN=1"), std::string::npos) << message;
  EXPECT_TRUE(Exists("out/new_test.actual.png"));
  EXPECT_FALSE(Exists("golden/new_test.png"));
}

TEST_F(GoldenTest, ADifferentSizeFails) {
  ASSERT_TRUE(Rewrite(Gradient(8, 8), "sized"));
  ::testing::AssertionResult failed = Matches(Gradient(8, 9), "sized");
  ASSERT_FALSE(failed);
  EXPECT_NE(std::string(failed.message()).find("8 of 8x9 pixels differ (the picture is 8x9, the golden 8x8), the first at (0, 8);"), std::string::npos)
      << failed.message();
}

// A 16-bit picture is held in 8-bit channels widened from its fields, so a golden of it tells
// every lowest bit of every field apart, and the two 16-bit layouts of one colour match.
TEST_F(GoldenTest, SixteenBitPixelsCompareExactlyThroughTheirWidenedChannels) {
  Picture p565 = Gradient(6, 6, PixelFormat::Rgb565());
  ASSERT_TRUE(Rewrite(p565, "p565"));
  EXPECT_TRUE(Matches(p565, "p565"));
  for (uint32_t bit : {0x0001u, 0x0020u, 0x0800u}) {
    Picture changed = p565;
    changed.SetPixel(2, 3, changed.Pixel(2, 3) ^ bit);
    EXPECT_FALSE(Matches(changed, "p565")) << "bit " << bit;
  }
  // 555 keeps five bits of green: the same colour when the 565 green has its low bit clear.
  Picture p555(2, 1, PixelFormat::Rgb555());
  p555.SetPixel(0, 0, 0x7C00);
  p555.SetPixel(1, 0, 0x03E0);
  Picture same(2, 1, PixelFormat::Rgb565());
  same.SetPixel(0, 0, 0xF800);
  same.SetPixel(1, 0, 0x07E0);
  ASSERT_TRUE(Rewrite(p555, "p555"));
  EXPECT_TRUE(Matches(same, "p555"));
}

TEST_F(GoldenTest, AlphaCountsWhereTheFormatHasIt) {
  Picture argb(3, 1, PixelFormat::Argb8888());
  argb.Fill([](int x, int) { return static_cast<uint32_t>(x * 0x40) << 24 | 0x8040C0; });
  ASSERT_TRUE(Rewrite(argb, "alpha"));
  EXPECT_TRUE(Matches(argb, "alpha"));
  Picture changed = argb;
  changed.SetPixel(1, 0, 0x418040C0);
  EXPECT_FALSE(Matches(changed, "alpha"));
  // Without alpha the fourth byte of a 32-bit pixel is not part of the colour.
  Picture xrgb(1, 1);
  xrgb.SetPixel(0, 0, 0x00102030);
  ASSERT_TRUE(Rewrite(xrgb, "xrgb"));
  xrgb.SetPixel(0, 0, 0x77102030);
  EXPECT_TRUE(Matches(xrgb, "xrgb"));
}

TEST_F(GoldenTest, NamesStayInsideTheGoldenFolder) {
  for (const char* name : {"", "/abs", "../up", "a/../../b", "a//b", "sp ace", "a/"}) {
    setenv("VTRL_REWRITE_GOLDEN", "1", 1);
    EXPECT_FALSE(Matches(Gradient(2, 2), name)) << name;
  }
  EXPECT_FALSE(Exists("up.png"));
}

}  // namespace
