/*
 * Holds the updater's text buffer and the path helpers, which agree on one rule: text is walked
 * from its start, because in a double-byte code page a trail byte can have the value of a
 * backslash or a letter. StrBuf owns at most one LocalAlloc block; Assign and Append enlarge it
 * through Regrow and reuse it when the text fits. AfterLastSeparator does the splitting for
 * GetFolderPart and GetFilePart, and CopyPart bounds what they write.
 */
#include "updater/strbuf.h"

#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/user/resource.h"

namespace {

// The byte length of text cut to at most max bytes without splitting a character.
int CutAtCharacter(const char* text, int length, int max) {
  int n = 0;
  while (n < length) {
    int step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && n + 1 < length ? 2 : 1;
    // Two double-byte characters cut to 3 bytes give 2, since the second would end at 4.
    if (n + step > max) break;
    n += step;
  }
  return n;
}

// The offset of the last character of a text (-1 for an empty one).
int LastCharacter(const char* text, int length) {
  int last = -1;
  for (int i = 0; i < length;) {
    last = i;
    i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length ? 2 : 1;
  }
  return last;
}

int CopyPart(const char* from, int length, char* out, int size) {
  // size counts the closing zero, so at most size - 1 bytes of text are copied; without room for
  // even the zero, out is not touched.
  if (!out || size <= 0) return 0;
  int n = CutAtCharacter(from, length, size - 1);
  std::memcpy(out, from, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

}  // namespace

StrBuf::~StrBuf() {
  if (text_) LocalFree(reinterpret_cast<HLOCAL>(text_));
}

int StrBuf::Length() const { return text_ ? static_cast<int>(std::strlen(text_)) : 0; }

int StrBuf::Capacity() const { return text_ ? static_cast<int>(LocalSize(reinterpret_cast<HLOCAL>(text_))) : 0; }

// The new block is taken before the old one is freed, so a failed allocation leaves the text as it
// was. keep must be below size, to leave room for the zero.
BOOL StrBuf::Regrow(int size, int keep) {
  char* block = LocalPtr<char>(LocalAlloc(LPTR, static_cast<SIZE_T>(size)));
  if (!block) return FALSE;
  if (keep > 0) std::memcpy(block, text_, static_cast<size_t>(keep));
  block[keep] = '\0';
  if (text_) LocalFree(reinterpret_cast<HLOCAL>(text_));
  text_ = block;
  return TRUE;
}

BOOL StrBuf::Reserve(int n) {
  if (n < 0) return FALSE;
  if (n == Capacity()) return TRUE;
  if (n == 0) {
    LocalFree(reinterpret_cast<HLOCAL>(text_));
    text_ = nullptr;
    return TRUE;
  }
  return Regrow(n, CutAtCharacter(c_str(), Length(), n - 1));
}

BOOL StrBuf::Assign(const char* text) {
  if (!text) return FALSE;
  int length = static_cast<int>(std::strlen(text));
  // The rounding leaves at least 8 spare bytes beyond the zero: a length of 5 takes a block of 16.
  if (Capacity() < length + 1) {
    // The old text is not kept: the new one replaces it.
    if (!Regrow((length + 12) / 4 * 4, 0)) return FALSE;
  }
  // text may point into this buffer. Such a part always fits, so no regrowing has freed it, and
  // memmove allows the overlap.
  std::memmove(text_, text, static_cast<size_t>(length) + 1);
  return TRUE;
}

BOOL StrBuf::Append(const char* text) {
  if (!text) return FALSE;
  // Without a block there is no text to write behind, so this becomes a plain Assign.
  if (!text_) return Assign(text);
  int old = Length(), length = static_cast<int>(std::strlen(text));
  if (Capacity() < old + length + 1) {
    // The text may be a part of this one: kept aside until the new block holds the old text.
    StrBuf copy(text);
    if (!Regrow((old + length + 12) / 4 * 4, old)) return FALSE;
    std::memcpy(text_ + old, copy.c_str(), static_cast<size_t>(length) + 1);
    return TRUE;
  }
  std::memmove(text_ + old, text, static_cast<size_t>(length) + 1);
  return TRUE;
}

BOOL StrBuf::AppendSeparator(char separator) {
  int length = Length();
  if (length == 0) return FALSE;
  int last = LastCharacter(text_, length);
  // When the last character starts at length - 1 it is a single byte; a trail byte with the
  // separator's value fails this test and the separator is added.
  if (last == length - 1 && text_[last] == separator) return TRUE;
  const char add[2] = {separator, '\0'};
  return Append(add);
}

BOOL StrBuf::StripSeparator(char separator) {
  int length = Length();
  int last = LastCharacter(c_str(), length);
  if (last < 0 || last != length - 1 || text_[last] != separator) return FALSE;
  text_[last] = '\0';
  return TRUE;
}

BOOL StrBuf::LoadText(HINSTANCE instance, UINT id) {
  char text[1024];
  LoadStringA(instance, id, text, sizeof text);
  return Assign(text);
}

bool SameNoCase(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    char x = a[i], y = b[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(x)) && a[i + 1]) {
      // Both bytes must match as they are, since folding case on a trail byte would make different
      // characters equal. b[i + 1] is read only when the lead bytes agree, so b has not ended yet.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\App\a.exe" gives 7, the offset of "a.exe"; a path ending with a separator gives its whole
// length.
int AfterLastSeparator(const char* path) {
  int after = 0;
  int length = static_cast<int>(std::strlen(path));
  for (int i = 0; i < length;) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < length) {
      i += 2;
      continue;
    }
    if (IsPathSeparator(path[i])) after = i + 1;
    ++i;
  }
  return after;
}

BOOL FileExists(const char* path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  BOOL found = FALSE;
  // A pattern can match several entries, so folders are passed over until a file turns up or the
  // search ends.
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found = TRUE;
  } while (!found && FindNextFileA(find, &data));
  FindClose(find);
  return found;
}

int GetFolderPart(const char* path, char* out, int size) {
  if (!path || !*path) {
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  int cut = AfterLastSeparator(path);
  if (cut == 0) cut = static_cast<int>(std::strlen(path));
  return CopyPart(path, cut, out, size);
}

int GetFilePart(const char* path, char* out, int size) {
  // The whole buffer is cleared first, so a null path leaves an empty text.
  if (out && size > 0) std::memset(out, 0, static_cast<size_t>(size));
  if (!path) return 0;
  const char* name = path + AfterLastSeparator(path);
  return CopyPart(name, static_cast<int>(std::strlen(name)), out, size);
}
