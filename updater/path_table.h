// The path table: path numbers of "update.ini" turned into folder texts. 0, -1 and -2 are the
// updater's, the Windows and the system folder; 1..Path are described by [Path1]..[PathN].
#pragma once

#include "platform/win/using.h"
#include "updater/strbuf.h"

enum PathType { PATH_REG_DIRECT = 1, PATH_REG_INSIDE = 2, PATH_INI_DIRECT = 3, PATH_COPY = 4 };

// One resolution of a path number.
struct PathNode {
  int number = 0;
  int type = 0;
  StrBuf folder;
};

// The folder text, an empty text, or null for a number above the Path count. With a command
// section a new node is always read from it; *node (when given) receives the node, or null.
const char* ResolvePath(int number, const char* section, PathNode** node = nullptr);
BOOL ReadPathEntry(int number, PathNode& node, const char* section);
// "Param%d" of k, "Path" for k <= 0.
void ParamKey(int k, char* out, int size);
BOOL DoChangePath(const char* section, int target);
BOOL DoAddPath(const char* section, int target);
void FreePathList();
