// The updater's texts and its progress dialog: StrBuf, the multibyte path helpers (with "表" and
// "ソ", whose second byte is 0x5C), the [Msg] escapes, the names the commands accept, and the
// dialog on its own thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/backend/headless/headless.h"
#include "platform/kernel/files.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/user.h"
#include "updater/progress.h"
#include "updater/strbuf.h"
#include "updater/update_run.h"

using namespace win;

namespace {

TEST(StrBuf, BlocksGrowAsTheTextNeeds) {
  StrBuf s;
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_FALSE(s.Assign(nullptr));
  EXPECT_FALSE(s.Append(nullptr));
  EXPECT_TRUE(s.Append("abc"));  // an empty object takes a block as Assign does
  EXPECT_EQ(s.Capacity(), 12);   // (3 + 12) / 4 * 4
  EXPECT_TRUE(s.Append("defgh"));  // 9 bytes fit in 12
  EXPECT_EQ(s.Capacity(), 12);
  EXPECT_TRUE(s.Append("ijklmn"));  // (8 + 6 + 12) / 4 * 4
  EXPECT_EQ(s.Capacity(), 24);
  EXPECT_STREQ(s.c_str(), "abcdefghijklmn");
  EXPECT_TRUE(s.Assign("xy"));  // fits: the block stays
  EXPECT_EQ(s.Capacity(), 24);
  EXPECT_TRUE(s.Assign(std::string(30, 'z').c_str()));
  EXPECT_EQ(s.Capacity(), 40);  // (30 + 12) / 4 * 4
  EXPECT_TRUE(s.Append(s.c_str()));  // its own text, through a new block
  EXPECT_EQ(s.Length(), 60);

  EXPECT_FALSE(s.Reserve(-1));
  EXPECT_TRUE(s.Reserve(s.Capacity()));
  EXPECT_EQ(s.Length(), 60);
  EXPECT_TRUE(s.Reserve(5));
  EXPECT_EQ(s.Capacity(), 5);
  EXPECT_STREQ(s.c_str(), "zzzz");
  EXPECT_TRUE(s.Reserve(0));
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_STREQ(s.c_str(), "");
  // A cut never keeps half a character.
  s.Assign("a表");
  EXPECT_TRUE(s.Reserve(3));
  EXPECT_STREQ(s.c_str(), "a");
}

TEST(StrBuf, SeparatorsRespectDoubleByteCharacters) {
  struct Case {
    const char* text;
    const char* appended;  // after AppendSeparator('\\')
    const char* stripped;  // after StripSeparator('\\') of the original
  } cases[] = {
      {"C:\\Game", "C:\\Game\\", "C:\\Game"},
      {"C:\\Game\\", "C:\\Game\\", "C:\\Game"},
      {"C:\\表", "C:\\表\\", "C:\\表"},  // 0x95 0x5C: no separator at the end
      {"ソ", "ソ\\", "ソ"},
      {"ソ\\", "ソ\\", "ソ"},
      {"", "", ""},  // nothing for an empty text
  };
  for (const Case& c : cases) {
    StrBuf a(c.text), b(c.text);
    a.AppendSeparator('\\');
    EXPECT_STREQ(a.c_str(), c.appended) << c.text;
    b.StripSeparator('\\');
    EXPECT_STREQ(b.c_str(), c.stripped) << c.text;
  }
  EXPECT_TRUE(SameNoCase("IniDirect", "INIDIRECT"));
  EXPECT_FALSE(SameNoCase("Copy", "Cop"));
  EXPECT_FALSE(SameNoCase("\x83\x61", "\x83\x41"));  // trail bytes compare exactly
}

TEST(PathHelpers, FolderAndFileParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  } cases[] = {
      {"C:\\Game\\a.dat", "C:\\Game\\", "a.dat"},
      {"C:\\Game\\", "C:\\Game\\", ""},
      {"data/a.dat", "data/", "a.dat"},  // "/" splits like "\"
      {"a.dat", "a.dat", "a.dat"},       // no separator: the folder part is the whole path
      {"C:\\表\\ソ.dat", "C:\\表\\", "ソ.dat"},
      {"C:\\表", "C:\\", "表"},
      {"表\\ソ", "表\\", "ソ"},
      {"ソ", "ソ", "ソ"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(GetFolderPart(c.path, out, sizeof out), static_cast<int>(std::strlen(c.folder))) << c.path;
    EXPECT_STREQ(out, c.folder) << c.path;
    EXPECT_EQ(GetFilePart(c.path, out, sizeof out), static_cast<int>(std::strlen(c.file))) << c.path;
    EXPECT_STREQ(out, c.file) << c.path;
  }
  // Cut to the buffer, never through a character.
  char small[4];
  EXPECT_EQ(GetFolderPart("a表\\b", small, sizeof small), 3);
  EXPECT_STREQ(small, "a表");
  EXPECT_EQ(GetFilePart("x\\ab表", small, sizeof small), 2);
  EXPECT_STREQ(small, "ab");
}

TEST(UpdateText, EscapesOfMessages) {
  g_update.product.Assign("Van%trell");
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"%a%nversion 2%%", "Van%trell\nversion 2%"},
      {"%\"q%'", "\"q'"},
      {"100%", "100%"},       // a percent sign at the end stays and nothing past it is read
      {"%x%d%s", "%x%d%s"},   // other characters stay, and nothing is a format
      {"%%a", "%a"},
      {"表%a", "表Van%trell"},
      {"", ""},
  };
  for (const Case& c : cases) {
    StrBuf out;
    ExpandEscapes(out, c.src);
    EXPECT_STREQ(out.c_str(), c.want) << c.src;
  }
  // Cut to 2047 bytes at a character.
  std::string longer = "a";
  for (int i = 0; i < 1100; ++i) longer += "表";
  StrBuf out;
  ExpandEscapes(out, longer.c_str());
  EXPECT_EQ(out.Length(), 2047);
  g_update.product.Assign("");
}

TEST(UpdateText, NamesThatStayInTheirFolders) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"a.dat", true},       {"data\\a.dat", true}, {"data/sub/a.dat", true}, {"表\\ソ.dat", true},
      {"ソ", true},           {"..\\a.dat", false},  {"data\\..\\..\\a", false}, {"data/../a", false},
      {"..", false},         {".", false},          {"data\\.", false},        {"data\\", false},
      {"", false},           {"\\a.dat", false},    {"/etc/passwd", false},    {"C:\\a.dat", false},
      {"c:a.dat", false},    {"./a.dat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsConfinedName(c.name), c.ok) << c.name;
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallHeadlessBackend(); }
  void TearDown() override { CloseProgressDialog(); }
};

TEST_F(ProgressDialogTest, WithoutADialogNothingIsSet) {
  EXPECT_FALSE(IsProgressRunning());
  EXPECT_EQ(GetProgressWindow(), nullptr);
  EXPECT_FALSE(SetProgressText("x"));
  EXPECT_FALSE(SetProgressFile("x"));
  EXPECT_FALSE(SetCommandProgress(1, TRUE));
  EXPECT_FALSE(SetFileProgress(1, FALSE));
  CloseProgressDialog();  // nothing to close
}

TEST_F(ProgressDialogTest, RunsOnItsOwnThreadUntilClosed) {
  ASSERT_TRUE(StartProgressDialog(GetModuleHandleA(nullptr), 102, nullptr, "V アップデート", "phase"));
  EXPECT_TRUE(IsProgressRunning());
  EXPECT_FALSE(StartProgressDialog(GetModuleHandleA(nullptr), 101, nullptr, "again", "again"));
  HWND dialog = GetProgressWindow();
  ASSERT_NE(dialog, nullptr);
  char text[64];
  GetWindowTextA(dialog, text, sizeof text);
  EXPECT_STREQ(text, "V アップデート");
  GetDlgItemTextA(dialog, IDC_PHASE_TEXT, text, sizeof text);
  EXPECT_STREQ(text, "phase");
  GetDlgItemTextA(dialog, IDC_FILE_TEXT, text, sizeof text);
  EXPECT_STREQ(text, "");
  // Dialog 102 hides the command bar.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_COMMAND_BAR)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_FILE_BAR)));
  EXPECT_TRUE(SetProgressFile(nullptr));
  EXPECT_TRUE(SetProgressText("表示"));
  GetDlgItemTextA(dialog, IDC_PHASE_TEXT, text, sizeof text);
  EXPECT_STREQ(text, "表示");
  // Ranges are 32-bit: a large file in small chunks.
  EXPECT_TRUE(SetFileProgress(300000, TRUE));
  EXPECT_TRUE(SetFileProgress(200000, FALSE));
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_FILE_BAR, PBM_GETRANGE, FALSE, 0), 300000);
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_FILE_BAR, PBM_GETPOS, 0, 0), 200000);

  CloseProgressDialog();  // returns once the thread has ended
  EXPECT_FALSE(IsProgressRunning());
  EXPECT_EQ(GetProgressWindow(), nullptr);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(SetProgressText("late"));
  // It can be started again afterwards.
  ASSERT_TRUE(StartProgressDialog(GetModuleHandleA(nullptr), 101, nullptr, nullptr, nullptr));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(GetProgressWindow(), IDC_COMMAND_BAR)));
}

}  // namespace
