#include "platform/bytes/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/exact_bytes.h"

using platform::ByteReader;
using platform::FitsIn;

namespace {

using Exact = testing_support::ExactBytes;

TEST(ByteReader, ReadsLittleEndianFieldsInOrder) {
  const Exact in(std::string("\x01\xFE\x34\x12\xFF\xFF\x78\x56\x34\x12\xFE\xFF\xFF\xFF"
                             "\x00\x00\xC0\x3F\x08\x07\x06\x05\x04\x03\x02\x01\x00\x00\x00\x00\x00\x00\xF8\xBF",
                             34));
  ByteReader r = in.Reader();
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.I8(), -2);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.I16(), -1);
  EXPECT_EQ(r.U32(), 0x12345678u);
  EXPECT_EQ(r.I32(), -2);
  EXPECT_EQ(r.F32(), 1.5f);
  EXPECT_EQ(r.U64(), 0x0102030405060708u);
  EXPECT_EQ(r.F64(), -1.5);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

// Each case reads from an input that is too short or lies about itself: the read fails, yields
// zero or null, and never touches a byte past the input.
struct Lie {
  const char* name;
  std::string bytes;
  std::function<uint64_t(ByteReader&)> read;  // what it yields
  size_t position_after;                       // where the failed reader stands
};

TEST(ByteReader, TruncatedAndLyingInputsFailCleanly) {
  const Lie cases[] = {
      {"u32 at size-3", std::string("\x01\x02\x03\x04\x05\x06", 6),
       [](ByteReader& r) {
         r.Skip(3);
         return uint64_t{r.U32()};
       },
       3},
      {"u16 on one byte", std::string("\x07", 1), [](ByteReader& r) { return uint64_t{r.U16()}; }, 0},
      {"u64 on seven bytes", std::string(7, '\x11'), [](ByteReader& r) { return r.U64(); }, 0},
      {"f32 on two bytes", std::string(2, '\x40'),
       [](ByteReader& r) { return static_cast<uint64_t>(r.F32() != 0.0f); }, 0},
      {"zero-ended string without its zero", "ABC",
       [](ByteReader& r) { return reinterpret_cast<uintptr_t>(r.CString()); }, 0},
      {"zero-ended string on nothing", "", [](ByteReader& r) { return reinterpret_cast<uintptr_t>(r.CString()); }, 0},
      {"fixed field past the end", "AB",
       [](ByteReader& r) { return static_cast<uint64_t>(r.Text(3).size()); }, 0},
      {"terminated field without a zero", "ABCD",
       [](ByteReader& r) { return reinterpret_cast<uintptr_t>(r.CString(4)); }, 0},
      {"skip past the end", "ABCD",
       [](ByteReader& r) {
         r.Skip(5);
         return uint64_t{r.U8()};
       },
       0},
      {"seek past the end", "ABCD",
       [](ByteReader& r) {
         r.Seek(5);
         return uint64_t{r.U8()};
       },
       0},
      {"bytes beyond the end", "ABCD",
       [](ByteReader& r) {
         r.U8();
         return reinterpret_cast<uintptr_t>(r.Bytes(4));
       },
       1},
      {"count whose size wraps", "ABCDEFGH",
       [](ByteReader& r) {
         ByteReader sub = r.Sub(0x4000000000000001u, 4);  // * 4 wraps to 4
         return static_cast<uint64_t>(sub.size() + sub.ok());
       },
       0},
      {"sub-range beyond the end", "ABCDEFGH",
       [](ByteReader& r) {
         r.Skip(6);
         ByteReader sub = r.Sub(3);
         return static_cast<uint64_t>(sub.size() + sub.U8());
       },
       6},
      {"reads after a failure", "ABCDEFGH",
       [](ByteReader& r) {
         r.Skip(7);
         r.U16();  // fails: one byte left
         return uint64_t{r.U8()} + r.Skip(0) + reinterpret_cast<uintptr_t>(r.Bytes(0)) + r.Text(0).size();
       },
       7},
      {"copy past the end", "ABC",
       [](ByteReader& r) {
         uint8_t out[4] = {9, 9, 9, 9};
         const bool copied = r.Copy(out, sizeof out);
         return uint64_t{copied} + out[0] + out[3];  // zeroed on failure
       },
       0},
      {"magic longer than the input", "BM",
       [](ByteReader& r) { return static_cast<uint64_t>(r.Match("BMP", 3)); }, 0},
  };
  for (const Lie& c : cases) {
    SCOPED_TRACE(c.name);
    const Exact in(c.bytes);
    ByteReader r = in.Reader();
    EXPECT_EQ(c.read(r), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), c.position_after);
    EXPECT_EQ(r.remaining(), 0u);  // a loop over what remains ends
  }
}

TEST(ByteReader, ViewsAtOffsetsAreCheckedWithoutWrapping) {
  const Exact in("0123456789");
  const ByteReader r = in.Reader();
  // Records that do fit, the last one ending on the last byte.
  ByteReader tail = r.View(6, 2, 2);
  EXPECT_TRUE(tail.ok());
  EXPECT_EQ(tail.U16(), '6' | ('7' << 8));
  EXPECT_EQ(tail.U16(), '8' | ('9' << 8));
  EXPECT_FALSE(tail.Has(1));
  EXPECT_TRUE(r.View(10, 0, 4).ok());  // nothing at the very end
  EXPECT_EQ(r.From(4).U8(), '4');

  struct Bad {
    uint64_t offset, count, record;
  };
  for (const Bad& b : {Bad{11, 0, 1}, Bad{6, 5, 1}, Bad{6, 3, 2}, Bad{~uint64_t{0}, 1, 1}, Bad{2, 1u << 31, 1u << 31},
                       Bad{0, 0x8000000000000000u, 2}}) {
    SCOPED_TRACE(testing::Message() << b.offset << " " << b.count << "x" << b.record);
    ByteReader v = r.View(b.offset, b.count, b.record);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.U32(), 0u);
    EXPECT_FALSE(FitsIn(r.size(), b.offset, b.count, b.record));
  }
  EXPECT_TRUE(r.ok());  // a view that does not fit leaves its parent alone
  EXPECT_FALSE(r.From(11).ok());
}

TEST(ByteReader, TextFieldsStayInsideTheirField) {
  // A fixed field that fills up has no zero; the next field starts right after it.
  const Exact in(std::string("NAME\0\0\0\0FULL" "AB\0tail\0", 20));
  ByteReader r = in.Reader();
  EXPECT_EQ(r.Text(8), "NAME");
  EXPECT_EQ(r.Text(4), "FULL");
  EXPECT_STREQ(r.CString(), "AB");
  EXPECT_STREQ(r.CString(), "tail");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  ByteReader field = in.Reader();
  EXPECT_STREQ(field.CString(8), "NAME");
  EXPECT_EQ(field.position(), 8u);
  EXPECT_EQ(field.CString(4), nullptr);  // "FULL" holds no zero
  EXPECT_FALSE(field.ok());

  // A fixed field at the very end, unterminated: its text ends with the input.
  const Exact end(std::string("\x02\x00" "code", 6));
  ByteReader e = end.Reader();
  EXPECT_EQ(e.U16(), 2);
  const std::string_view text = e.Text(4);
  EXPECT_EQ(text, "code");
  EXPECT_TRUE(e.ok());

  // Code page 932 text is bytes: a double-byte character passes as it is.
  const Exact sjis(std::string("\x83\x65\x83\x58\x83\x67\0", 7));
  ByteReader s = sjis.Reader();
  EXPECT_EQ(std::string(s.CString()), "\x83\x65\x83\x58\x83\x67");
}

TEST(ByteReader, EmptyAndNullInputs) {
  const Exact zero("");
  for (ByteReader r : {zero.Reader(), ByteReader(nullptr, 0), ByteReader()}) {
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.here(), nullptr);
    EXPECT_TRUE(r.Skip(0));
    EXPECT_TRUE(r.View(0, 0).ok());
    EXPECT_EQ(r.U8(), 0u);
    EXPECT_FALSE(r.ok());
  }
  // A null pointer that claims bytes is refused outright.
  ByteReader lying(nullptr, 16);
  EXPECT_FALSE(lying.ok());
  EXPECT_EQ(lying.size(), 0u);
  EXPECT_EQ(lying.U32(), 0u);
}

TEST(ByteReader, MatchAndSubRangesReadRecordByRecord) {
  const Exact in(std::string("RIFF\x08\x00\x00\x00" "WAVE\x01\x00\x02\x00\x03\x00", 18));
  ByteReader r = in.Reader();
  EXPECT_FALSE(r.Match("RIFX", 4));
  EXPECT_TRUE(r.ok());  // a different magic is an answer, not a failure
  EXPECT_TRUE(r.Match("RIFF", 4));
  ByteReader chunk = r.Sub(r.U32());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 2u);
  EXPECT_TRUE(chunk.Match("WAVE", 4));
  int sum = 0;
  for (ByteReader records = chunk.Sub(chunk.remaining() / 2, 2); records.remaining();) sum += records.U16();
  EXPECT_EQ(sum, 1 + 2);  // the third lies past the chunk
  EXPECT_TRUE(chunk.ok());
}

}  // namespace
