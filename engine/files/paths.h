// Every file of the game is named by a path kind and printf-style arguments; GetPath turns them
// into a full path under the program's folder, or under the second data root for the kinds that
// may live there.
#pragma once

#include <string>

enum PathKind {
  PATH_ROOT = 0,
  PATH_ARCHIVE = 1,
  PATH_DATA = 2,
  PATH_SPRITE = 3,
  PATH_BMP = 4,
  PATH_SCRIPT = 5,
  PATH_MUSIC = 6,
  PATH_SOUND = 7,
  PATH_MOVIE = 8,
  PATH_SAVE = 9,
  PATH_ANTIMAP = 10,
  PATH_VOICE = 11,
  PATH_MAP = 12,
  PATH_TEXTURE = 13,
  PATH_MODEL = 14,
  PATH_KIND_COUNT = 15,
};

constexpr int PATH_RING_SIZE = 16;
constexpr int PATH_BUFFER_SIZE = 260;

// The result lives in this thread's ring of 16 buffers: valid until 16 further calls here.
char* GetPath(int kind, ...);
// out holds 260 characters.
char* MakeFullPath(char* out, const char* path);

// Whether a file name taken from a data file stays in the folder it is looked up in: not empty,
// not ".", no "..", no separator and no drive. The trail byte of a double-byte character may be
// 0x5C and is no separator.
bool NameStaysInFolder(const char* name);

// The second data root: an installation setting, read on first use from the machine's registry
// (HKEY_LOCAL_MACHINE\Software\Brackwell\Vantrell, string "DataRoot"). An empty root turns the
// fallback off. Tests may set it, and may set the program folder (without trailing backslash).
void SetSecondDataRoot(const char* root);
const char* GetSecondDataRoot();
void SetProgramFolderForTest(const char* folder);
