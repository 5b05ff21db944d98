// Golden pictures: a picture a test makes (a presented frame, a surface) compared exactly with a
// PNG under tests/golden/.
//
//   EXPECT_TRUE(MatchesGolden(Picture::Of(DD_GetBackBuffer()), "engine/menu_open"));
//
// compares with tests/golden/engine/menu_open.png. Pixels are compared as colours, each channel
// widened to 8 bits by the picture's masks (a 5-bit 31 reads 255; alpha counts only where the
// format has it), which tells two 16-bit pixels apart exactly when their values differ. The PNG
// holds 8-bit RGB, or RGBA for a picture with alpha.
//
// On a difference, or when the golden is missing, the picture goes to
// <build>/golden-out/<name>.actual.png beside a <name>.diff.png (differing pixels red, the rest
// the golden darkened), and the failure names both with the count and first place of the
// differing pixels. VTRL_REWRITE_GOLDEN=1 in the environment writes the picture as the new golden
// in the source tree instead, and the comparison passes: run it after a deliberate change (or
// to make the golden of a new test), look at the pictures, and commit them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/picture.h"

namespace testing_support {

struct GoldenFolders {
  std::string golden;  // where the goldens are kept (tests/golden of the source tree)
  std::string out;     // where the pictures of a failure go (golden-out of the build)
  static GoldenFolders Default();
};

// name: a relative path of letters, digits, '_', '-', '.' and '/' without ".." parts.
::testing::AssertionResult MatchesGolden(const Picture& picture, const std::string& name);
::testing::AssertionResult MatchesGolden(const Picture& picture, const std::string& name,
                                         const GoldenFolders& folders);

// PNG files of pictures: 8-bit RGB (RGBA where the picture has alpha) in; 32-bit X8R8G8B8
// (A8R8G8B8 for a PNG with alpha) out. An empty picture and *error on failure.
bool WritePng(const Picture& picture, const std::string& path, std::string* error);
Picture ReadPng(const std::string& path, std::string* error);

}  // namespace testing_support
