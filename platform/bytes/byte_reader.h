// A bounded cursor over bytes from a file: little-endian fields, floats, text fields, skips and
// sub-ranges. Every read checks the bounds first; a read that would pass the end reads nothing,
// yields zero (or null) and leaves the reader failed, and every later read fails too, so a
// record can be read field by field and tested once with ok(). Not a Windows interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

// True when count records of record_size bytes at offset lie inside size bytes; no step of the
// arithmetic can wrap.
constexpr bool FitsIn(uint64_t size, uint64_t offset, uint64_t count, uint64_t record_size = 1) {
  if (offset > size) return false;
  if (count == 1) return record_size <= size - offset;  // one record: no division
  if (count == 0 || record_size == 0) return true;
  return count <= (size - offset) / record_size;
}

class ByteReader {
 public:
  ByteReader() = default;
  // A null pointer gives an empty reader (a failed one when size is not zero).
  ByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), ok_(data || size == 0) {}

  bool ok() const { return ok_; }
  size_t size() const { return size_; }
  size_t position() const { return position_; }
  // Nothing is left to read in a failed reader, so a loop over what remains ends.
  size_t remaining() const { return ok_ ? size_ - position_ : 0; }
  const uint8_t* data() const { return data_; }
  // The unread bytes (null when there are none).
  const uint8_t* here() const { return remaining() ? data_ + position_ : nullptr; }
  // Leaves the reader failed, as a read past the end would: for a value the caller finds wrong.
  void Fail() { ok_ = false; }
  // True (without reading) when n more bytes are there to read.
  bool Has(uint64_t n) const { return n <= remaining() && ok_; }

  uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() { return Little(8); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  // IEEE single and double, stored little-endian.
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double F64() {
    const uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  bool Skip(uint64_t n) {
    if (!Has(n)) return Failed();
    position_ += static_cast<size_t>(n);
    return true;
  }
  // Moves to an offset from the start (the end itself is allowed).
  bool Seek(uint64_t offset) {
    if (!ok_ || offset > size_) return Failed();
    position_ = static_cast<size_t>(offset);
    return true;
  }
  // n bytes in place, read past; null when they are not all there (or n is 0).
  const uint8_t* Bytes(uint64_t n) {
    if (!Has(n)) {
      Failed();
      return nullptr;
    }
    const uint8_t* p = here();
    position_ += static_cast<size_t>(n);
    return n ? p : nullptr;
  }
  // Copies n bytes out; on a failure out is zeroed.
  bool Copy(void* out, size_t n) {
    const uint8_t* p = Bytes(n);
    if (n == 0) return ok_;
    if (!p) {
      std::memset(out, 0, n);
      return false;
    }
    std::memcpy(out, p, n);
    return true;
  }
  // True and read past when the next bytes are these; false (the reader still usable) when they
  // differ; a reader too short for them fails.
  bool Match(const void* bytes, size_t n) {
    if (!Has(n)) return Failed();
    if (n && std::memcmp(here(), bytes, n) != 0) return false;
    position_ += n;
    return true;
  }

  // A fixed text field of field bytes, read past whole: its text runs to the first zero or, in a
  // field that fills it up, to the field's end. The view is not zero-ended then.
  std::string_view Text(size_t field);
  // A zero-ended string in place, read past with its zero; null (and failed) when no zero comes
  // before the end.
  const char* CString();
  // A fixed field of field bytes that must hold the zero that ends its text; null (and failed)
  // when it does not.
  const char* CString(size_t field);

  // The next count records of record_size bytes as a reader of their own, read past; a failed,
  // empty reader (and this one failed) when they are not all there.
  ByteReader Sub(uint64_t count, uint64_t record_size = 1) {
    if (!ok_ || !FitsIn(remaining(), 0, count, record_size)) {
      Failed();
      return Broken();
    }
    const size_t n = static_cast<size_t>(count * record_size);
    ByteReader sub(n ? data_ + position_ : nullptr, n);
    position_ += n;
    return sub;
  }
  // count records of record_size bytes at an offset from the start, without moving this reader;
  // a failed, empty reader when they do not lie inside it (this one is left as it was).
  ByteReader View(uint64_t offset, uint64_t count, uint64_t record_size = 1) const {
    if (!ok_ || !FitsIn(size_, offset, count, record_size)) return Broken();
    const size_t n = static_cast<size_t>(count * record_size);
    return ByteReader(n ? data_ + offset : nullptr, n);
  }
  // Everything from an offset to the end.
  ByteReader From(uint64_t offset) const { return offset <= size_ ? View(offset, size_ - offset) : Broken(); }

 private:
  static ByteReader Broken() {
    ByteReader r;
    r.ok_ = false;
    return r;
  }
  bool Failed() {
    ok_ = false;
    return false;
  }
  uint64_t Little(size_t n) {
    if (!Has(n)) return Failed();
    const uint8_t* p = data_ + position_;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    position_ += n;
    return v;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace platform
