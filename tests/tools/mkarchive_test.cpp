#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/mkarchive/archive_writer.h"

TEST(ArchiveWriter, CollectsAFolderTreeWithCodePage932Names) {
  testing_support::TempDir dir;
  dir.Write("script/start.scr", "s");
  dir.Write("bmp/\xE8\xA1\xA8.bmp", "picture");  // "表.bmp" on disk in UTF-8
  std::vector<tools::ArchiveMember> members;
  std::string error;
  ASSERT_TRUE(tools::CollectFolder(dir.path(), members, error)) << error;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "bmp\\表.bmp");  // code page 932, backslash
  EXPECT_EQ(members[0].data, "picture");
  EXPECT_EQ(members[1].name, "script\\start.scr");

  std::string image = tools::BuildArchive(members);
  // Index size, then entries padded to four bytes, each with its offset into the file.
  uint32_t index_size = static_cast<uint8_t>(image[0]) | (static_cast<uint8_t>(image[1]) << 8);
  EXPECT_EQ(index_size % 4, 0u);
  uint32_t first_offset = static_cast<uint8_t>(image[8]) | (static_cast<uint8_t>(image[9]) << 8);
  EXPECT_EQ(first_offset, 4 + index_size);
  EXPECT_EQ(image.substr(first_offset, 7), "picture");
}
