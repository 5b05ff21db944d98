#include "platform/kernel/profile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/bytes/byte_reader.h"
#include "platform/kernel/files.h"
#include "platform/win/not_implemented.h"

namespace win {

namespace {

// Larger files are not description files: refused rather than read into memory.
constexpr DWORD kMaxFileBytes = 16u << 20;

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Compares without regard to ASCII case; the trail bytes of double-byte characters compare exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (IsLead(x) && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (Fold(x) != Fold(y)) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The next line of the reader, without its LF.
std::string_view NextLine(platform::ByteReader& r) {
  const uint8_t* start = r.here();
  size_t left = r.remaining();
  if (!start) return {};
  const void* lf = std::memchr(start, '\n', left);
  size_t n = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) : left;
  r.Skip(lf ? n + 1 : n);
  return std::string_view(reinterpret_cast<const char*>(start), n);
}

// A "[name]" line's name (its ']' found character by character, as 0x5D may be a trail byte);
// false for other lines.
bool SectionName(std::string_view line, std::string_view* name) {
  if (line.empty() || line.front() != '[') return false;
  for (size_t i = 1; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (IsLead(c) && i + 1 < line.size()) {
      ++i;
      continue;
    }
    if (c == ']') {
      *name = Trim(line.substr(1, i - 1));
      return true;
    }
  }
  *name = Trim(line.substr(1));  // Windows takes an unclosed header too
  return true;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

bool ReadWhole(LPCSTR file_name, std::vector<char>* bytes) {
  HANDLE file = CreateFileA(file_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= kMaxFileBytes;
  if (!ok) std::fprintf(stderr, "kernel:GetPrivateProfileStringA: %s is too large to be an INI file\n", file_name);
  if (ok) {
    bytes->resize(size);
    DWORD read = 0;
    ok = size == 0 || (ReadFile(file, bytes->data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  if (!ok) SetLastError(ERROR_FILE_NOT_FOUND);
  return ok;
}

// Copies text cut to size - 1 bytes, never through the middle of a double-byte character. A zero
// byte in the file ends the text, so that the length answered is the text's own.
DWORD CopyOut(std::string_view text, LPSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  text = text.substr(0, text.find('\0'));
  size_t n = 0;
  while (n < text.size()) {
    size_t step = IsLead(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step > size - 1) break;
    n += step;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

}  // namespace

namespace profile {

std::optional<std::string> FindValue(std::string_view file_bytes, std::string_view app, std::string_view key) {
  platform::ByteReader r(file_bytes.data(), file_bytes.size());
  bool in_section = false;
  bool seen_section = false;
  while (r.remaining()) {
    std::string_view line = Trim(NextLine(r));
    std::string_view name;
    if (SectionName(line, &name)) {
      // Only the first section of the name counts.
      if (in_section) return std::nullopt;
      in_section = !seen_section && SameNoCase(name, app);
      if (in_section) seen_section = true;
      continue;
    }
    if (!in_section || line.empty() || line.front() == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameNoCase(Trim(line.substr(0, eq)), key)) continue;
    return std::string(Unquote(Trim(line.substr(eq + 1))));
  }
  return std::nullopt;
}

}  // namespace profile

DWORD GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size, LPCSTR file_name) {
  if (!app || !key) {
    platform::NotImplemented("kernel", "GetPrivateProfileStringA listing sections or keys", "an empty list");
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return CopyOut("", out, size);
  }
  // Windows trims the default's trailing blanks too.
  std::string_view fallback = Trim(default_value ? std::string_view(default_value) : std::string_view());
  std::vector<char> bytes;
  if (!file_name || !ReadWhole(file_name, &bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, out, size);
  }
  std::optional<std::string> value = profile::FindValue(std::string_view(bytes.data(), bytes.size()), app, key);
  SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return CopyOut(value ? std::string_view(*value) : fallback, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT default_value, LPCSTR file_name) {
  std::vector<char> bytes;
  if (!app || !key || !file_name || !ReadWhole(file_name, &bytes)) return static_cast<UINT>(default_value);
  std::optional<std::string> value = profile::FindValue(std::string_view(bytes.data(), bytes.size()), app, key);
  if (!value) return static_cast<UINT>(default_value);
  const char* p = value->c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2;; ++p) {
      int d = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10 : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + static_cast<uint32_t>(d);  // wraps as Windows' 32-bit arithmetic does
    }
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  return negative ? 0u - v : v;
}

}  // namespace win
