/*
 * Lays out the RIFF tree in one pass: the header lists, then the frames, then the index. The value
 * a Begin call returns goes back to its End call, and inner chunks are closed before the lists
 * around them. Sizes in the headers follow from width and height, not from the frames' own
 * lengths.
 */
#include "tools/avi/avi_writer.h"

#include "tools/bytes/byte_writer.h"

namespace tools {

std::string RawAvi::Build() const {
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const uint32_t frame_bytes = w * h * 3, count = static_cast<uint32_t>(frames.size());
  ByteWriter out;
  const size_t riff = out.BeginList("RIFF", "AVI ");
  const size_t hdrl = out.BeginList("LIST", "hdrl");
  size_t chunk = out.BeginChunk("avih");
  out.U32(66666).U32(0).U32(0).U32(0x10).U32(count).U32(0).U32(1).U32(frame_bytes).U32(w).U32(h).Pad(16);
  out.EndChunk(chunk);
  const size_t strl = out.BeginList("LIST", "strl");
  chunk = out.BeginChunk("strh");
  out.Bytes("vids").U32(0).U32(0).U16(0).U16(0).U32(0).U32(scale).U32(rate).U32(0).U32(count).U32(frame_bytes);
  out.U32(~0u).U32(0).U16(0).U16(0).U16(w).U16(h);
  out.EndChunk(chunk);
  chunk = out.BeginChunk("strf");
  out.U32(40).U32(w).U32(h).U16(1).U16(24).U32(0).U32(frame_bytes).Pad(16).Bytes(format_tail);
  out.EndChunk(chunk);
  out.EndChunk(strl);
  out.EndChunk(hdrl);

  // Gathered beside the frames because idx1 comes after movi. An entry is made before its chunk
  // begins, while out.size() is still where that chunk starts.
  ByteWriter index;
  const size_t movi = out.BeginList("LIST", "movi");
  for (const std::string& f : frames) {
    // Offsets count from the "movi" type, as the index's readers take them.
    index.Bytes("00db").U32(0x10).U32(static_cast<uint32_t>(out.size() - movi)).U32(static_cast<uint32_t>(f.size()));
    chunk = out.BeginChunk("00db");
    out.Bytes(f);
    out.EndChunk(chunk);
  }
  out.EndChunk(movi);
  chunk = out.BeginChunk("idx1");
  out.Bytes(index.bytes());
  out.EndChunk(chunk);
  out.EndChunk(riff);
  return out.Take();
}

}  // namespace tools
