/*
 * Turns a line-based sprite source into the bytes of a sprite file, and makes the patterned
 * pictures such a source asks for. ParseSource fills a Source statement by statement, checking
 * ranges as it goes; BuildKel then appends the header, the tables and the animation texts in one
 * forward pass. Each animation entry is written before its text, so the text's place is computed
 * from the table sizes in AnimationEntryOffset, which must match what BuildKel appends. Pictures
 * stay out of the sprite file and are rendered by MakePicture.
 */
#include "tools/kel/kel_writer.h"

#include <cstdlib>
#include <sstream>

#include "platform/codepage/codepage.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bytes/byte_writer.h"

namespace kel {

namespace {

// A name field of a fixed size, always terminated.
void PutName(tools::ByteWriter& w, const std::string& name, size_t field) { w.Field(name.substr(0, field - 1), field); }

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The whole word must be a decimal number: "12x" stops strtol at the x and fails. A number too big
// for long comes back as LONG_MIN or LONG_MAX, which the range check turns away. value is
// overwritten even when the result is false.
bool Int(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool Colour(const std::string& text, uint32_t& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  value = static_cast<uint32_t>(v);
  return text.size() == 6 && *end == '\0';
}

// The text after the first n words of a line, without the spaces around it.
std::string Rest(const std::string& line, int n) {
  // Each round skips blanks and then one word. For "anim walk s80p1" and n = 2, at goes 0, 4, 5, 9
  // and begin lands on 10, the s.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  size_t begin = line.find_first_not_of(" \t", at);
  if (begin == std::string::npos) return "";
  size_t end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.find("..") == std::string::npos && name.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

// The sizes are those BuildKel appends: a 12-byte header, 252 + 4 per image, 8 per record, 16 per
// part, 32 + 2 + 2 per animation. One image and two parts put entry 0 at 12 + 256 + 32 = 300. A
// field added to a table must change its factor here as well.
size_t AnimationEntryOffset(const Source& s, size_t i) {
  return 12 + 256 * s.images.size() + 8 * s.records.size() + 16 * s.parts.size() + 36 * i;
}

bool BuildKel(const Source& s, std::string& out, std::string& error) {
  // Checked before the counts are narrowed to 16-bit fields. A failure leaves out as it was, since
  // it is assigned only at the end.
  for (size_t count : {s.images.size(), s.parts.size(), s.records.size(), s.animations.size()})
    if (count > 0x7FFF) {
      error = "more than 32767 entries of one kind";
      return false;
    }
  tools::ByteWriter w;
  w.Bytes(s.is_3d ? "KEX3" : "KEL3");
  w.U16(static_cast<uint32_t>(s.images.size())).U16(static_cast<uint32_t>(s.parts.size()));
  w.U16(static_cast<uint32_t>(s.records.size())).U16(static_cast<uint32_t>(s.animations.size()));
  for (const Image& image : s.images) {
    PutName(w, image.name, 252);
    w.I32(image.mode);
  }
  for (const auto& record : s.records)
    w.Bytes(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  for (const Part& p : s.parts) {
    w.U16(p.image).U16(p.frame);
    for (int16_t v : {p.x, p.y, p.width, p.height, p.offset_x, p.offset_y}) w.U16(static_cast<uint16_t>(v));
  }
  // With i one past the last entry this is the end of the table, where the first text goes.
  size_t text_at = AnimationEntryOffset(s, s.animations.size());
  for (const Animation& a : s.animations) {
    // Both the offset and the end of a text must fit in 16 bits. At 65000, a text of 500 bytes
    // fits and the next starts at 65500, where one of 36 would end at 65536 and fail.
    if (text_at + a.text.size() > 0xFFFF) {
      error = "animation texts beyond 64 KB of file";
      return false;
    }
    PutName(w, a.name, 32);
    w.U16(static_cast<uint32_t>(text_at)).U16(static_cast<uint32_t>(a.text.size()));
    text_at += a.text.size();
  }
  // Same order as the entries and nothing between the texts, or the offsets just written would be
  // off.
  for (const Animation& a : s.animations) w.Bytes(a.text);
  out = w.Take();
  return true;
}

bool ParseSource(const std::string& text, Source& out, std::string& error) {
  out = Source();
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') continue;
    const std::string& what = w[0];
    long v[8];
    if (what == "format") {
      if (w.size() != 2 || (w[1] != "KEL3" && w[1] != "KEX3")) return fail("format KEL3 or KEX3");
      out.is_3d = w[1] == "KEX3";
    } else if (what == "image") {
      if (w.size() != 3 || !Int(w[2], 0, 4, v[0])) return fail("image NAME MODE (0 to 4)");
      if (!PlainName(w[1])) return fail("an image name stays in the sprite folder");
      // Measured after conversion, because the 252-byte field holds code page 932 bytes and a
      // terminating zero.
      std::string name = win::codepage::Utf8ToCp932(w[1]);
      if (name.size() > 251) return fail("image name longer than 251 bytes");
      if (out.images.size() == 32) return fail("more than 32 images");
      out.images.push_back({name, static_cast<int32_t>(v[0])});
    } else if (what == "record") {
      if (w.size() != 9) return fail("record and 8 byte values");
      std::array<uint8_t, 8> record{};
      for (int i = 0; i < 8; ++i) {
        if (!Int(w[static_cast<size_t>(i) + 1], 0, 255, v[0])) return fail("a byte value 0 to 255");
        record[static_cast<size_t>(i)] = static_cast<uint8_t>(v[0]);
      }
      out.records.push_back(record);
    } else if (what == "part" || what == "strip") {
      const bool strip = what == "strip";
      if (w.size() != (strip ? 8u : 9u)) return fail(strip ? "strip IMAGE FRAME COUNT W H OX OY" : "part IMAGE FRAME X Y W H OX OY");
      for (size_t i = 1; i < w.size(); ++i)
        if (!Int(w[i], i <= 2 ? 0 : -32768, i <= 2 ? 0xFEFF : 32767, v[i - 1])) return fail("a number out of range");
      if (v[0] >= static_cast<long>(out.images.size())) return fail("no image " + w[1] + " above");
      if (strip) {
        // The last frame is FRAME + COUNT - 1: from 65270, 10 frames end at 65279 and pass, 11 do
        // not.
        if (v[2] < 1 || (v[1] + v[2] - 1) > 0xFEFF) return fail("a strip of 1 or more frames below 65280");
        for (long i = 0; i < v[2]; ++i) {
          Part p;
          p.image = static_cast<uint16_t>(v[0]);
          p.frame = static_cast<uint16_t>(v[1] + i);
          p.x = static_cast<int16_t>(i * v[3]);
          p.width = static_cast<int16_t>(v[3]);
          p.height = static_cast<int16_t>(v[4]);
          p.offset_x = static_cast<int16_t>(v[5]);
          p.offset_y = static_cast<int16_t>(v[6]);
          out.parts.push_back(p);
        }
      } else {
        Part p;
        p.image = static_cast<uint16_t>(v[0]);
        p.frame = static_cast<uint16_t>(v[1]);
        p.x = static_cast<int16_t>(v[2]);
        p.y = static_cast<int16_t>(v[3]);
        p.width = static_cast<int16_t>(v[4]);
        p.height = static_cast<int16_t>(v[5]);
        p.offset_x = static_cast<int16_t>(v[6]);
        p.offset_y = static_cast<int16_t>(v[7]);
        out.parts.push_back(p);
      }
    } else if (what == "anim") {
      if (w.size() < 2) return fail("anim LABEL TEXT");
      std::string name = win::codepage::Utf8ToCp932(w[1]);
      if (name.size() > 31) return fail("label longer than 31 bytes");
      // Taken from the line rather than from w, so spaces inside the text survive. A label alone
      // gives an empty text.
      out.animations.push_back({name, win::codepage::Utf8ToCp932(Rest(line, 2))});
    } else if (what == "bitmap") {
      Picture p;
      if (w.size() < 6 || !PlainName(w[1]) || !Int(w[2], 1, 4096, v[0]) || !Int(w[3], 1, 4096, v[1]))
        return fail("bitmap NAME W H PATTERN ... (sizes 1 to 4096)");
      p.name = w[1];
      p.width = static_cast<int>(v[0]);
      p.height = static_cast<int>(v[1]);
      p.pattern = w[4];
      const size_t colours = p.pattern == "solid" ? 1 : 2;
      // Six words for solid, seven for halves and rows, eight for checker; the exact count makes
      // w[5 + i] and w[7] valid below.
      const size_t words = 5 + colours + (p.pattern == "checker" ? 1 : 0);
      if ((p.pattern != "solid" && p.pattern != "checker" && p.pattern != "halves" && p.pattern != "rows") ||
          w.size() != words)
        return fail("patterns: solid C, checker C C CELL, halves C C, rows C C");
      for (size_t i = 0; i < colours; ++i)
        if (!Colour(w[5 + i], p.colours[i])) return fail("a colour RRGGBB");
      if (p.pattern == "checker") {
        // At least 1, because MakePicture divides by the cell.
        if (!Int(w[7], 1, 4096, v[2])) return fail("a cell of 1 to 4096 pixels");
        p.cell = static_cast<int>(v[2]);
      }
      out.pictures.push_back(p);
    } else {
      return fail("unknown statement \"" + what + "\"");
    }
  }
  return true;
}

std::string MakePicture(const Picture& p) {
  const Picture picture = p;
  return tools::WriteBmp24(p.width, p.height, [picture](int x, int y) {
    const uint32_t* c = picture.colours;
    // With a cell of 8, pixel (8, 0) gives 1 + 0 and the second colour, (8, 8) gives 2 and the
    // first again.
    if (picture.pattern == "checker") return c[((x / picture.cell) + (y / picture.cell)) % 2];
    if (picture.pattern == "halves") return c[x < picture.width / 2 ? 0 : 1];
    if (picture.pattern == "rows") return c[y < picture.height / 2 ? 0 : 1];
    return c[0];
  });
}

}  // namespace kel
