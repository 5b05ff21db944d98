/*
 * Keeps one last-error code per thread; reading it does not reset it.
 */
#include "platform/win/errors.h"

namespace win {

namespace {
thread_local DWORD g_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

}  // namespace win
