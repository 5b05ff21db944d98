// The parts of the SDL backend and of the backend choice that need no display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/backend/headless/headless.h"
#include "platform/backend/sdl/sdl_backend.h"
#include "platform/backend/sdl/sdl_keys.h"
#include "platform/backend/select.h"
#include "platform/bytes/bitmap_file.h"
#include "platform/pixels/pixels.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::SdlBackend;

// Sets an environment variable for one scope (nullptr unsets it) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// SDL asks D-Bus for a session bus when a subsystem starts; where there is none libdbus tries to
// start one, fails, and leaks its buffer, which the leak checker would blame on the test.
constexpr const char* kNoBus = "disabled:";

TEST(SdlBackendTest, OnlyWebAndMailLinksAreHandedToTheDesktop) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"http://example.com/", true},
      {"https://example.com/support?id=12", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:support@example.com", true},
      {"https://", false},  // a scheme and nothing else
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"C:\\Windows\\notepad.exe", false},
      {"ftp://example.com/", false},
      {"", false},
      {" https://example.com/", false},
      {"https://example.com/ --help", false},
      {"https://example.com/\n--x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SdlBackend::IsOpenableUrl(c.url), c.openable) << c.url;
  SdlBackend backend;
  EXPECT_FALSE(backend.OpenUrl("file:///etc/passwd"));
}

TEST(SdlBackendTest, ClipboardPictureIsSavedAsABitmapInThePicturesFolder) {
  testing_support::TempDir dir;
  std::string folder = dir.str() + "/made/by/the/backend";
  ScopedEnv pictures("XDG_PICTURES_DIR", folder.c_str());
  EXPECT_EQ(SdlBackend::PicturesFolder(), folder);

  platform::PixelImage frame(5, 3, platform::PixelFormat::Rgb565());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) frame.view().WriteArgb(x, y, 0xFF000000u | (x == 0 && y == 0 ? 0xFF0000u : 0x0000FFu * (x + y) / 6));
  SdlBackend backend;
  ASSERT_TRUE(backend.SetClipboardImage(frame.view()));
  std::string path = backend.last_saved_picture();
  ASSERT_EQ(std::filesystem::path(path).parent_path().string(), folder);
  // vtrl-YYYYMMDD-HHMMSS.bmp
  const std::string name = std::filesystem::path(path).filename().string();
  bool shaped = name.size() == 24 && name.compare(0, 5, "vtrl-") == 0 && name[13] == '-' &&
                name.compare(20, 4, ".bmp") == 0;
  for (size_t i = 5; shaped && i < 20; ++i) shaped = i == 13 || std::isdigit(static_cast<unsigned char>(name[i]));
  EXPECT_TRUE(shaped) << path;

  std::ifstream in(path, std::ios::binary);
  std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::BitmapFile file;
  ASSERT_TRUE(platform::ReadBitmapFile(platform::ByteReader(bmp.data(), bmp.size()), file));
  const int32_t width = file.dib.width, height = file.dib.height;
  const uint16_t bits = file.dib.bit_count;
  ASSERT_EQ(width, 5);
  ASSERT_EQ(std::abs(height), 3);
  ASSERT_TRUE(bits == 24 || bits == 32) << bits;
  const size_t bytes = bits / 8, stride = file.dib.stride, offset = file.bits_offset;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      size_t row = height > 0 ? static_cast<size_t>(2 - y) : static_cast<size_t>(y);  // bottom-up unless negative
      size_t at = offset + row * stride + static_cast<size_t>(x) * bytes;
      uint32_t got = uint32_t{static_cast<uint8_t>(bmp[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(bmp[at + 1])} << 8 |
                     uint32_t{static_cast<uint8_t>(bmp[at])};
      EXPECT_EQ(got, frame.view().ReadArgb(x, y) & 0xFFFFFF) << x << "," << y;
    }
  }

  // A second picture in the same second does not replace the first.
  ASSERT_TRUE(backend.SetClipboardImage(frame.view()));
  EXPECT_NE(backend.last_saved_picture(), path);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SdlBackendTest, PicturesFolderFallsBackToHome) {
  ScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(SdlBackend::PicturesFolder(), "/home/someone/Pictures");
}

// Every virtual key the table knows comes back from each SDL key that makes it down, so that a
// key the program reads by IsKeyDown is also one it receives.
TEST(SdlBackendTest, KeyTableAgreesBothWays) {
  std::vector<uint32_t> keys = {0x08, 0x09, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24,
                                0x25, 0x26, 0x27, 0x28, 0x2D, 0x2E, 0x6A, 0x6B, 0x6D, 0x6E, 0x6F, 0xBA, 0xBB,
                                0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE};
  for (uint32_t k = '0'; k <= '9'; ++k) keys.push_back(k);
  for (uint32_t k = 'A'; k <= 'Z'; ++k) keys.push_back(k);
  for (uint32_t k = 0x60; k <= 0x69; ++k) keys.push_back(k);  // keypad digits
  for (uint32_t k = 0x70; k <= 0x7B; ++k) keys.push_back(k);  // F1 to F12
  const uint16_t kNumLock = 0x1000;
  for (uint32_t vk : keys) {
    int32_t sdl_keys[4];
    int n = platform::SdlKeysOfVirtualKey(vk, sdl_keys, 4);
    EXPECT_GT(n, 0) << std::hex << vk;
    for (int i = 0; i < n; ++i) EXPECT_EQ(platform::VirtualKeyFromSdl(sdl_keys[i], kNumLock), vk) << std::hex << vk;
  }
  // Both shift keys are VK_SHIFT; the left one alone is VK_LSHIFT for IsKeyDown.
  int32_t shift[4];
  EXPECT_EQ(platform::SdlKeysOfVirtualKey(0x10, shift, 4), 2);
  int32_t left_shift[4];
  ASSERT_EQ(platform::SdlKeysOfVirtualKey(0xA0, left_shift, 4), 1);
  EXPECT_EQ(platform::VirtualKeyFromSdl(left_shift[0], 0), 0x10u);
  // Without number lock the keypad's 8 is the up arrow, as on Windows.
  int32_t pad8[4];
  ASSERT_GE(platform::SdlKeysOfVirtualKey(0x68, pad8, 4), 1);
  EXPECT_EQ(platform::VirtualKeyFromSdl(pad8[0], 0), 0x26u);
  EXPECT_EQ(platform::VirtualKeyFromSdl(0, 0), 0u);
}

// SDL's silent output device stands in for a sound card: the mixer is pulled in stereo
// 16-bit frames until the output closes.
TEST(SdlBackendTest, AudioPullsStereoFramesUntilClosed) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", kNoBus);
  SdlBackend backend;
  std::atomic<int> pulls{0};
  std::atomic<int> frames{0};
  std::atomic<bool> bad_buffer{false};
  ASSERT_TRUE(backend.OpenAudio(platform::AudioSpec(), [&](int16_t* out, int count) {
    if (!out || count <= 0) bad_buffer = true;
    for (int i = 0; i < count * 2; ++i) out[i] = static_cast<int16_t>(i);  // the whole buffer is ours
    frames = count;
    ++pulls;
  }));
  for (int i = 0; i < 200 && pulls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(pulls.load(), 2);
  EXPECT_FALSE(bad_buffer.load());
  EXPECT_GT(frames.load(), 0);
  backend.CloseAudio();
  int after_close = pulls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pulls.load(), after_close);
}

TEST(SdlBackendTest, NoAudioDeviceIsAFailureNotACrash) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", kNoBus);
  SdlBackend backend;
  EXPECT_FALSE(backend.OpenAudio(platform::AudioSpec(), [](int16_t*, int) {}));
  backend.CloseAudio();
}

TEST(SdlBackendTest, BackendChoiceFollowsTheEnvironment) {
  {
    ScopedEnv asked("VTRL_BACKEND", "headless");
    std::string description;
    EXPECT_TRUE(platform::InstallDefaultBackend(&description));
    EXPECT_STREQ(platform::InstalledBackendName(), "headless");
    EXPECT_NE(description.find("VTRL_BACKEND"), std::string::npos) << description;
  }
  {
    ScopedEnv asked("VTRL_BACKEND", "directx");
    EXPECT_FALSE(platform::InstallDefaultBackend());
    EXPECT_STREQ(platform::InstalledBackendName(), "headless");
  }
  {
    ScopedEnv asked("VTRL_BACKEND", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    std::string description;
    EXPECT_TRUE(platform::InstallDefaultBackend(&description));
    EXPECT_STREQ(platform::InstalledBackendName(), "headless") << description;
  }
  {
    // Asked for SDL where no display can be had: a failure, and the headless backend meanwhile.
    ScopedEnv asked("VTRL_BACKEND", "sdl");
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    std::string description;
    EXPECT_FALSE(platform::InstallDefaultBackend(&description));
    EXPECT_STREQ(platform::InstalledBackendName(), "headless") << description;
  }
  platform::InstallHeadlessBackend();
}

TEST(SdlBackendTest, AnUnreachableDesktopIsAFailureNotAnInvisibleScreen) {
  // SDL left to itself takes its offscreen driver when the X server named cannot be reached (or
  // when there is none): the program's windows would open where nobody sees them.
  ScopedEnv asked("VTRL_BACKEND", "sdl");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
  // No session bus: libdbus, which SDL's video brings up, keeps what a failed search for one left.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  for (const char* display : {":9999", static_cast<const char*>(nullptr)}) {
    ScopedEnv named("DISPLAY", display);
    std::string description;
    EXPECT_FALSE(platform::InstallDefaultBackend(&description)) << description;
    EXPECT_STREQ(platform::InstalledBackendName(), "headless") << description;
  }
  {
    // A driver named in SDL_VIDEODRIVER is the user's choice, offscreen too.
    ScopedEnv named("SDL_VIDEODRIVER", "offscreen");
    SdlBackend backend;
    EXPECT_TRUE(backend.OpenDisplay());
    EXPECT_EQ(backend.VideoDriver(), "offscreen");
  }
  platform::InstallHeadlessBackend();
}

}  // namespace
