// The entry of the game program (the platform's main calls it).
#include "game/shell/startup.h"
#include "platform/win/using.h"
#include "platform/win/winmain.h"

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunGame(instance, GetCommandLineA()); }
