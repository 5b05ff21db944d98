/*
 * Tests the registry calls against their store, a text file. Most tests write through the Reg
 * functions, then read back through a newly opened key or look into the file itself. Others damage
 * the file, write from two processes at once, kill a writer or plant leftover temporary files. The
 * path of the store is state of the whole process: the fixture points it into a temporary folder
 * for each test, and child processes made by fork inherit it.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

using namespace win;

namespace {

// Fixture that gives each test an empty store in a folder of its own, with helpers to create a
// key, read a value and fetch the raw text.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder that does not exist yet: the first write makes it.
    file_ = dir_.str() + "/cfg/vtrl/registry.txt";
    registry::SetStoreFile(file_);
  }
  void TearDown() override { registry::SetStoreFile(""); }

  // Creates or opens path under root and returns the key, which the caller must close. A failure
  // is recorded but does not stop the test, so the key may then be null.
  HKEY Create(const char* path, HKEY root = HKEY_CURRENT_USER, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                             nullptr, &key, disposition));
    return key;
  }
  // The value as the store holds it: type and bytes, or nothing.
  bool Query(HKEY key, const char* name, DWORD* type, std::string* bytes) {
    // The first call passes no buffer and learns the size, the second fetches the bytes. False
    // means that either failed, such as for a missing value.
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    // The extra byte keeps the buffer pointer from being null for an empty value. With a null
    // pointer the second call would only ask for the size again.
    std::vector<BYTE> buf(size + 1);
    if (RegQueryValueExA(key, name, nullptr, type, buf.data(), &size) != ERROR_SUCCESS) return false;
    bytes->assign(reinterpret_cast<const char*>(buf.data()), size);
    return true;
  }
  std::string StoreText() const { return dir_.Read("cfg/vtrl/registry.txt"); }

  testing_support::TempDir dir_;
  std::string file_;
};

TEST_F(RegistryTest, MissingKeysAndTheFirstCreate) {
  // Starts as something other than null, so the check below shows that a failed open clears it.
  HKEY key = reinterpret_cast<HKEY>(uintptr_t{1});
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell", 0, KEY_READ, &key));
  EXPECT_EQ(nullptr, key);

  DWORD disposition = 0;
  key = Create("Software\\Brackwell\\Vantrell\\Main", HKEY_CURRENT_USER, &disposition);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  // Creating a key is enough to write the store and the folders above it, with no value set yet.
  EXPECT_TRUE(std::filesystem::exists(file_));
  DWORD size = 4;
  BYTE buf[4] = {};
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "MusicMode", nullptr, nullptr, buf, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // A backslash at the end of the path names the same key, so this one is opened and not created.
  RegCloseKey(Create("Software\\Brackwell\\Vantrell\\Main\\", HKEY_CURRENT_USER, &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  // The keys on the way exist too, and a subkey opens relative to an open key.
  HKEY mid = nullptr, leaf = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell", 0, KEY_READ, &mid));
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(mid, "Vantrell\\Main", 0, KEY_READ, &leaf));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(mid, "Other", 0, KEY_READ, &key));
  RegCloseKey(leaf);
  RegCloseKey(mid);
  // The other root is a tree of its own.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brackwell", 0, KEY_READ, &key));
}

TEST_F(RegistryTest, EveryTypeComesBackAsWritten) {
  // The bytes are held in a std::string with explicit lengths, because many contain zeros at which
  // a plain literal would be cut.
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  // Four little-endian numbers: 10, 20, 650 (0x28a) and 500 (0x1f4).
  const BYTE rect[16] = {10, 0, 0, 0, 20, 0, 0, 0, 0x8a, 2, 0, 0, 0xf4, 1, 0, 0};
  // Type and content need not agree: a DWORD of two bytes, a string without its zero and an
  // unknown type must come back byte for byte. The names include an empty one and one with quotes,
  // backslashes and a colon, which the text format has to tell from its own marks.
  const std::vector<Case> cases = {
      {"MusicMode", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
      {"Big", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
      {"Short", REG_DWORD, std::string("\x01\x02", 2)},
      {"Title", REG_SZ, std::string("Vantrell\0", 9)},
      {"NoZero", REG_SZ, "abc"},
      {"Japanese", REG_SZ, std::string("\x83\x5c\x83\x74\x83\x67\n\"\\\0", 10)},
      {"Path", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 10)},
      {"WindowRect", REG_BINARY, std::string(reinterpret_cast<const char*>(rect), 16)},
      {"Lines", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Empty", REG_NONE, ""},
      {"Odd", 0x1234, std::string("\x00\x0a\x0d", 3)},
      {"", REG_SZ, std::string("default\0", 8)},
      {"a \"quoted\" \\ \x83\x5c name=x:y", REG_BINARY, "[section]"},
  };
  HKEY key = Create("Software\\Brackwell\\Vantrell\\Main");
  for (const Case& c : cases)
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                                            static_cast<DWORD>(c.bytes.size())))
        << c.name;
  RegCloseKey(key);

  // Reads through a newly opened key, so that nothing depends on the handle that wrote the values.
  HKEY again = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell\\Vantrell\\Main", 0, KEY_READ, &again));
  for (const Case& c : cases) {
    // A value that no case uses, so a type left unset would show.
    DWORD type = 0xdead;
    std::string bytes;
    ASSERT_TRUE(Query(again, c.name, &type, &bytes)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.bytes, bytes) << c.name;
  }
  RegCloseKey(again);

  // The store is plain readable text, with the DWORD in a form a person reads.
  std::string text = StoreText();
  // Only line feeds and 0x20 to 0x7e may appear, so the Japanese bytes and the zeros must be
  // stored in some escaped form.
  for (char ch : text) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
  EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Brackwell\\Vantrell\\Main]"));
  // The bytes 2a 00 00 00 are little-endian, so the number reads 0000002a.
  EXPECT_NE(std::string::npos, text.find("\"MusicMode\"=dword:0000002a"));
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  HKEY key = Create("Software\\Brackwell\\Vantrell\\Main");
  DWORD one = 1, two = 2;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "MusicMode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4));
  RegCloseKey(key);

  // The same key and value in another spelling: this must overwrite the 1 with 2 and add no second
  // entry.
  key = Create("SOFTWARE\\brackwell\\VANTRELL\\main");
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "MUSICMODE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4));
  RegCloseKey(key);
  RegCloseKey(Create("software\\BRACKWELL\\Other"));
  // A CP932 name whose second byte is a backslash stays one name; its letters after a lead byte
  // are not folded.
  RegCloseKey(Create("\x83\x5c\x83\x41\\x"));

  HKEY found = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\brackwell\\vantrell\\MAIN", 0, KEY_READ, &found));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(Query(found, "musicmode", &type, &bytes));
  EXPECT_EQ(std::string("\x02\0\0\0", 4), bytes);
  RegCloseKey(found);
  // The four bytes are two characters. Had the 0x5c been taken for a separator, this name would
  // have been split into two keys.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "\x83\x5c\x83\x41", 0, KEY_READ, &found));
  RegCloseKey(found);
  // 0x41 and 0x61 are A and a on their own, but here each is the second byte of a character, so
  // the names differ.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "\x83\x5c\x83\x61", 0, KEY_READ, &found));

  std::string text = StoreText();
  // The spelling of the first create stays in the file. The later Other also goes under the
  // existing Brackwell, although it was asked for as BRACKWELL.
  EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Brackwell\\Vantrell\\Main]\n\"MusicMode\"="));
  EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Brackwell\\Other]"));
  EXPECT_EQ(std::string::npos, text.find("MUSICMODE"));
  EXPECT_EQ(std::string::npos, text.find("SOFTWARE"));
}

TEST_F(RegistryTest, BufferSizes) {
  HKEY key = Create("Software\\Brackwell");
  const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Eight", 0, REG_BINARY, data, 8));

  DWORD type = 0, size = 0;
  // With no buffer the call succeeds and only reports size and type.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Eight", nullptr, &type, nullptr, &size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(REG_BINARY, type);

  // The filler shows below that a buffer too small is left untouched, with no part of the data
  // copied in.
  BYTE buf[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  size = 4;
  type = 0;
  // Four bytes are offered for eight. The call fails but still gives the type and the size needed,
  // so the caller can try again.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Eight", nullptr, &type, buf, &size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(REG_BINARY, type);
  EXPECT_EQ(0xee, buf[0]);

  size = 8;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Eight", nullptr, nullptr, buf, &size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(8, buf[7]);
  // Data with no size to put the size in.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "Eight", nullptr, nullptr, buf, nullptr));
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteValue) {
  HKEY key = Create("Software\\Brackwell");
  DWORD v = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Gone", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Kept", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
  // The name matches in any case, so the second delete, in the original spelling, finds nothing.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "GONE"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "Gone"));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Gone", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Kept", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(std::string::npos, StoreText().find("Gone"));
  RegCloseKey(key);
}

TEST_F(RegistryTest, BadHandlesAndParameters) {
  HKEY key = Create("Software\\Brackwell");
  HKEY out = nullptr;
  DWORD size = 4, v = 1;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr));
  // Two backslashes in a row leave an empty name between them, which is refused.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\Brackwell", 0, KEY_READ, &out));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                     nullptr, &out, nullptr));
  // A single key name of 256 characters is too long.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr,
                                                     0, KEY_ALL_ACCESS, nullptr, &out, nullptr));
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "x", &reserved, nullptr, nullptr, &size));
  // No data, but a size of four. An empty value would need a size of zero.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4));

  // A key opened for reading only may not be written.
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell", 0, KEY_QUERY_VALUE, &reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(reader, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader, "x"));
  RegCloseKey(reader);

  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // No handle, one closed just above, a made-up number and a root that this registry does not
  // serve.
  const HKEY bad[] = {nullptr, key, reinterpret_cast<HKEY>(uintptr_t{0x1234}), HKEY_CLASSES_ROOT};
  for (HKEY h : bad) {
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(h, "x", 0, KEY_READ, &out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(h, "x", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExA(h, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueA(h, "x"));
    // The unserved root is left out here; what closing it returns is not checked.
    if (h != HKEY_CLASSES_ROOT) {
      EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(h));
    }
  }
  // Closing a root succeeds, although no open call made it.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
}

TEST_F(RegistryTest, BrokenStoreReadsWhatItCanAndStaysWritable) {
  const std::string good =
      "[HKEY_CURRENT_USER\\Software\\Brackwell]\n"
      "\"Good\"=dword:00000005\n";
  // Each entry is one kind of damage: stray bytes, broken headers, bad escapes, names too long,
  // malformed values. None of it may keep the sound lines from being read.
  const std::vector<std::string> junk = {
      std::string("\0\xff\x83\n\x01\x02\n", 7),
      "\"Orphan\"=dword:00000001\n",                     // a value before any key
      "[HKEY_CURRENT_USER\\Software\n",                  // a header not closed
      "[HKEY_NOWHERE\\x]\n\"Lost\"=dword:00000001\n",   // an unknown root takes its values along
      "[HKEY_CURRENT_USER\\%zz\\%00]\n\"Lost\"=sz:\"x\"\n",
      "[HKEY_CURRENT_USER\\\\\\]\n",
      "[HKEY_CURRENT_USER\\" + std::string(300, 'k') + "]\n",
      "[HKEY_CURRENT_USER" + std::string(100000, '\\') + "]\n",
      "\"Unclosed=sz:\"abc\n\"Bad\\q\"=sz:\"x\"\n\"Type\"=wide:00\n\"Hex\"=binary:0g 1\n\"Huge\"=99999999999:00\n",
      "\"Trail\"=sz:\"abc\\x4\"\n\"After\"=sz:\"a\" b\n\"D\"=dword:123456789\n",
      "[HKEY_CURRENT_USER\\Software\\Brackwell]\n\"Good\"=dword:0000000",  // cut short, a duplicate
  };
  for (size_t i = 0; i < junk.size(); ++i) {
    SCOPED_TRACE(i);
    // The damage stands on both sides of the good part: before it, the reader must find its way
    // back; after it, nothing already read may be lost. The last entry has no line end, so in
    // front it swallows the good header, but its own header names the same key. Behind, its
    // seven-digit duplicate must not replace the 5.
    dir_.Write("cfg/vtrl/registry.txt", junk[i] + good + junk[i]);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell", 0, KEY_ALL_ACCESS, &key));
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Query(key, "Good", &type, &bytes));
    EXPECT_EQ(std::string("\x05\0\0\0", 4), bytes);
    DWORD v = 9;
    // The write has to keep what was readable, so Good is asked for again after it.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "New", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    EXPECT_TRUE(Query(key, "Good", &type, &bytes));
    EXPECT_TRUE(Query(key, "New", &type, &bytes));
    // Values under a header that was refused must not slip into the key read before it.
    EXPECT_FALSE(Query(key, "Lost", &type, &bytes));
    RegCloseKey(key);
  }

  // A store that is not a file reads as empty and refuses writes rather than pretending.
  std::filesystem::remove(file_);
  // A folder now stands at the store's path, so it can be neither read nor replaced as a file.
  std::filesystem::create_directories(file_);
  HKEY key = reinterpret_cast<HKEY>(uintptr_t{1});
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
  DWORD v = 1;
  EXPECT_NE(ERROR_SUCCESS, RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
}

// Two children each add 60 values to the same key. A writer that saved from an outdated reading
// would wipe out values of the other, so all 120 must be there in the end.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The child counts its failures and reports them by its exit code, since gtest results
      // recorded here would never reach the parent.
      HKEY key = nullptr;
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // The children write separate names, A0 to A59 and B0 to B59, so that no value rightly
        // replaces another.
        std::string name = std::string(1, static_cast<char>('A' + c)) + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        failures += RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS;
        RegCloseKey(key);
      }
      // _exit skips the exit handlers and the flushing of output buffers copied from the parent.
      _exit(failures ? 1 : 0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, KEY_READ, &key));
  for (char who : {'A', 'B'}) {
    for (int i = 0; i < kWrites; ++i) {
      std::string name = std::string(1, who) + std::to_string(i);
      // 0xffff lies outside the values written, so a query that fills in nothing is noticed.
      DWORD v = 0xffff, size = 4;
      EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size))
          << name;
      EXPECT_EQ(static_cast<DWORD>(i), v);
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, AValueSurvivesTheWriterBeingKilled) {
  // The pipe tells the parent that the write has returned, so the kill cannot come too early.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    HKEY key = nullptr;
    DWORD v = 1;
    // The value is set only if the key could be created. One letter carries the result of both
    // calls.
    char ok = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell\\Vantrell\\Main", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS &&
                      RegSetValueExA(key, "SafetyQuit", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == ERROR_SUCCESS
                  ? 'y'
                  : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // The child neither closes the key nor exits, so the value must have reached the store by the
    // time RegSetValueExA returned.
    for (;;) pause();
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early, and does
  // not wait forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(1, read(ready[0], &ok, 1));
  close(ready[0]);
  // The child is killed and reaped before its answer is checked, so a failed check leaves no
  // process behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ('y', ok);

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell\\Vantrell\\Main", 0, KEY_READ, &key));
  DWORD v = 0, size = 4;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "SafetyQuit", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  EXPECT_EQ(1u, v);
  RegCloseKey(key);
  // Nothing half-written is left beside the store.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file_).parent_path())) {
    std::string name = entry.path().filename().string();
    // Only the store and its lock file may remain.
    EXPECT_TRUE(name == "registry.txt" || name == "registry.txt.lock") << name;
  }
}

// What a writer killed before its rename left beside the store goes with the next write; files
// that only look alike stay.
TEST_F(RegistryTest, TheNextWriterRemovesStaleTemporaryFiles) {
  // Makes the folder and a valid store before the other files are put beside it.
  RegCloseKey(Create("Software\\Stale"));
  // A leftover is the store's name, then .tmp. and exactly six characters. The files to keep miss
  // this by another ending, five or seven characters, or another store's name.
  const char* stale[] = {"registry.txt.tmp.aB3xYz", "registry.txt.tmp.000000"};
  const char* kept[] = {"registry.txt.backup", "registry.txt.tmp.short", "other.txt.tmp.aB3xYz", "registry.txt.tmp.aB3xYz7"};
  for (const char* name : stale) dir_.Write(std::string("cfg/vtrl/") + name, "half");
  for (const char* name : kept) dir_.Write(std::string("cfg/vtrl/") + name, "mine");
  HKEY key = Create("Software\\Stale");
  DWORD v = 7;
  // This write does the cleaning, and its value must still reach the store, as the last check
  // shows.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
  RegCloseKey(key);
  const std::filesystem::path folder = std::filesystem::path(file_).parent_path();
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const char* name : kept) EXPECT_EQ(dir_.Read(std::string("cfg/vtrl/") + name), "mine") << name;
  EXPECT_NE(StoreText().find("\"V\"=dword:00000007"), std::string::npos) << StoreText();
}

TEST(RegistryStoreFile, DefaultLocationAndOverrides) {
  // The variables belong to the whole process, so they are put back at the end. had tells a
  // variable that was not set from one set to nothing.
  struct SavedEnv {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<SavedEnv> saved;
  for (const char* name : {"WIN_REGISTRY_FILE", "XDG_CONFIG_HOME", "HOME"}) {
    // The text is copied at once, because the pointer from getenv may not survive the setenv calls
    // below.
    const char* v = std::getenv(name);
    saved.push_back({name, v != nullptr, v ? v : ""});
  }
  registry::SetStoreFile("");

  unsetenv("WIN_REGISTRY_FILE");
  setenv("HOME", "/home/player", 1);
  unsetenv("XDG_CONFIG_HOME");
  // Without the other two variables, the path comes from HOME with .config added.
  EXPECT_EQ("/home/player/.config/vtrl/registry.txt", registry::StoreFile());
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  // XDG_CONFIG_HOME takes the place of the .config folder, although HOME is still set.
  EXPECT_EQ("/xdg/vtrl/registry.txt", registry::StoreFile());
  setenv("WIN_REGISTRY_FILE", "/elsewhere/reg.txt", 1);
  // WIN_REGISTRY_FILE is the full path of the file, with nothing added, and wins over both
  // folders.
  EXPECT_EQ("/elsewhere/reg.txt", registry::StoreFile());
  registry::SetStoreFile("/test/reg.txt");
  // A path set in the program wins over the environment.
  EXPECT_EQ("/test/reg.txt", registry::StoreFile());
  registry::SetStoreFile("");
  EXPECT_EQ("/elsewhere/reg.txt", registry::StoreFile());

  // The checks above are all EXPECT, so a failed one still gets here and the environment is
  // restored.
  for (const SavedEnv& s : saved) {
    if (s.had)
      setenv(s.name, s.value.c_str(), 1);
    else
      unsetenv(s.name);
  }
}

}  // namespace
