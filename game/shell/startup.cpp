#include "game/shell/startup.h"

#include <cstdio>

#include "engine/files/log.h"
#include "engine/files/system_report.h"
#include "platform/backend/select.h"

int RunGame(int, char**) {
  // SDL when a display can be opened, headless otherwise (or when VTRL_BACKEND asks for it).
  platform::InstallDefaultBackend();
  LogSystemInfo();
  // The game shell and the scenario player are not part of this build yet, so there is no game
  // to run: say so instead of pretending.
  const char* message = "vtrl: the game shell is not built yet; cannot start the game.";
  WriteLog("%s", message);
  std::fprintf(stderr, "%s\n", message);
  return 2;
}
