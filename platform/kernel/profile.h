// Reading INI files (the private-profile functions) as Windows reads them: sections and keys are
// matched without regard to case, a key's first occurrence in the first section of the name
// counts, values are trimmed and lose one pair of surrounding quotes (double or single), lines end
// in CR LF or LF, and lines that start with ';' are comments. The text is code page 932: a
// double-byte character is never split, neither when a line is scanned nor when a value is cut
// to the caller's buffer. Files are only read here; nothing writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

// The value of key in section app, else lpDefault (null: empty), copied into lpReturnedString
// (cut to nSize - 1 bytes, at a character boundary); returns the bytes copied. A missing or
// unreadable file gives the default with ERROR_FILE_NOT_FOUND. Listing sections or keys (a null
// app or key) is not known here.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
// The value as a decimal integer (a leading '-' or '+' allowed, "0x" for hexadecimal; what follows
// the digits is ignored), nDefault when the key is missing; a value without digits gives 0.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

namespace profile {
// Not Windows: the lookup on a file's bytes (what the functions above read), for the fuzz target.
std::optional<std::string> FindValue(std::string_view file_bytes, std::string_view app, std::string_view key);
}  // namespace profile

}  // namespace win
