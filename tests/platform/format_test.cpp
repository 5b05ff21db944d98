#include "platform/kernel/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using win::WSPRINTF_LIMIT;
using win::wsprintfA;

struct Case {
  const char* format;
  const char* want;
  std::string got;
  int result;
};

template <typename... Args>
Case Row(const char* want, const char* format, Args... args) {
  char buffer[WSPRINTF_LIMIT];
  std::memset(buffer, 'Z', sizeof(buffer));
  int n = wsprintfA(buffer, format, args...);
  return {format, want, std::string(buffer), n};
}

TEST(Wsprintf, Conversions) {
  const char16_t wide[] = u"wide\u3042";
  const Case cases[] = {
      Row("plain text", "plain text"),
      Row("100%", "100%%"),
      Row("[abc]", "[%s]", "abc"),
      Row("[(null)]", "[%s]", static_cast<const char*>(nullptr)),
      Row("[(nu]", "[%.3s]", static_cast<const char*>(nullptr)),
      Row("A-B", "%c-%c", 'A', 'B'),
      Row("42 -42 7", "%d %i %d", 42, -42, 7),
      Row("-2147483648 2147483647", "%d %d", INT32_MIN, INT32_MAX),
      Row("4294967295", "%u", -1),
      Row("ff FF 0", "%x %X %x", 255, 255, 0),
      Row("deadbeef", "%lx", 0xDEADBEEFu),
      Row("-1 4294967295", "%ld %lu", -1, 0xFFFFFFFFu),
      // h reads the argument as 16 bits.
      Row("-1 65535 ffff", "%hd %hu %hx", 0xFFFF, 0xFFFFF, 0x1FFFF),
      Row("hs", "%hs", "hs"),
      // Width, left alignment and zero padding.
      Row("[   42]", "[%5d]", 42),
      Row("[42   ]", "[%-5d]", 42),
      Row("[00042]", "[%05d]", 42),
      Row("[-0042]", "[%05d]", -42),
      Row("[42   ]", "[%-05d]", 42),
      Row("[  ab]", "[%4s]", "ab"),
      Row("[ab  ]", "[%-4s]", "ab"),
      Row("[   x]", "[%4c]", 'x'),
      Row("[   42]", "[%*d]", 5, 42),
      Row("[42   ]", "[%*d]", -5, 42),
      Row("[12345]", "[%3d]", 12345),
      // The log's usual time stamps.
      Row("09:05 0007", "%02d:%02d %04d", 9, 5, 7),
      // Precision: at most so many characters, at least so many digits.
      Row("[abc]", "[%.3s]", "abcdef"),
      Row("[  abc]", "[%5.3s]", "abcdef"),
      Row("[ab]", "[%.*s]", 2, "abcdef"),
      Row("[00042]", "[%.5d]", 42),
      Row("[-00042]", "[%.5d]", -42),
      Row("[  007]", "[%5.3d]", 7),
      // '#' puts 0x or 0X before hex digits, before the zero padding.
      Row("0x1f 0X1F", "%#x %#X", 31, 31),
      Row("0x001f", "%#06x", 31),
      Row("[  0x1f]", "[%#6x]", 31),
      // Unknown conversions come out as the character itself; no argument is taken.
      Row("f q 5", "%f %q %d", 5),
      Row("abc", "abc%"),
      // Wide text goes out in code page 932.
      Row("[wide\x82\xa0]", "[%ls]", wide),
      Row("[wide\x82\xa0]", "[%S]", wide),
      Row("[w]", "[%lc]", u'w'),
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << "format \"" << c.format << "\"";
    EXPECT_EQ(c.result, static_cast<int>(std::strlen(c.want))) << "format \"" << c.format << "\"";
  }
}

TEST(Wsprintf, OutputStopsAtTheLimit) {
  const std::string long_text(3000, 'a');
  std::vector<char> buffer(WSPRINTF_LIMIT + 64, 'Z');

  // A long argument, a wide field and a long format are all cut to 1023 characters and a zero.
  const int results[] = {
      wsprintfA(buffer.data(), "%s", long_text.c_str()),
      wsprintfA(buffer.data(), "x%2000d", 1),
      wsprintfA(buffer.data(), long_text.c_str()),
  };
  for (int n : results) EXPECT_EQ(n, WSPRINTF_LIMIT - 1);
  EXPECT_EQ(buffer[WSPRINTF_LIMIT - 1], '\0');
  EXPECT_EQ(buffer[WSPRINTF_LIMIT], 'Z');
  EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(WSPRINTF_LIMIT - 1));

  // Exactly 1023 characters fit whole; the conversion after them is dropped.
  const std::string fits(WSPRINTF_LIMIT - 1, 'b');
  EXPECT_EQ(wsprintfA(buffer.data(), "%s%d", fits.c_str(), 9), WSPRINTF_LIMIT - 1);
  EXPECT_EQ(std::string(buffer.data()), fits);

  // A huge width costs no time and stays in bounds.
  EXPECT_EQ(wsprintfA(buffer.data(), "%999999999d", 1), WSPRINTF_LIMIT - 1);
  EXPECT_EQ(buffer[WSPRINTF_LIMIT], 'Z');
}

}  // namespace
