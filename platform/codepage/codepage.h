// Code page 932 (Shift-JIS as Windows has it) and its conversions. The game's text is code page
// 932 throughout; the layer converts only where text leaves the game.
#pragma once

#include <string>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

constexpr UINT CP_ACP = 0;  // the game's ANSI code page, which is 932
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_SJIS = 932;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

UINT GetACP();
BOOL IsDBCSLeadByte(BYTE TestChar);
LPSTR CharNextA(LPCSTR lpsz);
LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);

// cbMultiByte / cchWideChar of -1: the text runs to its terminating zero, which is converted too.
// A destination size of 0 asks for the size needed. Code pages 0, 932 and 65001.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

namespace codepage {
// Conversions for the layer's own use. Bytes that do not convert become '?'; ok (when given)
// tells whether everything converted.
std::string Cp932ToUtf8(const std::string& text, bool* ok = nullptr);
std::string Utf8ToCp932(const std::string& text, bool* ok = nullptr);
}  // namespace codepage

}  // namespace win
