/*
 * Sends made-up key and button events to a window found by its title, and moves the pointer,
 * through libX11 functions looked up at run time. Key and button calls share one path: load the
 * function table, open a display connection, search the window tree from the root, then let a
 * lambda fill in and send one event. The connection lasts for a single call, while the function
 * table and the event clock live on between calls.
 */
#include "tests/platform/sdl_x11_input.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace x11_input {

namespace {

// libX11 is loaded at run time: the tests link no X library of their own.
struct Xlib {
  void* lib = nullptr;
  Display* (*open_display)(const char*) = nullptr;
  int (*close_display)(Display*) = nullptr;
  Window (*default_root)(Display*) = nullptr;
  Status (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
  Status (*fetch_name)(Display*, Window, char**) = nullptr;
  int (*free_data)(void*) = nullptr;
  KeySym (*string_to_keysym)(const char*) = nullptr;
  KeyCode (*keysym_to_keycode)(Display*, KeySym) = nullptr;
  Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*sync)(Display*, Bool) = nullptr;
  int (*warp_pointer)(Display*, Window, Window, int, int, unsigned int, unsigned int, int, int) = nullptr;

  bool Load(std::string* error) {
    if (lib) return true;
    lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      *error = "libX11.so.6 cannot be loaded";
      return false;
    }
    bool ok = true;
    // The parameter is a reference to the pointer field, so its type must lose the reference
    // before dlsym's result can be cast to it. One missing symbol leaves ok false for good.
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn;
    };
    get(open_display, "XOpenDisplay");
    get(close_display, "XCloseDisplay");
    get(default_root, "XDefaultRootWindow");
    get(query_tree, "XQueryTree");
    get(fetch_name, "XFetchName");
    get(free_data, "XFree");
    get(string_to_keysym, "XStringToKeysym");
    get(keysym_to_keycode, "XKeysymToKeycode");
    get(send_event, "XSendEvent");
    get(sync, "XSync");
    get(warp_pointer, "XWarpPointer");
    if (!ok) *error = "libX11 lacks a function";
    return ok;
  }
};

Xlib& X() {
  static Xlib x;
  return x;
}

// Depth-first search for an exact title. A window is tested before its children, so an outer match
// wins over an inner one; 0 means none was found.
Window FindByTitle(Display* d, Window w, const std::string& title, int depth) {
  Xlib& x = X();
  char* name = nullptr;
  if (x.fetch_name(d, w, &name) && name) {
    bool match = title == name;
    x.free_data(name);
    if (match) return w;
  }
  // The root is depth 0, so names are still compared at depth 9 but nothing below that is listed.
  if (depth > 8) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!x.query_tree(d, w, &root, &parent, &children, &count)) return 0;
  // Copying the ids lets Xlib's array be freed before the recursion, whose early return would
  // otherwise leak it.
  std::vector<Window> list(children, children + count);
  if (children) x.free_data(children);
  for (Window child : list)
    if (Window found = FindByTitle(d, child, title, depth + 1)) return found;
  return 0;
}

// Opens the display, finds the window and hands both to send; closes the display afterwards.
template <typename Send>
bool WithWindow(const std::string& title, std::string* error, Send send) {
  Xlib& x = X();
  if (!x.Load(error)) return false;
  Display* d = x.open_display(nullptr);
  if (!d) {
    *error = "no X display";
    return false;
  }
  Window w = FindByTitle(d, x.default_root(d), title, 0);
  bool ok = false;
  if (!w) {
    *error = "no window titled " + title;
  } else {
    ok = send(d, w);
    // XSendEvent only queues the request; this flushes it and waits until the server has processed
    // it.
    x.sync(d, False);
  }
  x.close_display(d);
  return ok;
}

// Each event its own time: SDL takes a release and a press of one key at one time for a repeat.
Time NextTime() {
  // Keys and buttons share this clock: the first event gets 1010, the next 1020.
  static Time t = 1000;
  return t += 10;
}

}  // namespace

bool SendKey(const std::string& title, const char* keysym, bool press, std::string* error) {
  return WithWindow(title, error, [&](Display* d, Window w) {
    Xlib& x = X();
    KeySym sym = x.string_to_keysym(keysym);
    // An unknown keysym name and a keysym that no key produces both end as code 0.
    KeyCode code = sym ? x.keysym_to_keycode(d, sym) : 0;
    if (!code) {
      *error = std::string("no key for ") + keysym;
      return false;
    }
    XEvent e;
    // Fields not set below stay zero, so the event reports no modifiers held.
    std::memset(&e, 0, sizeof e);
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = d;
    e.xkey.window = w;
    e.xkey.root = x.default_root(d);
    e.xkey.time = NextTime();
    e.xkey.x = e.xkey.y = 1;
    e.xkey.keycode = code;
    e.xkey.same_screen = True;
    // Nonzero means the event was put into wire form, not that the window acted on it.
    return x.send_event(d, w, True, press ? KeyPressMask : KeyReleaseMask, &e) != 0;
  });
}

bool SendButton(const std::string& title, int button, bool press, int px, int py, std::string* error) {
  return WithWindow(title, error, [&](Display* d, Window w) {
    Xlib& x = X();
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.root = x.default_root(d);
    e.xbutton.time = NextTime();
    // Relative to the window's own corner, unlike WarpPointer's coordinates.
    e.xbutton.x = px;
    e.xbutton.y = py;
    e.xbutton.button = static_cast<unsigned int>(button);
    e.xbutton.same_screen = True;
    return x.send_event(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &e) != 0;
  });
}

bool WarpPointer(int x, int y, std::string* error) {
  Xlib& x11 = X();
  if (!x11.Load(error)) return false;
  Display* d = x11.open_display(nullptr);
  if (!d) {
    *error = "no X display";
    return false;
  }
  // With no source window the move is unconditional, and the root as destination makes x and y
  // screen positions.
  x11.warp_pointer(d, 0, x11.default_root(d), 0, 0, 0, 0, x, y);
  x11.sync(d, False);
  x11.close_display(d);
  return true;
}

}  // namespace x11_input
