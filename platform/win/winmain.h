// The program's entry as Windows has it. The platform owns the process's main(): it installs
// the backend for this run and calls the program's WinMain with the program's instance
// (GetModuleHandleA(NULL)), no previous instance, the command line after the program's name and
// SW_SHOWDEFAULT. WinMain's result is the process's exit code.
#pragma once

#include "platform/win/types.h"

// Defined by the program (vtrl, updater), not by the platform.
int WinMain(win::HINSTANCE hInstance, win::HINSTANCE hPrevInstance, win::LPSTR lpCmdLine, int nShowCmd);

namespace win {

// The whole command line in code page 932: the program's path in double quotes, then its
// arguments, each separated by a space and quoted where it is empty or holds a space, a tab or
// a double quote (the rules by which Windows splits a command line give the arguments back).
// Before the entry has run (tests, tools) it is the program's path alone.
LPSTR GetCommandLineA();

}  // namespace win
