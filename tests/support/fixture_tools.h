// Programs the tests run to make fixtures in formats that no tool of ours writes: MP3 by lame,
// coded movies by ffmpeg. scripts/install-packages.sh installs both, so a missing one fails the
// test that needs it (with how to get it) instead of skipping what it would have shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// Runs `program arguments` through the shell (the arguments quote their own paths).
inline ::testing::AssertionResult RunFixtureTool(const std::string& program, const std::string& arguments) {
  if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0)
    return ::testing::AssertionFailure() << program
                                         << " is not installed (scripts/install-packages.sh installs it); this test "
                                            "makes its fixture with it";
  const std::string command = program + " " + arguments;
  if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << program << " failed: " << command;
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
