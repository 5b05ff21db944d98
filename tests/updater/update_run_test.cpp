// The update program run in the test's process on the headless backend: a temporary
// installation, an "update.ini" written by the test (code page 932, CR LF), the message boxes
// answered by a policy that also records what the progress dialog shows at that moment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sysinfo.h"
#include "platform/registry/registry.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "tests/support/temp_dir.h"
#include "updater/path_table.h"
#include "updater/progress.h"
#include "updater/update_run.h"

using namespace win;
using testing_support::TempDir;

namespace {

// What one message box said, with the state of the progress dialog while the box was up. When no
// dialog exists the bar values stay -1 and the phase and file texts stay empty, so a test can tell
// a missing dialog from a bar at zero.
struct Shown {
  std::string text, caption, phase, file;
  bool owned = false;
  LRESULT command_pos = -1, command_range = -1, file_pos = -1, file_range = -1;
};

// The buffer starts zeroed, so it holds a valid empty string even if nothing is written to it.
std::string DialogText(HWND dialog, int id) {
  char text[512] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// Each test lays out files under upd and game, writes a description file, then calls Run with the
// answers for the message boxes. The policy installed in SetUp takes one answer a box and stores a
// snapshot in shown_, which the test examines after the updater has returned.
class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadlessBackend();
    registry::SetStoreFile((dir_.str() + "/registry.txt"));
    // The updater looks for update.ini beside its own program file, so the module name is pointed
    // into the temporary folder.
    SetModuleFileNameForTest((dir_.windows() + "\\upd\\updater.exe").c_str());
    dir_.Write("upd/updater.exe", "");
    // Makes the game folder exist. This file is also part of the file counts that some tests take
    // at the end.
    dir_.Write("game/keep.txt", "");
    // The lambda holds a pointer to the fixture, so TearDown has to remove it before the fixture
    // is destroyed.
    user::SetMessageBoxPolicy([this](const user::MessageBoxRequest& r) {
      Shown s;
      s.text = r.text;
      s.caption = r.caption;
      HWND dialog = GetProgressWindow();
      s.owned = dialog != nullptr && r.owner == dialog;
      if (dialog) {
        s.phase = DialogText(dialog, IDC_PHASE_TEXT);
        s.file = DialogText(dialog, IDC_FILE_TEXT);
        s.command_pos = SendDlgItemMessageA(dialog, IDC_COMMAND_BAR, PBM_GETPOS, 0, 0);
        // With FALSE the message returns the upper limit of the range; TRUE would return the lower
        // one.
        s.command_range = SendDlgItemMessageA(dialog, IDC_COMMAND_BAR, PBM_GETRANGE, FALSE, 0);
        s.file_pos = SendDlgItemMessageA(dialog, IDC_FILE_BAR, PBM_GETPOS, 0, 0);
        s.file_range = SendDlgItemMessageA(dialog, IDC_FILE_BAR, PBM_GETRANGE, FALSE, 0);
      }
      shown_.push_back(s);
      // A box beyond the queued answers gets IDOK, so an unexpected box does not stop the run. It
      // shows up in the size of shown_ instead.
      int answer = answers_.empty() ? IDOK : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      return answer;
    });
  }
  // These settings belong to the process and not to the fixture. Resetting them here also covers a
  // test that left early through a failed ASSERT, which would otherwise pass a write fault or a
  // CD-ROM drive on to the next one.
  void TearDown() override {
    user::SetMessageBoxPolicy(nullptr);
    SetModuleFileNameForTest(nullptr);
    SetWriteFaultForTest(-1);
    SetCdRomDrive('Z', false);
    registry::SetStoreFile("");
  }

  // The description file beside the updater, lines joined with CR LF.
  void WriteIni(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    dir_.Write("upd/update.ini", text);
  }
  // Has no backslash at the end; the path table adds it to an IniDirect folder.
  std::string Game() const { return dir_.windows() + "\\game"; }
  // Clears the earlier snapshots, so a test that runs the updater twice counts the boxes of the
  // latest run. The result is the updater's exit code.
  int Run(std::deque<int> answers, const char* args = "") {
    answers_ = std::move(answers);
    shown_.clear();
    return RunUpdater(GetModuleHandleA(nullptr), args);
  }

  TempDir dir_;
  std::deque<int> answers_;
  std::vector<Shown> shown_;
};

// Path 0 as the source means the updater's own folder, and Param2=2 gives the number of file names
// that follow. The two answers are for the opening question and the closing notice.
TEST_F(UpdateRunTest, ACompletedRunCopiesMakesFoldersAndExitsZero) {
  dir_.Write("upd/data/a.dat", "new a");
  dir_.Write("upd/b.dat", "new b");
  dir_.Write("game/a.dat", "old a");
  WriteIni({"[Information]", "Application=Vantrell", "Path=1", "Command=2", "[Path1]", "Type=IniDirect",
            "Param1=" + Game(), "[Command1]", "Type=Copy", "Path=1", "Param1=0", "Param2=2", "Param3=data\\a.dat",
            "Param4=b.dat", "[Command2]", "Type=makedir", "Path=1", "Param1=saves"});
  EXPECT_EQ(Run({IDYES, IDOK}), 0);
  EXPECT_EQ(dir_.Read("game/a.dat"), "new a");  // under its base name
  EXPECT_EQ(dir_.Read("game/b.dat"), "new b");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "game/saves"));
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].caption, "Vantrell アップデート");
  EXPECT_EQ(shown_[0].text, "Vantrell をアップデートします\nよろしいですか？");
  EXPECT_TRUE(shown_[0].owned);
  EXPECT_EQ(shown_[0].phase, "アップデートの準備中です...");
  // The command bar spans the Command count of the description file, and by the closing notice its
  // position has reached that same 2.
  EXPECT_EQ(shown_[0].command_range, 2);
  EXPECT_EQ(shown_[1].text, "Vantrell のアップデートが完了しました");
  EXPECT_EQ(shown_[1].phase, "アップデートの終了処理中です...");
  EXPECT_EQ(shown_[1].file, "b.dat");
  EXPECT_EQ(shown_[1].command_pos, 2);
  // The file bar was reset for the MakeDir command.
  EXPECT_EQ(shown_[1].file_range, 0);
  EXPECT_EQ(shown_[1].file_pos, 0);
  EXPECT_FALSE(IsProgressRunning());
  EXPECT_EQ(GetProgressWindow(), nullptr);
  // No temporary file is left beside the targets.
  int files = 0;
  // keep.txt, a.dat and b.dat make three; the new saves folder is not a regular file and adds
  // nothing.
  for (auto& e : std::filesystem::directory_iterator(dir_.path() / "game")) files += e.is_regular_file();
  EXPECT_EQ(files, 3);
}

// The Update text in [Msg] replaces the default question. Its escapes expand to the application
// name, a line break and a single percent sign. Refusing gives the same exit code as a failure,
// but no second box.
TEST_F(UpdateRunTest, AnsweringNoCopiesNothing) {
  dir_.Write("upd/b.dat", "new b");
  WriteIni({"[Information]", "Application=V", "Path=1", "Command=1", "[Path1]", "Type=IniDirect", "Param1=" + Game(),
            "[Command1]", "Path=1", "Param3=b.dat", "[Msg]", "Update=%a%nversion 2%%"});
  EXPECT_EQ(Run({IDNO}), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "game/b.dat"));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "V\nversion 2%");
}

// No answers are queued because the question is not reached: path 1 fails to resolve first, and
// the one box shown does not belong to a progress dialog.
TEST_F(UpdateRunTest, AnUnresolvablePathOneSaysNotInstalled) {
  WriteIni({"[Information]", "Application=V", "Path=1", "Command=1", "[Path1]", "Type=RegDirect",
            "Param1=HKEY_CURRENT_USER\\Software\\Nobody", "Param2=Folder", "[Command1]", "Path=1"});
  EXPECT_EQ(Run({}), -1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "V がインストールされていません");
  EXPECT_FALSE(shown_[0].owned);
}

// Leaves out WriteIni on purpose. The application name comes from that file, so the caption is
// empty here.
TEST_F(UpdateRunTest, WithoutADescriptionFileTheRunEndsBeforeAnyDialog) {
  EXPECT_EQ(Run({}), -1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "初期化時にエラーが発生しました\n\nアップデートを中断します");
  EXPECT_EQ(shown_[0].caption, "");
}

// Param1=1 makes the source folder the same as the target folder. The skipped file still counts as
// done: the exit code is 0 and the file bar stands full at 1 of 1.
TEST_F(UpdateRunTest, ASourceThatIsItsTargetIsSkipped) {
  dir_.Write("game/same.dat", "same");
  WriteIni({"[Information]", "Application=V", "Path=1", "Command=1", "[Path1]", "Type=IniDirect", "Param1=" + Game(),
            "[Command1]", "Path=1", "Param1=1", "Param3=same.dat"});
  EXPECT_EQ(Run({IDYES, IDOK}), 0);
  EXPECT_EQ(dir_.Read("game/same.dat"), "same");
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].file_pos, 1);
  EXPECT_EQ(shown_[1].file_range, 1);
}

// Hard links and symbolic links are the same file too; a relative folder lies under the updater's
// folder, and the run leaves the current folder alone.
TEST_F(UpdateRunTest, LinkedSourcesAreSkippedAndRelativeFoldersLieBesideTheUpdater) {
  // Three sources: a hard link to its target, a file reached through a linked folder, and a real
  // new file. The last one must be copied, so an updater that skipped everything would fail the
  // test.
  dir_.Write("game/hard.dat", "hard");
  dir_.Write("game/soft.dat", "soft");
  dir_.Write("game/plain.dat", "old");
  std::filesystem::create_hard_link(dir_.path() / "game/hard.dat", dir_.path() / "upd/hard.dat");
  std::filesystem::create_directory_symlink(dir_.path() / "game", dir_.path() / "upd/linked");
  dir_.Write("upd/new/plain.dat", "new");
  WriteIni({"[Information]", "Application=V", "Path=3", "Command=3", "[Path1]", "Type=IniDirect", "Param1=" + Game(),
            "[Path2]", "Type=IniDirect", "Param1=linked", "[Path3]", "Type=IniDirect", "Param1=new", "[Command1]",
            "Path=1", "Param3=hard.dat", "[Command2]", "Path=1", "Param1=2", "Param3=soft.dat", "[Command3]",
            "Path=1", "Param1=3", "Param3=plain.dat"});
  char before[MAX_PATH], after[MAX_PATH];
  GetCurrentDirectoryA(sizeof before, before);
  struct stat soft_before {}, soft_after {};
  stat((dir_.path() / "game/soft.dat").c_str(), &soft_before);
  EXPECT_EQ(Run({IDYES, IDOK}), 0);
  stat((dir_.path() / "game/soft.dat").c_str(), &soft_after);
  // The content would be the same after a needless copy, so the inode number is compared instead;
  // a replaced file would have a new one.
  EXPECT_EQ(soft_after.st_ino, soft_before.st_ino);  // not replaced by a copy of itself
  GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(after, before);
  EXPECT_EQ(dir_.Read("game/hard.dat"), "hard");
  EXPECT_EQ(dir_.Read("game/soft.dat"), "soft");
  EXPECT_EQ(dir_.Read("game/plain.dat"), "new");
  // Replacing the target would separate the two names and drop the count to 1.
  EXPECT_EQ(std::filesystem::hard_link_count(dir_.path() / "game/hard.dat"), 2u);  // not replaced
}

// The caption tells which description file was read, so answering No is enough and nothing has to
// be copied.
TEST_F(UpdateRunTest, TheDescriptionFileFromTheCommandLine) {
  dir_.Write("upd/b.dat", "b");
  const std::vector<std::string> ini = {"[Information]", "Application=Other", "Path=1", "Command=1", "[Path1]",
                                        "Type=IniDirect", "Param1=" + Game(), "[Command1]", "Path=1", "Param3=b.dat"};
  std::string text;
  for (const std::string& line : ini) text += line + "\r\n";
  dir_.Write("else/desc.ini", text);
  // A second description beside the updater, with a different name. It must lose to the file on
  // the command line in the first run and be used in the second.
  WriteIni({"[Information]", "Application=Beside"});
  // A folder and a missing file are skipped; the first existing file is taken.
  std::string args = "\"" + dir_.windows() + "\\upd\" " + dir_.windows() + "\\none.ini " + dir_.windows() +
                     "\\else\\desc.ini";
  EXPECT_EQ(Run({IDNO}, args.c_str()), -1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, "Other アップデート");
  // Without an existing file it is update.ini beside the updater.
  EXPECT_EQ(Run({IDNO}, (dir_.windows() + "\\upd").c_str()), -1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, "Beside アップデート");
}

// A removable drive copies in 4 KB chunks, a fixed one in 256 KB chunks.
TEST_F(UpdateRunTest, TheChunkFollowsTheKindOfDrive) {
  dir_.Write("upd/c.dat", std::string(10000, 'c'));
  WriteIni({"[Information]", "Application=V", "Path=1", "Command=1", "[Path1]", "Type=IniDirect", "Param1=" + Game(),
            "[Command1]", "Path=1", "Param3=c.dat"});
  EXPECT_EQ(Run({IDYES, IDOK}), 0);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].file_range, 1);  // 10000 / 262144 + 1
  EXPECT_EQ(shown_[1].file_pos, 1);
  // The temporary folder is seen under drive Z, so marking that drive as a CD-ROM changes the kind
  // of drive the source lies on.
  SetCdRomDrive('Z', true);
  EXPECT_EQ(Run({IDYES, IDOK}), 0);
  SetCdRomDrive('Z', false);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].file_range, 3);  // 10000 / 4096 + 1
  EXPECT_EQ(shown_[1].file_pos, 3);
  EXPECT_EQ(dir_.Read("game/c.dat"), std::string(10000, 'c'));
}

// Failures: the message (400, or 401 with the first code's text when Error is set), exit -1.
TEST_F(UpdateRunTest, FailuresAndRefusals) {
  // The two expected texts differ by the reason line, which is present only in the 401 form.
  const std::string e400 = "エラーが発生しました ( Command 1 )\n\nアップデートを中断します";
  auto e401 = [](const char* reason) {
    return std::string("エラーが発生しました ( Command 1 )\n") + reason + "\n\nアップデートを中断します";
  };
  dir_.Write("upd/b.dat", "b");
  // Error=1 alone does not bring the reason: the case without a Path key sets it and still expects
  // message 400, because that refusal records no error code.
  struct Case {
    const char* name;
    std::vector<std::string> command;
    const char* error;
    std::string want;
  } cases[] = {
      {"missing source, Error=1", {"Path=1", "Param3=none.dat"}, "1", e401("ファイル、または フォルダ が存在しません")},
      {"missing source, Error=0", {"Path=1", "Param3=none.dat"}, "0", e400},
      {"no Path key", {"Param3=b.dat"}, "1", e400},
      {"unknown type", {"Type=Move", "Path=1"}, "1", e401("不正な書式があります (Command)")},
      {"traversal", {"Path=1", "Param3=..\\upd\\b.dat"}, "1", e401("不正な書式があります (Command)")},
      {"absolute name", {"Path=1", "Param3=Z:\\etc\\hostname"}, "1", e401("不正な書式があります (Command)")},
      {"slash traversal", {"Path=1", "Param3=data/../../b.dat"}, "1", e401("不正な書式があります (Command)")},
      {"empty base name", {"Path=1", "Param3=data\\"}, "1", e401("不正な書式があります (Command)")},
      {"make dir outside", {"Type=MakeDir", "Path=1", "Param1=..\\out"}, "1", e401("不正な書式があります (Command)")},
      {"copy cycle", {"Path=2", "Param3=b.dat"}, "1", e401("不正な書式があります (Path)")},
  };
  for (const Case& c : cases) {
    // [Command1] has to stay the last line here, since the lines of the case are appended straight
    // after it. Paths 2 and 3 copy each other, which matters only to the cycle case; the others
    // that name a path use path 1.
    std::vector<std::string> ini = {"[Information]", "Application=V", "Path=3", "Command=1", std::string("Error=") + c.error,
                                    "[Path1]", "Type=IniDirect", "Param1=" + Game(), "[Path2]", "Type=Copy", "Param1=3",
                                    "[Path3]", "Type=Copy", "Param1=2", "[Command1]"};
    ini.insert(ini.end(), c.command.begin(), c.command.end());
    WriteIni(ini);
    EXPECT_EQ(Run({IDYES, IDOK}), -1) << c.name;
    ASSERT_EQ(shown_.size(), 2u) << c.name;
    EXPECT_EQ(shown_[1].text, c.want) << c.name;
    // A failed run passes through the closing phase as well, just like a completed one.
    EXPECT_EQ(shown_[1].phase, "アップデートの終了処理中です...") << c.name;
  }
  // "..\out" seen from the game folder would be this folder, so its absence shows that the refused
  // MakeDir created nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out"));
}

// The old content must survive, so the target may not be touched until the whole source has been
// written elsewhere.
TEST_F(UpdateRunTest, ACopyThatFailsHalfWayLeavesTheOldFile) {
  dir_.Write("upd/big.dat", std::string(600000, 'n'));
  dir_.Write("game/big.dat", "old");
  WriteIni({"[Information]", "Application=V", "Path=1", "Command=1", "Error=1", "[Path1]", "Type=IniDirect",
            "Param1=" + Game(), "[Command1]", "Path=1", "Param3=big.dat"});
  // Chunks are 262144 bytes on a fixed drive. The first one fits below the limit of 300000, and
  // the second would reach 524288, so the failure comes after some data has already been written.
  SetWriteFaultForTest(300000);  // the disk fills up in the second chunk
  EXPECT_EQ(Run({IDYES, IDOK}), -1);
  SetWriteFaultForTest(-1);
  EXPECT_EQ(dir_.Read("game/big.dat"), "old");
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, "エラーが発生しました ( Command 1 )\nファイルのコピーに失敗しました\n\nアップデートを中断します");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path() / "game")) files += e.is_regular_file();
  // keep.txt and the old big.dat; a third file would be the unfinished copy left behind.
  EXPECT_EQ(files, 2);
}

}  // namespace
