/*
 * Builds the whole file in one pass through a ByteWriter, with sizes computed from the data
 * beforehand.
 */
#include "tools/wav/wav_writer.h"

#include "tools/bytes/byte_writer.h"

namespace tools {

std::string WriteWav(uint32_t rate, uint16_t channels, uint16_t bits, std::string_view data,
                     std::optional<uint32_t> claimed) {
  // Bytes of one sample across all channels: mono at 16 bits gives 2, so 22050 Hz makes 44100
  // bytes a second.
  const uint32_t block = static_cast<uint32_t>(channels) * bits / 8;
  ByteWriter w;
  // 36 is the 44-byte header less the 8 bytes of "RIFF" and this size; it counts the real data
  // even when claimed is given.
  w.Bytes("RIFF").U32(static_cast<uint32_t>(36 + data.size())).Bytes("WAVE");
  w.Bytes("fmt ").U32(16).U16(1).U16(channels).U32(rate).U32(rate * block).U16(block).U16(bits);
  w.Bytes("data").U32(claimed.value_or(static_cast<uint32_t>(data.size()))).Bytes(data);
  return w.Take();
}

}  // namespace tools
