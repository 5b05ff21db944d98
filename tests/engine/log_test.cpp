/*
 * Checks the log writer by the bytes it leaves in vtrl.log under a temporary program folder.
 * Whether the next line is the first one is state that outlives a call, so the fixture resets it
 * around each test. That state decides between truncating and appending, which makes the order of
 * writes and resets matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderForTest(dir.windows().c_str());
    ResetLogForTest();
  }
  void TearDown() override { ResetLogForTest(); }
  std::string Log() const { return dir.Read("vtrl.log"); }
  TempDir dir;
};

}  // namespace

TEST_F(LogTest, FirstLineTruncatesLaterLinesAppendWithCrLf) {
  dir.Write("vtrl.log", "an old run\r\n");
  WriteLog("%s:Blt: %s", "ddlib", "Generic failure.");
  EXPECT_EQ(Log(), "ddlib:Blt: Generic failure.\r\n");
  WriteLog("");
  // The empty line above still wrote its own CR LF, so with this leading one three pairs stand in
  // a row.
  WriteLog("\r\n[DirectDraw]");
  WriteLog("Size %d.%02d %04x", 3, 5, 0xbeef);
  EXPECT_EQ(Log(), "ddlib:Blt: Generic failure.\r\n\r\n\r\n[DirectDraw]\r\nSize 3.05 beef\r\n");
}

TEST_F(LogTest, SwitchedOffWritesNothingAndKeepsTheFirstLine) {
  dir.Write("vtrl.log", "old\r\n");
  SetLogEnable(0);
  EXPECT_EQ(WriteLog("lost"), 0);
  EXPECT_EQ(Log(), "old\r\n");
  SetLogEnable(1);
  WriteLog("new");
  EXPECT_EQ(Log(), "new\r\n");  // the first line written truncates
}

TEST_F(LogTest, OverlongLineIsCutAtACharacterBoundary) {
  // 252 single bytes and then double-byte characters: byte 253 would be a lead byte alone.
  std::string text(252, 'x');
  for (int i = 0; i < 20; ++i) text += "表";
  WriteLog("%s", text.c_str());
  std::string line = Log();
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(line.size(), 252u + 2u);  // the half character is dropped, not split
  EXPECT_EQ(line.substr(0, 252), std::string(252, 'x'));

  // Without this the next line would append to the 254 bytes already there.
  ResetLogForTest();
  std::string plain(1500, 'y');
  WriteLog("%s", plain.c_str());
  // 253 bytes of text plus CR LF make 255.
  EXPECT_EQ(Log(), std::string(253, 'y') + "\r\n");
}

TEST_F(LogTest, AMissingFolderLosesTheLineAndStillClearsTheFirstLineFlag) {
  SetProgramFolderForTest((dir.windows() + "\\gone").c_str());
  WriteLog("lost");
  // The lost line already used up the truncation, so "kept" survives the next write.
  SetProgramFolderForTest(dir.windows().c_str());
  dir.Write("vtrl.log", "kept\r\n");
  WriteLog("appended");
  EXPECT_EQ(Log(), "kept\r\nappended\r\n");
}
