// Writes PCM WAV files with the plain 44-byte header: "RIFF", "WAVE", a 16-byte "fmt " chunk and
// the "data" chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// claimed, when given, is written as the data chunk's size in place of the data's own size (a
// lying header for the readers' tests).
std::string WriteWav(uint32_t rate, uint16_t channels, uint16_t bits, std::string_view data,
                     std::optional<uint32_t> claimed = std::nullopt);

}  // namespace tools
