// What the platform's entry records of the process's start. Not a Windows interface.
#pragma once

#include "platform/win/types.h"

namespace platform {

// Records the arguments main() received (UTF-8; characters that code page 932 lacks become
// '?') as the command line GetCommandLineA gives; returns its part after the program's name,
// which stays valid for the rest of the run.
win::LPSTR SetProgramArguments(int argc, char** argv);

}  // namespace platform
