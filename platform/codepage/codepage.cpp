/*
 * Converts text between code page 932, UTF-8 and UTF-16, and steps through 932 text by whole
 * characters. UTF-16 is the pivot: DecodeToUtf16 and EncodeFromUtf16 drive a per-thread iconv
 * converter, and both the Windows-style calls and the std::string helpers are built on that pair.
 * Converter::Run stops at the first sequence it cannot convert, and the two drivers insert a
 * substitute, skip the sequence and run again from there. CharNextA and CharPrevA need no
 * converter, just the lead-byte test.
 */
#include "platform/codepage/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace win {

namespace {

// One converter per direction and thread: iconv_open is costly and a converter is not shareable.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // The object owns the iconv descriptor, so a copy would close it twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can. On an unconvertible or broken sequence it stops and tells how
  // many input bytes were consumed; the caller skips the sequence and goes on.
  // Returns false only when the converter could not be made.
  bool Run(const char* in, size_t in_len, std::string& out, size_t& consumed, bool& failed) {
    failed = false;
    consumed = 0;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // The converter outlives a single call, so any shift state left by an earlier, possibly
    // failed, run is reset first.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    char buf[1024];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      size_t r = iconv(cd_, &src, &left, &dst, &room);
      // A call that reports an error may already have written output, so the buffer is saved
      // before the result is looked at.
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r == static_cast<size_t>(-1)) {
        // The 1024-byte buffer is full, not the input bad: src and left have advanced, and the
        // next round starts with an empty buffer.
        if (errno == E2BIG) continue;
        failed = true;  // EILSEQ or EINVAL (cut short)
        break;
      }
    }
    // On failure iconv leaves src at the start of the bad sequence, so this counts just the bytes
    // before it.
    consumed = in_len - left;
    return true;
  }

 private:
  iconv_t cd_;
};

Converter& FromCp932ToUtf16() {
  // Naming the byte order keeps iconv from writing a byte order mark and fits the low-byte-first
  // assembly in DecodeToUtf16.
  thread_local Converter c("UTF-16LE", "CP932");
  return c;
}
Converter& FromUtf8ToUtf16() {
  thread_local Converter c("UTF-16LE", "UTF-8");
  return c;
}
Converter& FromUtf16ToCp932() {
  thread_local Converter c("CP932", "UTF-16LE");
  return c;
}
Converter& FromUtf16ToUtf8() {
  thread_local Converter c("UTF-8", "UTF-16LE");
  return c;
}

// The gap from 0xA0 to 0xDF matters: half-width katakana lie there as single bytes.
bool IsLead932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Length in bytes of the broken sequence at p (for skipping it).
size_t BadSequenceLength(UINT cp, const unsigned char* p, size_t left) {
  // In UTF-8 each skipped byte gets its own replacement, so a cut-off E3 81 before an 'A' gives
  // two.
  if (cp == CP_UTF8) return 1;
  return (IsLead932(p[0]) && left >= 2) ? 2 : 1;
}

// The drivers treat whatever is not CP_UTF8 as 932, so this test must keep other code pages out.
bool IsMultiByteCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_SJIS || cp == CP_UTF8; }

// Multi-byte text to UTF-16 code units. Broken sequences become the code page's replacement
// character, or fail the whole conversion when strict.
bool DecodeToUtf16(UINT cp, const char* text, size_t len, bool strict, std::u16string& out) {
  Converter& conv = cp == CP_UTF8 ? FromUtf8ToUtf16() : FromCp932ToUtf16();
  const char16_t replacement = cp == CP_UTF8 ? u'\uFFFD' : u'\u30FB';
  std::string bytes;
  size_t pos = 0;
  while (pos < len) {
    size_t consumed = 0;
    bool failed = false;
    if (!conv.Run(text + pos, len - pos, bytes, consumed, failed)) return false;
    pos += consumed;
    if (!failed) break;
    // Leaves before out is touched; Cp932ToUtf8 and Utf8ToCp932 rely on that when they decode a
    // second time.
    if (strict) return false;
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(i == 0 ? (replacement & 0xFF) : (replacement >> 8)));
    // For the 932 bytes 41 81, Run consumes 1 and fails on the lone lead byte; U+30FB is added,
    // one byte is skipped, and the result is two units.
    pos += BadSequenceLength(cp, reinterpret_cast<const unsigned char*>(text + pos), len - pos);
  }
  out.resize(bytes.size() / 2);
  // Bytes 42 30 become 0x3042. The casts to unsigned char stop bytes from 0x80 up from being
  // sign-extended into the other half.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return true;
}

// UTF-16 code units to multi-byte text; unconvertible characters become the default character.
bool EncodeFromUtf16(UINT cp, const char16_t* text, size_t len, const std::string& default_char,
                     std::string& out, bool& used_default) {
  Converter& conv = cp == CP_UTF8 ? FromUtf16ToUtf8() : FromUtf16ToCp932();
  std::string units;
  units.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    units.push_back(static_cast<char>(text[i] & 0xFF));
    units.push_back(static_cast<char>(text[i] >> 8));
  }
  used_default = false;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t consumed = 0;
    bool failed = false;
    if (!conv.Run(units.data() + pos, units.size() - pos, out, consumed, failed)) return false;
    pos += consumed;
    if (!failed) break;
    used_default = true;
    out += default_char;
    // Skip one code unit, or a whole surrogate pair.
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(units[pos]) |
                                       (pos + 1 < units.size() ? static_cast<unsigned char>(units[pos + 1]) << 8 : 0));
    pos += (u >= 0xD800 && u <= 0xDBFF && pos + 4 <= units.size()) ? 4 : 2;
  }
  return true;
}

}  // namespace

UINT GetACP() { return CP_SJIS; }

BOOL IsDBCSLeadByte(BYTE c) { return IsLead932(c) ? TRUE : FALSE; }

LPSTR CharNextA(LPCSTR p) {
  if (!p || !*p) return const_cast<LPSTR>(p);
  // A lead byte right before the terminator counts as one byte, so the step never jumps over the
  // end of the string.
  if (IsLead932(static_cast<unsigned char>(p[0])) && p[1] != '\0') return const_cast<LPSTR>(p + 2);
  return const_cast<LPSTR>(p + 1);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  // A trail byte can look like a lead byte, so only a walk from the start finds the boundary.
  LPCSTR q = start;
  for (;;) {
    LPCSTR next = CharNextA(q);
    // With bytes 41 83 5C and current at offset 3, the walk goes 0, 1, 3 and returns offset 1,
    // although 5C alone looks like a backslash. next == q means the terminator came before
    // current.
    if (next >= current || next == q) return const_cast<LPSTR>(q);
    q = next;
  }
}

int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int src_len, LPWSTR dst, int dst_len) {
  if (!IsMultiByteCodePage(cp) || !src || src_len == 0 || src_len < -1 || dst_len < 0 ||
      (dst_len > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1, "AB" gives a length of 3, so the terminator is converted and counted in the result.
  size_t len = src_len == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
  std::u16string wide;
  if (!DecodeToUtf16(cp, src, len, (flags & MB_ERR_INVALID_CHARS) != 0, wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The size query comes after the full conversion, so strict mode reports broken input here too.
  if (dst_len == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(dst_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int src_len, LPSTR dst, int dst_len, LPCSTR default_char,
                        LPBOOL used_default_char) {
  if (!IsMultiByteCodePage(cp) || !src || src_len == 0 || src_len < -1 || dst_len < 0 ||
      (dst_len > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = 0;
  if (src_len == -1) {
    while (src[len]) ++len;
    ++len;
  } else {
    len = static_cast<size_t>(src_len);
  }
  std::string out;
  bool used = false;
  // A caller's default character is ignored for UTF-8, where "?" is used.
  std::string def = (default_char && cp != CP_UTF8) ? std::string(default_char) : std::string("?");
  if (!EncodeFromUtf16(cp, src, len, def, out, used)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Set before the size checks, so a size query or a too small buffer reports it as well.
  if (used_default_char) *used_default_char = used ? TRUE : FALSE;
  if (dst_len == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dst_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

namespace codepage {

std::string Cp932ToUtf8(const std::string& text, bool* ok) {
  std::u16string wide;
  bool strict_ok = DecodeToUtf16(CP_SJIS, text.data(), text.size(), true, wide);
  // The lenient pass does not tell whether it replaced anything, so the strict pass goes first to
  // settle ok.
  if (!strict_ok) DecodeToUtf16(CP_SJIS, text.data(), text.size(), false, wide);
  std::string out;
  bool used = false;
  EncodeFromUtf16(CP_UTF8, wide.data(), wide.size(), "?", out, used);
  if (ok) *ok = strict_ok && !used;
  return out;
}

std::string Utf8ToCp932(const std::string& text, bool* ok) {
  std::u16string wide;
  bool strict_ok = DecodeToUtf16(CP_UTF8, text.data(), text.size(), true, wide);
  // Broken bytes turn into U+FFFD here, which 932 lacks, so they come out as "?" from the encoding
  // step.
  if (!strict_ok) DecodeToUtf16(CP_UTF8, text.data(), text.size(), false, wide);
  std::string out;
  bool used = false;
  EncodeFromUtf16(CP_SJIS, wide.data(), wide.size(), "?", out, used);
  if (ok) *ok = strict_ok && !used;
  return out;
}

}  // namespace codepage

}  // namespace win
