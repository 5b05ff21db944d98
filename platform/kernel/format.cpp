/*
 * Turns a printf-style format and its arguments into text in the caller's buffer, within a fixed
 * limit. The main loop copies plain characters and parses each '%' sequence into a fresh
 * Conversion, then fetches the argument its type letter calls for. Text goes through PutField,
 * wide text is first converted by PutWide, and numbers are laid out by PutInteger. All of them
 * write through one Output, which holds the position and the limit, so the helpers need no checks
 * for room.
 */
#include "platform/kernel/format.h"

#include <cstring>

#include "platform/codepage/codepage.h"

namespace win {

namespace {

// Collects the output and silently drops whatever would pass the limit, so every conversion can
// write freely; the terminating zero always has its place.
class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}

  void Put(char c) {
    if (count_ < WSPRINTF_LIMIT - 1) buffer_[count_++] = c;
  }
  void Put(const char* text, size_t length) {
    for (size_t i = 0; i < length && !Full(); ++i) buffer_[count_++] = text[i];
  }
  void Fill(char c, int n) {
    for (int i = 0; i < n && !Full(); ++i) buffer_[count_++] = c;
  }
  bool Full() const { return count_ >= WSPRINTF_LIMIT - 1; }
  // At most 1023 characters are stored, so the zero lands at index 1023 at the latest. The count
  // returned leaves it out.
  int Finish() {
    buffer_[count_] = '\0';
    return count_;
  }

 private:
  char* buffer_;
  int count_ = 0;
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool prefix = false;
  int width = 0;
  int precision = -1;  // none given
  char size = 0;       // 'h', 'l' or 0
};

// Widths and precisions past the limit cannot show anyway; clamping keeps a hostile "%99999999d"
// from spinning.
int Clamp(int value) { return value > WSPRINTF_LIMIT ? WSPRINTF_LIMIT : value; }

// Moves the caller's pointer past the digits. Clamping at every step keeps the product small (at
// most 1024 * 10 + 9), so a long run of digits cannot overflow. Without digits the result is 0,
// which makes "%.d" a precision of 0.
int ReadNumber(const char*& p) {
  int value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = Clamp(value * 10 + (*p - '0'));
  return value;
}

void PutField(Output& out, const Conversion& conv, const char* body, size_t length) {
  int pad = conv.width > static_cast<int>(length) ? conv.width - static_cast<int>(length) : 0;
  if (!conv.left) out.Fill(conv.zero ? '0' : ' ', pad);
  out.Put(body, length);
  if (conv.left) out.Fill(' ', pad);
}

// The order is spaces, sign or 0x, zeros, digits, spaces. "%8.4d" with -42 has two digits, two
// zeros and a sign, five characters in all, so three spaces go before "-0042".
void PutInteger(Output& out, const Conversion& conv, bool negative, uint32_t magnitude, unsigned base,
                bool upper) {
  const char* digits_of = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits are gathered lowest first and written out backwards. The longest case is ten, for
  // 4294967295 in base 10.
  char digits[16];
  int n = 0;
  for (uint32_t v = magnitude; v != 0; v /= base) digits[n++] = digits_of[v % base];
  // A precision of 0 prints no digit for the value 0, as C's printf does.
  if (n == 0 && conv.precision != 0) digits[n++] = '0';

  char lead[2];
  int lead_length = 0;
  if (negative) {
    lead[lead_length++] = '-';
  } else if (conv.prefix && base == 16) {
    lead[0] = '0';
    lead[1] = upper ? 'X' : 'x';
    lead_length = 2;
  }
  int zeros = conv.precision > n ? conv.precision - n : 0;
  int length = lead_length + zeros + n;
  int pad = conv.width > length ? conv.width - length : 0;
  // With a precision the digits are already as long as asked; the '0' flag pads only without one.
  bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  // The padding becomes zeros after the sign or prefix, not before it: "%08d" with -42 gives
  // "-0000042".
  if (zero_pad) {
    zeros += pad;
    pad = 0;
  }
  if (!conv.left) out.Fill(' ', pad);
  out.Put(lead, static_cast<size_t>(lead_length));
  out.Fill('0', zeros);
  while (n > 0) out.Put(digits[--n]);
  if (conv.left) out.Fill(' ', pad);
}

// Wide text (%ls, %S, %lc, %C) goes out in the game's code page.
void PutWide(Output& out, const Conversion& conv, const WCHAR* text, size_t length) {
  // Room for two bytes for each wide character, as text is measured up to WSPRINTF_LIMIT
  // characters.
  char converted[WSPRINTF_LIMIT * 2];
  int bytes = 0;
  if (length > 0) {
    bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), converted,
                                static_cast<int>(sizeof(converted)), nullptr, nullptr);
    if (bytes < 0) bytes = 0;
  }
  PutField(out, conv, converted, static_cast<size_t>(bytes));
}

// Reads no further than the precision, so text given with one needs no terminating zero.
size_t BoundedLength(const char* text, int precision) {
  size_t limit = precision >= 0 ? static_cast<size_t>(precision) : WSPRINTF_LIMIT;
  return strnlen(text, limit);
}

// The precision counts wide characters here, before conversion, while the field width is later
// measured in converted bytes.
size_t BoundedLength(const WCHAR* text, int precision) {
  size_t limit = precision >= 0 ? static_cast<size_t>(precision) : WSPRINTF_LIMIT;
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

}  // namespace

// No buffer size is passed, so the caller must provide WSPRINTF_LIMIT bytes for output of unknown
// length. A null format gives an empty text.
int wvsprintfA(LPSTR lpOutput, LPCSTR lpFormat, va_list arglist) {
  if (lpOutput == nullptr) return 0;
  Output out(lpOutput);
  if (lpFormat == nullptr) return out.Finish();

  va_list args;
  va_copy(args, arglist);
  const char* p = lpFormat;
  while (*p != '\0' && !out.Full()) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Conversion conv;
    // Flags may come in any order and repeat. A '0' here is a flag, so the width starts at the
    // first other digit.
    for (;; ++p) {
      if (*p == '-') {
        conv.left = true;
      } else if (*p == '0') {
        conv.zero = true;
      } else if (*p == '#') {
        conv.prefix = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      int w = va_arg(args, int);
      if (w < 0) {
        conv.left = true;
        // INT32_MIN has no positive counterpart in an int, so negating it would overflow.
        w = w == INT32_MIN ? WSPRINTF_LIMIT : -w;
      }
      conv.width = Clamp(w);
      ++p;
    } else {
      conv.width = ReadNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int prec = va_arg(args, int);
        // A negative precision from an argument counts as none given.
        conv.precision = prec < 0 ? -1 : Clamp(prec);
        ++p;
      } else {
        conv.precision = ReadNumber(p);
      }
    }
    if (*p == 'l' || *p == 'h') conv.size = *p++;

    const char type = *p;
    if (type == '\0') break;  // a lone '%' at the end prints nothing
    ++p;
    switch (type) {
      case 'c':
      case 'C': {
        int value = va_arg(args, int);
        // The capital letter is wide unless 'h' is given, the small one narrow unless 'l' is.
        bool wide = conv.size == 'l' || (type == 'C' && conv.size != 'h');
        if (wide) {
          WCHAR ch = static_cast<WCHAR>(value);
          PutWide(out, conv, &ch, 1);
        } else {
          char ch = static_cast<char>(value);
          PutField(out, conv, &ch, 1);
        }
        break;
      }
      case 's':
      case 'S': {
        bool wide = conv.size == 'l' || (type == 'S' && conv.size != 'h');
        if (wide) {
          const WCHAR* text = va_arg(args, const WCHAR*);
          if (text == nullptr) {
            const char* null_text = "(null)";
            PutField(out, conv, null_text, BoundedLength(null_text, conv.precision));
          } else {
            PutWide(out, conv, text, BoundedLength(text, conv.precision));
          }
        } else {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) text = "(null)";
          PutField(out, conv, text, BoundedLength(text, conv.precision));
        }
        break;
      }
      case 'd':
      case 'i': {
        int32_t value = va_arg(args, int);
        if (conv.size == 'h') value = static_cast<int16_t>(value);
        // Unsigned subtraction gives INT32_MIN its magnitude, 2147483648, without signed overflow.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutInteger(out, conv, value < 0, magnitude, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t value = va_arg(args, unsigned int);
        // Only the low 16 bits count: 0x12345 prints as 2345 with "%hx".
        if (conv.size == 'h') value = static_cast<uint16_t>(value);
        PutInteger(out, conv, false, value, type == 'u' ? 10 : 16, type == 'X');
        break;
      }
      default:
        // "%%" and any conversion this formatter does not know: the character itself.
        out.Put(type);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}

int wsprintfA(LPSTR lpOutput, LPCSTR lpFormat, ...) {
  va_list args;
  va_start(args, lpFormat);
  int n = wvsprintfA(lpOutput, lpFormat, args);
  va_end(args);
  return n;
}

}  // namespace win
