// Reading the X display back in tests: xwd's window dumps, and a lock that keeps window tests
// of parallel test processes from covering each other's windows.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>  // with the clocks; <chrono> itself has a literal that code page 932 lacks
#include <vector>

namespace testing_support {

// A window dump as xwd writes it: 25 big-endian header words, the window's name, the colour
// table, then the pixels.
struct XwdDump {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  int depth = 0, bits_per_pixel = 0;  // of the dump's pixels
  int window_x = 0, window_y = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, row by row

  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

inline uint32_t Be32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// A channel of a pixel widened to 8 bits.
inline uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  int bits = __builtin_popcount(mask);
  uint32_t v = (pixel & mask) >> shift;
  return bits >= 8 ? v >> (bits - 8) : (v << (8 - bits)) | (v >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0));
}

inline XwdDump ParseXwd(const std::string& b) {
  XwdDump d;
  if (b.size() < 100) {
    d.error = "dump of " + std::to_string(b.size()) + " bytes";
    return d;
  }
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = Be32(b, static_cast<size_t>(i) * 4);
  if (h[1] != 7) {
    d.error = "xwd file version " + std::to_string(h[1]);
    return d;
  }
  d.depth = static_cast<int>(h[3]);
  d.width = static_cast<int>(h[4]);
  d.height = static_cast<int>(h[5]);
  d.bits_per_pixel = static_cast<int>(h[11]);
  d.window_x = static_cast<int32_t>(h[22]);
  d.window_y = static_cast<int32_t>(h[23]);
  uint32_t byte_order = h[7], bytes_per_line = h[12];
  uint32_t red = h[14], green = h[15], blue = h[16];
  // xwd packs a screen with windows of several visuals into 24-bit pixels.
  if (h[2] != 2 || (d.bits_per_pixel != 32 && d.bits_per_pixel != 24)) {
    d.error = "pixmap format " + std::to_string(h[2]) + " with " + std::to_string(d.bits_per_pixel) + " bits";
    return d;
  }
  size_t bytes = static_cast<size_t>(d.bits_per_pixel / 8);
  size_t image = static_cast<size_t>(h[0]) + static_cast<size_t>(h[19]) * 12;
  if (b.size() < image + static_cast<size_t>(bytes_per_line) * static_cast<size_t>(d.height)) {
    d.error = "short image data";
    return d;
  }
  d.rgb.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(b.data() + image + static_cast<size_t>(y) * bytes_per_line +
                                                       static_cast<size_t>(x) * bytes);
      uint32_t pixel = 0;
      for (size_t i = 0; i < bytes; ++i) {
        size_t shift = byte_order == 0 ? i * 8 : (bytes - 1 - i) * 8;
        pixel |= uint32_t{p[i]} << shift;
      }
      d.rgb[static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x)] =
          (Channel(pixel, red) << 16) | (Channel(pixel, green) << 8) | Channel(pixel, blue);
    }
  }
  d.ok = true;
  return d;
}

// Runs xwd with the given window choice ("-root", "-name NAME") and parses its output. The X
// server refuses a connection for a moment now and then: xwd is then run again, up to 20 times
// 50 ms apart.
inline XwdDump Xwd(const std::string& which) {
  const std::string errors = "/tmp/vtrl-xwd-" + std::to_string(getpid()) + ".err";
  std::string bytes;
  int status = 0;
  for (int attempt = 0;; ++attempt) {
    const std::string command = "xwd -silent " + which + " 2>" + errors;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      XwdDump d;
      d.error = "cannot run xwd";
      return d;
    }
    bytes.clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, n);
    status = pclose(pipe);
    std::string said;
    if (FILE* e = std::fopen(errors.c_str(), "r")) {
      while ((n = fread(buffer, 1, sizeof buffer, e)) > 0) said.append(buffer, n);
      std::fclose(e);
    }
    if (!bytes.empty() || attempt >= 19 || said.find("unable to open display") == std::string::npos) break;
    usleep(50 * 1000);
  }
  std::remove(errors.c_str());
  XwdDump d = ParseXwd(bytes);
  if (status != 0 && d.error.empty()) {
    d.ok = false;
    d.error = "xwd exited with " + std::to_string(status);
  }
  return d;
}

inline bool HaveXwd() { return std::system("command -v xwd >/dev/null 2>&1") == 0; }

// How long a window test waits for the X server. A new window is mapped, and a presented frame
// reaches the screen, only when the X server and the renderer's threads get the processor: on a
// machine busy with other builds that is seconds, not milliseconds. Every wait polls for what it
// needs to see, so a quick machine does not wait at all.
constexpr auto kXWait = std::chrono::seconds(30);

// Calls step() every poll until it answers true or kXWait passes; whether it did.
template <typename Step>
bool PollUntil(Step step, std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + kXWait;
  for (;;) {
    if (step()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

// One window test at a time on a display: the tests run as separate processes, and a window
// over another (full screen above all) would spoil what the other reads back.
class DisplayLock {
 public:
  DisplayLock() {
    std::string name = std::getenv("DISPLAY");
    for (char& c : name)
      if (c == '/' || c == ':') c = '_';
    fd_ = open(("/tmp/vtrl-sdl-test-display" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};


// Whether window tests can run: "" when they can; else why not. In CI (CI=true) the caller fails
// instead of skipping.
inline std::string MissingDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display (DISPLAY is not set)";
  if (!HaveXwd()) return "xwd is not installed";
  return "";
}

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The start of every real-window test's set-up: without a display the test is skipped (failed
// in CI, which runs the tests under xvfb-run); with one, *lock takes the display for this test.
// The caller's SetUp returns when *lock is left empty.
inline void ClaimDisplay(std::unique_ptr<DisplayLock>* lock) {
  std::string missing = MissingDisplay();
  if (!missing.empty()) {
    if (InCi()) FAIL() << missing << "; CI runs the tests under xvfb-run";
    GTEST_SKIP() << missing;
  }
  *lock = std::make_unique<DisplayLock>();
}

}  // namespace testing_support
