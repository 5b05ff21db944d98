// Chooses the backend for this run. VTRL_BACKEND=headless asks for the headless backend and
// VTRL_BACKEND=sdl for SDL (failing when SDL cannot open a display); without it SDL is taken when
// a display is there (DISPLAY or WAYLAND_DISPLAY set and SDL's video starts), headless otherwise.
#pragma once

#include <string>

namespace platform {

// Installs the chosen backend. False when the choice asked for cannot be had (VTRL_BACKEND=sdl
// without a display, or an unknown VTRL_BACKEND); the headless backend is installed then.
// description, when given, receives one line saying what was chosen and why.
bool InstallDefaultBackend(std::string* description = nullptr);

// The installed backend's name ("sdl" or "headless").
const char* InstalledBackendName();

}  // namespace platform
