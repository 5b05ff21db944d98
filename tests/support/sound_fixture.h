// WAV files made by the sound and music tests, and a fixture with the sound layer running on a
// fresh headless backend with a frozen clock and a hidden window for the timers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/sound/sound.h"
#include "platform/backend/headless/headless.h"
#include "platform/user/user.h"
#include "tests/support/temp_dir.h"
#include "tools/bytes/byte_writer.h"
#include "tools/wav/wav_writer.h"

namespace sound_test {

using namespace win;

// A plain 44-byte-header WAV; claimed overrides the data size word at byte 40.
inline std::string Wav(uint32_t rate, uint16_t channels, uint16_t bits, const std::string& data,
                       int64_t claimed = -1) {
  return tools::WriteWav(rate, channels, bits, data,
                         claimed >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(claimed)) : std::nullopt);
}

inline std::string Samples16(const std::vector<int16_t>& samples) {
  tools::ByteWriter s;
  for (int16_t v : samples) s.U16(static_cast<uint16_t>(v));
  return s.Take();
}

// Bytes whose value tells where they are: byte i of a file is (i * 7 + seed) & 0xFF.
inline std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

inline HWND MakeHiddenWindow() {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "SoundTestWindow";
    RegisterClassA(&wc);
    return true;
  }();
  (void)registered;
  return CreateWindowExA(0, "SoundTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

class SoundFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    backend_->FreezeClock();
    SetProgramFolderForTest(dir_.windows().c_str());
    ResetLogForTest();
    window_ = MakeHiddenWindow();
    ASSERT_TRUE(window_);
    ASSERT_TRUE(DS_Init(window_, nullptr));
  }
  void TearDown() override {
    DS_Release();
    if (window_) DestroyWindow(window_);
    Pump();
    ResetLogForTest();
  }

  std::string Path(const std::string& name) const { return dir_.windows() + "\\" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    dir_.Write(name, bytes);
    return Path(name);
  }
  std::string Log() const { return dir_.Read("vtrl.log"); }
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // Moves the clock by ms and delivers the timers that became due.
  void Tick(int ms) {
    backend_->AdvanceClock(static_cast<uint64_t>(ms) * 1000);
    Pump();
  }
  std::vector<int16_t> Mix(int frames) { return backend_->MixAudio(frames); }

  testing_support::TempDir dir_;
  platform::HeadlessBackend* backend_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace sound_test
