// The entry of the update program (the platform's main calls it).
#include "platform/win/using.h"
#include "platform/win/winmain.h"
#include "updater/update_run.h"

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) { return RunUpdater(instance, command_line); }
