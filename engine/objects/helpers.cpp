#include "engine/objects/helpers.h"

#include "platform/codepage/codepage.h"

namespace {

// Bytes taken by the character at p: 0 at the end, 2 for a lead byte with its trail, else 1.
int CharBytes(const char* p) {
  if (*p == '\0') return 0;
  if (win::IsDBCSLeadByte(static_cast<win::BYTE>(*p)) && p[1] != '\0') return 2;
  return 1;
}

}  // namespace

const char* MbsPbrk(const char* text, const char* set) {
  for (int n; (n = CharBytes(text)) != 0; text += n) {
    for (const char* s = set; int m = CharBytes(s); s += m) {
      if (m == n && s[0] == text[0] && (n == 1 || s[1] == text[1])) return text;
    }
  }
  return nullptr;
}

const char* MbsInc(const char* text) { return text + CharBytes(text); }
