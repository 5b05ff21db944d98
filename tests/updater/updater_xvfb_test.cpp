// The real update program on a real X display (Xvfb in CI) through the SDL backend: it updates a
// temporary installation while its progress dialog shows the bars moving. The test answers the
// message boxes with the mouse, as a user would, keeps a screenshot of the dialog in the middle
// of the update (build-test/screens/updater-progress.png) and checks what was copied and the exit
// code. Skipped without a display, except in CI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_input.h"
#include "tests/support/xwd.h"

extern char** environ;

namespace {

using testing_support::TempDir;
using x11_input::ShownWindow;

// The progress bars' fill.
bool IsBarFill(uint32_t rgb) {
  const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return g > 0x90 && r < 0x70 && b < 0x70;
}

// The longest run of bar fill in any row of the rows [top, bottom), in pixels.
int LongestFill(const testing_support::XwdDump& d, int top, int bottom) {
  int longest = 0;
  for (int y = top; y < bottom; ++y) {
    int run = 0;
    for (int x = 0; x < d.width; ++x) {
      run = IsBarFill(d.At(x, y)) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

class UpdaterXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
  }
  void TearDown() override {
    if (HasFailure()) std::printf("the program's errors:\n%s\n", dir_.Read("updater.err").c_str());
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    lock_.reset();
  }

  // Starts the program on the description file with the SDL backend.
  void Start(const std::string& ini) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("VTRL_BACKEND=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("VTRL_BACKEND=sdl");
    env.push_back("XDG_CONFIG_HOME=" + dir_.str() + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + dir_.str());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = std::string(VTRL_BINARY_DIR) + "/updater";
    std::string arg = ini;
    char* argv[] = {program.data(), arg.data(), nullptr};
    // What the program writes (and the sanitizers' reports) goes to a file that a failure shows.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.str() + "/updater.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    int spawned = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
  }

  // The program's windows once there are count of them.
  std::vector<ShownWindow> AwaitWindows(size_t count) {
    std::vector<ShownWindow> windows;
    std::string error;
    testing_support::PollUntil([&] { return x11_input::WindowsOf(child_, &windows, &error) && windows.size() == count; });
    return windows;
  }

  // Clicks the first button of a message box (Yes, or the lone OK) until the box is gone. The
  // platform lays its boxes out so: buttons of 84 x 24 pixels, 8 apart, centred in a row that
  // ends 12 pixels above the bottom. The pointer goes there first, as a user's would.
  bool Answer(const ShownWindow& box, int buttons) {
    const int row = buttons * 84 + (buttons - 1) * 8;
    const int x = (box.width - row) / 2 + 42, y = box.height - 12 - 12;
    std::string error;
    return testing_support::PollUntil(
        [&] {
          std::vector<ShownWindow> windows;
          if (!x11_input::WindowsOf(child_, &windows, &error)) return false;
          bool there = false;
          for (const ShownWindow& w : windows) there = there || w.id == box.id;
          if (!there) return true;
          x11_input::PointInto(box.id, x, y, &error);
          usleep(50 * 1000);
          x11_input::SendButtonTo(box.id, 1, true, x, y, &error);
          x11_input::SendButtonTo(box.id, 1, false, x, y, &error);
          return false;
        },
        std::chrono::milliseconds(300));
  }

  // The exit status, waiting as long as the X server's waits.
  int AwaitExit() {
    int status = -1;
    bool ended = testing_support::PollUntil([&] { return waitpid(child_, &status, WNOHANG) == child_; });
    if (!ended) return -1000;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  TempDir dir_;
  std::unique_ptr<testing_support::DisplayLock> lock_;
  pid_t child_ = -1;
};

TEST_F(UpdaterXvfbTest, ShowsItsProgressWhileUpdatingAnInstallation) {
  // Three large files, one command each: at 256 KB a chunk and 10 ms after each chunk, the
  // update takes seconds, long enough to be seen.
  const size_t kSize = 24u << 20;
  for (const char* name : {"one.dat", "two.dat", "three.dat"}) {
    dir_.Write(std::string("new/") + name, std::string(kSize, name[0]));
    dir_.Write(std::string("game/") + name, "old");
  }
  std::string ini = "[Information]\r\nApplication=Vantrell\r\nPath=2\r\nCommand=3\r\n"
                    "[Path1]\r\nType=IniDirect\r\nParam1=" + dir_.windows() + "\\game\r\n"
                    "[Path2]\r\nType=IniDirect\r\nParam1=" + dir_.windows() + "\\new\r\n";
  int n = 1;
  for (const char* name : {"one.dat", "two.dat", "three.dat"})
    ini += "[Command" + std::to_string(n++) + "]\r\nPath=1\r\nParam1=2\r\nParam3=" + name + "\r\n";
  dir_.Write("update.ini", ini);
  Start(dir_.str() + "/update.ini");

  // The dialog, and the question over it.
  std::vector<ShownWindow> windows = AwaitWindows(2);
  ASSERT_EQ(windows.size(), 2u) << "no dialog and question";
  const ShownWindow dialog = windows[0], question = windows[1];
  EXPECT_EQ(dialog.title.rfind("Vantrell ", 0), 0u) << dialog.title;
  EXPECT_EQ(question.title, dialog.title);
  ASSERT_TRUE(Answer(question, 2)) << "the question stays";  // Yes

  // The dialog alone while it updates: both bars part filled (the command bar in its upper half,
  // the file bar in its lower half), which is while the second file is copied.
  testing_support::XwdDump shown;
  int commands = 0, file = 0;
  bool seen = testing_support::PollUntil(
      [&] {
        testing_support::XwdDump d = testing_support::Xwd("-id " + std::to_string(dialog.id));
        if (!d.ok) return false;
        shown = d;
        commands = LongestFill(shown, 0, shown.height / 2);
        file = LongestFill(shown, shown.height / 2, shown.height);
        const int most = shown.width * 3 / 4;
        return commands > 0 && commands < most && file > 0 && file < most;
      },
      std::chrono::milliseconds(20));
  // Kept also when the bars were not seen, to show what was there instead.
  const std::string screenshot = std::string(VTRL_BINARY_DIR) + "/screens/updater-progress.png";
  if (shown.ok) {
    testing_support::Picture picture(shown.width, shown.height);
    picture.Fill([&](int x, int y) { return shown.At(x, y); });
    std::filesystem::create_directories(std::string(VTRL_BINARY_DIR) + "/screens");
    std::string error;
    EXPECT_TRUE(testing_support::WritePng(picture, screenshot, &error)) << error;
    std::printf("the progress dialog while updating: %s (%dx%d)\n", screenshot.c_str(), shown.width, shown.height);
  }
  ASSERT_TRUE(seen) << "the bars were not seen part filled (fills of " << commands << " and " << file
                    << " pixels); " << shown.error;
  EXPECT_EQ(shown.width, dialog.width);
  EXPECT_EQ(shown.height, dialog.height);

  // The completion message, then the end.
  windows = AwaitWindows(2);
  ASSERT_EQ(windows.size(), 2u) << "no completion message";
  ASSERT_TRUE(Answer(windows[1], 1)) << "the completion message stays";
  EXPECT_EQ(AwaitExit(), 0);
  for (const char* name : {"one.dat", "two.dat", "three.dat"}) {
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "game" / name), kSize) << name;
    EXPECT_EQ(dir_.Read(std::string("game/") + name).substr(0, 8), std::string(8, name[0])) << name;
  }
}

}  // namespace
