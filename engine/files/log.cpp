#include "engine/files/log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "engine/files/paths.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/format.h"
#include "platform/win/using.h"

namespace {

constexpr size_t kLineBuffer = 256;  // text, CR LF and the terminating zero

int g_log_enabled = 1;
int g_first_line = 1;
std::mutex g_log_lock;  // the music thread may log a failure while the main thread does

// Length of text cut to at most limit bytes, never inside a double-byte character.
size_t CutAtCharacter(const char* text, size_t limit) {
  size_t n = 0;
  for (const char* p = text; *p;) {
    size_t len = (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) ? 2 : 1;
    if (n + len > limit) break;
    n += len;
    p += len;
  }
  return n;
}

}  // namespace

int WriteLog(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_log_lock);
  if (!g_log_enabled) return 0;

  // Format with room to spare, then cut to the line buffer, so an overlong line loses its tail
  // instead of running past the buffer or splitting a character.
  char formatted[WSPRINTF_LIMIT];
  va_list args;
  va_start(args, format);
  wvsprintfA(formatted, format ? format : "", args);
  va_end(args);
  char line[kLineBuffer];
  size_t len = CutAtCharacter(formatted, kLineBuffer - 3);
  std::memcpy(line, formatted, len);
  line[len++] = '\r';
  line[len++] = '\n';
  line[len] = '\0';

  // The run's first line replaces the file; the file is opened for this line alone, so the
  // log survives a crash.
  bool first = g_first_line != 0;
  g_first_line = 0;
  HANDLE file = CreateFileA(GetPath(PATH_ROOT, "vtrl.log"), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            first ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(len), &written, nullptr);
  return CloseHandle(file) ? 0 : -1;
}

void SetLogEnable(int on) {
  std::lock_guard<std::mutex> lock(g_log_lock);
  g_log_enabled = on ? 1 : 0;
}

void ResetLogForTest() {
  std::lock_guard<std::mutex> lock(g_log_lock);
  g_first_line = 1;
  g_log_enabled = 1;
}
