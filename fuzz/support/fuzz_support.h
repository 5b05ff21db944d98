// What every fuzz target shares: one program folder per process in a temporary folder, the
// headless backend with a 32-bit screen and a main window, and the display, Direct3D or sound
// layer set up once (in LLVMFuzzerInitialize), so that each input costs only its own reading.
//
// A target that reads a file writes the input under the program folder and names it by its
// Windows path; the log goes to the folder's "vtrl.log", begun again for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "platform/win/types.h"

namespace fuzz_support {

// What a target needs set up, as flags: the files and the log are always there.
enum Layer : unsigned {
  kFiles = 0,
  kDisplay = 1,   // the display layer on a 640x480 window mode
  kDirect3D = 2,  // the Direct3D layer (with the display) and a hardware device
  kSound = 4,     // the sound layer, the clock frozen
};

// Makes the program folder and sets up the backend and the layers; aborts (a finding) when the
// set-up fails, which is the target's fault rather than the input's.
void SetUp(unsigned layers);

// The program folder's Windows path (without trailing backslash) and its Linux path.
const std::string& Folder();
const std::string& LinuxFolder();

// Writes the bytes to the file `relative` under the program folder ('/' separates) and answers
// its Windows path. The log starts again with the next line.
std::string WriteInput(const std::string& relative, const uint8_t* data, size_t size);
std::string WriteInput(const std::string& relative, const std::string& bytes);
// Removes the file again (a missing file is no failure).
void RemoveInput(const std::string& relative);

// The main window.
win::HWND Window();

// Delivers the messages and timers that are due.
void Pump();
// Moves the frozen clock on and delivers what became due.
void Tick(int ms);
// Pulls frames of the mix (stereo samples) from the backend's audio output.
std::vector<int16_t> MixAudio(int frames);

// Aborts with the message when a reader broke its promise: libFuzzer keeps the input.
[[noreturn]] void Broken(const char* what);
inline void Expect(bool holds, const char* what) {
  if (!holds) Broken(what);
}

}  // namespace fuzz_support
