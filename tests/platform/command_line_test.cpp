/*
 * Checks how an argument array becomes a Windows command line. Arguments hands a made-up argv to
 * platform::SetProgramArguments and returns the part meant for WinMain, while GetCommandLineA
 * answers the whole line with the quoted module path in front. The stored line belongs to the
 * process, so each call replaces what the previous one left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/win/command_line.h"
#include "platform/win/using.h"
#include "platform/win/winmain.h"

namespace {

std::string ProgramPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(GetModuleHandleA(nullptr), path, MAX_PATH);
  return std::string(path, n);
}

// The command line WinMain gets, and the whole one, for a run started with these arguments.
std::string Arguments(std::vector<std::string> args) {
  // This entry does not reach the result, since the line starts with the module's real path
  // instead. The other entries point into `args`, which lives until the function returns.
  std::vector<char*> argv = {const_cast<char*>("/some/where/vtrl")};
  for (std::string& a : args) argv.push_back(a.data());
  return platform::SetProgramArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, TheProgramsPathComesFirstAndWinMainGetsTheRest) {
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(std::string(GetCommandLineA()).rfind("\"" + ProgramPath() + "\"", 0), 0u) << GetCommandLineA();

  EXPECT_EQ(Arguments({"script\\test.scr"}), "script\\test.scr");
  EXPECT_EQ(std::string(GetCommandLineA()), "\"" + ProgramPath() + "\" script\\test.scr");
  EXPECT_EQ(Arguments({}), "");
  // The separating space stays even when no arguments follow.
  EXPECT_EQ(std::string(GetCommandLineA()), "\"" + ProgramPath() + "\" ");
}

TEST(CommandLine, ArgumentsAreQuotedSoThatWindowsSplitsThemBack) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"a", "b"}, "a b"},
      {{"with space"}, "\"with space\""},
      {{"tab\there"}, "\"tab\there\""},
      {{""}, "\"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir with space\\"}, "\"C:\\dir with space\\\\\""},  // the closing quote is not escaped
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},                        // backslashes before a quote double
      {{"C:\\plain\\"}, "C:\\plain\\"},                            // nothing to quote: as given
  };
  for (const auto& c : cases) EXPECT_EQ(Arguments(c.args), c.line) << c.line;
}

TEST(CommandLine, ArgumentsAreCodePage932) {
  // UTF-8 goes in and code page 932 comes out: three bytes per character become two.
  EXPECT_EQ(Arguments({"\xE5\x8F\xB0\xE6\x9C\xAC.scr"}), "\x91\xE4\x96\x7B.scr");  // 台本.scr
  EXPECT_EQ(Arguments({"\xF0\x9F\x98\x80"}), "?");                             // not in code page 932
}

TEST(CommandLine, TheProgramsModule) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
