/*
 * Checks the text format for cursors and the loading of cursors from a folder. ParseCursorFile
 * turns a text into either a named shape or a picture with a hot spot, and refuses anything else
 * with a reason. The CursorResources tests go through LoadCursorA, which finds a numbered resource
 * as a .cur file in the current resource folder. That folder is shared state, so the fixture
 * resets it after each test.
 */
#include "platform/user/cursor_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/paths.h"
#include "tests/platform/user_test_support.h"

namespace user_test {
namespace {

using win::user::detail::Cursor;
using win::user::detail::ParseCursorFile;

TEST(CursorFile, ShapesAndPictures) {
  Cursor c;
  std::string error;
  ASSERT_TRUE(ParseCursorFile("# a comment\r\n\nshape hand\r\n", &c, &error)) << error;
  EXPECT_EQ(c.shape, platform::CursorShape::Hand);
  EXPECT_FALSE(c.has_image);
  ASSERT_TRUE(ParseCursorFile("shape none\n", &c, &error)) << error;
  EXPECT_EQ(c.shape, platform::CursorShape::None);

  Cursor p;
  // The empty line between the rows is skipped, so the picture is 2 rows high, not 3. The hot spot
  // gives x first and y second, both counted from 0.
  ASSERT_TRUE(ParseCursorFile("hotspot 2 1\npicture\n.Xo.\n\nXo..\n", &p, &error)) << error;
  ASSERT_TRUE(p.has_image);
  EXPECT_EQ(p.image.width(), 4);
  EXPECT_EQ(p.image.height(), 2);
  EXPECT_EQ(p.hot_x, 2);
  EXPECT_EQ(p.hot_y, 1);
  EXPECT_EQ(p.image.view().ReadArgb(0, 0), 0x00000000u);  // clear
  EXPECT_EQ(p.image.view().ReadArgb(1, 0), 0xFF000000u);  // black
  EXPECT_EQ(p.image.view().ReadArgb(2, 0), 0xFFFFFFFFu);  // white
  EXPECT_EQ(p.image.view().ReadArgb(0, 1), 0xFF000000u);
}

TEST(CursorFile, BrokenFilesAreRefusedWithTheirLine) {
  const std::string big_row(65, '.');
  std::string tall = "hotspot 0 0\npicture\n";
  for (int i = 0; i < 65; ++i) tall += ".\n";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "either a shape or a picture"},
      {"# nothing but a comment\n", "either a shape or a picture"},
      {"shape pointer\n", "line 1: no cursor shape"},
      {"shape hand\nhotspot 0 0\npicture\nX\n", "either a shape or a picture"},
      {"shape hand extra\n", "line 1: unexpected"},
      {"size 3 3\n", "line 1: unknown word"},
      {"hotspot 1\npicture\nX\n", "line 1: hotspot wants two numbers"},
      {"hotspot 0 0\npicture\n", "no rows"},
      {"hotspot 0 0\npicture\nX#\n", "line 3: a picture row holds only"},
      {"hotspot 0 0\npicture\nXX\nX\n", "line 4: the rows differ"},
      {"hotspot 2 0\npicture\nXX\n", "the hot spot must lie on the picture"},
      {"hotspot -1 0\npicture\nXX\n", "the hot spot must lie on the picture"},
      {"picture\nXX\n", "the hot spot must lie on the picture"},
      {"hotspot 0 0\npicture\n" + big_row + "\n", "line 3: the picture is larger"},
      {tall, "line 67: the picture is larger"},
  };
  for (const auto& c : cases) {
    Cursor cursor;
    std::string error;
    EXPECT_FALSE(ParseCursorFile(c.text, &cursor, &error)) << c.text;
    // The reason needs to be just a part of the message, so the wording around it may change.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
  }
}

class CursorResources : public UserTest {
 protected:
  void TearDown() override {
    // Without this reset the next test would still look in a temporary folder that belonged to
    // this one.
    win::user::SetCursorResourceFolder("");
    UserTest::TearDown();
  }
  // Any instance other than null will do here: LoadCursorA takes a null instance to mean the
  // system's own cursors.
  HINSTANCE program_ = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
};

TEST_F(CursorResources, TheProgramsCursorsComeFromItsResourceFolder) {
  EXPECT_EQ(win::user::CursorResourceFolder(), win::paths::ProgramFolder() + "/resources/cursor");
  for (const auto& [id, shape] : {std::pair{101, platform::CursorShape::None}, std::pair{106, platform::CursorShape::Hand},
                                  std::pair{123, platform::CursorShape::Arrow}}) {
    HCURSOR h = LoadCursorA(program_, MAKEINTRESOURCEA(id));
    ASSERT_NE(h, nullptr) << id;
    SetCursor(h);
    EXPECT_EQ(backend_->cursor(), shape) << id;
  }
}

TEST_F(CursorResources, MissingAndBrokenFilesGiveNoCursor) {
  testing_support::TempDir dir;
  dir.Write("7001.cur", "shape wait\n");
  dir.Write("7002.cur", "shape\n");
  win::user::SetCursorResourceFolder(dir.str());
  // "#7001" is the text form of the numeric id 7001, so both spellings have to find the same
  // cursor.
  HCURSOR wait = LoadCursorA(program_, "#7001");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(LoadCursorA(program_, MAKEINTRESOURCEA(7001)), wait);  // the same handle every time
  // Cleared so that an error left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  // A file that exists but does not parse gives the same error as one that is missing.
  EXPECT_EQ(LoadCursorA(program_, MAKEINTRESOURCEA(7002)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(LoadCursorA(program_, MAKEINTRESOURCEA(7003)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace user_test
