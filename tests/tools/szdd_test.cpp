/*
 * Compresses files in a temporary folder and compares the result with the in-memory compressor,
 * given the last letter of the name. Failures must return false, fill in the error text and, for
 * an absent source, create no output.
 */
#include "tools/szdd/szdd_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(SzddFile, WritesTheImageWithTheNamesLastCharacter) {
  testing_support::TempDir dir;
  const std::string data = "readme readme readme readme\n";
  dir.Write("README.TXT", data);
  std::string error;
  ASSERT_TRUE(szdd::CompressFile(dir.path() / "README.TXT", dir.path() / "README.TX_", &error)) << error;
  std::string written = dir.Read("README.TX_");
  EXPECT_EQ(written, szdd::Compress(data, 'T').value());
  // Guards the index below, which needs at least ten bytes.
  ASSERT_GT(written.size(), 9u);
  EXPECT_EQ(written[9], 'T');
}

TEST(SzddFile, FailuresAreReportedAndLeaveNoOutput) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_FALSE(szdd::CompressFile(dir.path() / "absent", dir.path() / "out", &error));
  EXPECT_NE(error.find("absent"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

  dir.Write("in", "x");
  // Cleared so that the message checked below can only come from the second failure.
  error.clear();
  EXPECT_FALSE(szdd::CompressFile(dir.path() / "in", dir.path() / "no" / "such" / "out", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
