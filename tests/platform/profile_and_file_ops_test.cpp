// The INI reading and the file operations the updater stands on: GetPrivateProfileStringA and
// GetPrivateProfileIntA on a code page 932 file, attributes, times, copies, renames, the same-file
// test, the current folder and the configured Windows and system folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/profile.h"
#include "tests/support/temp_dir.h"

using namespace win;
using testing_support::TempDir;

namespace {

// CR LF line ends, a second [Main] that must not count, a section name whose second byte is
// 0x5D (']') and one whose key holds a 0x5C trail byte ("表").
const std::string kIni =
    "; comment\r\n"
    "[Main]\r\n"
    "  Name =  \"  Quoted value \"  \r\n"
    "single='x'\r\n"
    "Plain= a b \r\n"
    "Negative = -42\r\n"
    "Hex=0x1F\r\n"
    "Junk=12abc\r\n"
    "Empty=\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "[main]\r\n"
    "Later=no\r\n"
    "[\x83\x5D]\n"
    "\x95\x5C=kanji key\n"
    "[Long]\n";

TEST(Profile, ReadsValuesAsWindowsDoes) {
  TempDir dir;
  dir.Write("a.ini", kIni + "Value=" + std::string(3000, 'v') + "\n");
  std::string file = dir.windows() + "\\a.ini";
  struct Case {
    const char* app;
    const char* key;
    const char* want;
  } cases[] = {
      {"MAIN", "name", "  Quoted value "},
      {"main", "SINGLE", "x"},
      {"Main", "Plain", "a b"},
      {"Main", "Empty", ""},
      {"Main", "Dup", "first"},
      {"Main", "Later", "default"},  // only the first [Main] counts
      {"Main", "Missing", "default"},
      {"None", "Name", "default"},
      {"\x83\x5D", "\x95\x5C", "kanji key"},
  };
  for (const Case& c : cases) {
    char out[2048];
    DWORD n = GetPrivateProfileStringA(c.app, c.key, "default  ", out, sizeof out, file.c_str());
    EXPECT_STREQ(out, c.want) << c.app << "/" << c.key;
    EXPECT_EQ(n, std::strlen(c.want));
  }
  char out[2048];
  EXPECT_EQ(GetPrivateProfileStringA("Long", "Value", "", out, sizeof out, file.c_str()), 2047u);
  EXPECT_EQ(std::string(out), std::string(2047, 'v'));
  // A cut never splits a double-byte character.
  dir.Write("k.ini", "[A]\nK=a\x95\x5C\n");
  char small[3];
  EXPECT_EQ(GetPrivateProfileStringA("A", "K", "", small, sizeof small, (dir.windows() + "\\k.ini").c_str()), 1u);
  EXPECT_STREQ(small, "a");
  // A zero byte in the file ends the value, and the length says so.
  dir.Write("z.ini", std::string("[A]\nK=ab\0cd\n", 12));
  EXPECT_EQ(GetPrivateProfileStringA("A", "K", "", out, sizeof out, (dir.windows() + "\\z.ini").c_str()), 2u);
  EXPECT_STREQ(out, "ab");
  // A missing file gives the default.
  EXPECT_EQ(GetPrivateProfileStringA("A", "K", "d", out, sizeof out, (dir.windows() + "\\none.ini").c_str()), 1u);
  EXPECT_STREQ(out, "d");
}

TEST(Profile, ReadsIntegers) {
  TempDir dir;
  dir.Write("a.ini", kIni);
  std::string file = dir.windows() + "\\a.ini";
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Main", "Negative", 7, file.c_str())), -42);
  EXPECT_EQ(GetPrivateProfileIntA("Main", "Hex", 7, file.c_str()), 31u);
  EXPECT_EQ(GetPrivateProfileIntA("Main", "Junk", 7, file.c_str()), 12u);
  EXPECT_EQ(GetPrivateProfileIntA("Main", "Plain", 7, file.c_str()), 0u);
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Main", "Missing", -5, file.c_str())), -5);
}

TEST(FileOps, AttributesTimesAndCopies) {
  TempDir dir;
  dir.Write("src.bin", std::string(100000, 'a'));
  dir.Write("old.bin", "old");
  std::string src = dir.windows() + "\\src.bin", old = dir.windows() + "\\old.bin";
  ASSERT_TRUE(SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesA(old.c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributesA(old.c_str()) & FILE_ATTRIBUTE_READONLY);

  HANDLE h = CreateFileA(src.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME when{0xD53E8000u, 0x01D5C8F1u};  // some moment in 2020
  EXPECT_TRUE(SetFileTime(h, nullptr, &when, &when));
  FILETIME access{}, write{};
  EXPECT_TRUE(GetFileTime(h, nullptr, &access, &write));
  EXPECT_EQ(write.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(write.dwLowDateTime, when.dwLowDateTime);
  CloseHandle(h);

  // A copy over an existing file, times kept; refused when asked not to replace.
  EXPECT_FALSE(CopyFileA(src.c_str(), old.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(CopyFileA(src.c_str(), old.c_str(), FALSE));
  EXPECT_EQ(dir.Read("old.bin"), std::string(100000, 'a'));
  struct stat st;
  ASSERT_EQ(stat((dir.str() + "/old.bin").c_str(), &st), 0);
  struct stat sst;
  ASSERT_EQ(stat((dir.str() + "/src.bin").c_str(), &sst), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, sst.st_mtim.tv_sec);

  // A copy that fails half-way (a full disk) leaves the old file whole and no temporary behind.
  dir.Write("old.bin", "old");
  SetWriteFaultForTest(5000);
  EXPECT_FALSE(CopyFileA(src.c_str(), old.c_str(), FALSE));
  SetWriteFaultForTest(-1);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(dir.Read("old.bin"), "old");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);

  // Renames.
  EXPECT_FALSE(MoveFileExA(src.c_str(), old.c_str(), 0));
  EXPECT_TRUE(MoveFileExA(src.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetFileAttributesA(src.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileOps, SameFileByDeviceAndInode) {
  TempDir dir;
  dir.Write("a", "x");
  dir.Write("b", "x");
  ASSERT_EQ(link((dir.str() + "/a").c_str(), (dir.str() + "/hard").c_str()), 0);
  ASSERT_EQ(symlink((dir.str() + "/a").c_str(), (dir.str() + "/soft").c_str()), 0);
  std::string w = dir.windows() + "\\";
  struct Case {
    const char* first;
    const char* second;
    BOOL same;
  } cases[] = {
      {"a", "a", TRUE}, {"a", "A", TRUE}, {"a", "hard", TRUE}, {"soft", "a", TRUE},
      {"a", "b", FALSE}, {"a", "missing", FALSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSameFileA((w + c.first).c_str(), (w + c.second).c_str()), c.same) << c.first << " " << c.second;
  // A copy onto itself is refused.
  EXPECT_FALSE(CopyFileA((w + "a").c_str(), (w + "hard").c_str(), FALSE));
}

TEST(FileOps, FoldersAndConfiguredSystemFolders) {
  TempDir dir;
  char before[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof before, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.windows().c_str()));
  EXPECT_TRUE(CreateDirectoryA("made", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "made"));
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  ASSERT_TRUE(SetCurrentDirectoryA(before));

  char out[MAX_PATH] = "junk";
  unsetenv("WIN_WINDOWS_DIR");
  EXPECT_EQ(GetWindowsDirectoryA(out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  setenv("WIN_SYSTEM_DIR", dir.str().c_str(), 1);
  EXPECT_EQ(GetSystemDirectoryA(out, sizeof out), dir.windows().size());
  EXPECT_EQ(std::string(out), dir.windows());
  EXPECT_EQ(GetSystemDirectoryA(out, 3), dir.windows().size() + 1);  // too small: the size needed
  unsetenv("WIN_SYSTEM_DIR");
}

}  // namespace
