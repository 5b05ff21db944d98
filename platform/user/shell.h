// The shell's opener and the input method: the two calls of shell32 and imm32 the programs make.
#pragma once

#include "platform/win/types.h"

namespace win {

constexpr int SE_ERR_NOASSOC = 31;

// "open" (or no verb) of a web address (http://, https://) or a mail link (mailto:) hands it to
// the desktop's opener as one argument, never through a shell. Returns a value above 32 on
// success; SE_ERR_NOASSOC for anything else, which is not opened.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);

// There is no input method to switch here: returns the previous context (none).
HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC);

}  // namespace win
