// Dialogs: made from the program's templates, modal loops and modeless dialogs, the dialog
// manager's keys, the dialog item calls, and the hooks through which tests drive them.
#include "platform/user/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/user/controls.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/draw.h"
#include "platform/user/internal.h"
#include "platform/user/present.h"
#include "platform/user/resource.h"

namespace win {

namespace user::detail {

namespace {

// The hook is allocated once on first use and never freed, so no destructor run at exit can take
// it away from a late caller.
TestHook<user::ModalHook>& Hook() {
  static auto* hook = new TestHook<user::ModalHook>;
  return *hook;
}

// The lock covers just the lookup. The shared pointer keeps the state alive after the window is
// destroyed, which RunModal needs to read the result at the end.
std::shared_ptr<DialogData> DataOf(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w ? w->dialog : nullptr;
}

const char* ClassOf(resource::ControlKind kind) {
  using K = resource::ControlKind;
  switch (kind) {
    case K::Button:
    case K::DefButton:
    case K::CheckBox:
    case K::Radio:
    case K::Group:
      return WC_BUTTONA;
    case K::Text:
    case K::Icon:
    case K::Bitmap:
      return WC_STATICA;
    case K::Edit:
      return WC_EDITA;
    case K::Trackbar:
      return TRACKBAR_CLASSA;
    case K::Progress:
      return PROGRESS_CLASSA;
    case K::ListView:
      return WC_LISTVIEWA;
  }
  return WC_STATICA;
}

// Starts from a child window that is a tab stop, and each kind adds its own bits or gives up the
// tab stop. A visible radio button with kGroup, for example, becomes WS_CHILD, WS_VISIBLE,
// WS_GROUP, BS_AUTORADIOBUTTON and WS_TABSTOP.
DWORD StyleOf(const resource::ControlTemplate& c) {
  using K = resource::ControlKind;
  DWORD style = WS_CHILD;
  if ((c.flags & resource::kHidden) == 0) style |= WS_VISIBLE;
  if ((c.flags & resource::kDisabled) != 0) style |= WS_DISABLED;
  if ((c.flags & resource::kGroup) != 0) style |= WS_GROUP;
  bool tab = true;
  switch (c.kind) {
    case K::Button: style |= BS_PUSHBUTTON; break;
    case K::DefButton: style |= BS_DEFPUSHBUTTON; break;
    case K::CheckBox: style |= BS_AUTOCHECKBOX; break;
    case K::Radio: style |= BS_AUTORADIOBUTTON; break;
    case K::Group: style |= BS_GROUPBOX; tab = false; break;
    case K::Text:
      style |= (c.flags & resource::kCenter) ? SS_CENTER : (c.flags & resource::kRight) ? SS_RIGHT : SS_LEFT;
      if (c.flags & resource::kBorder) style |= SS_SUNKEN;
      tab = false;
      break;
    case K::Icon: style |= SS_ICON; tab = false; break;
    case K::Bitmap: style |= SS_BITMAP; tab = false; break;
    case K::Edit:
      if (c.flags & resource::kMultiline) style |= ES_MULTILINE | ES_AUTOVSCROLL;
      if (c.flags & resource::kReadOnly) style |= ES_READONLY;
      style |= WS_BORDER;
      break;
    case K::Trackbar: style |= (c.flags & resource::kTicks) ? TBS_AUTOTICKS : 0; break;
    case K::Progress: tab = false; break;
    case K::ListView:
      // Always the report view of one selected row.
      style |= WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
      if (c.flags & resource::kEditLabels) style |= LVS_EDITLABELS;
      break;
  }
  // kNoTab can take the tab stop from a control that would have one, but nothing gives one to the
  // kinds that cleared tab above.
  if (tab && (c.flags & resource::kNoTab) == 0) style |= WS_TABSTOP;
  return style;
}

// Returns a copy, so callers can send messages and move the focus while they walk it, without
// holding the lock.
std::vector<HWND> Children(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w ? w->children : std::vector<HWND>();
}

bool Focusable(HWND h) {
  return IsWindowVisible(h) && IsWindowEnabled(h) && (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) != 0;
}

HWND FirstTabStop(HWND dlg) {
  for (HWND c : Children(dlg))
    if (Focusable(c)) return c;
  return nullptr;
}

// The class has to be tested as well as the style, since the low style bits mean something else in
// other classes: SS_LEFT is 0, just like BS_PUSHBUTTON.
bool IsPushButton(HWND h) {
  DWORD type = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & BS_TYPEMASK;
  return IsClass(h, WC_BUTTONA) && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// Asks by message, so the dialog's own procedure can answer before DefDlgProcA does. An answer
// without DC_HASDEFID in its high word means there is no default, and IDOK stands in even if no
// control has that id.
int DefaultId(HWND dlg) {
  LRESULT r = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  if (HIWORD(static_cast<DWORD>(r)) == DC_HASDEFID) return LOWORD(static_cast<DWORD>(r));
  return IDOK;
}

// Sends the command even when no control has the id, with a null lparam, so Escape still reaches a
// dialog that has no Cancel button. The handler runs before this returns and may have ended or
// destroyed the dialog by then.
void Command(HWND dlg, int id) {
  HWND item = GetDlgItem(dlg, id);
  // A disabled button is not pressed by its key either.
  if (item && !IsWindowEnabled(item)) return;
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(item));
}

}  // namespace

void RunModalHook(HWND window) {
  if (user::ModalHook hook = Hook().Get()) hook(window);
}

// Makes the window hidden, attaches its DialogData, then makes the controls, gives them the font
// and sends WM_INITDIALOG last, so the procedure finds every control that could be made. Returns
// null if the window could not be made or was destroyed on the way.
HWND CreateDialogFrom(const resource::DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param,
                      bool modal) {
  RegisterPlatformClasses();
  HFONT font = draw::FontFor(t.font_face, t.font_height);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD exstyle = WS_EX_DLGMODALFRAME;
  RECT r{0, 0, t.width, t.height};
  // The template gives the size of the client area. This grows the rectangle by the frame and
  // caption, which can make left and top negative, so the window size is taken as a difference.
  AdjustWindowRectEx(&r, style, FALSE, exstyle);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Centred over the owner, else on the work area, and kept on the screen.
  RECT area{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  RECT around = area;
  if (owner && IsWindow(owner)) GetWindowRect(owner, &around);
  // An owner from 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200.
  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. On an area from 0 to 640, a dialog 800 wide gets the bounds 0 and 0 and so keeps
  // its left edge on the screen.
  x = std::clamp<int>(x, area.left, std::max<int>(area.left, area.right - width));
  y = std::clamp<int>(y, area.top, std::max<int>(area.top, area.bottom - height));
  HWND dlg = CreateWindowExA(exstyle, kDialogClass, t.caption.c_str(), style, x, y, width, height, owner, nullptr,
                             instance, nullptr);
  if (!dlg) return nullptr;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(dlg);
    if (!w) return nullptr;
    // Until this is attached DefDlgProcA finds no data, so messages handled there during creation
    // do not reach proc.
    auto data = std::make_shared<DialogData>();
    data->proc = proc;
    data->font = font;
    data->modal = modal;
    w->dialog = data;
    w->composed = true;
  }
  for (const resource::ControlTemplate& c : t.controls) {
    std::string text = c.text;
    // Icons and bitmaps carry their image number in the window text: image 12 becomes "#12", and
    // zero or less leaves the text empty.
    if (c.kind == resource::ControlKind::Icon || c.kind == resource::ControlKind::Bitmap)
      text = c.image > 0 ? "#" + std::to_string(c.image) : "";
    HWND item = CreateWindowExA(0, ClassOf(c.kind), text.c_str(), StyleOf(c), c.x, c.y, c.width, c.height, dlg,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
    // A control that fails is reported and left out, and the rest of the dialog is still made.
    if (!item) {
      std::fprintf(stderr, "user: dialog %d: control %d could not be made\n", t.id, c.id);
      continue;
    }
    SendMessageA(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND first = FirstTabStop(dlg);
  // A nonzero answer asks for the focus to go to the first tab stop; a procedure that has set the
  // focus itself answers zero. The procedure may also have destroyed that control, hence the
  // IsWindow test.
  if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first))
    SetFocus(first);
  if (!IsWindow(dlg)) return nullptr;
  // A modal dialog is shown by RunModal instead, so one that ends itself in WM_INITDIALOG never
  // appears.
  if (t.visible && !modal) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// Pumps messages until EndDialog sets ended, the window goes away or a quit arrives, then destroys
// the dialog and returns the stored result. A non-null owner is one that the caller disabled and
// that must be enabled again here.
INT_PTR RunModal(HWND dlg, HWND owner) {
  std::shared_ptr<DialogData> data = DataOf(dlg);
  if (!data) return -1;
  if (!data->ended) {
    ShowWindow(dlg, SW_SHOW);
    // The focus the dialog chose in WM_INITDIALOG stays; otherwise its first tab stop takes it.
    HWND focus = GetFocus();
    if (!focus || !IsChild(dlg, focus))
      if (HWND first = FirstTabStop(dlg)) SetFocus(first);
  }
  while (!data->ended && IsWindow(dlg)) {
    MSG m;
    // The null window takes messages for every window of the thread, so the others go on painting
    // while the dialog is up.
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The quit is for the program's own loop.
        PostQuitMessage(static_cast<int>(m.wParam));
        break;
      }
      // IsDialogMessageA dispatches what belongs to the dialog itself. Only messages for other
      // windows are left to dispatch here.
      if (!IsDialogMessageA(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      continue;
    }
    // Reached only when the queue is empty, so the hook sees the dialog after all pending messages
    // have been handled.
    RunModalHook(dlg);
    if (data->ended) break;
    MSG probe;
    // The hook may have posted messages of its own, so the loop sleeps only if the queue is still
    // empty.
    if (!PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
  }
  // The owner comes back before the dialog goes, so that it takes the activation.
  if (owner) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return data->result;
}

}  // namespace user::detail

using namespace user::detail;

namespace user {

void SetModalHook(ModalHook hook) { Hook().Set(std::move(hook)); }

}  // namespace user

// Offers each message to the dialog's procedure first. A nonzero return means it was handled, and
// the value sent back is what the procedure left in msg_result; for WM_INITDIALOG the return
// itself is the answer. Everything else falls through to the defaults below.
LRESULT DefDlgProcA(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<DialogData> data = DataOf(h);
  if (data && data->proc) {
    const LRESULT outer = data->msg_result;
    // Cleared so that a procedure which handles the message without setting an answer gives 0 and
    // not one left from an earlier message.
    data->msg_result = 0;
    INT_PTR r = data->proc(h, message, wparam, lparam);
    const LRESULT answer = data->msg_result;
    // A message sent from inside the procedure's own handling leaves the outer answer alone.
    data->msg_result = outer;
    if (r != 0) return message == WM_INITDIALOG ? r : answer;
    // A zero from the procedure must be passed on here. The default case below answers 1, which
    // would make CreateDialogFrom move the focus the procedure had chosen.
    if (message == WM_INITDIALOG) return 0;
  }
  switch (message) {
    case WM_INITDIALOG:
      return 1;
    // Closing is turned into the Cancel command, posted so that it is handled after this message.
    // A disabled Cancel button blocks it, while a dialog without one still gets IDCANCEL.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) {
        user::draw::Fill(dc, ps.rcPaint, user::draw::kFace);
        EndPaint(h, &ps);
      }
      return 0;
    }
    case WM_SETFONT:
      if (data) data->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT:
      return data ? reinterpret_cast<LRESULT>(data->font) : 0;
    case DM_GETDEFID: {
      // An id set with DM_SETDEFID goes before the button styled as default. Setting 0 returns to
      // the styled button.
      if (data && data->def_id != 0) return MAKELONG(static_cast<WORD>(data->def_id), DC_HASDEFID);
      for (HWND c : Children(h))
        if ((static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON && IsPushButton(c))
          return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
      // Zero has no DC_HASDEFID mark, so DefaultId falls back to IDOK.
      return 0;
    }
    case DM_SETDEFID:
      if (data) data->def_id = static_cast<int>(wparam);
      return TRUE;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus that is already inside the dialog is left where it is.
        if (!focus || !IsChild(h, focus)) {
          // The control that had the focus before (the default button of a message box, say),
          // else the first tab stop.
          HWND saved = data ? data->focus : nullptr;
          // The remembered control may have been destroyed, hidden or disabled since, so it is
          // checked again before it gets the focus.
          if (saved && IsChild(h, saved) && Focusable(saved)) {
            SetFocus(saved);
          } else {
            HWND first = FirstTabStop(h);
            // With no tab stop the dialog window takes the focus itself, so that keys still arrive
            // at it.
            SetFocus(first ? first : h);
          }
        }
      }
      return 0;
    default:
      return DefWindowProcA(h, message, wparam, lparam);
  }
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  int id = resource::NumberOf(name);
  // Templates are found by number only; a name that gives a negative number counts as not found.
  const resource::DialogTemplate* t = id >= 0 ? resource::FindDialog(id) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogFrom(*t, instance, owner, proc, param, false);
}

// Returns -1 both for an unknown template and for a dialog that could not be made; otherwise the
// value given to EndDialog.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  int id = resource::NumberOf(name);
  const resource::DialogTemplate* t = id >= 0 ? resource::FindDialog(id) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  HWND top = nullptr;
  if (owner) {
    std::lock_guard<std::mutex> l(S().lock);
    // The caller may pass a control or other child as owner. Its top-level window is the one to
    // disable and centre over.
    Window* w = Root(Find(owner));
    top = w ? w->handle : nullptr;
  }
  // The owner takes no input while the dialog is up.
  bool disabled = top && IsWindowEnabled(top);
  if (disabled) EnableWindow(top, FALSE);
  HWND dlg = CreateDialogFrom(*t, instance, top, proc, param, true);
  if (!dlg) {
    // Without this a failed dialog would leave the owner disabled, with nothing left to enable it.
    if (disabled) EnableWindow(top, TRUE);
    return -1;
  }
  // If the owner was already disabled, by an outer dialog for instance, RunModal gets null and
  // leaves it disabled for whoever did that.
  return RunModal(dlg, disabled ? top : nullptr);
}

// Only stores the result, marks the end and hides the window. RunModal destroys it once its loop
// sees the mark, so the procedure calling this can finish its message on a live window.
BOOL EndDialog(HWND h, INT_PTR result) {
  std::shared_ptr<DialogData> data = DataOf(h);
  if (!data) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  data->ended = true;
  data->result = result;
  ShowWindow(h, SW_HIDE);
  return TRUE;
}

// TRUE means the message has been dealt with, including its dispatch, so the caller must not
// dispatch it again. FALSE means it is not for this dialog or its children.
BOOL IsDialogMessageA(HWND dlg, LPMSG msg) {
  if (msg == nullptr || !IsWindow(dlg) || (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd))) return FALSE;
  // A control that takes every key (the edit box of a list view's label) keeps them.
  const bool wants_all = (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) && msg->hwnd != dlg &&
                         (SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) &
                          DLGC_WANTALLKEYS) != 0;
  // Zero matches none of the cases, so a key the control wants goes straight to the dispatch at
  // the end.
  switch (wants_all ? 0u : msg->message) {
    case WM_KEYDOWN:
      switch (msg->wParam) {
        case VK_RETURN: {
          HWND focus = GetFocus();
          // Return presses the push button that has the focus, and the default button when the
          // focus is anywhere else.
          Command(dlg, focus && IsChild(dlg, focus) && IsPushButton(focus) ? GetDlgCtrlID(focus) : DefaultId(dlg));
          return TRUE;
        }
        case VK_ESCAPE:
          Command(dlg, IDCANCEL);
          return TRUE;
        case VK_TAB: {
          std::vector<HWND> stops;
          for (HWND c : Children(dlg))
            if (Focusable(c)) stops.push_back(c);
          if (!stops.empty()) {
            HWND focus = GetFocus();
            auto it = std::find(stops.begin(), stops.end(), focus);
            // The index is -1 when the focus is on none of the stops. With three stops, Tab then
            // goes to 0 and Shift+Tab to 2; from 2 Tab wraps to (2 + 1) % 3 = 0, and from 0
            // Shift+Tab wraps to 2.
            int i = it == stops.end() ? -1 : static_cast<int>(it - stops.begin());
            int n = static_cast<int>(stops.size());
            bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            i = back ? (i <= 0 ? n - 1 : i - 1) : (i + 1) % n;
            SetFocus(stops[i]);
          }
          return TRUE;
        }
        default:
          break;
      }
      break;
    case WM_CHAR:
      // Enter, Escape and Tab were the dialog's keys.
      if (msg->wParam == '\r' || msg->wParam == 0x1B || msg->wParam == '\t') return TRUE;
      break;
    default:
      break;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// Looks at direct children only and returns the first match if an id is used twice. A child window
// keeps its id in the menu field, where CreateDialogFrom passed it.
HWND GetDlgItem(HWND dlg, int id) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(dlg);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : w->children)
    if (Window* child = Find(c); child && reinterpret_cast<intptr_t>(child->menu) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  // The menu field of a top-level window is not a control id, so such a window answers 0.
  if (!w || IsTopLevel(*w)) return 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(w->menu));
}

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND item = GetDlgItem(dlg, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR out, int max) {
  HWND item = GetDlgItem(dlg, id);
  if (!item) {
    // The buffer is emptied when the control is missing, so the caller does not read old contents.
    if (out && max > 0) out[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, out, max));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed) {
  // The longest text is "-2147483648", 12 bytes with its terminator. The value 0xFFFFFFFF is
  // written as "-1" when signed and as "4294967295" when not.
  char text[16];
  if (is_signed)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, "%u", value);
  return SetDlgItemTextA(dlg, id, text);
}

UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL is_signed) {
  char text[32] = {};
  GetDlgItemTextA(dlg, id, text, sizeof text);
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // Parsing in 64 bits lets the range be tested afterwards. Empty text fails because end has not
  // moved, "12a" because text is left over, and "-1" passes only when signed.
  bool ok = end != text && *end == '\0' && (is_signed ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= UINT32_MAX);
  if (translated) *translated = ok;
  // A failure also returns 0, so only translated tells it from a real zero.
  return ok ? static_cast<UINT>(v) : 0;
}

// The result says that the control exists, not whether its check mark changed.
BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND item = GetDlgItem(dlg, id);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND item = GetDlgItem(dlg, id);
  // A missing control reads as BST_UNCHECKED.
  return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

// Covers both ends of the range, in either order, and skips ids that have no control. If check
// lies outside the range, all the buttons in it are cleared.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  if (first > last) std::swap(first, last);
  bool any = false;
  for (int id = first; id <= last; ++id)
    if (HWND item = GetDlgItem(dlg, id)) {
      SendMessageA(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
      any = true;
    }
  return any;
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND item = GetDlgItem(dlg, id);
  // A missing control gives 0, which the caller cannot tell from a control that answered 0.
  return item ? SendMessageA(item, message, wparam, lparam) : 0;
}

// Only the work area is answered, and it is the whole screen with nothing kept back for a task
// bar. CreateDialogFrom uses it to keep dialogs in view.
BOOL SystemParametersInfoA(UINT action, UINT, PVOID param, UINT) {
  if (action != SPI_GETWORKAREA) {
    char what[64];
    std::snprintf(what, sizeof what, "SystemParametersInfoA(%u)", action);
    NotImplemented(what);
    return FALSE;
  }
  if (param == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::ScreenInfo s = user::ScreenMode();
  *static_cast<RECT*>(param) = RECT{0, 0, s.width, s.height};
  return TRUE;
}

}  // namespace win
