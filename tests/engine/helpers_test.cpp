#include "engine/objects/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

TEST(HelpersTest, ClampAndRanges) {
  EXPECT_EQ(Clamp(5, 10, 0), 0);  // high wins over low
  EXPECT_EQ(Clamp(-3, 0, 9), 0);
  EXPECT_EQ(Clamp(12, 0, 9), 9);
  EXPECT_EQ(ClampIndex(7, 0, 5), 4);
  EXPECT_EQ(ClampIndex(3, 0, 0), -1);
  EXPECT_EQ(ClampIndex(-2, 0, 5), 0);
  EXPECT_FLOAT_EQ(ClampF(2.5f, 0.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(ClampF(-1.0f, 0.0f, 1.0f), 0.0f);

  EXPECT_FALSE(IsInside(5, 0, 5));
  EXPECT_TRUE(IsInside(0, 0, 5));
  EXPECT_TRUE(IsOutside(5, 0, 5));
  EXPECT_FALSE(IsInRange(0, 0));
  EXPECT_TRUE(IsInRange(0, 1));
  EXPECT_TRUE(IsOutOfRange(-1, 3));
  EXPECT_TRUE(IsOutOfRange(3, 3));

  const float nan = std::nanf("");
  EXPECT_FALSE(IsInsideF(nan, 0.0f, 1.0f));
  EXPECT_TRUE(IsOutsideF(nan, 0.0f, 1.0f));
  EXPECT_TRUE(IsInsideF(0.0f, 0.0f, 1.0f));
  EXPECT_TRUE(IsOutsideF(1.0f, 0.0f, 1.0f));
}

TEST(HelpersTest, MinMaxForms) {
  EXPECT_EQ(Min(-1, 1), -1);
  EXPECT_EQ(Max(-1, 1), 1);
  // Unsigned: 0xFFFFFFFF is the largest, not -1.
  EXPECT_EQ(MinU(0xFFFFFFFFu, 1u), 1u);
  EXPECT_EQ(MaxU(0xFFFFFFFFu, 1u), 0xFFFFFFFFu);
  // Against not a number MinF takes its first argument, MaxF its second.
  const float nan = std::nanf("");
  EXPECT_TRUE(std::isnan(MinF(nan, 1.0f)));
  EXPECT_FLOAT_EQ(MaxF(nan, 1.0f), 1.0f);
  int a = 3, b = 4;
  SwapInts(&a, &b);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 3);
}

struct Counted {
  static int deleted;
  int Delete() {
    ++deleted;
    return 1;
  }
};
int Counted::deleted = 0;

TEST(HelpersTest, SafeHelpersClearTheHolderAndLeaveNullAlone) {
  Counted object;
  Counted* holder = &object;
  Counted::deleted = 0;
  SafeDeleteIObject(&holder);
  EXPECT_EQ(holder, nullptr);
  SafeDeleteIObject(&holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(Counted::deleted, 1);

  char* block = static_cast<char*>(std::malloc(8));
  SafeFree(&block);
  EXPECT_EQ(block, nullptr);
  SafeFree(&block);

  int* owned = new int(1);
  SafeDelete(&owned);
  EXPECT_EQ(owned, nullptr);

  win::BYTE* local = static_cast<win::BYTE*>(static_cast<void*>(win::LocalAlloc(win::LPTR, 16)));
  SafeLocalFree(&local);
  EXPECT_EQ(local, nullptr);
  SafeLocalFree(&local);

  win::HBITMAP bitmap = win::CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_NE(bitmap, nullptr);
  SafeDeleteObject(&bitmap);
  EXPECT_EQ(bitmap, nullptr);
  SafeDeleteObject(&bitmap);

  IDDSurface* surface = nullptr;
  SafeReleaseSurface(&surface);
  EXPECT_EQ(surface, nullptr);
}

// "あ" is 0x82 0xA0 and "ア" 0x83 0x41 in code page 932; 0x41 is also 'A'.
TEST(HelpersTest, MbsIncStepsWholeCharactersAndStopsAtTheEnd) {
  const char text[] = "aア";
  EXPECT_EQ(MbsInc(text), text + 1);
  EXPECT_EQ(MbsInc(text + 1), text + 3);
  EXPECT_EQ(MbsInc(text + 3), text + 3);  // at the zero: no further

  const char cut[] = {'\x82', '\0', 'x', '\0'};  // a lead byte right before the zero
  EXPECT_EQ(MbsInc(cut), cut + 1);
  EXPECT_EQ(MbsInc(cut + 1), cut + 1);
}

TEST(HelpersTest, MbsPbrkMatchesWholeCharacters) {
  const char text[] = "あアA";
  // 'A' in the set does not match the trail byte of "ア".
  EXPECT_EQ(MbsPbrk(text, "A"), text + 4);
  EXPECT_EQ(MbsPbrk(text, "ア"), text + 2);
  EXPECT_EQ(MbsPbrk(text, "xあ"), text);
  EXPECT_EQ(MbsPbrk(text, "xy"), nullptr);
  EXPECT_EQ(MbsPbrk(text, ""), nullptr);
  EXPECT_EQ(MbsPbrk("", "a"), nullptr);
  // A lead byte cut off by the zero is a character of its own and ends the text.
  const char cut[] = {'b', '\x82', '\0'};
  EXPECT_EQ(MbsPbrk(cut, "\x82"), cut + 1);
}

}  // namespace
