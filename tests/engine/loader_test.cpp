#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/loader.h"
#include "engine/files/paths.h"
#include "platform/kernel/heap.h"
#include "tests/support/temp_dir.h"
#include "tools/bytes/byte_writer.h"
#include "tools/mkarchive/archive_writer.h"
#include "tools/szdd/szdd_writer.h"

using testing_support::TempDir;
using tools::ArchiveMember;

namespace {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderForTest(dir.windows().c_str());
    SetSecondDataRoot("");
    FreeArchiveIndex();
  }
  void TearDown() override { FreeArchiveIndex(); }

  // Loads a path; "<null>" when the loader returns null.
  std::string Load(const std::string& path, win::DWORD limit = 0, win::DWORD* size_out = nullptr) {
    win::DWORD size = 0xDEAD;
    win::BYTE* data = LoadFile(path.c_str(), &size, limit);
    if (!data) return "<null>";
    std::string out(reinterpret_cast<char*>(data), size);
    if (size_out) *size_out = size;
    win::LocalFree(reinterpret_cast<win::HLOCAL>(data));
    return out;
  }
  std::string Under(const std::string& relative) { return dir.windows() + "\\" + relative; }
  void WriteArchive(int number, const std::vector<ArchiveMember>& members, bool compressed = false) {
    std::string image = tools::BuildArchive(members);
    if (compressed) image = *szdd::Compress(image);
    char name[16];
    std::snprintf(name, sizeof name, "game%02d.dat", number);
    dir.Write(name, image);
  }
  TempDir dir;
};

// One index entry: the header, the name and its zero; padded with zeros to pad_to bytes.
std::string Entry(uint16_t size, uint32_t offset, uint32_t length, const std::string& name, bool zero = true,
                  size_t pad_to = 0) {
  tools::ByteWriter e;
  e.U16(size).U16(0).U32(offset).U32(length).Bytes(name);
  if (zero) e.U8(0);
  if (e.size() < pad_to) e.Pad(pad_to - e.size());
  return e.Take();
}

std::string U32(uint32_t v) { return tools::Le32(v); }

}  // namespace

TEST_F(LoaderTest, DiskFilesLimitsAndEmptyFiles) {
  std::string big(2000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  dir.Write("data/big.dat", big);
  dir.Write("data/empty.dat", "");
  win::DWORD size = 0;
  EXPECT_EQ(Load(Under("data\\big.dat"), 0, &size), big);
  EXPECT_EQ(size, 2000u);
  EXPECT_EQ(Load(Under("data\\big.dat"), 960, &size), big.substr(0, 960));
  EXPECT_EQ(size, 960u);
  EXPECT_EQ(Load(Under("data\\big.dat"), 5000), big);
  EXPECT_EQ(Load(Under("data\\empty.dat"), 0, &size), "");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Load(Under("data\\none.dat")), "<null>");
  // A compressed file on disk expands.
  dir.Write("data/packed.dat", *szdd::Compress(big, 't'));
  EXPECT_EQ(Load(Under("data\\packed.dat")), big);
  // One whose header claims more than its bytes can expand to is not read (nor is a buffer of
  // that size asked for).
  std::string lying = *szdd::Compress(big.substr(0, 199), 't');
  lying.replace(10, 4, U32(989708769));
  dir.Write("data/lying.dat", lying);
  EXPECT_EQ(Load(Under("data\\lying.dat")), "<null>");
}

TEST_F(LoaderTest, ArchiveMembersWithoutCaseAndDiskWins) {
  WriteArchive(0, {{"script\\start.scr", "from archive 0"}, {"data\\both.dat", "archived"}});
  WriteArchive(1, {{"bmp\\bg.bmp", "from archive 1"}}, /*compressed=*/true);
  WriteArchive(3, {{"data\\three.dat", "never read"}});  // 02 is missing, so 03 is not part of the set
  dir.Write("data/both.dat", "on disk");

  EXPECT_EQ(Load(Under("SCRIPT\\START.SCR")), "from archive 0");
  EXPECT_EQ(Load(Under("Bmp\\bg.BMP")), "from archive 1");  // offsets in the expanded archive
  EXPECT_EQ(Load(Under("data\\both.dat")), "on disk");
  EXPECT_EQ(Load(Under("data\\three.dat")), "<null>");
  EXPECT_EQ(Load(Under("script\\start.scr"), 4), "from");

  // A path elsewhere is never looked up in the archives.
  TempDir other;
  EXPECT_EQ(Load(other.windows() + "\\script\\start.scr"), "<null>");
}

TEST_F(LoaderTest, HostileArchiveIndexesEndTheLookupSafely) {
  const std::string good = "good data";
  // A good entry, then one that must end the walk, then one that must never be reached.
  std::vector<std::string> bad_entries = {
      Entry(0, 0, 0, "", false, 12),                 // size 0 ends the index
      Entry(8, 0, 0, "", false, 12),                 // too short for its header
      Entry(0xFFF0, 0, 1, "data\\x.dat"),            // runs past the index
      Entry(16, 0, 1, "data\\nozero", false),        // name without its zero
  };
  for (const std::string& bad : bad_entries) {
    FreeArchiveIndex();
    std::string after = Entry(28, 0, 4, "data\\after.dat", true, 28);
    size_t index_size = 28 + bad.size() + after.size();
    uint32_t data_at = static_cast<uint32_t>(4 + index_size);
    std::string index = Entry(28, data_at, static_cast<uint32_t>(good.size()), "data\\good.dat", true, 28) + bad + after;
    dir.Write("game00.dat", U32(static_cast<uint32_t>(index.size())) + index + good);
    EXPECT_EQ(Load(Under("data\\good.dat")), good);
    EXPECT_EQ(Load(Under("data\\after.dat")), "<null>");
    EXPECT_EQ(Load(Under("data\\x.dat")), "<null>");
  }

  // Offsets and sizes past the end of the archive fail the read.
  FreeArchiveIndex();
  std::string index = Entry(28, 1000, 5, "data\\far.dat", true, 28) + Entry(28, 4 + 56, 0xFFFFFFF0u, "data\\huge.dat", true, 28);
  dir.Write("game00.dat", U32(static_cast<uint32_t>(index.size())) + index + "tail");
  EXPECT_EQ(Load(Under("data\\far.dat")), "<null>");
  EXPECT_EQ(Load(Under("data\\huge.dat")), "<null>");

  // An index size past the end of the file is no index at all.
  FreeArchiveIndex();
  dir.Write("game00.dat", U32(0x7FFFFFF0u) + "short");
  EXPECT_EQ(Load(Under("data\\good.dat")), "<null>");
  EXPECT_EQ(BuildArchiveIndex(), 1);
}

TEST_F(LoaderTest, SaveFileWritesWholeBlocks) {
  std::string path = Under("save.bin");
  EXPECT_EQ(SaveFile(path.c_str(), "abcdef", 6), 1);
  EXPECT_EQ(dir.Read("save.bin"), "abcdef");
  EXPECT_EQ(SaveFile(path.c_str(), "xy", 2), 1);
  EXPECT_EQ(dir.Read("save.bin"), "xy");  // truncated, not overwritten in place
  EXPECT_EQ(SaveFile(Under("no\\dir\\save.bin").c_str(), "a", 1), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "save.bin.tmp"));
  // A write that cannot be made leaves the old file whole.
  std::filesystem::create_directory(dir.path() / "save.bin.tmp");
  EXPECT_EQ(SaveFile(path.c_str(), "new", 3), 0);
  EXPECT_EQ(dir.Read("save.bin"), "xy");
}
