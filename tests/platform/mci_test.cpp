// MCI CD audio: no drive on this machine; a fake drive played on the test clock, its positions
// and its notifications as MCI sends them; the string interface.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/kernel/sysinfo.h"
#include "platform/mci/mci.h"
#include "platform/user/user.h"
#include "tests/support/temp_dir.h"
#include "tools/wav/wav_writer.h"

using namespace win;

namespace {

// A WAV of 8000 bytes a second: ms milliseconds of silence.
std::string Wav(int ms) { return tools::WriteWav(8000, 1, 8, std::string(static_cast<size_t>(ms) * 8, '\x80')); }

using Notice = std::pair<WPARAM, LPARAM>;

// Fixture for the MCI tests: each starts with a known clock, four track files and a window for
// notifications, but with no drive. A test that needs one calls InstallDrive, which lets the first
// test look at a machine without a CD drive.
class Mci : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    // The clock counts microseconds, as Advance shows with its factor of 1000, so this starts it
    // at ten seconds.
    backend_->SetClock(10'000'000);
    // The static runs the registration once per process. Registering the same class name again for
    // the next test would fail, so the first result is kept and checked each time.
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "MciTestWindow";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    window_ = CreateWindowExA(0, "MciTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // Track 1 holds data (0.1 s of bytes), tracks 2 to 4 sound of 3, 2 and 1.5 seconds.
    dir_.Write("data.bin", std::string(17640, 'd'));
    dir_.Write("t2.wav", Wav(3000));
    dir_.Write("t3.wav", Wav(2000));
    dir_.Write("t4.wav", Wav(1500));
  }
  // The drives go first, while the window their plays notify still exists.
  void TearDown() override {
    mci::RemoveAllFakeCdDrives();
    DestroyWindow(window_);
  }

  // The order of the files sets the track numbers: data.bin is track 1 and t4.wav track 4.
  bool InstallDrive(char letter = 'Q') {
    return mci::InstallFakeCdDrive(letter, {(dir_.path() / "data.bin").string(), (dir_.path() / "t2.wav").string(),
                                            (dir_.path() / "t3.wav").string(), (dir_.path() / "t4.wav").string()});
  }
  // Opens the drive as the music player does: type, element and shareable, then TMSF.
  MCIDEVICEID OpenDrive(const char* root = "Q:\\") {
    // The checks here are EXPECT because a fatal ASSERT cannot be used in a function that returns
    // a value. The struct starts zeroed, so an open that fills in nothing yields id 0.
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = "cdaudio";
    open.lpstrElementName = root;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE,
                             reinterpret_cast<DWORD_PTR>(&open)),
              0u);
    // The tests pass and compare positions as track, minute, second and frame, so the format has
    // to be set before the id is handed out.
    MCI_SET_PARMS set{};
    set.dwTimeFormat = MCI_FORMAT_TMSF;
    EXPECT_EQ(mciSendCommand(open.wDeviceID, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)), 0u);
    return open.wDeviceID;
  }
  // from and to count only when flags holds MCI_FROM and MCI_TO, and the window only with
  // MCI_NOTIFY. The error is returned unchecked, since some tests expect a refusal.
  MCIERROR Play(MCIDEVICEID id, DWORD flags, DWORD from, DWORD to = 0) {
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
    play.dwFrom = from;
    play.dwTo = to;
    return mciSendCommand(id, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
  }
  // track counts only with MCI_TRACK in flags. The window is filled in every time so that a caller
  // can add MCI_NOTIFY, as the superseding test does.
  DWORD_PTR Status(MCIDEVICEID id, DWORD item, DWORD flags = 0, DWORD track = 0) {
    MCI_STATUS_PARMS status{};
    status.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
    status.dwItem = item;
    status.dwTrack = track;
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | flags, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    return status.dwReturn;
  }
  void Advance(int ms) { backend_->AdvanceClock(static_cast<uint64_t>(ms) * 1000); }
  // The notifications that reach the window: `count` of them (waiting a little real time, the
  // drive's thread posts them), then a short look for any more.
  std::vector<Notice> Notices(size_t count) {
    // If fewer than count arrive, the loop ends after three seconds and returns what it has, so
    // the caller's comparison fails instead of hanging.
    std::vector<Notice> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto quiet = std::chrono::milliseconds(30);
    auto until = deadline;
    while (std::chrono::steady_clock::now() < until) {
      MSG m;
      // A null window takes messages for any window of this thread, hence the check of m.hwnd. The
      // equal bounds leave other messages in the queue.
      if (PeekMessageA(&m, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, window_);
        seen.emplace_back(m.wParam, m.lParam);
        continue;
      }
      // Once enough were seen, the end moves from the three-second deadline to 30 ms from now.
      // This happens once, because until then differs from deadline. With a count of 0 the short
      // look starts at the first empty peek.
      if (seen.size() >= count && until == deadline) until = std::chrono::steady_clock::now() + quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
  }

  platform::HeadlessBackend* backend_ = nullptr;
  HWND window_ = nullptr;
  testing_support::TempDir dir_;
};

TEST_F(Mci, WithoutACdDriveOpeningFails) {
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "cdaudio";
  EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_SHAREABLE, reinterpret_cast<DWORD_PTR>(&open)),
            MCIERR_HARDWARE);
  EXPECT_EQ(mciSendString("open cdaudio", nullptr, 0, nullptr), MCIERR_HARDWARE);
  char text[128];
  EXPECT_TRUE(mciGetErrorString(MCIERR_HARDWARE, text, sizeof text));
  EXPECT_GT(std::string(text).size(), 10u);
  // text still holds the message from the call above, so the empty string below shows that an
  // unknown code clears the buffer.
  EXPECT_FALSE(mciGetErrorString(12345, text, sizeof text));
  EXPECT_STREQ(text, "");
}

TEST_F(Mci, AFakeDriveIsACdRomWithItsTracks) {
  ASSERT_TRUE(InstallDrive());
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("q:"), DRIVE_CDROM);
  // Bit 0 stands for A, so Q is bit 16.
  EXPECT_TRUE(GetLogicalDrives() & (1u << ('Q' - 'A')));

  MCIDEVICEID id = OpenDrive();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS), 4u);
  EXPECT_EQ(Status(id, MCI_STATUS_TIME_FORMAT), MCI_FORMAT_TMSF);
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
  EXPECT_EQ(Status(id, MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, 1), MCI_CDA_TRACK_OTHER);
  EXPECT_EQ(Status(id, MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, 2), MCI_CDA_TRACK_AUDIO);
  // Track 2 lasts three seconds. The answer has no track field although OpenDrive set TMSF.
  EXPECT_EQ(Status(id, MCI_STATUS_LENGTH, MCI_TRACK, 2), MCI_MAKE_MSF(0, 3, 0));  // lengths come as MSF
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION, MCI_TRACK, 3), MCI_MAKE_TMSF(3, 0, 0, 0));
  // Another shareable open of the drive is allowed; a non-shareable one is not.
  MCIDEVICEID second = OpenDrive("q:");
  EXPECT_NE(second, id);
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "cdaudio";
  open.lpstrElementName = "Q:\\";
  open.lpstrAlias = "mine";
  // The alias does not help: without MCI_OPEN_SHAREABLE the open asks for the drive alone, and two
  // opens already hold it.
  EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS,
                           reinterpret_cast<DWORD_PTR>(&open)),
            MCIERR_MUST_USE_SHAREABLE);
  // Drives that are not CD drives, and other devices, are refused.
  open.lpstrElementName = "Z:\\";
  // The alias left in the struct is ignored, since MCI_OPEN_ALIAS is not among the flags.
  EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE,
                           reinterpret_cast<DWORD_PTR>(&open)),
            MCIERR_INVALID_FILE);
  open.lpstrDeviceType = "waveaudio";
  EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open)), MCIERR_INVALID_DEVICE_NAME);

  // Each open has its own id. Closing the second leaves the first valid, and a closed id is
  // refused from then on.
  EXPECT_EQ(mciSendCommand(second, MCI_CLOSE, MCI_WAIT, 0), 0u);
  EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
  EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), MCIERR_INVALID_DEVICE_ID);
  mci::RemoveFakeCdDrive('Q');
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(Mci, APlayRunsByTheClockAndNotifiesAtItsEnd) {
  ASSERT_TRUE(InstallDrive());
  MCIDEVICEID id = OpenDrive();
  // Track 2 up to the start of track 3.
  ASSERT_EQ(Play(id, MCI_NOTIFY | MCI_FROM | MCI_TO, MCI_MAKE_TMSF(2, 0, 0, 0), MCI_MAKE_TMSF(3, 0, 0, 0)), 0u);
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
  Advance(1500);
  // Half a second is 37.5 frames, cut down to 37.
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(2, 0, 1, 37));  // 1.5 s: 37 of 75 frames
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK), 2u);
  // 1500 and 1499 make 2999 ms, one short of the track's 3000, so no notice may have come yet.
  Advance(1499);
  EXPECT_TRUE(Notices(0).empty());
  Advance(1);
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_SUCCESSFUL, id}}));
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
  // The end position is the start of track 3, the value given as MCI_TO, and not a time at the end
  // of track 2.
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(3, 0, 0, 0));

  // The last track with MCI_FROM only plays to the end of the disc.
  ASSERT_EQ(Play(id, MCI_NOTIFY | MCI_FROM, MCI_MAKE_TMSF(4, 0, 0, 0)), 0u);
  // Track 4 lasts 1500 ms: at 1400 it still plays, and the next 100 reach the end of the disc.
  Advance(1400);
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK), 4u);
  Advance(100);
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_SUCCESSFUL, id}}));

  // A wait returns at the end of the play (the test clock moves on by the play's length).
  DWORD before = Status(id, MCI_STATUS_POSITION);
  // No track follows, so the end of the disc is told as 1.5 seconds into track 4.
  EXPECT_EQ(before, MCI_MAKE_TMSF(4, 0, 1, 37));
  ASSERT_EQ(Play(id, MCI_WAIT | MCI_FROM | MCI_TO, MCI_MAKE_TMSF(3, 0, 0, 0), MCI_MAKE_TMSF(3, 0, 1, 0)), 0u);
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(3, 0, 1, 0));

  // The disc has four tracks, so track 5 is out of range. So is an end that lies before the start,
  // in the next line.
  EXPECT_EQ(Play(id, MCI_FROM, MCI_MAKE_TMSF(5, 0, 0, 0)), MCIERR_OUTOFRANGE);
  EXPECT_EQ(Play(id, MCI_FROM | MCI_TO, MCI_MAKE_TMSF(3, 0, 0, 0), MCI_MAKE_TMSF(2, 0, 0, 0)), MCIERR_OUTOFRANGE);
  // The last play has already ended, so closing has nothing to abort and no notice follows.
  mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
  EXPECT_TRUE(Notices(0).empty());
}

TEST_F(Mci, CommandsThatCutAPlayShortAbortItsNotificationOthersSupersedeIt) {
  ASSERT_TRUE(InstallDrive());
  MCIDEVICEID id = OpenDrive();
  const DWORD kPlay = MCI_NOTIFY | MCI_FROM | MCI_TO;
  const DWORD t2 = MCI_MAKE_TMSF(2, 0, 0, 0), t3 = MCI_MAKE_TMSF(3, 0, 0, 0);
  MCI_GENERIC_PARMS generic{reinterpret_cast<DWORD_PTR>(window_)};

  // Stop, without asking for notification itself.
  ASSERT_EQ(Play(id, kPlay, t2, t3), 0u);
  Advance(1000);
  // The parameters name a window, but without MCI_NOTIFY the stop sends no notice of its own. The
  // single one below belongs to the play.
  ASSERT_EQ(mciSendCommand(id, MCI_STOP, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&generic)), 0u);
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_ABORTED, id}}));
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(2, 0, 1, 0));  // stopped where it was
  Advance(5000);
  EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(2, 0, 1, 0));

  // Stop asking for notification: the play is aborted, the stop succeeds.
  ASSERT_EQ(Play(id, kPlay, t2, t3), 0u);
  ASSERT_EQ(mciSendCommand(id, MCI_STOP, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&generic)), 0u);
  // The order matters: the play's abort is posted before the stop's own success.
  EXPECT_EQ(Notices(2), (std::vector<Notice>{{MCI_NOTIFY_ABORTED, id}, {MCI_NOTIFY_SUCCESSFUL, id}}));

  // A status asking for notification supersedes the play, which goes on without one.
  ASSERT_EQ(Play(id, kPlay, t2, t3), 0u);
  Status(id, MCI_STATUS_MODE, MCI_NOTIFY);
  EXPECT_EQ(Notices(2), (std::vector<Notice>{{MCI_NOTIFY_SUPERSEDED, id}, {MCI_NOTIFY_SUCCESSFUL, id}}));
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
  // The clock has not moved since the play began, so 3000 ms take it through all of track 2. Its
  // end sends nothing, because its one notification was used up when it was superseded.
  Advance(3000);
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
  EXPECT_TRUE(Notices(0).empty());

  // A new play replaces the old one: aborted; the new one ends as usual.
  ASSERT_EQ(Play(id, kPlay, t2, t3), 0u);
  Advance(500);
  ASSERT_EQ(Play(id, kPlay, t3, MCI_MAKE_TMSF(3, 0, 1, 0)), 0u);
  // The new play also asked for a notice, which must not come before its own second has passed.
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_ABORTED, id}}));
  Advance(1000);
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_SUCCESSFUL, id}}));

  // Closing the last open of the drive stops its play.
  ASSERT_EQ(Play(id, kPlay, t2, t3), 0u);
  ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
  // The notice still carries the id that was just closed.
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_ABORTED, id}}));
  id = OpenDrive();
  EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
}

TEST_F(Mci, TheStringInterface) {
  ASSERT_TRUE(InstallDrive('R'));
  char answer[64];
  ASSERT_EQ(mciSendString("open r: type cdaudio alias cd shareable wait", answer, sizeof answer, nullptr), 0u);
  // The open answers with the device id as decimal text. stoul throws if it is not a number.
  MCIDEVICEID id = static_cast<MCIDEVICEID>(std::stoul(answer));
  EXPECT_EQ(mciSendString("set cd time format tmsf", nullptr, 0, nullptr), 0u);
  ASSERT_EQ(mciSendString("status cd number of tracks", answer, sizeof answer, nullptr), 0u);
  EXPECT_STREQ(answer, "4");
  ASSERT_EQ(mciSendString("status cd length track 3", answer, sizeof answer, nullptr), 0u);
  EXPECT_STREQ(answer, "00:02:00");
  // In TMSF a bare number is a track, so this plays from the start of track 2 to the start of
  // track 3. The last argument is the window to notify.
  ASSERT_EQ(mciSendString("play cd from 2 to 3 notify", nullptr, 0, window_), 0u);
  Advance(1000);
  // The alias matches without regard to case.
  ASSERT_EQ(mciSendString("status CD position", answer, sizeof answer, nullptr), 0u);
  EXPECT_STREQ(answer, "02:00:01:00");
  ASSERT_EQ(mciSendString("status cd mode", answer, sizeof answer, nullptr), 0u);
  EXPECT_STREQ(answer, "playing");
  // "playing" needs eight bytes with its zero, and four are offered.
  EXPECT_EQ(mciSendString("status cd mode", answer, 4, nullptr), MCIERR_PARAM_OVERFLOW);
  Advance(2000);
  EXPECT_EQ(Notices(1), (std::vector<Notice>{{MCI_NOTIFY_SUCCESSFUL, id}}));
  ASSERT_EQ(mciSendString("set cd time format milliseconds", nullptr, 0, nullptr), 0u);
  // The play stopped at the start of track 3. In milliseconds from the start of the disc that is
  // 2000 of lead-in, 100 for the data track and 3000 for track 2.
  ASSERT_EQ(mciSendString("status cd position", answer, sizeof answer, nullptr), 0u);
  EXPECT_STREQ(answer, "5100");  // lead-in, the data track and track 2

  EXPECT_EQ(mciSendString("eject cd", nullptr, 0, nullptr), MCIERR_UNRECOGNIZED_COMMAND);
  EXPECT_EQ(mciSendString("status nothing mode", nullptr, 0, nullptr), MCIERR_INVALID_DEVICE_NAME);
  EXPECT_EQ(mciSendString("set cd time format fortnights", nullptr, 0, nullptr), MCIERR_BAD_TIME_FORMAT);
  EXPECT_EQ(mciSendString("close cd", nullptr, 0, nullptr), 0u);
  // Closing also drops the alias, so the name is now unknown.
  EXPECT_EQ(mciSendString("status cd mode", nullptr, 0, nullptr), MCIERR_INVALID_DEVICE_NAME);
}

}  // namespace
