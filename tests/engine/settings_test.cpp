/*
 * Tests the helpers that read and write settings in the registry, against a store file in a
 * temporary folder. Writes go through the helpers, and where the exact type and bytes matter the
 * test reads them back with the plain registry calls. The helpers answer 1 for success and 0 for
 * failure, and a failed read must leave the caller's variable as it was, because callers put their
 * default there first.
 */
#include "engine/files/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win/using.h"
#include "tests/support/temp_dir.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so the folder is new too and no value
  // carries over.
  void SetUp() override { registry::SetStoreFile(dir_.str() + "/registry.txt"); }
  void TearDown() override { registry::SetStoreFile(""); }

  // The value under HKEY_CURRENT_USER\Software\Brackwell\Vantrell[\section], read directly.
  bool Stored(const char* section, const char* name, DWORD* type, std::string* bytes) {
    std::string path = "Software\\Brackwell\\Vantrell";
    if (*section) path += std::string("\\") + section;
    HKEY key = nullptr;
    // Opening for reading does not create the key, so looking for a value cannot make its section
    // appear.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE buf[64];
    DWORD size = sizeof buf;
    // Data longer than the 64-byte buffer makes this call fail, so Stored would report the value
    // as absent.
    LSTATUS status = RegQueryValueExA(key, name, nullptr, type, buf, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    bytes->assign(reinterpret_cast<const char*>(buf), size);
    return true;
  }

  testing_support::TempDir dir_;
};

TEST_F(SettingsTest, AFreshStoreKeepsTheDefaultsAndTheFirstWriteMakesTheKey) {
  EXPECT_STREQ("Brackwell", kSettingsMaker);
  EXPECT_STREQ("Vantrell", kSettingsTitle);
  // RegReadInt gives 0 for a missing value, the same as for a stored 0; RegReadValue tells the two
  // apart by its return value.
  EXPECT_EQ(0, RegReadInt("Main", "MusicMode"));
  int volume = 100;
  EXPECT_EQ(0, RegReadValue("Main", "SoundVolume", &volume, sizeof volume));
  EXPECT_EQ(100, volume);
  RECT rect = {1, 2, 3, 4};
  EXPECT_EQ(0, RegReadValue("Main", "WindowRect", &rect, sizeof rect));
  EXPECT_EQ(1, rect.left);
  EXPECT_EQ(4, rect.bottom);

  EXPECT_EQ(1, RegWriteInt("Main", "SafetyQuit", 1));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(Stored("Main", "SafetyQuit", &type, &bytes));
  EXPECT_EQ(REG_DWORD, type);
  // The length is given because the text holds zero bytes, which would otherwise end it after the
  // first byte. The number is stored lowest byte first.
  EXPECT_EQ(std::string("\x01\0\0\0", 4), bytes);
  // The section key exists now, its other values still do not.
  EXPECT_EQ(0, RegReadValue("Main", "SoundVolume", &volume, sizeof volume));
  EXPECT_EQ(100, volume);
}

TEST_F(SettingsTest, ValuesRoundTrip) {
  EXPECT_EQ(1, RegWriteInt("Main", "WndColor", 0x808080));
  EXPECT_EQ(1, RegWriteInt("Main", "Negative", -5));
  // Section and value names are matched without regard to case.
  EXPECT_EQ(0x808080, RegReadInt("main", "WNDCOLOR"));
  EXPECT_EQ(-5, RegReadInt("Main", "Negative"));

  RECT rect = {10, 20, 650, 500};
  EXPECT_EQ(1, RegWriteValue("Main", "WindowRect", REG_BINARY, &rect, sizeof rect));
  RECT back = {};
  EXPECT_EQ(1, RegReadValue("Main", "WindowRect", &back, sizeof back));
  EXPECT_EQ(0, std::memcmp(&rect, &back, sizeof rect));

  // No section: the values sit on the title's key itself.
  EXPECT_EQ(1, RegWriteInt("", "Top", 3));
  // A null section and an empty one mean the same key.
  EXPECT_EQ(3, RegReadInt(nullptr, "Top"));
  DWORD type = 0;
  std::string bytes;
  EXPECT_TRUE(Stored("", "Top", &type, &bytes));
}

TEST_F(SettingsTest, SizeZeroMeasuresTheData) {
  struct Case {
    DWORD type;
    std::string data;
    std::string stored;
  };
  // With size 0 the type decides where the data ends. A string stops after its first zero, 8 + 1 =
  // 9 bytes; a number takes 4; a string list runs through its double zero, 6 bytes, or 2 when it
  // is empty. Binary data has no end mark, so nothing is stored.
  const std::vector<Case> cases = {
      {REG_SZ, std::string("Vantrell\0junk", 13), std::string("Vantrell\0", 9)},
      {REG_DWORD, std::string("\x07\0\0\0junk", 8), std::string("\x07\0\0\0", 4)},
      {REG_MULTI_SZ, std::string("a\0bc\0\0junk", 10), std::string("a\0bc\0\0", 6)},
      {REG_MULTI_SZ, std::string("\0\0junk", 6), std::string("\0\0", 2)},
      {REG_BINARY, "junk", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Each round overwrites the same value, so the type has to be replaced along with the bytes.
    EXPECT_EQ(1, RegWriteValue("Main", "Measured", cases[i].type, cases[i].data.data(), 0));
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Stored("Main", "Measured", &type, &bytes));
    EXPECT_EQ(cases[i].type, type);
    EXPECT_EQ(cases[i].stored, bytes);
  }
}

TEST_F(SettingsTest, ReadsTakeTheBytesWhateverTheTypeUpToTheBuffer) {
  // Four bytes of another type read as the number they hold.
  const BYTE four[4] = {0x2a, 0, 0, 0};
  EXPECT_EQ(1, RegWriteValue("Main", "FieldReso", REG_BINARY, four, 4));
  EXPECT_EQ(42, RegReadInt("Main", "FieldReso"));

  // A longer value is cut to the buffer; nothing past it is touched.
  EXPECT_EQ(1, RegWriteValue("Main", "Long", REG_SZ, "ABCDEFGHIJ", 0));
  char buf[8];
  std::memset(buf, '*', sizeof buf);
  // A cut read still counts as success, and no closing zero is added within the four bytes.
  EXPECT_EQ(1, RegReadValue("Main", "Long", buf, 4));
  EXPECT_EQ(std::string("ABCD****"), std::string(buf, 8));

  // A value shorter than the buffer fills only its own bytes.
  const BYTE two[2] = {1, 1};
  EXPECT_EQ(1, RegWriteValue("Main", "Short", REG_BINARY, two, 2));
  // Starting with all bits set shows which bytes the read touches: the two low ones become 01 and
  // the upper two stay FF.
  int v = -1;
  EXPECT_EQ(1, RegReadValue("Main", "Short", &v, sizeof v));
  EXPECT_EQ(static_cast<int>(0xFFFF0101u), v);
}

TEST_F(SettingsTest, Erase) {
  EXPECT_EQ(0, RegEraseValue("Main", "VoiceSkip"));  // nothing there yet
  ASSERT_EQ(1, RegWriteInt("Main", "VoiceSkip", 1));
  EXPECT_EQ(1, RegEraseValue("Main", "voiceskip"));
  int v = 7;
  EXPECT_EQ(0, RegReadValue("Main", "VoiceSkip", &v, sizeof v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(0, RegEraseValue("Main", "VoiceSkip"));
}

TEST_F(SettingsTest, AStoreThatCannotBeWrittenFailsQuietly) {
  // Writing a file inside it creates the folder named store, which then stands where the store
  // file should be.
  dir_.Write("store/x", "");
  registry::SetStoreFile(dir_.str() + "/store");  // a folder, not a file
  EXPECT_EQ(0, RegWriteInt("Main", "MusicMode", 2));
  EXPECT_EQ(0, RegEraseValue("Main", "MusicMode"));
  int v = 5;
  EXPECT_EQ(0, RegReadValue("Main", "MusicMode", &v, sizeof v));
  EXPECT_EQ(5, v);
}

}  // namespace
