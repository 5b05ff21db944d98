// Writes files in the Microsoft COMPRESS format ("SZDD", method 'A'): the files that LZ expansion
// reads back as their original bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace szdd {

// The whole file image: the 14-byte header followed by the LZSS data. `missing_last` is the last
// character of the original name, the one a compressed name replaces with '_' ('\0' for none).
// Empty only when the data is too long for the header's 32-bit length.
std::optional<std::string> Compress(std::string_view data, char missing_last = '\0');

// Compresses the file `in` into `out`, keeping the last character of in's name in the header.
// On failure returns false with a readable message in *error.
bool CompressFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string* error);

}  // namespace szdd
