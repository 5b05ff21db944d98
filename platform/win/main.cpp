// The process's entry: what Windows does before it calls a program's WinMain. Linked into the
// programs only (the tests bring their own main).
#include "platform/backend/select.h"
#include "platform/kernel/files.h"
#include "platform/user/user.h"
#include "platform/win/command_line.h"
#include "platform/win/winmain.h"

int main(int argc, char** argv) {
  // SDL when a display can be opened, headless otherwise (or when VTRL_BACKEND asks for it).
  platform::InstallDefaultBackend();
  win::LPSTR arguments = platform::SetProgramArguments(argc, argv);
  return WinMain(win::GetModuleHandleA(nullptr), nullptr, arguments, win::SW_SHOWDEFAULT);
}
