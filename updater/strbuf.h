// The updater's growable text: one heap block holding a zero-ended code page 932 text, or no
// block at all for an empty text.
#pragma once

#include "platform/win/using.h"

class StrBuf {
 public:
  StrBuf() = default;
  explicit StrBuf(const char* text) { Assign(text); }
  ~StrBuf();
  StrBuf(const StrBuf&) = delete;
  StrBuf& operator=(const StrBuf&) = delete;

  // n < 0 is refused; n equal to the block's size does nothing; 0 frees the block; otherwise a
  // block of n bytes takes the text, cut (at a character) to n - 1 bytes.
  BOOL Reserve(int n);
  BOOL Assign(const char* text);
  BOOL Append(const char* text);
  // Adds the one-byte separator unless the text ends with it (a trail byte of the same value
  // does not count); nothing for an empty text.
  BOOL AppendSeparator(char separator);
  // Removes the separator when the text's last character is it.
  BOOL StripSeparator(char separator);
  // String-table text id (at most 1023 bytes).
  BOOL LoadText(HINSTANCE instance, UINT id);

  const char* c_str() const { return text_ ? text_ : ""; }
  int Length() const;
  bool IsEmpty() const { return Length() == 0; }
  // The size of the block (0 without one).
  int Capacity() const;

 private:
  // Replaces the block by one of size bytes holding the first keep bytes of the text.
  BOOL Regrow(int size, int keep);

  char* text_ = nullptr;
};

// Compares without regard to ASCII case (the trail bytes of double-byte characters exactly).
bool SameNoCase(const char* a, const char* b);

// The path helpers. Both separators ("\" and "/") split, never inside a double-byte character.
bool IsPathSeparator(char c);
// The offset just after the last separator of a text, 0 when there is none.
int AfterLastSeparator(const char* path);
// TRUE when a directory search finds an entry that is not a folder.
BOOL FileExists(const char* path);
// The path up to and including its last separator (the whole path when it has none), copied into
// out (at most size - 1 bytes, never half a character); its length, 0 for an empty path.
int GetFolderPart(const char* path, char* out, int size);
// The text after the last separator (empty when the path ends with one), as above.
int GetFilePart(const char* path, char* out, int size);
