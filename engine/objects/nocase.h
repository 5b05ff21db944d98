// The C runtime's case-insensitive comparison of names (file names, sprite and surface names,
// animation labels): byte by byte, with only the ASCII letters folded.
#pragma once

// Negative, 0 or positive as a sorts before, equal to or after b once both are folded to lower case.
inline int CompareNoCase(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : static_cast<int>(c); };
  for (;; ++a, ++b) {
    int x = fold(static_cast<unsigned char>(*a)), y = fold(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
}
