#include "platform/lz/lz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/szdd/szdd_writer.h"

using namespace win;

namespace {

std::string Image(const std::string& data, char missing_last = '\0') {
  std::optional<std::string> image = szdd::Compress(data, missing_last);
  EXPECT_TRUE(image.has_value());
  return image.value_or(std::string());
}

// A header as the format lays it out, followed by the given LZSS bytes.
std::string Header(uint8_t method, uint32_t length) {
  std::string h = {'S', 'Z', 'D', 'D', '\x88', '\xF0', '\x27', '\x33', static_cast<char>(method), 'T'};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return h;
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s.push_back(static_cast<char>(seed >> 24));
  }
  return s;
}

class LzTest : public ::testing::Test {
 protected:
  // Writes the file and opens it by its Windows name.
  INT Open(const std::string& name, const std::string& bytes, OFSTRUCT* of = nullptr) {
    dir_.Write(name, bytes);
    return OpenExisting(name, of);
  }
  INT OpenExisting(const std::string& name, OFSTRUCT* of = nullptr) {
    OFSTRUCT local;
    std::string path = dir_.windows() + "\\" + name;
    return LZOpenFileA(path.data(), of ? of : &local, OF_READ);
  }
  // Reads to the end in pieces of `chunk`; nullopt as soon as a read fails.
  static std::optional<std::string> ReadAll(INT h, int chunk) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
      INT n = LZRead(h, buf.data(), chunk);
      if (n < 0) return std::nullopt;
      if (n > chunk) ADD_FAILURE() << "read more than asked";
      out.append(buf.data(), n);
      if (n < chunk) return out;
    }
  }
  static std::string ReadAt(INT h, LONG pos, int count) {
    EXPECT_EQ(LZSeek(h, pos, 0), pos);
    std::string buf(count, '\0');
    INT n = LZRead(h, buf.data(), count);
    if (n < 0) return "<error>";
    buf.resize(n);
    return buf;
  }

  testing_support::TempDir dir_;
};

struct RoundTripCase {
  const char* label;
  std::string data;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::string repetitive;
  for (int i = 0; i < 3000; ++i) repetitive += "The quick brown fox " + std::to_string(i % 7) + "\n";
  // Noise larger than the window, with copies of its own earlier bytes at distances around the
  // window size, so the encoder's reach and the window's wrap are both exercised.
  std::string noisy = Noise(10000, 7);
  for (size_t d : {4094u, 4095u, 4096u, 4097u, 100u, 1u}) noisy += noisy.substr(noisy.size() - d, 40);
  noisy += Noise(5000, 11);
  return {
      {"empty", ""},
      {"one_byte", "x"},
      {"short", "Hello, hello, hello!"},
      {"leading_spaces", std::string(40, ' ') + "after" + std::string(30, ' ')},
      {"repetitive", repetitive},
      {"noisy", noisy},
      {"code_page_932", "\x82\xa0\x82\xa2\x82\xa4 \x82\xa0\x82\xa2\x82\xa4 \x82\xa0\x82\xa2\x82\xa4"},
  };
}

TEST_F(LzTest, ExpandsWhatTheToolCompressed) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.label);
    std::string image = Image(c.data, 'T');
    for (int chunk : {1, 37, 70000}) {
      SCOPED_TRACE(chunk);
      INT h = Open("data.tx_", image);
      ASSERT_GE(h, 0);
      EXPECT_EQ(ReadAll(h, chunk), c.data);
      EXPECT_EQ(LZSeek(h, 0, 2), static_cast<LONG>(c.data.size()));
      LZClose(h);
    }
  }
}

TEST_F(LzTest, ToolReallyCompresses) {
  std::string repetitive;
  for (int i = 0; i < 2000; ++i) repetitive += "abcdefgh" + std::to_string(i % 3);
  EXPECT_LT(Image(repetitive).size(), repetitive.size() / 4);
  // Noise does not shrink, but grows by no more than one flag byte in eight plus the header.
  std::string noise = Noise(20000, 3);
  EXPECT_LE(Image(noise).size(), 14 + noise.size() + noise.size() / 8 + 1);
}

TEST_F(LzTest, ExpandsHandAssembledStream) {
  // Items: 'a', 'b', a reference to the 'a' just written, five long so that it overlaps its own
  // output ("ababa"), a reference that starts two slots before the first write position and so
  // takes two of the initial spaces before "aba", then 'c'.
  // Flags, lowest bit first: literal, literal, reference, reference, literal = 0b10011.
  const std::string lzss = {'\x13', 'a', 'b', '\xF0', '\xF2', '\xEE', '\xF2', 'c'};
  const std::string expanded = "abababa  abac";
  struct Case {
    uint32_t length;
    std::string expect;
  } cases[] = {
      {13, expanded},
      {10, expanded.substr(0, 10)},  // the header's length ends the output, mid-reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    INT h = Open("hand.bi_", Header('A', c.length) + lzss);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAll(h, 64), c.expect);
    EXPECT_EQ(LZSeek(h, 0, 2), static_cast<LONG>(c.length));
    LZClose(h);
  }
}

TEST_F(LzTest, OtherFilesReadUnchanged) {
  for (const std::string& plain :
       {std::string("plain text\r\n"), std::string(""), std::string("SZ"), std::string("SZDD is not the whole magic"),
        Header('A', 3).replace(7, 1, "\x34")}) {
    SCOPED_TRACE(plain);
    INT h = Open("plain.txt", plain);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAll(h, 5), plain);
    EXPECT_EQ(LZSeek(h, 0, 2), static_cast<LONG>(plain.size()));
    LZClose(h);
  }
}

TEST_F(LzTest, SeeksInExpandedBytes) {
  std::string data = Noise(3000, 5);
  for (int i = 0; i < 400; ++i) data += "seek " + std::to_string(i);
  data += Noise(6000, 9);
  const LONG size = static_cast<LONG>(data.size());
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    INT h = Open("seek.dat", compressed ? Image(data) : data);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAt(h, 5000, 100), data.substr(5000, 100));
    EXPECT_EQ(LZSeek(h, 0, 1), 5100);
    EXPECT_EQ(LZSeek(h, 1000, 1), 6100);  // forwards past bytes never read
    std::string buf(10, '\0');
    EXPECT_EQ(LZRead(h, buf.data(), 10), 10);
    EXPECT_EQ(buf, data.substr(6100, 10));
    EXPECT_EQ(LZSeek(h, -4000, 1), 2110);  // backwards
    EXPECT_EQ(LZRead(h, buf.data(), 10), 10);
    EXPECT_EQ(buf, data.substr(2110, 10));
    EXPECT_EQ(LZSeek(h, -10, 2), size - 10);
    buf.assign(100, '\0');
    EXPECT_EQ(LZRead(h, buf.data(), 100), 10);
    EXPECT_EQ(buf.substr(0, 10), data.substr(size - 10));
    EXPECT_EQ(LZRead(h, buf.data(), 100), 0);
    // Past the end is a position like any other; reading there finds nothing.
    EXPECT_EQ(LZSeek(h, 50, 2), size + 50);
    EXPECT_EQ(LZRead(h, buf.data(), 100), 0);
    EXPECT_EQ(ReadAt(h, 10, 5), data.substr(10, 5));
    // Before the start, or an unknown origin, is refused and leaves the position alone.
    EXPECT_EQ(LZSeek(h, -16, 1), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, -1, 0), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, -size - 1, 2), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, 0, 3), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, 0, 1), 15);
    EXPECT_EQ(ReadAt(h, 0, size + 1), data);
    LZClose(h);
  }
}

TEST_F(LzTest, TruncatedStreamFailsCleanly) {
  std::string data = Noise(5000, 2);
  for (int i = 0; i < 300; ++i) data += "truncated " + std::to_string(i);
  const std::string image = Image(data);
  // Cut to a few bytes, the header's length is more than they could expand to: see
  // ClaimsBeyondWhatTheBytesCanHoldFailToOpen.
  for (size_t cut : {image.size() / 4, image.size() / 2, image.size() - 1}) {
    SCOPED_TRACE(cut);
    INT h = Open("cut.da_", image.substr(0, cut));
    ASSERT_GE(h, 0);
    EXPECT_EQ(LZSeek(h, 0, 2), static_cast<LONG>(data.size()));
    LZSeek(h, 0, 0);
    EXPECT_EQ(ReadAll(h, 4096), std::nullopt);
    // The failure repeats rather than reading on from a broken state.
    std::string buf(data.size(), '\0');
    EXPECT_EQ(LZRead(h, buf.data(), static_cast<INT>(buf.size())), LZERROR_READ);
    if (cut == image.size() / 2) {
      EXPECT_EQ(ReadAt(h, 0, 100), data.substr(0, 100));
    }
    LZClose(h);
  }
}

// No stream expands to more than nine times its bytes; a header claiming more is refused at the
// open, before anyone sizes a buffer by it. The densest stream there is still opens.
TEST_F(LzTest, ClaimsBeyondWhatTheBytesCanHoldFailToOpen) {
  // A flag byte of eight references, each 18 bytes of the initial spaces: 144 bytes from 17.
  std::string densest;
  for (int group = 0; group < 100; ++group) {
    densest += '\0';
    for (int i = 0; i < 8; ++i) densest += std::string{'\0', '\x0F'};
  }
  const uint32_t densest_length = 100 * 144;
  INT h = Open("dense.da_", Header('A', densest_length) + densest);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ReadAll(h, 4096), std::string(densest_length, ' '));
  LZClose(h);

  const std::string noise = Noise(199, 5);
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"213 bytes claiming 989,708,769", Header('A', 989708769) + noise},
      {"one past nine times", Header('A', 9 * 199 + 1) + noise},
      {"header alone claiming 100", Header('A', 100)},
      {"header alone claiming 1", Header('A', 1)},
      {"cut to the header", Image(Noise(5000, 2)).substr(0, 14)},
      {"cut to two bytes", Image(Noise(5000, 2)).substr(0, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OFSTRUCT of;
    EXPECT_EQ(Open("claim.da_", c.bytes, &of), LZERROR_READ);
    EXPECT_EQ(of.nErrCode, ERROR_INVALID_DATA);
  }
  // Nine times is a claim the reading refuses, not the open.
  h = Open("nine.da_", Header('A', 9 * 199) + noise);
  ASSERT_GE(h, 0);
  EXPECT_EQ(LZSeek(h, 0, 2), 9 * 199);
  LZSeek(h, 0, 0);
  EXPECT_EQ(ReadAll(h, 4096), std::nullopt);
  LZClose(h);
  h = Open("empty.da_", Header('A', 0));
  ASSERT_GE(h, 0);
  EXPECT_EQ(ReadAll(h, 16), "");
  LZClose(h);
}

TEST_F(LzTest, BadHeadersFailToOpen) {
  struct Case {
    const char* label;
    std::string bytes;
    INT result;
  } cases[] = {
      {"method_B", Header('B', 4) + "\xff" "abcd", LZERROR_UNKNOWNALG},
      {"magic_only", Header('A', 4).substr(0, 8), LZERROR_READ},
      {"header_13_bytes", Header('A', 4).substr(0, 13), LZERROR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OFSTRUCT of;
    EXPECT_EQ(Open("bad.da_", c.bytes, &of), c.result);
  }
}

TEST_F(LzTest, OpenReportsMissingFilesAndRefusesWriting) {
  OFSTRUCT of;
  EXPECT_EQ(OpenExisting("absent.txt", &of), LZERROR_BADINHANDLE);
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(std::string(of.szPathName), dir_.windows() + "\\absent.txt");
  EXPECT_EQ(OpenExisting("nowhere\\absent.txt", &of), LZERROR_BADINHANDLE);
  EXPECT_EQ(of.nErrCode, ERROR_PATH_NOT_FOUND);

  dir_.Write("there.txt", "x");
  std::string path = dir_.windows() + "\\THERE.TXT";
  EXPECT_EQ(LZOpenFileA(path.data(), &of, OF_WRITE), LZERROR_BADVALUE);
  INT h = LZOpenFileA(path.data(), &of, OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(of.nErrCode, 0);
  EXPECT_EQ(std::string(of.szPathName), path);
  LZClose(h);
}

TEST_F(LzTest, BadHandlesAreRefused) {
  INT h = Open("closed.txt", "abc");
  ASSERT_GE(h, 0);
  LZClose(h);
  char buf[4];
  for (INT bad : {h, -1, -1000, 1 << 20}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(LZRead(bad, buf, 4), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZSeek(bad, 0, 0), LZERROR_BADINHANDLE);
    LZClose(bad);  // harmless
  }
}

TEST_F(LzTest, ThreadsReadTheirOwnHandles) {
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "thread " + std::to_string(i * 7919 % 1000);
  dir_.Write("shared.da_", Image(data));
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        INT h = OpenExisting("shared.da_");
        if (h < 0) continue;
        std::string out(data.size(), '\0');
        if (LZRead(h, out.data(), static_cast<INT>(out.size())) == static_cast<INT>(data.size()) && out == data)
          ++good[t];
        LZClose(h);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 10));
}

}  // namespace
