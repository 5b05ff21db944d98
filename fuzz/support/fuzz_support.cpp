#include "fuzz/support/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sound/sound.h"
#include "platform/backend/headless/headless.h"
#include "platform/d3d/d3d.h"
#include "platform/registry/registry.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/temp_dir.h"

namespace fuzz_support {

namespace {

std::unique_ptr<testing_support::TempDir> g_folder;
platform::HeadlessBackend* g_backend = nullptr;
std::string g_windows, g_linux;
win::HWND g_window = nullptr;

// With VTRL_FUZZ_LOG set, each input's log lines go to standard error (to see why an input is
// refused while writing seeds or looking at a finding).
void ShowLog() {
  if (!g_folder || !std::getenv("VTRL_FUZZ_LOG")) return;
  std::ifstream in(g_folder->path() / "vtrl.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty()) std::fprintf(stderr, "--- vtrl.log\n%s", text.c_str());
  std::error_code ec;
  std::filesystem::remove(g_folder->path() / "vtrl.log", ec);
}

// The folder goes when the run ends normally; a run stopped by a finding leaves it for a look.
void RemoveFolder() {
  ShowLog();
  if (DS_GetDirectSound()) DS_Release();
  if (D3D_GetContext()) D3D_Release();
  else if (DD_GetContext()) DD_Release();
  g_folder.reset();
}

}  // namespace

void Broken(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

void SetUp(unsigned layers) {
  // Every input is written to a file, and the registry syncs its store on each write: in memory
  // that costs nothing.
  if (!std::getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 0);
  g_folder = std::make_unique<testing_support::TempDir>();
  if (g_folder->path().empty()) Broken("no temporary folder");
  g_windows = g_folder->windows();
  g_linux = g_folder->str();
  std::atexit(RemoveFolder);
  // Nothing of the user's settings is read or written.
  win::registry::SetStoreFile(g_linux + "/registry.txt");
  g_backend = &testing_support::UseHeadlessScreen(32, *g_folder);
  g_backend->FreezeClock();
  ResetLogForTest();
  g_window = testing_support::OpenMainWindow();
  if (!g_window) Broken("no main window");
  if (layers & kDirect3D) {
    win::d3d::SetTestSettings(win::d3d::TestSettings());
    if (!D3D_Init(g_window, 0) || D3D_ChangeDisplayMode(0, 640, 480, 0, 1) != 0) Broken("no Direct3D");
  } else if (layers & kDisplay) {
    if (!DD_Init(g_window, 0) || DD_ChangeDisplayMode(0, 640, 480, 0, 0) != 0) Broken("no display");
  }
  if ((layers & kSound) && !DS_Init(g_window, nullptr)) Broken("no sound");
}

const std::string& Folder() { return g_windows; }
const std::string& LinuxFolder() { return g_linux; }
win::HWND Window() { return g_window; }

std::string WriteInput(const std::string& relative, const uint8_t* data, size_t size) {
  ShowLog();
  const std::filesystem::path path = std::filesystem::path(g_linux) / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Broken("cannot write the input file");
  }
  ResetLogForTest();
  std::string windows = g_windows + "\\" + relative;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

std::string WriteInput(const std::string& relative, const std::string& bytes) {
  return WriteInput(relative, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void RemoveInput(const std::string& relative) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(g_linux) / relative, ec);
}

void Pump() {
  win::MSG m;
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&m);
}

void Tick(int ms) {
  g_backend->AdvanceClock(static_cast<uint64_t>(ms) * 1000);
  Pump();
}

std::vector<int16_t> MixAudio(int frames) { return g_backend->MixAudio(frames); }

}  // namespace fuzz_support
