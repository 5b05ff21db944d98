#include "game/scenario/text_layout.h"

#include <cstring>

#include "platform/bytes/byte_reader.h"
#include "platform/codepage/codepage.h"
#include "platform/win/using.h"

namespace {

constexpr int kLineCharacters = 21;
constexpr int kFaceLineCharacters = 15;
constexpr int kFaceLineX = 156;
constexpr int kFirstLineY = 13;
constexpr int kLineSpacing = 38;
constexpr int kTextSize = 26;
constexpr int kRubySize = 10;
constexpr int kRubyRise = 11;
constexpr int kPixelsPerByte = 13;

const char kOpeningBrackets[] = "‘“〈《「『【〔（［｛";
const char kNoLineStart[] =
    "’”′″、。々〉》」』】〕ぁぃぅぇぉっゃゅょゎ゛゜ゝゞァィゥェォッャュョヮヵヶ・ーヽヾ！％），．：；？］｝‥";
const char kIndent[] = "　";

// Whether the character at text (one or two bytes) is one of the set's double-byte characters.
bool InSet(const char* set, const char* character) {
  const auto lead = static_cast<uint8_t>(character[0]);
  if (!IsDBCSLeadByte(lead) || character[1] == 0) return false;
  for (const char* p = set; p[0] && p[1]; p += 2)
    if (p[0] == character[0] && p[1] == character[1]) return true;
  return false;
}

// A bounded cursor over the text of one line's source: the script (to its end) or the name.
class TextCursor {
 public:
  TextCursor(const uint8_t* bytes, size_t size, size_t position) : reader_(bytes, size) { reader_.Seek(position); }

  size_t position() const { return reader_.position(); }
  bool AtEnd() const { return reader_.remaining() == 0; }
  uint8_t Byte(size_t ahead = 0) const {
    return ahead < reader_.remaining() ? reader_.here()[ahead] : 0;
  }
  // The size of the character that begins `ahead` bytes on: 2 for a lead byte with its trail
  // byte there, else 1 (0 at the end or at the text's zero).
  size_t CharSize(size_t ahead = 0) const {
    const uint8_t b = Byte(ahead);
    if (ahead >= reader_.remaining() || b == 0) return 0;
    return (IsDBCSLeadByte(b) && Byte(ahead + 1) != 0) ? 2 : 1;
  }
  // The character `ahead` bytes on as a two-byte buffer for the class tests.
  void Char(size_t ahead, char out[3]) const {
    const size_t n = CharSize(ahead);
    out[0] = n > 0 ? static_cast<char>(Byte(ahead)) : 0;
    out[1] = n > 1 ? static_cast<char>(Byte(ahead + 1)) : 0;
    out[2] = 0;
  }
  // How far on (in bytes) the first single byte c lies, within the text; 0 when the text ends
  // first.
  size_t Find(size_t from, uint8_t c) const {
    for (size_t at = from;;) {
      const size_t n = CharSize(at);
      if (n == 0) return 0;
      if (n == 1 && Byte(at) == c) return at;
      at += n;
    }
  }
  std::string Take(size_t n) {
    const uint8_t* p = reader_.Bytes(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }
  void Skip(size_t n) { reader_.Skip(n); }

 private:
  platform::ByteReader reader_;
};

}  // namespace

bool IsOpeningBracket(const char* character) { return character && InSet(kOpeningBrackets, character); }
bool IsNoLineStart(const char* character) { return character && InSet(kNoLineStart, character); }

LineLayout LayoutLine(const LineInput& input) {
  LineLayout out;
  const size_t full = 2 * static_cast<size_t>(input.face ? kFaceLineCharacters : kLineCharacters);
  const size_t last = full - 2;  // one character left
  const bool has_name = input.speaker && input.speaker[0];

  int line = input.line < 0 ? 0 : input.line;
  if (line == 0) {
    out.clear = true;
    if (!has_name) line = 1;
  }
  int x = input.face ? kFaceLineX : 0;
  const int y = kFirstLineY + kLineSpacing * line;
  const bool name_line = line == 0;
  COLORREF colour = kMessageTextColour;

  const uint8_t* bytes = input.script;
  size_t size = input.size;
  size_t position = input.position;
  if (name_line) {
    bytes = reinterpret_cast<const uint8_t*>(input.speaker);
    size = std::strlen(input.speaker);
    position = 0;
    colour = kSpeakerNameColour;
    x += kPixelsPerByte;
  }
  TextCursor source(bytes, size, position);

  std::string text;
  if (!name_line) {
    if (source.AtEnd()) {
      // A text that runs into the end of its file: nothing is left of it.
      out.line = line;
      out.position = source.position();
      return out;
    }
    if (source.Byte() == 0) {
      source.Skip(1);
      out.line = line;
      out.position = source.position();
      return out;
    }
    char first[3];
    source.Char(0, first);
    if (!IsOpeningBracket(first)) text = kIndent;
  }

  size_t taken = 0;  // bytes of the source in this line
  bool ended = false;
  while (text.size() < full) {
    const size_t n = source.CharSize();
    if (n == 0) {
      if (!source.AtEnd()) source.Skip(1);  // the text's zero
      ended = true;
      break;
    }
    if (n == 1 && source.Byte() == '(') {
      // Ruby: "(" base "/" reading ")". Without its "/" or ")" the "(" is plain text.
      const size_t slash = source.Find(1, '/');
      const size_t close = slash ? source.Find(slash + 1, ')') : 0;
      if (close) {
        const size_t base_bytes = slash - 1;
        // A base that fits no line is laid out on an empty one anyway, or the text would never
        // move on.
        if (text.size() + base_bytes > last && taken > 0) break;
        source.Skip(1);
        std::string base = source.Take(base_bytes);
        source.Skip(1);
        std::string reading = source.Take(close - slash - 1);
        source.Skip(1);
        if (!reading.empty() && reading[0] == '*') reading.erase(0, 1);
        if (!reading.empty()) {
          const int at = x + static_cast<int>(text.size()) * kPixelsPerByte +
                         static_cast<int>(base.size()) * kPixelsPerByte / 2 -
                         static_cast<int>(reading.size()) * kRubySize / 4;
          out.calls.push_back({at, y - kRubyRise, kRubySize, colour, reading});
        }
        text += base;
        taken += close + 1;
        continue;
      }
    }
    if (text.size() >= last) {
      char here[3], next[3];
      source.Char(0, here);
      if (!IsNoLineStart(here)) break;
      source.Char(n, next);
      if (IsNoLineStart(next)) break;
    }
    text += source.Take(n);
    taken += n;
  }
  // A line that fills up just before the text's zero has finished its text.
  if (!ended && !name_line && !source.AtEnd() && source.Byte() == 0) {
    source.Skip(1);
    ended = true;
  }
  if (!ended && !name_line && source.AtEnd()) ended = true;

  if (!text.empty()) out.calls.push_back({x, y, kTextSize, colour, text});
  out.line = line + 1;
  out.position = name_line ? input.position : source.position();
  out.in_text = name_line || !ended;
  return out;
}
