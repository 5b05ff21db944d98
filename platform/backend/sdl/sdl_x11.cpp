// The one question the SDL backend asks X directly: whether a window manager runs. Full screen
// on X is a request to the window manager; with none (a bare X server, a kiosk, Xvfb) nobody
// would carry it out. Kept apart because the X headers define macros such as None and Status.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

namespace platform {

bool SdlX11HasWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Other video drivers carry full screen out themselves.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;

  // libX11 is the one SDL has loaded already; we only look up three of its functions.
  using InternAtomFn = Atom (*)(Display*, const char*, Bool);
  using GetPropertyFn = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
  using FreeFn = int (*)(void*);
  static void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return true;
  auto intern_atom = reinterpret_cast<InternAtomFn>(dlsym(lib, "XInternAtom"));
  auto get_property = reinterpret_cast<GetPropertyFn>(dlsym(lib, "XGetWindowProperty"));
  auto free_data = reinterpret_cast<FreeFn>(dlsym(lib, "XFree"));
  if (!intern_atom || !get_property || !free_data) return true;

  Display* display = info.info.x11.display;
  // An EWMH window manager names its check window on the root; only such a manager knows
  // _NET_WM_STATE_FULLSCREEN.
  Atom check = intern_atom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = get_property(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                            &count, &after, &data);
  bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) free_data(data);
  return found;
}

}  // namespace platform
