#include "tools/szdd/szdd_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/bytes/byte_writer.h"

namespace szdd {

namespace {

constexpr size_t kWindowSize = 4096;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kWindowStart = kWindowSize - 16;
// One short of the window, so a reference never names the slot about to be overwritten.
constexpr size_t kMaxDistance = kWindowSize - 1;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
constexpr int kMaxChain = 128;
constexpr size_t kHashBits = 14;
constexpr size_t kHashSize = size_t{1} << kHashBits;

size_t Hash(const uint8_t* p) {
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::optional<std::string> Compress(std::string_view data, char missing_last) {
  if (data.size() > 0xFFFFFFFFu) return std::nullopt;

  std::string out = tools::ByteWriter()
                        .Bytes("SZDD\x88\xF0\x27\x33")
                        .Bytes("A")
                        .U8(static_cast<uint8_t>(missing_last))
                        .U32(static_cast<uint32_t>(data.size()))
                        .Take();

  // The expander's window starts as spaces: matching against a run of spaces in front of the data
  // lets a leading run of spaces be referenced at once. Index kWindowSize is the first data byte.
  std::vector<uint8_t> buf(kWindowSize, 0x20);
  buf.insert(buf.end(), data.begin(), data.end());
  const size_t end = buf.size();

  std::vector<int32_t> head(kHashSize, -1);
  std::array<int32_t, kWindowSize> prev;
  prev.fill(-1);
  auto insert = [&](size_t s) {
    if (s + 2 >= end) return;
    size_t h = Hash(&buf[s]);
    prev[s & kWindowMask] = head[h];
    head[h] = static_cast<int32_t>(s);
  };
  // Only the last stretch of the spaces differs from any other, so only it is indexed.
  for (size_t s = kWindowSize - kMaxMatch - 2; s < kWindowSize; ++s) insert(s);

  size_t flag_at = 0;
  int items = 8;
  auto begin_item = [&](bool literal) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back('\0');
      items = 0;
    }
    if (literal) out[flag_at] = static_cast<char>(static_cast<uint8_t>(out[flag_at]) | (1u << items));
    ++items;
  };

  size_t q = kWindowSize;
  while (q < end) {
    size_t best_len = 0;
    size_t best_src = 0;
    size_t limit = std::min(kMaxMatch, end - q);
    if (limit >= kMinMatch) {
      int32_t s = head[Hash(&buf[q])];
      for (int chain = 0; s >= 0 && q - static_cast<size_t>(s) <= kMaxDistance && chain < kMaxChain; ++chain) {
        size_t src = static_cast<size_t>(s);
        // The source may run into the bytes being written: the expander copies byte by byte.
        size_t len = 0;
        while (len < limit && buf[src + len] == buf[q + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_src = src;
          if (len == limit) break;
        }
        s = prev[src & kWindowMask];
        if (s >= static_cast<int32_t>(src)) break;
      }
    }
    if (best_len >= kMinMatch) {
      // Data index j sits in window slot (kWindowStart + j) mod 4096; buf index is j + 4096.
      size_t pos = (best_src + kWindowStart) & kWindowMask;
      begin_item(false);
      out.push_back(static_cast<char>(pos & 0xFF));
      out.push_back(static_cast<char>(((pos >> 4) & 0xF0) | (best_len - kMinMatch)));
      for (size_t k = 0; k < best_len; ++k) insert(q + k);
      q += best_len;
    } else {
      begin_item(true);
      out.push_back(static_cast<char>(buf[q]));
      insert(q);
      ++q;
    }
  }
  return out;
}

bool CompressFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string* error) {
  auto failed = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(in, ec)) return failed(in.string() + ": not a readable file");
  std::ifstream source(in, std::ios::binary);
  if (!source) return failed(in.string() + ": " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  if (source.bad()) return failed(in.string() + ": read error");

  std::string name = in.filename().string();
  char missing_last = name.empty() ? '\0' : name.back();
  std::optional<std::string> image = Compress(data, missing_last);
  if (!image) return failed(in.string() + ": too large for the format (4 GiB at most)");

  std::ofstream target(out, std::ios::binary | std::ios::trunc);
  if (!target) return failed(out.string() + ": " + std::strerror(errno));
  target.write(image->data(), static_cast<std::streamsize>(image->size()));
  target.close();
  if (!target) return failed(out.string() + ": write error");
  return true;
}

}  // namespace szdd
