#include "game/shell/startup.h"

#include <cstdio>

#include "engine/files/log.h"
#include "engine/files/system_report.h"

int RunGame() {
  LogSystemInfo();
  // The game shell and the scenario player are not part of this build yet, so there is no game
  // to run: say so instead of pretending.
  const char* message = "vtrl: the game shell is not built yet; cannot start the game.";
  WriteLog("%s", message);
  std::fprintf(stderr, "%s\n", message);
  return 2;
}
