#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "engine/files/paths.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderForTest(dir.windows().c_str());
    SetSecondDataRoot("");
  }
  void TearDown() override { SetSecondDataRoot(""); }
  TempDir dir;
};

}  // namespace

TEST_F(PathsTest, KindsFormatUnderTheProgramFolder) {
  const std::string base = dir.windows();
  struct Case {
    std::string got, want;
  } cases[] = {
      {GetPath(PATH_ROOT, ""), base + "\\"},
      {GetPath(PATH_ROOT, "vtrl.log"), base + "\\vtrl.log"},
      {GetPath(PATH_ARCHIVE, 3), base + "\\game03.dat"},
      {GetPath(PATH_DATA, "race.dat"), base + "\\data\\race.dat"},
      {GetPath(PATH_BMP, "bg01"), base + "\\bmp\\bg01.bmp"},
      {GetPath(PATH_SCRIPT, "start"), base + "\\script\\start.scr"},
      {GetPath(PATH_MUSIC, 7), base + "\\music\\bgm07a.wav"},
      {GetPath(PATH_SAVE, 3), base + "\\save\\save03.dat"},
      {GetPath(PATH_ANTIMAP, "face"), base + "\\bmp\\face.ant"},
      {GetPath(PATH_VOICE, "v001"), base + "\\voice\\v001.mp3"},
      {GetPath(PATH_MAP, "m1"), base + "\\map\\m1.map"},
      {GetPath(PATH_MODEL, "a.bqm"), base + "\\model\\a.bqm"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  char out[PATH_BUFFER_SIZE];
  EXPECT_STREQ(MakeFullPath(out, "C:\\other\\test.scr"), "C:\\other\\test.scr");  // a drive letter stands
  EXPECT_EQ(std::string(MakeFullPath(out, "\\x")), base + "\\\\x");
}

TEST_F(PathsTest, RingOfSixteenPerThread) {
  char* first = GetPath(PATH_DATA, "first");
  std::string kept = first;
  for (int i = 0; i < 15; ++i) GetPath(PATH_DATA, "other");
  EXPECT_EQ(std::string(first), kept);  // still valid after 15 more calls
  GetPath(PATH_DATA, "seventeenth");
  EXPECT_EQ(std::string(first), dir.windows() + "\\data\\seventeenth");

  // Another thread has a ring of its own and leaves this one alone.
  char* mine = GetPath(PATH_DATA, "mine");
  std::thread([] {
    for (int i = 0; i < 40; ++i) GetPath(PATH_DATA, "theirs");
  }).join();
  EXPECT_EQ(std::string(mine), dir.windows() + "\\data\\mine");
}

TEST_F(PathsTest, SecondRootOnlyForFallbackKindsAndMissingFiles) {
  TempDir other;
  const std::string root = other.windows() + "\\";
  // No root: a missing file stays beside the program, so it is created there.
  EXPECT_EQ(std::string(GetPath(PATH_SAVE, 3)), dir.windows() + "\\save\\save03.dat");

  SetSecondDataRoot(root.c_str());
  EXPECT_EQ(std::string(GetPath(PATH_SAVE, 3)), root + "save\\save03.dat");
  EXPECT_EQ(std::string(GetPath(PATH_ARCHIVE, 0)), root + "game00.dat");
  // Kinds without the fallback flag never look at the disk.
  EXPECT_EQ(std::string(GetPath(PATH_BMP, "missing")), dir.windows() + "\\bmp\\missing.bmp");
  // The folder itself is never looked up.
  EXPECT_EQ(std::string(GetPath(PATH_ROOT, "")), dir.windows() + "\\");
  // A file present beside the program wins.
  dir.Write("save/save03.dat", "x");
  EXPECT_EQ(std::string(GetPath(PATH_SAVE, 3)), dir.windows() + "\\save\\save03.dat");
}

TEST_F(PathsTest, OverlongArgumentsAreCutNotOverrun) {
  std::string longname(600, 'a');
  std::string got = GetPath(PATH_DATA, longname.c_str());
  EXPECT_EQ(got.size(), 259u);
  EXPECT_EQ(std::string(GetPath(99, "x")), dir.windows() + "\\x");
}
