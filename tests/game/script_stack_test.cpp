// Script files and the script call stack: pushing scripts at labels (40 levels at most), the
// failures and their log lines, the label table, the bounded operand reads, and the pops that
// give the frame mode back and end the program with the last level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/scenario/script_file.h"
#include "tests/game/scenario_fixture.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace std::string_literals;

using scenario_test::ScenarioFixture;
using tools::ScriptWriter;

class ScriptStackTest : public ScenarioFixture {};

ScriptWriter TwoLabels() {
  ScriptWriter w;
  w.Label("first").Op(41).Label("Second").Op(41).Op(41);
  return w;
}

TEST_F(ScriptStackTest, FortyLevelsNestAndTheFortyFirstLeavesThemUntouched) {
  const std::string path = WriteScript("deep", TwoLabels());
  FrameMode = ModeTitle;
  for (int i = 0; i < kScriptLevels; ++i) ASSERT_EQ(ExecScript(path.c_str(), i % 2 ? "first" : "second"), 1) << i;
  ASSERT_EQ(Scripts().count, 40);
  EXPECT_EQ(Scripts().levels[0].caller_mode, ModeTitle);
  EXPECT_EQ(Scripts().levels[1].caller_mode, ModeScenario);
  const ScriptStack before = Scripts();
  FrameMode = ModeField;
  EXPECT_EQ(ExecScript(path.c_str(), "first"), 0);
  EXPECT_EQ(ExecScript(nullptr, "first"), 0);
  EXPECT_EQ(std::memcmp(&before, &Scripts(), sizeof before), 0);
  EXPECT_EQ(FrameMode, ModeField);
}

TEST_F(ScriptStackTest, FailuresLeaveStackAndModeAsTheyWereWithTheirLogLines) {
  const std::string good = WriteScript("good", TwoLabels());
  const std::string bad = WriteBytes("bad", "BSF0\0\0\0"s);
  const std::string bare = WriteBytes("bare", "BSF1\0"s);
  FrameMode = ModeTitle;
  EXPECT_EQ(ExecScript(nullptr, "first"), 0);  // no running script to open again
  EXPECT_EQ(ExecScript((dir_.windows() + "\\script\\none.scr").c_str(), "first"), 0);
  EXPECT_NE(Log().find("script:ExecScript:: " + dir_.windows() + "\\script\\none.scr is not found.\r\n"),
            std::string::npos);
  EXPECT_EQ(ExecScript(bad.c_str(), "first"), 0);
  EXPECT_NE(Log().find("script:ExecScript:: Illegual file.\r\n"), std::string::npos);
  const std::string log = Log();
  EXPECT_EQ(ExecScript(good.c_str(), "third"), 0);
  EXPECT_EQ(ExecScript(bare.c_str(), "first"), 0);  // the magic alone has no labels
  EXPECT_EQ(ExecScript(bare.c_str(), ""), 0);
  EXPECT_EQ(Log(), log);  // a missing label is not logged
  EXPECT_EQ(Scripts().count, 0);
  EXPECT_EQ(FrameMode, ModeTitle);
}

TEST_F(ScriptStackTest, LabelsAreFoundRegardlessOfCaseAndTheNullPathOpensTheFileAgain) {
  const std::string path = WriteScript("main", TwoLabels());
  const std::vector<uint8_t> bytes = [&] {
    std::string s = TwoLabels().Finish();
    return std::vector<uint8_t>(s.begin(), s.end());
  }();
  ASSERT_EQ(ExecScript(path.c_str(), "FIRST"), 1);
  const uint32_t first = Scripts().levels[0].position;
  EXPECT_EQ(FindLabelInScript(bytes.data(), bytes.size(), "first").position, first);
  EXPECT_EQ(FrameMode, ModeScenario);
  ReadScriptWord();
  ASSERT_EQ(ExecScript(nullptr, "second"), 1);
  ASSERT_EQ(Scripts().count, 2);
  EXPECT_STREQ(Scripts().levels[1].path, path.c_str());
  EXPECT_EQ(Scripts().levels[1].position, first + 2);
  EndScriptLevel();
  ASSERT_EQ(Scripts().count, 1);
  EXPECT_EQ(Scripts().levels[0].position, first + 2);  // the outer level resumes where it was
  // A missing label leaves the position on the table's ending zero byte.
  EXPECT_EQ(FindScriptLabel("nothing"), 0);
  EXPECT_EQ(bytes[Scripts().levels[0].position], 0);
  EXPECT_EQ(Scripts().levels[0].position, first - 1);
}

TEST_F(ScriptStackTest, PopsGiveTheCallersModeBackAndTheLastOneEndsTheProgram) {
  const std::string path = WriteScript("main", TwoLabels());
  FrameMode = ModeField;
  ASSERT_EQ(ExecScript(path.c_str(), "first"), 1);
  FrameMode = ModeBattle;
  ASSERT_EQ(ExecScript(path.c_str(), "second"), 1);
  Scenario().message_visible = 1;
  EndScriptLevel();
  EXPECT_EQ(FrameMode, ModeBattle);
  EXPECT_EQ(Scenario().message_visible, 0);
  EXPECT_EQ(scenario_test::g_destroyed, 0);
  Scenario().waiting = 1;
  EndScriptLevel();
  EXPECT_EQ(FrameMode, ModeField);
  EXPECT_EQ(Scripts().count, 0);
  EXPECT_EQ(Scenario().waiting, 0);
  EXPECT_EQ(scenario_test::g_destroyed, 1);
  // A pop for a screen that leaves the scenario keeps the mode and the program.
  ASSERT_EQ(ExecScript(path.c_str(), "first"), 1);
  PopScriptLevel(0);
  EXPECT_EQ(FrameMode, ModeScenario);
  EXPECT_EQ(scenario_test::g_destroyed, 1);
}

// Broken files end the level with a log line and never read past the buffer.
TEST_F(ScriptStackTest, ReadsStayInsideTheFile) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* label;
    int runs;
  } cases[] = {
      {"label table without its end", "BSF1first\0\x05\0\0\0"s, "other", 0},
      {"found before a missing end", "BSF1first\0\x05\0\0\0"s, "first", 0},
      {"name without its zero", "BSF1fir"s, "first", 0},
      {"offset cut off", "BSF1first\0\x05\0"s, "first", 0},
      {"offset past the end", "BSF1first\0\x40\0\0\0\0"s, "first", 0},
      {"offset at the end", "BSF1first\0\x0F\0\0\0\0"s, "first", 1},
  };
  for (const Case& c : cases) {
    ResetLogForTest();
    const std::string path = WriteBytes("broken", c.bytes);
    EXPECT_EQ(ExecScript(path.c_str(), c.label), c.runs) << c.what;
    if (!c.runs) {
      EXPECT_NE(Log().find("is broken"), std::string::npos) << c.what;
    }
    PopAllScriptLevels();
  }
  // Operands cut off by the end of the file read as 0 or "" and end the level.
  ScriptWriter w;
  w.Label("a").Word(7).Label("b").Bytes("\x01\x02\x03"s);
  const std::string path = WriteScript("cut", w);
  ASSERT_EQ(ExecScript(path.c_str(), "a"), 1);
  EXPECT_EQ(ReadScriptWord(), 7);
  EXPECT_EQ(ScriptReadFailed(), 0);
  EXPECT_EQ(ReadScriptInt(), 0);
  EXPECT_EQ(ScriptReadFailed(), 1);
  EXPECT_EQ(ScriptReadFailed(), 0);
  EXPECT_EQ(Scripts().levels[0].position, Scripts().levels[0].size);
  EXPECT_NE(Log().find("script:ReadScriptInt: operand at"), std::string::npos);
  ASSERT_EQ(FindScriptLabel("b"), 1);
  EXPECT_STREQ(ReadScriptString(), "");
  EXPECT_EQ(ScriptReadFailed(), 1);
  EXPECT_EQ(ReadScriptWord(), 0);
}

TEST_F(ScriptStackTest, ExecScriptPreparesThePlayer) {
  kel::Source mascot;
  mascot.animations.push_back({"stand", "s1000p0"});
  std::string bytes, error;
  ASSERT_TRUE(kel::BuildKel(mascot, bytes, error)) << error;
  dir_.Write("sprite/dibo.kel", bytes);
  const std::string path = WriteScript("main", TwoLabels());
  Scenario().line = 3;
  Scenario().waiting = 1;
  Flags().text_skip = 1;
  ASSERT_EQ(ExecScript(path.c_str(), "first"), 1);
  EXPECT_EQ(Scenario().line, 0);
  EXPECT_EQ(Scenario().waiting, 0);
  EXPECT_EQ(Flags().text_skip, 0);
  // The mascot, hidden at the lower right, is made again by the next script after a reset.
  ASSERT_NE(Scenario().mascot, nullptr);
  int x = 0, y = 0;
  Scenario().mascot->GetScreenPos(&x, &y);
  EXPECT_EQ(x, 611);
  EXPECT_EQ(y, 461);
  EXPECT_EQ(Scenario().mascot->IsVisible(), 0);
  ResetScene();
  EXPECT_EQ(Scenario().mascot, nullptr);
  ASSERT_EQ(ExecScript(path.c_str(), "first"), 1);
  EXPECT_NE(Scenario().mascot, nullptr);
}

}  // namespace
