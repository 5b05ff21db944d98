/*
 * Checks the Windows path and file calls against real files in a temporary folder. Paths are
 * resolved to their on-disk names first, and the later tests then open, search and delete through
 * the same spellings. ReadAll and FindAll turn handle loops into plain values that can be
 * compared. Error codes are part of what is checked, so GetLastError is read directly after the
 * call it belongs to, before another call can replace it. Drive mappings live outside the tests,
 * so the test that adds one also takes it away.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/sysinfo.h"
#include "tests/support/temp_dir.h"

using namespace win;
using testing_support::TempDir;

namespace {

// Reads in pieces of 64 bytes until a read succeeds with 0 bytes, which is how the end of a file
// shows. A file that cannot be opened gives "<missing>", so it differs from an empty file.
std::string ReadAll(const std::string& windows_path) {
  HANDLE f = CreateFileA(windows_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[64];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(f);
  return out;
}

// Returns the matches sorted, because a folder search promises no order. No match gives an empty
// list. The end of the search is checked before FindClose, which could change the last error.
std::vector<std::string> FindAll(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(WindowsPaths, ComponentsMatchWithoutCaseAndEitherSeparator) {
  TempDir dir;
  dir.Write("Data/Sub/File.TXT", "hello");
  const std::string base = dir.windows();
  // In the third spelling "." is dropped and "x\.." cancels out, although no folder x exists.
  for (const std::string& p : {base + "\\data\\sub\\file.txt", base + "/DATA/SUB/FILE.txt", base + "\\Data/sub\\.\\x\\..\\File.TXT"}) {
    paths::Resolved r = paths::Resolve(p.c_str());
    ASSERT_TRUE(r.ok) << p;
    EXPECT_TRUE(r.exists) << p;
    EXPECT_EQ(r.linux_path, dir.str() + "/Data/Sub/File.TXT") << p;
    EXPECT_EQ(ReadAll(p), "hello");
  }
  // A missing last component keeps its spelling, under the folder's on-disk spelling.
  paths::Resolved fresh = paths::Resolve((base + "\\DATA\\new.bin").c_str());
  EXPECT_TRUE(fresh.ok && !fresh.exists && fresh.parent_exists);
  EXPECT_EQ(fresh.linux_path, dir.str() + "/Data/new.bin");
  // A missing folder on the way.
  paths::Resolved lost = paths::Resolve((base + "\\nope\\new.bin").c_str());
  // ok says that the path could be translated at all. It stays true here even though neither the
  // file nor its folder exists.
  EXPECT_TRUE(lost.ok && !lost.exists && !lost.parent_exists);
}

TEST(WindowsPaths, DrivesAndCodePage932Names) {
  EXPECT_EQ(paths::Resolve("Z:\\").linux_path, "/");
  EXPECT_FALSE(paths::Resolve("Q:\\game\\x").ok);  // no such drive
  EXPECT_FALSE(paths::Resolve("\\\\server\\share").ok);
  // Bit 0 stands for A:, so bit 25 is Z:.
  EXPECT_TRUE(GetLogicalDrives() & (1u << 25));

  TempDir dir;
  paths::MapDrive('D', dir.str());
  dir.Write("f.txt", "d drive");
  EXPECT_EQ(ReadAll("d:\\F.TXT"), "d drive");
  // The same file also lies under Z:, whose root is "/", but the mapped drive is chosen for the
  // way back.
  EXPECT_EQ(paths::ToWindowsPath(dir.str() + "/f.txt"), "D:\\f.txt");
  EXPECT_EQ(paths::Resolve("D:\\..\\..\\f.txt").linux_path, dir.str() + "/f.txt");  // never above the root
  // The mapping would outlast this test, so D: is taken away again before the test goes on.
  paths::MapDrive('D', "");
  EXPECT_FALSE(paths::Resolve("D:\\f.txt").ok);

  // "ソ" is 0x83 0x5C in code page 932: its trail byte is a backslash and must not split the name.
  const std::string so = "ソース";
  // Guards the test itself: stored as UTF-8, the second byte would be 0x82 and the backslash case
  // would not be tried.
  ASSERT_EQ(static_cast<unsigned char>(so[1]), 0x5C);
  std::string file = dir.windows() + "\\" + so + ".txt";
  HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "\xE3\x82\xBD\xE3\x83\xBC\xE3\x82\xB9.txt"));  // UTF-8 on disk
  // The search gives the names back in code page 932. Strings compare as unsigned bytes, so "f"
  // (0x66) sorts before 0x83.
  EXPECT_EQ(FindAll(dir.windows() + "\\*.txt"), (std::vector<std::string>{"f.txt", so + ".txt"}));
}

TEST(WindowsFiles, CreateReadWriteSeekAndDispositions) {
  TempDir dir;
  std::string p = dir.windows() + "\\a.bin";
  HANDLE f = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(f, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(f, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_EQ(SetFilePointer(f, -2, nullptr, FILE_END), 8u);
  // The pointer is at 8, so -20 would lead to -12. The refused seek leaves it at 8, and the read
  // below therefore gets bytes 8 and 9.
  EXPECT_EQ(SetFilePointer(f, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(f, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "89");  // a read at the end is short, not an error
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_FALSE(CloseHandle(f));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(f, buf, 1, &n, nullptr));

  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  f = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // The open succeeded; this code only tells that a file was already there.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(f, nullptr), 0u);  // truncated
  CloseHandle(f);
  EXPECT_EQ(CreateFileA((dir.windows() + "\\none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // CREATE_ALWAYS makes the file but not the folders before it, so a missing folder gives a
  // different error from a missing file.
  EXPECT_EQ(CreateFileA((dir.windows() + "\\no\\none").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileA(dir.windows().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is no file
}

TEST(WindowsFiles, FoldersAttributesFindAndDelete) {
  TempDir dir;
  std::string sub = dir.windows() + "\\Save";
  EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((dir.windows() + "\\SAVE").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA((dir.windows() + "\\a\\b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

  dir.Write("Save/save00.dat", "abc");
  dir.Write("Save/save01.dat", "");
  dir.Write("Save/extra.txt", "x");
  EXPECT_EQ(GetFileAttributesA((sub + "\\SAVE00.DAT").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesA((sub + "\\missing").c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_EQ(FindAll(sub + "\\save??.dat"), (std::vector<std::string>{"save00.dat", "save01.dat"}));
  EXPECT_EQ(FindAll(sub + "\\*.*"), (std::vector<std::string>{".", "..", "extra.txt", "save00.dat", "save01.dat"}));
  // A pattern without wildcards still reports the on-disk spelling, not the caller's.
  EXPECT_EQ(FindAll(sub + "\\SAVE00.DAT"), (std::vector<std::string>{"save00.dat"}));
  WIN32_FIND_DATAA data;
  HANDLE one = FindFirstFileA((sub + "\\save00.dat").c_str(), &data);
  ASSERT_NE(one, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_FALSE(FindNextFileA(one, &data));
  EXPECT_TRUE(FindClose(one));
  // A search without a first match fails with "file not found"; "no more files" is kept for the
  // end of a search that had matches.
  EXPECT_EQ(FindFirstFileA((sub + "\\*.bmp").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(DeleteFileA((sub + "\\Extra.txt").c_str()));
  EXPECT_FALSE(DeleteFileA((sub + "\\Extra.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The two save files are still inside.
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
}

TEST(WindowsFiles, ModuleFileNameIsOnDriveZ) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // More than three characters are needed because path[3] is read at the end of the test.
  ASSERT_GT(n, 3u);
  EXPECT_EQ(std::string(path, 3), "Z:\\");
  EXPECT_EQ(std::strchr(path, '/'), nullptr);
  EXPECT_EQ(GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Five bytes hold "Z:\", one more character and the closing zero. The cut result is still
  // terminated, and the return value is the buffer size, not the length of 4.
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), "Z:\\" + std::string(path + 3, 1));
}
