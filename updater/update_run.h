// The update run: the description file "update.ini", the confirmation, the commands one by one
// with the progress dialog, and the final message.
#pragma once

#include "platform/win/using.h"
#include "updater/strbuf.h"

// The text ids of the string table.
enum UpdaterText : UINT {
  TEXT_CAPTION = 1,
  TEXT_PREPARING = 2,
  TEXT_UPDATING = 3,
  TEXT_FINISHING = 4,
  TEXT_CONFIRM = 100,
  TEXT_COMPLETE = 200,
  TEXT_NOT_INSTALLED = 201,
  TEXT_COMMAND_ERROR = 400,
  TEXT_COMMAND_ERROR_CODE = 401,
  TEXT_INIT_ERROR = 402,
  // The error codes.
  ERR_INFORMATION = 500,
  ERR_REGISTRY = 501,
  ERR_COMMAND_FORMAT = 503,
  ERR_PATH_FORMAT = 504,
  ERR_COPY = 505,
  ERR_NOT_FOUND = 506,
  ERR_MAKE_DIR = 507,
  ERR_NO_INI = 508,
};

// The run's state: one instance, reset at the start of each run.
struct UpdaterState {
  HINSTANCE instance = nullptr;
  StrBuf updater_folder;  // each folder ends with "\" (the configured ones may be empty)
  StrBuf windows_folder;
  StrBuf system_folder;
  StrBuf ini_path;
  StrBuf product;
  StrBuf caption;
  int path_count = 0;
  int command_count = 0;
  BOOL show_error_text = FALSE;  // [Information] Error
  UINT error_code = 0;           // the first failure's code
  BOOL removable = FALSE;
};
extern UpdaterState g_update;

// Keeps the first failure's code.
void SetErrorCode(UINT code);

// The whole run; the exit code (0 after the completion message, else -1).
int RunUpdater(HINSTANCE instance, LPCSTR command_line);

BOOL InitFolders();
BOOL FindUpdateIni(LPCSTR command_line);
BOOL ReadInformation();
BOOL ShowMessage(const char* key, UINT id, BOOL yesNo);
void ExpandEscapes(StrBuf& dst, const char* src);
int ShowErrorText(const char* format, ...);
int ShowStringMessage(UINT id, ...);
void ShowCommandError(int command, UINT code);
BOOL RunCommand(int n);
BOOL DoCopy(const char* section, int target);
BOOL DoMakeDir(const char* section, int target);
BOOL CopyFileChunked(const char* source, const char* target);
BOOL IsSameFile(const char* a, const char* b);

// Description-file reading on the run's file: a text (at most 2047 bytes) and an integer.
void ReadIniText(const char* section, const char* key, const char* fallback, StrBuf& out);
int ReadIniInt(const char* section, const char* key, int fallback);
// Whether a name from the description file stays inside its folder: relative, without "." or
// ".." components, and with a base name.
bool IsConfinedName(const char* name);
// A folder from the description file or the registry with a relative one put under the
// updater's folder (the run never changes its current folder).
void AbsoluteFolder(const char* folder, StrBuf& out);
