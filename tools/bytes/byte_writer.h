// Little-endian bytes for the files the tools and tests write: fixed-width fields, floats, text
// fields and padding appended in order, fields patched in place afterwards (sizes and offsets
// known only at the end), and RIFF-style chunks whose size is patched when they close.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tools {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::string start) : out_(std::move(start)) {}

  size_t size() const { return out_.size(); }
  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

  ByteWriter& U8(uint32_t v) {
    out_.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return Little(v, 2); }
  ByteWriter& U32(uint32_t v) { return Little(v, 4); }
  ByteWriter& I32(int32_t v) { return Little(static_cast<uint32_t>(v), 4); }
  ByteWriter& U64(uint64_t v) { return Little(v, 8); }
  ByteWriter& F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
  }
  // Bytes as they are (a four-character code, a magic, text without its zero).
  ByteWriter& Bytes(std::string_view bytes) {
    out_.append(bytes);
    return *this;
  }
  // Text and the zero that ends it.
  ByteWriter& CString(std::string_view text) { return Bytes(text).U8(0); }
  // A fixed field of field bytes: the text cut to the field, zeros after it.
  ByteWriter& Field(std::string_view text, size_t field) {
    out_.append(text.substr(0, field));
    return Pad(field - std::min(text.size(), field));
  }
  ByteWriter& Pad(size_t n, uint8_t fill = 0) {
    out_.append(n, static_cast<char>(fill));
    return *this;
  }
  // Pads with zeros to a multiple of `to` bytes.
  ByteWriter& Align(size_t to) { return Pad((to - out_.size() % to) % to); }

  // Fields rewritten in place; the bytes must already be there.
  void PatchU16(size_t at, uint32_t v) { Patch(at, v, 2); }
  void PatchU32(size_t at, uint32_t v) { Patch(at, v, 4); }
  void PatchF32(size_t at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PatchU32(at, bits);
  }
  void PatchBytes(size_t at, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) out_.at(at + i) = bytes[i];
  }

  // A chunk: its four-character code and a size patched by EndChunk, which also pads a chunk of
  // odd size with a byte that its size leaves out, as RIFF files do. A LIST is a chunk that starts with its type.
  size_t BeginChunk(std::string_view id) {
    Bytes(id.substr(0, 4)).U32(0);
    return out_.size();
  }
  size_t BeginList(std::string_view list_id, std::string_view type) {
    const size_t start = BeginChunk(list_id);
    Bytes(type.substr(0, 4));
    return start;
  }
  void EndChunk(size_t start) {
    const size_t size = out_.size() - start;
    PatchU32(start - 4, static_cast<uint32_t>(size));
    if (size % 2) U8(0);
  }

 private:
  ByteWriter& Little(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  void Patch(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.at(at + static_cast<size_t>(i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  std::string out_;
};

// Little-endian fields as text, for a fixture that is easier to read as one expression.
inline std::string Le16(uint32_t v) { return ByteWriter().U16(v).Take(); }
inline std::string Le32(uint32_t v) { return ByteWriter().U32(v).Take(); }

}  // namespace tools
