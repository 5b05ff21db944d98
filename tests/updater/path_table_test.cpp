// The path table over a registry store and description files written by the test (code page 932,
// CR LF): each path type, the reuse of nodes, "ChangePath" and "AddPath", and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"
#include "updater/path_table.h"
#include "updater/update_run.h"

using namespace win;
using testing_support::TempDir;

namespace {

struct RegValue {
  const char* name;
  DWORD type;
  std::string bytes;  // REG_SZ values are stored with their zero
};

class PathTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::SetStoreFile(dir_.str() + "/registry.txt");
    g_update.updater_folder.Assign("Z:\\upd\\");
    g_update.windows_folder.Assign("Z:\\win\\");
    g_update.system_folder.Assign("");  // none configured
  }
  void TearDown() override {
    FreePathList();
    g_update.error_code = 0;
    registry::SetStoreFile("");
  }

  // The description file: [Information] with the Path count, then the given lines.
  void WriteIni(int paths, const std::vector<std::string>& lines) {
    std::string text = "[Information]\r\nPath=" + std::to_string(paths) + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    dir_.Write("update.ini", text);
    g_update.ini_path.Assign((dir_.windows() + "\\update.ini").c_str());
    g_update.path_count = ReadIniInt("Information", "Path", 0);
    g_update.error_code = 0;
    FreePathList();
  }
  void SetValues(const std::vector<RegValue>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Game", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    for (const RegValue& v : values)
      RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                     static_cast<DWORD>(v.bytes.size()));
    RegCloseKey(key);
  }
  static std::optional<std::string> Resolve(int number) {
    const char* folder = ResolvePath(number, nullptr);
    if (!folder) return std::nullopt;
    return std::string(folder);
  }

  TempDir dir_;
};

std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

TEST_F(PathTableTest, EachTypeAndNumber) {
  SetValues({{"Exe", REG_SZ, Sz("C:\\Game\\game.exe")},
             {"Setup", REG_SZ, Sz("setup.exe -dir='D:\\Games\\X' /s")},
             {"Quoted", REG_SZ, Sz("setup.exe -dir=\"D:\\Q\" /s")},
             {"Kanji", REG_SZ, Sz("C:\\表\\ソ")},  // both end in a 0x5C trail byte
             {"Empty", REG_SZ, Sz("")},
             {"Number", REG_DWORD, std::string("\x01\x00\x00\x00", 4)},
             {"Unended", REG_SZ, "C:\\Raw"}});
  const std::string reg = "Param1=HKEY_CURRENT_USER\\Software\\Maker\\Game";
  struct Case {
    const char* name;
    std::vector<std::string> section;  // [Path1]
    std::optional<std::string> want;
    UINT error;
  } cases[] = {
      {"IniDirect gets its backslash", {"Type=IniDirect", "Param1=C:\\Game"}, "C:\\Game\\", 0},
      {"IniDirect keeps one backslash", {"Type=inidirect", "Param1=C:\\Game\\"}, "C:\\Game\\", 0},
      {"IniDirect ending in a trail byte", {"Type=IniDirect", "Param1=C:\\表"}, "C:\\表\\", 0},
      {"IniDirect without a folder", {"Type=IniDirect"}, "", 0},
      {"RegDirect whole value", {reg, "Param2=Exe", "Param3=0"}, "C:\\Game\\game.exe", 0},
      {"RegDirect folder only", {"Type=RegDirect", reg, "Param2=Exe", "Param3=1"}, "C:\\Game\\", 0},
      {"RegDirect subkey with a trailing backslash", {"Type=REGDIRECT", reg + "\\", "Param2=Exe", "Param3=1"},
       "C:\\Game\\", 0},
      {"RegDirect root ignoring case", {"Param1=hkey_current_user\\Software\\Maker\\Game", "Param2=Exe"},
       "C:\\Game\\game.exe", 0},
      {"RegDirect folder only by characters", {reg, "Param2=Kanji", "Param3=1"}, "C:\\表\\", 0},
      {"RegDirect value without its zero", {reg, "Param2=Unended"}, "C:\\Raw", 0},
      {"RegDirect missing value", {reg, "Param2=None"}, "", ERR_REGISTRY},
      {"RegDirect missing key", {"Param1=HKEY_CURRENT_USER\\Software\\Nobody", "Param2=Exe"}, "", ERR_REGISTRY},
      {"RegDirect unknown root", {"Param1=HKEY_NOWHERE\\Software", "Param2=Exe"}, "", ERR_REGISTRY},
      {"RegDirect root alone", {"Param1=HKEY_CURRENT_USER", "Param2=Exe"}, "", ERR_REGISTRY},
      {"RegDirect without a value name", {reg}, "", ERR_REGISTRY},
      {"RegDirect of a number", {reg, "Param2=Number"}, "", ERR_REGISTRY},
      {"RegInside quoted by single quotes", {"Type=RegInside", reg, "Param2=Setup", "Param4=-dir="}, "D:\\Games\\X", 0},
      {"RegInside quoted by double quotes", {"Type=RegInside", reg, "Param2=Quoted", "Param4=-dir="}, "D:\\Q", 0},
      {"RegInside folder only", {"Type=RegInside", reg, "Param2=Setup", "Param3=1", "Param4=-dir="}, "D:\\Games\\", 0},
      {"RegInside without a marker", {"Type=RegInside", reg, "Param2=Exe"}, "C:\\Game\\game.exe", 0},
      {"RegInside on an empty value", {"Type=RegInside", reg, "Param2=Empty", "Param4=-dir="}, "", 0},
      {"RegInside marker not found", {"Type=RegInside", reg, "Param2=Exe", "Param4=-dir="}, "", ERR_REGISTRY},
      {"Copy of the updater's folder", {"Type=Copy", "Param1=0"}, "Z:\\upd\\", 0},
      {"Copy of the Windows folder", {"Type=Copy", "Param1=-1"}, "Z:\\win\\", 0},
      {"Copy of an unconfigured system folder", {"Type=Copy", "Param1=-2"}, "", 0},
      {"Copy of another path", {"Type=Copy", "Param1=2"}, "D:\\Two\\", 0},
      {"Copy of itself", {"Type=Copy", "Param1=1"}, "", 0},
      {"Copy of 5 or more", {"Type=Copy", "Param1=7"}, "", 0},
      {"Copy without a number", {"Type=Copy"}, "", 0},
      {"Copy of -3", {"Type=Copy", "Param1=-3"}, "", 0},
      {"unknown type", {"Type=Folder", "Param1=C:\\Game"}, "", ERR_PATH_FORMAT},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"[Path1]"};
    lines.insert(lines.end(), c.section.begin(), c.section.end());
    lines.insert(lines.end(), {"[Path2]", "Type=IniDirect", "Param1=D:\\Two"});
    WriteIni(2, lines);
    EXPECT_EQ(Resolve(1), c.want) << c.name;
    EXPECT_EQ(g_update.error_code, c.error) << c.name;
  }
}

TEST_F(PathTableTest, FixedNumbersAndTheCount) {
  WriteIni(2, {"[Path1]", "Type=IniDirect", "Param1=C:\\One"});
  EXPECT_EQ(Resolve(0), "Z:\\upd\\");
  EXPECT_EQ(Resolve(-1), "Z:\\win\\");
  EXPECT_EQ(Resolve(-2), "");
  EXPECT_EQ(Resolve(-3), "");
  EXPECT_EQ(Resolve(-100), "");
  EXPECT_EQ(Resolve(1), "C:\\One\\");
  EXPECT_EQ(Resolve(3), std::nullopt);
  EXPECT_EQ(g_update.error_code, 0u);
  // Counted but described by nothing: a registry path (the default type) without its key.
  EXPECT_EQ(Resolve(2), "");
  EXPECT_EQ(g_update.error_code, static_cast<UINT>(ERR_REGISTRY));
}

TEST_F(PathTableTest, ACycleOfCopyPathsIsRefused) {
  WriteIni(4, {"[Path1]", "Type=Copy", "Param1=2", "[Path2]", "Type=Copy", "Param1=3", "[Path3]", "Type=Copy",
               "Param1=1", "[Path4]", "Type=Copy", "Param1=4"});
  EXPECT_EQ(Resolve(1), "");
  EXPECT_EQ(g_update.error_code, static_cast<UINT>(ERR_PATH_FORMAT));
  // A chain without a cycle resolves.
  WriteIni(4, {"[Path1]", "Type=Copy", "Param1=2", "[Path2]", "Type=Copy", "Param1=3", "[Path3]", "Type=IniDirect",
               "Param1=C:\\Three"});
  EXPECT_EQ(Resolve(1), "C:\\Three\\");
  EXPECT_EQ(g_update.error_code, 0u);
}

// Registry paths are read again at each lookup; folders written in the file are read once.
TEST_F(PathTableTest, RegistryPathsAreReadAtEachLookup) {
  SetValues({{"Folder", REG_SZ, Sz("C:\\Old\\")}});
  WriteIni(2, {"[Path1]", "Param1=HKEY_CURRENT_USER\\Software\\Maker\\Game", "Param2=Folder", "[Path2]",
               "Type=IniDirect", "Param1=C:\\Two"});
  EXPECT_EQ(Resolve(1), "C:\\Old\\");
  EXPECT_EQ(Resolve(2), "C:\\Two\\");
  SetValues({{"Folder", REG_SZ, Sz("C:\\New\\")}});
  dir_.Write("update.ini", "[Information]\r\nPath=2\r\n[Path1]\r\nParam1=HKEY_CURRENT_USER\\Software\\Maker\\Game\r\n"
                           "Param2=Folder\r\n[Path2]\r\nType=IniDirect\r\nParam1=C:\\Changed\r\n");
  EXPECT_EQ(Resolve(1), "C:\\New\\");
  EXPECT_EQ(Resolve(2), "C:\\Two\\");
}

TEST_F(PathTableTest, ChangePathAndAddPath) {
  SetValues({{"Folder", REG_SZ, Sz("C:\\Reg\\")}});
  const std::string reg = "HKEY_CURRENT_USER\\Software\\Maker\\Game";
  WriteIni(3, {"[Path1]", "Type=IniDirect", "Param1=C:\\Game", "[Path2]", "Param1=" + reg, "Param2=Folder",
               "[Path3]", "Type=Copy", "Param1=1",
               // Commands (only their parameters matter here).
               "[Command1]", "Param1=IniDirect", "Param2=data", "[Command2]", "Param1=IniDirect", "Param2=C:\\Changed",
               "[Command3]", "Param1=RegDirect", "Param2=" + reg, "Param3=Folder", "[Command4]", "Param1=Copy",
               "Param2=1", "[Command5]", "Param1=Bogus", "[Command6]", "Param1=IniDirect"});

  // AddPath on a folder written in the file: later lookups see the longer folder, with its
  // backslash.
  EXPECT_TRUE(DoAddPath("Command1", 1));
  EXPECT_EQ(Resolve(1), "C:\\Game\\data\\");
  // A path copied from it afterwards copies the longer folder.
  EXPECT_EQ(Resolve(3), "C:\\Game\\data\\");

  // ChangePath on a path whose first node is reused: the new node comes later and is not seen.
  EXPECT_TRUE(DoChangePath("Command2", 1));
  EXPECT_EQ(Resolve(1), "C:\\Game\\data\\");

  // ChangePath on a registry path: a registry node is never seen, an IniDirect or Copy one is.
  EXPECT_TRUE(DoChangePath("Command3", 2));
  EXPECT_EQ(Resolve(2), "C:\\Reg\\");
  EXPECT_TRUE(DoChangePath("Command2", 2));
  EXPECT_EQ(Resolve(2), "C:\\Changed\\");
  EXPECT_TRUE(DoChangePath("Command4", 2));  // not seen: an earlier reused node of 2 exists
  EXPECT_EQ(Resolve(2), "C:\\Changed\\");

  // AddPath on a registry path extends a node that no later lookup finds; the appended node
  // itself is found, being of a reused type.
  FreePathList();
  EXPECT_TRUE(DoAddPath("Command1", 2));
  EXPECT_EQ(Resolve(2), "data\\");

  // Refusals: a target below 1 or above the count, a bad type (504), a folder missing (no code).
  EXPECT_FALSE(DoChangePath("Command2", 0));
  EXPECT_FALSE(DoAddPath("Command1", -1));
  EXPECT_FALSE(DoChangePath("Command2", 4));
  EXPECT_EQ(g_update.error_code, 0u);
  EXPECT_FALSE(DoChangePath("Command6", 1));
  EXPECT_FALSE(DoAddPath("Command6", 1));
  EXPECT_EQ(g_update.error_code, 0u);
  EXPECT_FALSE(DoChangePath("Command5", 1));
  EXPECT_EQ(g_update.error_code, static_cast<UINT>(ERR_PATH_FORMAT));
}

}  // namespace
