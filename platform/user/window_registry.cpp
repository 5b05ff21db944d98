// The windows of running copies of the program: each visible top-level window is one small file
// (process, thread, class and title) in a per-user folder, so that FindWindowA in another copy
// can see it. Files of processes that are gone are ignored and removed.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/user/internal.h"

namespace win {

namespace user {

// Running copies share their top-level windows through a per-user folder. Publish writes one
// record per window and Unpublish deletes it, while FindForeign scans the records of other
// processes and turns the first match into a local Window marked foreign, which ForeignAlive can
// recheck later. The copies meet only if they compute the same folder, so the environment variable
// must agree between them. A record counts as live while its process id exists and, where both are
// known, the start times agree.
std::string WindowRegistryFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] != '\0') return std::string(runtime) + "/vtrl-windows";
  return "/tmp/vtrl-" + std::to_string(::getuid()) + "/windows";
}

}  // namespace user

namespace user::detail {

namespace {

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), so that a
// recycled process id is not taken for the copy that published the window; 0 when unknown.
uint64_t ProcessStart(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in parentheses may itself contain spaces or ')', so the last ')' is the
  // reliable end of field 2.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The first token after ')' is field 3, so twenty reads leave field 22 in the string.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

bool ProcessAlive(int pid, uint64_t start) {
  if (pid <= 0) return false;
  // Signal 0 only probes. Failure with EPERM still means the process exists, so ESRCH alone counts
  // as gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // If either start time is unknown, the id alone decides.
  if (start != 0) {
    uint64_t now = ProcessStart(pid);
    if (now != 0 && now != start) return false;
  }
  return true;
}

// Encoding keeps a newline in a title from breaking the line-based record: "A b" becomes "412062".
// The unsigned loop variable keeps the table index within 0 to 15 for bytes above 127.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts lowercase digits only, as Hex writes them. On a bad digit the output may already hold a
// decoded prefix.
bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Creates each prefix in turn: "/tmp/a" gives "/tmp", then "/tmp/a". Starting at 1 skips the root
// slash, and a folder that already exists is no error.
bool MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

struct Entry {
  int pid = 0;
  uint64_t start = 0;
  DWORD thread = 0;
  std::string window_class;
  std::string title;
};

// Process id, class and title are required; a missing start or thread stays 0, and unknown keys
// are ignored.
bool ReadEntry(const std::string& path, Entry* e) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != "vtrl-window 1") return false;
  bool have_pid = false, have_class = false, have_title = false;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "pid") {
      e->pid = std::atoi(value.c_str());
      have_pid = true;
    } else if (key == "start") {
      e->start = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "thread") {
      e->thread = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "class") {
      have_class = Unhex(value, &e->window_class);
    } else if (key == "title") {
      have_title = Unhex(value, &e->title);
    }
  }
  return have_pid && have_class && have_title;
}

}  // namespace

// The file name comes from process id and handle, so publishing the same window again replaces its
// record, for instance with a new title.
void Publish(Window& w) {
  if (w.foreign || !IsTopLevel(w) || !w.cls) return;
  std::string folder = WindowRegistryFolder();
  if (!MakeFolders(folder)) {
    Log("cannot make the window registry folder %s", folder.c_str());
    return;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%d-%lx", static_cast<int>(::getpid()),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.handle)));
  std::string path = folder + "/" + name;
  // The leading dot hides the half-written file from FindForeign, and staying in the same folder
  // lets rename swap in the complete record atomically.
  std::string temporary = folder + "/." + name + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "vtrl-window 1\n"
        << "pid " << ::getpid() << "\n"
        << "start " << ProcessStart(static_cast<int>(::getpid())) << "\n"
        << "thread " << (w.queue ? w.queue->thread_id : 0) << "\n"
        << "class " << Hex(w.cls->name) << "\n"
        << "title " << Hex(w.title) << "\n";
    if (!out) {
      Log("cannot write %s", temporary.c_str());
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    Log("cannot publish the window as %s", path.c_str());
    std::remove(temporary.c_str());
    return;
  }
  // Set only after the rename succeeds, as Unpublish deletes whatever path is stored here.
  w.published = path;
}

void Unpublish(Window& w) {
  if (w.published.empty()) return;
  std::remove(w.published.c_str());
  w.published.clear();
}

// A null class or title matches anything; with several matches, directory order decides.
HWND FindForeign(LPCSTR class_name, LPCSTR title) {
  std::string folder = WindowRegistryFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nullptr;
  const int self = static_cast<int>(::getpid());
  HWND found = nullptr;
  while (dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    std::string path = folder + "/" + d->d_name;
    Entry e;
    if (!ReadEntry(path, &e)) continue;
    if (e.pid == self) continue;  // this process's windows are known without the files
    // This runs before the name checks, so stale records met on the way are removed even when they
    // don't match the search.
    if (!ProcessAlive(e.pid, e.start)) {
      std::remove(path.c_str());
      continue;
    }
    if (class_name != nullptr && !SameTextNoCase(e.window_class, class_name)) continue;
    if (title != nullptr && !SameTextNoCase(e.title, title)) continue;
    State& s = S();
    for (auto& [key, w] : s.windows) {
      // Reusing the existing entry gives repeated searches the same handle, with its title
      // refreshed from the file.
      if (w->foreign && !w->destroyed && w->foreign_file == path) {
        w->title = e.title;
        found = w->handle;
        break;
      }
    }
    if (!found) {
      auto w = std::make_shared<Window>();
      // The handle is drawn from this process's own counter; the publisher's handle value is not
      // used.
      w->handle = reinterpret_cast<HWND>(s.next_handle);
      s.next_handle += 4;
      w->foreign = true;
      w->foreign_pid = e.pid;
      w->foreign_start = e.start;
      w->foreign_thread = e.thread;
      w->foreign_class = e.window_class;
      w->foreign_file = path;
      w->title = e.title;
      w->style = WS_VISIBLE;
      s.windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
      found = w->handle;
    }
    break;
  }
  ::closedir(dir);
  return found;
}

// A missing file means the window was withdrawn, even if its process still runs. The Window entry
// itself is left in place.
bool ForeignAlive(Window& w) {
  if (::access(w.foreign_file.c_str(), F_OK) != 0) return false;
  if (!ProcessAlive(w.foreign_pid, w.foreign_start)) {
    std::remove(w.foreign_file.c_str());
    return false;
  }
  return true;
}

}  // namespace user::detail

}  // namespace win
