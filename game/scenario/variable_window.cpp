#include "game/scenario/variable_window.h"

#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// The user message that asks the window to show the current values.
constexpr UINT kRefreshValues = WM_USER + 1;

HWND g_window = nullptr;

}  // namespace

HWND GetVariableWindow() { return g_window; }

void RefreshVariableWindow() {
  if (g_window) SendMessageA(g_window, kRefreshValues, 0, 0);
}
