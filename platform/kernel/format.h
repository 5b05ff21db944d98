// wsprintfA and wvsprintfA: Windows' own formatter. Conversions %s %c %d %i %u %x %X (and %%),
// the l and h size prefixes, width (also *), precision, the flags '-', '0' and '#'; no floating
// point. The output, with its terminating zero, never exceeds 1024 bytes.
#pragma once

#include <cstdarg>

#include "platform/win/types.h"

namespace win {

constexpr int WSPRINTF_LIMIT = 1024;

// Returns the number of characters stored, without the terminating zero.
int wvsprintfA(LPSTR lpOutput, LPCSTR lpFormat, va_list arglist);
int wsprintfA(LPSTR lpOutput, LPCSTR lpFormat, ...);

}  // namespace win
