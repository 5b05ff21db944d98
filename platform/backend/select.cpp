/*
 * Settles on one backend from the environment and installs it. An explicit request is looked at
 * first, then the presence of a display, and last whether SDL really opens one. Where SDL is not
 * wanted or not to be had, the headless backend goes in, so a backend is installed on every path.
 */
#include "platform/backend/select.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/backend/backend.h"
#include "platform/backend/headless/headless.h"
#include "platform/backend/sdl/sdl_backend.h"

namespace platform {

namespace {
// A variable set to an empty string counts as unset.
bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
}  // namespace

bool InstallDefaultBackend(std::string* description) {
  std::string asked = HasEnv("VTRL_BACKEND") ? std::getenv("VTRL_BACKEND") : "";
  // tolower is undefined for negative char values, hence the cast to unsigned char first.
  for (char& c : asked) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto say = [&](const std::string& text) {
    if (description) *description = text;
  };

  if (asked == "headless") {
    InstallHeadlessBackend();
    say("headless (VTRL_BACKEND=headless)");
    return true;
  }
  if (!asked.empty() && asked != "sdl") {
    InstallHeadlessBackend();
    std::fprintf(stderr, "vtrl: unknown VTRL_BACKEND \"%s\" (sdl or headless)\n", asked.c_str());
    say("headless (unknown VTRL_BACKEND=" + asked + ")");
    return false;
  }
  bool forced = asked == "sdl";
  // Without a display in the environment SDL would try the console's drivers, which a desktop
  // program should not take over unless asked to.
  if (!forced && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY")) {
    InstallHeadlessBackend();
    say("headless (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return true;
  }
  auto sdl = std::make_unique<SdlBackend>();
  std::string error;
  if (!sdl->OpenDisplay(&error)) {
    sdl.reset();
    InstallHeadlessBackend();
    if (forced) std::fprintf(stderr, "vtrl: VTRL_BACKEND=sdl, but SDL cannot open a display: %s\n", error.c_str());
    say("headless (SDL cannot open a display: " + error + ")");
    // Falling back is a failure only when SDL was asked for by name.
    return !forced;
  }
  // The text is built before the move below, which leaves sdl null.
  say("sdl (" + sdl->VideoDriver() + (forced ? ", VTRL_BACKEND=sdl)" : ")"));
  InstallBackend(std::move(sdl));
  return true;
}

const char* InstalledBackendName() { return CurrentBackend().Name(); }

}  // namespace platform
