#include "tools/bytes/byte_writer.h"

#include <gtest/gtest.h>

#include "platform/bytes/byte_reader.h"

namespace {

// What the writer lays down, the reader reads back: fields in order, a fixed field cut and
// zero-filled, a patched size, and chunks whose sizes leave out the pad byte RIFF adds (here
// at an odd place in the file, which the pad must not depend on).
TEST(ByteWriter, WhatItWritesReadsBack) {
  tools::ByteWriter w;
  w.U8(0xAB).U16(0xBEEF).I32(-5).U64(0x0102030405060708u).F32(-2.5f).Field("LONGNAME", 4).Field("ab", 4).CString("z");
  const size_t size_at = w.size();
  w.U32(0);
  const size_t list = w.BeginList("LIST", "strl");
  const size_t odd = w.BeginChunk("strn");
  w.Bytes("abc");
  w.EndChunk(odd);
  w.EndChunk(list);
  w.Align(8);
  w.PatchU32(size_at, static_cast<uint32_t>(w.size()));

  const std::string bytes = w.Take();
  EXPECT_EQ(bytes.size() % 8, 0u);
  platform::ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.U8(), 0xAB);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.I32(), -5);
  EXPECT_EQ(r.U64(), 0x0102030405060708u);
  EXPECT_EQ(r.F32(), -2.5f);
  EXPECT_EQ(r.Text(4), "LONG");
  EXPECT_STREQ(r.CString(4), "ab");
  EXPECT_STREQ(r.CString(), "z");
  EXPECT_EQ(r.U32(), bytes.size());
  EXPECT_TRUE(r.Match("LIST", 4));
  platform::ByteReader body = r.Sub(r.U32());
  EXPECT_TRUE(body.Match("strl", 4));
  EXPECT_TRUE(body.Match("strn", 4));
  EXPECT_EQ(body.U32(), 3u);  // the pad byte is not counted
  EXPECT_EQ(body.Text(3), "abc");
  EXPECT_EQ(body.U8(), 0);  // but it is there, inside the list
  EXPECT_EQ(body.remaining(), 0u);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(body.ok());
}

}  // namespace
