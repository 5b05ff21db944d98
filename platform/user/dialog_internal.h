// The dialog manager's records, shared by dialog.cpp, message_box.cpp and the controls. Not a
// public header.
#pragma once

#include <mutex>

#include "platform/user/dialog.h"
#include "platform/user/resource.h"

namespace win::user::detail {

inline constexpr const char* kDialogClass = "#32770";

// A test hook that any thread may set and read.
template <class F>
class TestHook {
 public:
  void Set(F f) {
    std::lock_guard<std::mutex> l(lock_);
    f_ = std::move(f);
  }
  F Get() {
    std::lock_guard<std::mutex> l(lock_);
    return f_;
  }

 private:
  std::mutex lock_;
  F f_;
};

struct DialogData {
  DLGPROC proc = nullptr;
  HFONT font = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int def_id = 0;            // DM_SETDEFID, 0 for none
  LRESULT msg_result = 0;    // what a handled message answers
  HWND focus = nullptr;      // the control that had the focus last, given back on activation
};

// A dialog made from a template (hidden; modeless ones show when the template says so).
HWND CreateDialogFrom(const resource::DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param,
                      bool modal);
// Shows a modal dialog and runs its loop until EndDialog; destroys it and gives the owner (which
// the caller disabled, or null) its input back. Returns the result.
INT_PTR RunModal(HWND dlg, HWND owner);
// Whether the window is of the class (name compared without regard to case).
bool IsClass(HWND h, const char* class_name);

}  // namespace win::user::detail
