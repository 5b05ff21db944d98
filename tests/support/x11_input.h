// Input for the real-window tests: X key and button events sent straight to a window found by
// its title (or its id), as a user's keyboard and mouse would send them, and the windows a
// program shows. Kept apart from the tests because the X headers define macros (None, Bool,
// Status) that clash with other code.
#pragma once

#include <string>
#include <vector>

namespace x11_input {

// A key press or release of an X key symbol ("a", "F1", "Shift_L", "Return") sent to the window
// titled title. False, with the reason in error, when X or the window cannot be reached.
bool SendKey(const std::string& title, const char* keysym, bool press, std::string* error);

// A press or release of mouse button 1 to 5 (4 and 5 are the wheel) at (x, y) in the window.
bool SendButton(const std::string& title, int button, bool press, int x, int y, std::string* error);

// Moves the pointer to (x, y) of the screen, as the player's mouse would (the window under it
// then takes the keyboard where no window manager gives the focus).
bool WarpPointer(int x, int y, std::string* error);

// A top-level window that the X server shows.
struct ShownWindow {
  unsigned long id = 0;
  std::string title;  // UTF-8
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = true;
};

// The mapped top-level windows of the process pid (as its windows name it in _NET_WM_PID),
// from the bottom of the stack to the top; with unmapped too, the unmapped ones among them.
// False, with the reason, when X cannot be reached.
bool WindowsOf(int pid, std::vector<ShownWindow>* windows, std::string* error, bool unmapped_too = false);

// Moves the mouse pointer to (x, y) in the window, as a user's hand would before a click.
bool PointInto(unsigned long window, int x, int y, std::string* error);

// A press or release of a mouse button at (x, y) in the window with this id.
bool SendButtonTo(unsigned long window, int button, bool press, int x, int y, std::string* error);

}  // namespace x11_input
