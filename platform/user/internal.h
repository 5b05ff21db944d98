// The window manager's own records, shared by the files of platform/user. Not a public header.
//
// One lock guards everything here. Window procedures, and anything that may call back into
// this layer, run with the lock released; a procedure may destroy its own window, so callers
// keep the record alive through a shared_ptr and test `destroyed` afterwards.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/pixels/pixels.h"
#include "platform/user/cursor_file.h"
#include "platform/user/user.h"

namespace win::user::detail {

using Guard = std::unique_lock<std::mutex>;

struct Queue;
struct DialogData;
struct MenuOverlay;

// The state a control of the platform keeps (platform/user/controls_*.cpp).
struct ControlData {
  virtual ~ControlData() = default;
};

struct Class {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  int windows = 0;  // live windows of the class
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<Class> cls;
  std::shared_ptr<Queue> queue;  // of the owning thread
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exstyle = 0;
  std::string title;
  HWND parent = nullptr;            // child windows
  HWND owner = nullptr;             // owned top-level windows
  std::vector<HWND> children;       // bottom first: the last one lies on top
  RECT rect{};                      // top-level: on the screen; child: in the parent's client area
  HMENU menu = nullptr;             // top-level: the menu bar; child: its id
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  std::vector<uint8_t> extra;       // window words
  bool minimized = false;
  bool destroying = false;
  bool destroyed = false;
  // What WM_SIZE and WM_MOVE last told the procedure, so that a frame change is reported once.
  POINT reported_origin{};
  SIZE reported_size{};
  // Top-level windows on the backend.
  platform::BackendWindow backend = 0;
  bool fullscreen = false;
  RECT windowed_rect{};             // where the window stood before it took the screen
  platform::PixelImage picture;     // what the client area shows (present.cpp)
  std::string published;            // the file in the window registry, when published
  // Painting (paint.cpp): the window waits for WM_PAINT while invalid; windows drawn by the
  // platform (dialogs and their controls) paint into their canvas, and a composed top-level
  // window shows its canvas with its children's canvases over it.
  bool invalid = false;
  platform::PixelImage canvas;
  bool composed = false;      // top-level: the picture is composed from the canvases
  bool compose_due = false;   // top-level: something in the tree changed since the last compose
  HDC paint_dc = nullptr;     // between BeginPaint and EndPaint
  std::shared_ptr<DialogData> dialog;    // dialog windows (dialog.cpp)
  std::shared_ptr<ControlData> control;  // the platform's controls
  // The menu bar and open popups drawn over the picture (menu_bar.cpp); the picture without
  // them is kept in `frame`.
  std::shared_ptr<MenuOverlay> overlay;
  platform::PixelImage frame;
  // A window of another running copy of the program (window_registry.cpp).
  bool foreign = false;
  int foreign_pid = 0;
  DWORD foreign_thread = 0;
  std::string foreign_class;
  std::string foreign_file;
  uint64_t foreign_start = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT period = 0;
  TIMERPROC proc = nullptr;
  DWORD due = 0;  // timeGetTime value
};

// A message sent from another thread, waiting for the owner's answer.
struct SentItem {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct ClickRecord {
  HWND hwnd = nullptr;
  UINT down_message = 0;
  DWORD time = 0;
  POINT pt{};
};

struct Queue {
  DWORD thread_id = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<MSG> input;                       // input already turned into messages
  std::deque<platform::InputEvent> raw;        // backend events routed to this thread
  std::deque<std::shared_ptr<SentItem>> sent;  // sends from other threads to answer
  bool quit = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  std::condition_variable wake;
  std::atomic<bool> poked{false};  // notified since the thread last looked
  std::array<BYTE, 256> keys{};  // GetKeyState: bit 7 down, bit 0 toggled
  ClickRecord last_click;
  DWORD last_time = 0;
  POINT last_pt{};
};

struct State {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> toplevels;  // bottom first
  std::map<std::string, std::shared_ptr<Class>> classes;  // by lower-case name
  ATOM next_atom = 0xC000;
  uintptr_t next_handle = 0x20010;
  std::unordered_map<DWORD, std::weak_ptr<Queue>> queues;
  Queue* pump_waiter = nullptr;  // the thread blocked in the backend's WaitEvent
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  bool app_active = false;
  UINT_PTR next_timer_id = 1;
  WPARAM buttons = 0;  // MK_ flags of the mouse buttons held
  // Cursors.
  std::map<int, Cursor*> cursor_resources;
  std::map<int, Cursor*> standard_cursors;
  HCURSOR current_cursor = nullptr;
  int cursor_count = 0;
  // Full screen.
  HWND screen_owner = nullptr;
  platform::ScreenInfo screen_mode;
};

State& S();
platform::Backend& Backend();

// --- With the lock held ---------------------------------------------------------------------------

Window* Find(HWND h);                       // a live local window, or null (no foreign windows)
std::shared_ptr<Window> FindShared(HWND h);
Window* FindAny(HWND h);                    // also foreign windows
Queue& ThisQueue();
std::shared_ptr<Queue> ThisQueueShared();
DWORD ThisThreadId();
Window* Root(Window* w);                    // the top-level window of w
bool IsTopLevel(const Window& w);
bool IsVisibleChain(const Window& w);       // visible with all its ancestors
bool IsEnabledChain(const Window& w);       // enabled with all its ancestors
bool IsInside(HWND ancestor, HWND h);       // h is ancestor or one of its descendants
RECT FrameInsets(DWORD style, DWORD exstyle, bool menu);
RECT Insets(const Window& w);
POINT ClientOrigin(const Window& w);        // on the screen
SIZE ClientSize(const Window& w);
// The window that takes the mouse at a client point of a top-level window (the topmost
// visible, enabled one), and the point in its client area; null outside the client area.
Window* HitTest(Window& top, POINT client_point, POINT* out);
// Wakes the thread of q if it waits (from another thread).
void Notify(Queue& q);
// Moves the backend window to the window's client area.
void SyncBackendRect(Window& w);
void ApplyCursor();
// A fresh WM_MOUSEMOVE for the window under a screen point (or the capture window).
void SynthesizeMouseMove(int x, int y);
// GetKeyState's byte for this thread.
BYTE KeyStateByte(UINT vk);

// --- Without the lock -----------------------------------------------------------------------------

LRESULT CallProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
void Activate(HWND h);
void DeactivateApp();
// Sends WM_MOVE and WM_SIZE for what changed since they were last sent.
void ReportGeometry(HWND h);

// Painting (paint.cpp).
// With the lock held: marks the window (and, with `children`, its descendants) for WM_PAINT and
// its top-level window for composing.
void Invalidate(Window& w, bool children);
void ComposeDue(Window& w);
// A WM_PAINT for an invalid window of the queue that passes the filter.
bool TakePaint(Queue& q, MSG* out, HWND filter, UINT lo, UINT hi);
// Composes and shows the top-level windows of the queue whose trees changed.
void ComposeWaiting(Queue& q);
// Shows a top-level window's picture on the backend, with the menu overlay drawn over it.
void ShowPicture(Window& top);
// Rows of the menu bar above the client area in the backend window (0 in full screen, where
// the bar lies over the picture).
int BarRows(const Window& top);
// The menu loop of a window's menu bar (menu_bar.cpp): from a click on the bar at a screen point
// (lParam of WM_NCLBUTTONDOWN), or from the keyboard.
void RunMenuBar(HWND h, bool mouse, LPARAM point);

// The test hook of modal loops (dialog.cpp), called when the loop has nothing waiting.
void RunModalHook(HWND window);

// Registers the platform's window classes (controls, dialogs) and its window DCs, once.
void RegisterPlatformClasses();
void RegisterPaintProvider();

// Window registry (other running copies).
void Publish(Window& w);    // lock held
void Unpublish(Window& w);  // lock held
HWND FindForeign(LPCSTR class_name, LPCSTR title);  // lock held
bool ForeignAlive(Window& w);                        // lock held

// Text comparison that leaves the trail bytes of double-byte characters alone.
bool SameTextNoCase(const std::string& a, const char* b);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A call the layer does not implement: reported (platform::NotImplemented) and
// ERROR_CALL_NOT_IMPLEMENTED.
void NotImplemented(const std::string& what);

}  // namespace win::user::detail
