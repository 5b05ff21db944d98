/*
 * Takes text out of the cursor without copying, so the results last only as long as the reader's
 * bytes.
 */
#include "platform/bytes/byte_reader.h"

namespace platform {

std::string_view ByteReader::Text(size_t field) {
  const uint8_t* p = Bytes(field);
  if (!p) return {};
  const char* text = reinterpret_cast<const char*>(p);
  return std::string_view(text, strnlen(text, field));
}

const char* ByteReader::CString() {
  if (!ok_ || !remaining()) {
    Failed();
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(here());
  const void* zero = std::memchr(text, 0, remaining());
  if (!zero) {
    Failed();
    return nullptr;
  }
  // The 1 steps over the zero: "ab" moves the cursor by 3.
  position_ += static_cast<size_t>(static_cast<const char*>(zero) - text) + 1;
  return text;
}

const char* ByteReader::CString(size_t field) {
  if (!Has(field) || field == 0 || !std::memchr(here(), 0, field)) {
    Failed();
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(here());
  // Moves by the whole field, however short the text: "ab" in a field of 8 moves 8.
  position_ += field;
  return text;
}

}  // namespace platform
