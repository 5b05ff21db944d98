#include "tests/support/x11_input.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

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
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  int (*get_window_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                             unsigned long*, unsigned char**) = nullptr;
  Status (*get_window_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
  int (*warp_pointer)(Display*, Window, Window, int, int, unsigned int, unsigned int, int, int) = nullptr;
  XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;

  bool Load(std::string* error) {
    if (lib) return true;
    lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      *error = "libX11.so.6 cannot be loaded";
      return false;
    }
    bool ok = true;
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
    get(intern_atom, "XInternAtom");
    get(get_window_property, "XGetWindowProperty");
    get(get_window_attributes, "XGetWindowAttributes");
    get(warp_pointer, "XWarpPointer");
    get(set_error_handler, "XSetErrorHandler");
    if (!ok) {
      *error = "libX11 lacks a function";
      return false;
    }
    // A window that goes while it is looked at is no reason to end the test program (Xlib's own
    // handler exits): the call that met it just fails.
    set_error_handler([](Display*, XErrorEvent*) { return 0; });
    return true;
  }
};

Xlib& X() {
  static Xlib x;
  return x;
}

Window FindByTitle(Display* d, Window w, const std::string& title, int depth) {
  Xlib& x = X();
  char* name = nullptr;
  if (x.fetch_name(d, w, &name) && name) {
    bool match = title == name;
    x.free_data(name);
    if (match) return w;
  }
  if (depth > 8) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!x.query_tree(d, w, &root, &parent, &children, &count)) return 0;
  std::vector<Window> list(children, children + count);
  if (children) x.free_data(children);
  for (Window child : list)
    if (Window found = FindByTitle(d, child, title, depth + 1)) return found;
  return 0;
}

// Each event its own time: SDL takes a release and a press of one key at one time for a repeat.
Time NextTime() {
  static Time t = 1000;
  return t += 10;
}

// Opens the display and hands it to use; closes it afterwards.
template <typename Use>
bool WithDisplay(std::string* error, Use use) {
  Xlib& x = X();
  if (!x.Load(error)) return false;
  // The X server refuses a connection for a moment now and then (while it lets go of clients
  // that ended): a few tries before the display counts as missing.
  Display* d = nullptr;
  for (int i = 0; i < 20 && !(d = x.open_display(nullptr)); ++i) usleep(50 * 1000);
  if (!d) {
    *error = "no X display";
    return false;
  }
  bool ok = use(d);
  x.close_display(d);
  return ok;
}

// Opens the display, finds the window and hands both to send; closes the display afterwards.
template <typename Send>
bool WithWindow(const std::string& title, std::string* error, Send send) {
  return WithDisplay(error, [&](Display* d) {
    Window w = FindByTitle(d, X().default_root(d), title, 0);
    if (!w) {
      *error = "no window titled " + title;
      return false;
    }
    bool ok = send(d, w);
    X().sync(d, False);
    return ok;
  });
}

// A property's bytes (of 8-bit or 32-bit items), empty when the window has none.
std::vector<unsigned char> Property(Display* d, Window w, const char* name, long* first_item) {
  Xlib& x = X();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  if (x.get_window_property(d, w, x.intern_atom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                            &items, &after, &data) == Success &&
      data) {
    if (format == 8) bytes.assign(data, data + items);
    if (format == 32 && items > 0 && first_item) {
      *first_item = *reinterpret_cast<long*>(data);
      bytes.assign(1, 1);
    }
    x.free_data(data);
  }
  return bytes;
}

// Sends one key event to the window.
bool SendKeyEvent(Display* d, Window w, const char* keysym, bool press, std::string* error) {
  Xlib& x = X();
  KeySym sym = x.string_to_keysym(keysym);
  KeyCode code = sym ? x.keysym_to_keycode(d, sym) : 0;
  if (!code) {
    *error = std::string("no key for ") + keysym;
    return false;
  }
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xkey.type = press ? KeyPress : KeyRelease;
  e.xkey.display = d;
  e.xkey.window = w;
  e.xkey.root = x.default_root(d);
  e.xkey.time = NextTime();
  e.xkey.x = e.xkey.y = 1;
  e.xkey.keycode = code;
  e.xkey.same_screen = True;
  return x.send_event(d, w, True, press ? KeyPressMask : KeyReleaseMask, &e) != 0;
}

// Sends one button event to the window at (px, py).
bool SendButtonEvent(Display* d, Window w, int button, bool press, int px, int py) {
  Xlib& x = X();
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xbutton.type = press ? ButtonPress : ButtonRelease;
  e.xbutton.display = d;
  e.xbutton.window = w;
  e.xbutton.root = x.default_root(d);
  e.xbutton.time = NextTime();
  e.xbutton.x = px;
  e.xbutton.y = py;
  e.xbutton.button = static_cast<unsigned int>(button);
  e.xbutton.same_screen = True;
  return x.send_event(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &e) != 0;
}

// Opens the display and hands it and the window with this id to send; syncs and closes after.
template <typename Send>
bool WithWindowId(unsigned long window, std::string* error, Send send) {
  return WithDisplay(error, [&](Display* d) {
    bool ok = send(d, static_cast<Window>(window));
    X().sync(d, False);
    return ok;
  });
}

}  // namespace

bool SendKey(const std::string& title, const char* keysym, bool press, std::string* error) {
  return WithWindow(title, error, [&](Display* d, Window w) { return SendKeyEvent(d, w, keysym, press, error); });
}

bool SendButton(const std::string& title, int button, bool press, int px, int py, std::string* error) {
  return WithWindow(title, error, [&](Display* d, Window w) { return SendButtonEvent(d, w, button, press, px, py); });
}

bool WarpPointer(int x, int y, std::string* error) {
  return WithDisplay(error, [&](Display* d) {
    X().warp_pointer(d, 0, X().default_root(d), 0, 0, 0, 0, x, y);
    X().sync(d, False);
    return true;
  });
}

bool WindowsOf(int pid, std::vector<ShownWindow>* windows, std::string* error, bool unmapped_too) {
  windows->clear();
  return WithDisplay(error, [&](Display* d) {
    Xlib& x = X();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!x.query_tree(d, x.default_root(d), &root, &parent, &children, &count)) {
      *error = "the window tree cannot be read";
      return false;
    }
    std::vector<Window> list(children, children + count);
    if (children) x.free_data(children);
    for (Window w : list) {
      XWindowAttributes a;
      if (!x.get_window_attributes(d, w, &a) || (a.map_state != IsViewable && !unmapped_too)) continue;
      long owner = 0;
      if (Property(d, w, "_NET_WM_PID", &owner).empty() || owner != pid) continue;
      std::vector<unsigned char> name = Property(d, w, "_NET_WM_NAME", nullptr);
      ShownWindow shown;
      shown.id = w;
      shown.title.assign(name.begin(), name.end());
      shown.x = a.x;
      shown.y = a.y;
      shown.width = a.width;
      shown.height = a.height;
      shown.mapped = a.map_state == IsViewable;
      windows->push_back(shown);
    }
    return true;
  });
}

bool PointInto(unsigned long window, int x, int y, std::string* error) {
  return WithWindowId(window, error, [&](Display* d, Window w) {
    X().warp_pointer(d, 0, w, 0, 0, 0, 0, x, y);
    return true;
  });
}

bool SendButtonTo(unsigned long window, int button, bool press, int x, int y, std::string* error) {
  return WithWindowId(window, error, [&](Display* d, Window w) { return SendButtonEvent(d, w, button, press, x, y); });
}

}  // namespace x11_input
