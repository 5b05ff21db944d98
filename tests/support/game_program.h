// The built game program started as a player starts it, for the real-window tests: in a folder
// of its own (where it finds its data, resources and the registry file), on the X display with
// SDL, with no sound device needed: its sound is dropped, or written to a file by SDL's disk
// driver (raw 16-bit stereo frames at 44100 Hz, written as fast as a device would play them).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// Runs folder/vtrl in the folder, its sound into audio_file when one is named; the child's pid,
// or -1.
inline pid_t StartGameProgram(const std::string& folder, const std::string& audio_file = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("WIN_REGISTRY_FILE", (folder + "/registry.txt").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("VTRL_BACKEND", "sdl", 1);
    setenv("SDL_AUDIODRIVER", audio_file.empty() ? "dummy" : "disk", 1);
    if (!audio_file.empty()) setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl("./vtrl", "./vtrl", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

inline bool GameProgramRunning(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// Ends a program that still runs and reaps it; the pid becomes -1.
inline void KillGameProgram(pid_t* pid) {
  if (*pid > 0) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}

// What the program's threads are doing, for a failure's message: each thread's name, state and
// the kernel function it waits in; with gdb on the machine, every thread's stack as well.
inline std::string ProgramThreads(pid_t pid) {
  std::string text;
  std::error_code ec;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
    auto first_line = [&](const char* name) {
      std::ifstream in(entry.path() / name);
      std::string line;
      std::getline(in, line);
      return line;
    };
    const std::string stat = first_line("stat");
    const size_t name_end = stat.rfind(')');
    const std::string state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat.substr(name_end + 2, 1) : "?";
    text += " [" + entry.path().filename().string() + " " + first_line("comm") + " " + state + " " + first_line("wchan") + "]";
  }
  if (std::system("command -v gdb >/dev/null 2>&1") != 0) return text;
  const std::string command =
      "gdb -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    text += "\n";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

}  // namespace testing_support
