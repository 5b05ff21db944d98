// The shell's opener and the input method.
#include "platform/user/shell.h"

#include <cstring>
#include <strings.h>

#include "platform/codepage/codepage.h"
#include "platform/user/internal.h"

namespace win {

// Passes a web or mail link, converted from code page 932, to the desktop backend and turns its
// answer into a ShellExecute-style result. Everything else is logged as not implemented and
// refused; the window, directory and show command are ignored.
HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, INT) {
  auto failed = [] { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_NOASSOC)); };
  if (file == nullptr || (verb != nullptr && strcasecmp(verb, "open") != 0) || (parameters && parameters[0])) {
    user::detail::NotImplemented("ShellExecuteA of anything but opening a web or mail link");
    return failed();
  }
  static const char* const kSchemes[] = {"http://", "https://", "mailto:"};
  bool link = false;
  // Something must follow the scheme: a bare "mailto:" is refused, "mailto:a" passes.
  for (const char* scheme : kSchemes)
    if (std::strlen(file) > std::strlen(scheme) && strncasecmp(file, scheme, std::strlen(scheme)) == 0) link = true;
  if (!link) {
    user::detail::NotImplemented("ShellExecuteA of a file");
    return failed();
  }
  if (!platform::CurrentBackend().OpenUrl(codepage::Cp932ToUtf8(file))) return failed();
  // Callers test only for a value above 32.
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}

HIMC ImmAssociateContext(HWND, HIMC) { return nullptr; }

}  // namespace win
