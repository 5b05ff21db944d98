// Bytes in a heap block of exactly their size, so that the address sanitizer sees a read one
// byte past the end of what a reader was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bytes/byte_reader.h"

namespace testing_support {

class ExactBytes {
 public:
  explicit ExactBytes(const std::string& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  platform::ByteReader Reader() const { return platform::ByteReader(data_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace testing_support
