#include <gtest/gtest.h>

#include <string>

#include "platform/codepage/codepage.h"

using namespace win;

TEST(CodePage932, RoundTripsThroughUtf16AndUtf8) {
  const std::string text = "エラー: ソ表\\abc";  // compiled as code page 932
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  ASSERT_EQ(n, 12);  // 11 characters and the zero
  std::u16string wide(static_cast<size_t>(n), u'\0');
  ASSERT_EQ(MultiByteToWideChar(932, 0, text.c_str(), -1, wide.data(), n), n);
  EXPECT_EQ(wide, std::u16string(u"エラー: ソ表\\abc") + u'\0');
  char back[32];
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(932, 0, wide.c_str(), -1, back, sizeof back, nullptr, &used), static_cast<int>(text.size() + 1));
  EXPECT_EQ(std::string(back), text);
  EXPECT_FALSE(used);
  EXPECT_EQ(codepage::Cp932ToUtf8(text), "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC: \xE3\x82\xBD\xE8\xA1\xA8\\abc");
  EXPECT_EQ(codepage::Utf8ToCp932(codepage::Cp932ToUtf8(text)), text);
}

TEST(CodePage932, BrokenInputAndSmallBuffersAreErrorsNotOverruns) {
  const char broken[] = {'a', static_cast<char>(0x81), '\0'};  // a lead byte without its trail byte
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, broken, 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  WCHAR out[4] = {};
  EXPECT_EQ(MultiByteToWideChar(932, 0, broken, 2, out, 4), 2);  // replaced, not dropped
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(MultiByteToWideChar(932, 0, "abcdef", 6, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  bool ok = true;
  EXPECT_EQ(codepage::Utf8ToCp932("a\xF0\x9F\x98\x80" "b", &ok), "a?b");  // no such character in 932
  EXPECT_FALSE(ok);
  char narrow[8];
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u00E9x", 2, narrow, 8, nullptr, &used), 2);
  EXPECT_TRUE(used);
}

TEST(CodePage932, LeadBytesAndCharacterSteps) {
  struct Case {
    BYTE byte;
    bool lead;
  } cases[] = {{0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}, {'A', false}};
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte(c.byte) != 0, c.lead) << int(c.byte);

  const char* s = "aソb";  // 'a', 0x83 0x5C, 'b'
  EXPECT_EQ(CharNextA(s), s + 1);
  EXPECT_EQ(CharNextA(s + 1), s + 3);
  EXPECT_EQ(CharNextA(s + 4), s + 4);  // stays on the terminating zero
  EXPECT_EQ(CharPrevA(s, s + 3), s + 1);  // from 'b' back over the whole double-byte character
  EXPECT_EQ(CharPrevA(s, s), s);
  const char cut[] = {static_cast<char>(0x83), '\0'};
  EXPECT_EQ(CharNextA(cut), cut + 1);  // a lead byte before the zero is one character
}
