// The command line of the process, as Windows hands it out.
#include "platform/win/command_line.h"

#include <mutex>
#include <string>

#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/win/winmain.h"

namespace {

std::mutex g_lock;
std::string g_whole;      // the whole command line
size_t g_arguments = 0;   // where the part after the program's name starts
bool g_set = false;

// One argument as Windows' command-line rules read it back: quoted when needed, a run of
// backslashes doubled before a quote (the argument's own or the closing one).
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string ProgramPath() {
  char path[4096];
  win::DWORD n = win::GetModuleFileNameA(nullptr, path, sizeof path);
  return "\"" + std::string(path, n < sizeof path ? n : 0) + "\"";
}

}  // namespace

namespace platform {

win::LPSTR SetProgramArguments(int argc, char** argv) {
  std::lock_guard<std::mutex> l(g_lock);
  g_whole = ProgramPath();
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) arguments += ' ';
    arguments += Quote(win::codepage::Utf8ToCp932(argv[i]));
  }
  g_whole += ' ';
  g_arguments = g_whole.size();
  g_whole += arguments;
  g_set = true;
  return g_whole.data() + g_arguments;
}

}  // namespace platform

namespace win {

LPSTR GetCommandLineA() {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_set) {
    g_whole = ProgramPath();
    g_set = true;
  }
  return g_whole.data();
}

}  // namespace win
