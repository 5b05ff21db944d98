// LZ expansion (LZ32): files in the Microsoft COMPRESS format ("SZDD") read as their expanded
// bytes; any other file reads unchanged. Handles are small non-negative integers; failures are
// the negative LZERROR codes.
#pragma once

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

constexpr INT LZERROR_BADINHANDLE = -1;
constexpr INT LZERROR_BADOUTHANDLE = -2;
constexpr INT LZERROR_READ = -3;
constexpr INT LZERROR_WRITE = -4;
constexpr INT LZERROR_GLOBALLOC = -5;
constexpr INT LZERROR_GLOBLOCK = -6;
constexpr INT LZERROR_BADVALUE = -7;
constexpr INT LZERROR_UNKNOWNALG = -8;

constexpr WORD OF_READ = 0x0000;
constexpr WORD OF_WRITE = 0x0001;
constexpr WORD OF_READWRITE = 0x0002;
constexpr WORD OF_SHARE_DENY_NONE = 0x0040;
constexpr WORD OF_EXIST = 0x4000;

constexpr int OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT*;

// Only reading is supported: other styles fail with LZERROR_BADVALUE.
INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle);
// iOrigin 0 from the start, 1 from the current position, 2 from the end (all in expanded bytes).
LONG LZSeek(INT hFile, LONG lOffset, INT iOrigin);
// Returns the bytes read (fewer only at the end), or LZERROR_READ for a truncated or broken stream.
INT LZRead(INT hFile, LPSTR lpBuffer, INT cbRead);
void LZClose(INT hFile);

}  // namespace win
