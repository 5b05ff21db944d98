// The program's resources: the reader of the resource text and the set of registered resources.
#include "platform/user/resource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/codepage/codepage.h"
#include "platform/user/internal.h"
#include "platform/user/menu.h"
#include "platform/user/user.h"

namespace win {

namespace resource {

namespace {

// --- Tokens ---------------------------------------------------------------------------------------

struct Token {
  std::string text;
  // Kept apart from the text because quoting changes meaning: "12" in quotes is not accepted as a
  // number, and a quoted "end" does not close a block.
  bool quoted = false;
};

// Splits the source line by line and remembers the first error. The block readers below share one
// Reader, so each goes on where the previous one stopped, and a nested reader uses up its own
// lines before its caller continues.
class Reader {
 public:
  Reader(const std::string& source, const std::string& origin) : source_(source), origin_(origin) {}

  // The next line's tokens; false at the end. A line that cannot be split fails the read.
  bool NextLine(std::vector<Token>* tokens) {
    // Blank and comment-only lines are skipped here, so on true there is at least one token and
    // callers may read tokens[0] unchecked. False means either the end or a failed split; callers
    // tell the two apart with failed().
    while (pos_ < source_.size()) {
      size_t end = source_.find('\n', pos_);
      if (end == std::string::npos) end = source_.size();
      std::string line = source_.substr(pos_, end - pos_);
      pos_ = end + 1;
      // Counted before the split, so that an error in the line carries its own number, starting at
      // 1.
      ++line_;
      tokens->clear();
      if (!Split(line, tokens)) return false;
      if (!tokens->empty()) return true;
    }
    return false;
  }

  // Only the first message is kept. Helpers such as Id and Text report the exact cause, and the
  // general usage message their caller adds afterwards is dropped. The result is false in both
  // cases, so a caller can return the call directly.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = origin_ + ":" + std::to_string(line_) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  bool Split(const std::string& line, std::vector<Token>* tokens) {
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      // The carriage return counts as a blank, so files with CRLF line ends read the same as those
      // with LF.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      // A comment starts only where a token would start: in a#b the sign is part of the word, and
      // inside quotes it is text.
      if (c == '#') break;
      Token t;
      if (c == '"') {
        t.quoted = true;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          // A backslash that is the last character of the line has nothing to escape and is taken
          // as text; the line then fails below because the quote is still open.
          if (d == '\\' && i < line.size()) {
            char e = line[i++];
            switch (e) {
              case 'n': t.text += '\n'; break;
              case 'r': t.text += '\r'; break;
              case 't': t.text += '\t'; break;
              case '"': t.text += '"'; break;
              case '\\': t.text += '\\'; break;
              default: return Fail(std::string("unknown escape \\") + e);
            }
            continue;
          }
          t.text += d;
        }
        // Lines are cut before they are split, so a quoted text cannot run over a line end; a line
        // break in a text is written \n.
        if (!closed) return Fail("a text is not closed");
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') t.text += line[i++];
      }
      // Pushed even when the text is empty, so "" still counts as a value and the positions of the
      // tokens after it hold.
      tokens->push_back(std::move(t));
    }
    return true;
  }

  // A reference, not a copy: the source string must outlive the Reader. The origin is copied.
  const std::string& source_;
  std::string origin_;
  size_t pos_ = 0;
  int line_ = 0;
  std::string error_;
};

// Accepts an unquoted decimal number from -1 to 65535 that fills the whole token. 12a, 70000 and
// an empty token give nullopt; a value too large for long is clamped by strtol and so falls
// outside the range as well.
std::optional<int> Number(const Token& t) {
  if (t.quoted || t.text.empty()) return std::nullopt;
  char* end = nullptr;
  long v = std::strtol(t.text.c_str(), &end, 10);
  if (*end != '\0' || v < -1 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

// Takes exactly six characters, which strtoul must use up to the last one; FF8000 gives 0xFF8000,
// with the top byte left zero for the caller to fill with alpha.
std::optional<uint32_t> Hex(const std::string& s) {
  if (s.size() != 6) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(v);
}

// A text of the source in the program's code page.
bool Text(Reader& r, const Token& t, std::string* out) {
  if (!t.quoted) return r.Fail("a text in double quotes was expected");
  bool ok = true;
  *out = codepage::Utf8ToCp932(t.text, &ok);
  if (!ok) return r.Fail("the text \"" + t.text + "\" has characters outside code page 932");
  return true;
}

bool Id(Reader& r, const Token& t, int* out) {
  auto n = Number(t);
  if (!n) return r.Fail("a number was expected, not \"" + t.text + "\"");
  *out = *n;
  return true;
}

// Reads count numbers from position from into out, which must have room for them. The length is
// checked first, so a short line is reported instead of being read past its end.
bool Ids(Reader& r, const std::vector<Token>& tokens, size_t from, size_t count, int* out) {
  if (tokens.size() < from + count) return r.Fail("the line has too few values");
  for (size_t i = 0; i < count; ++i)
    if (!Id(r, tokens[from + i], &out[i])) return false;
  return true;
}

// The length check matters: a line that starts with end but has more words is not a terminator and
// goes on to the block's own checks.
bool IsEnd(const std::vector<Token>& tokens) { return tokens.size() == 1 && !tokens[0].quoted && tokens[0].text == "end"; }

// --- Dialogs --------------------------------------------------------------------------------------

bool ControlFlags(Reader& r, const std::vector<Token>& tokens, size_t from, uint32_t* flags) {
  static const std::pair<const char*, uint32_t> kNames[] = {
      {"disabled", kDisabled}, {"hidden", kHidden},   {"group", kGroup},         {"notab", kNoTab},
      {"center", kCenter},     {"right", kRight},     {"readonly", kReadOnly},   {"multiline", kMultiline},
      {"border", kBorder},     {"ticks", kTicks},     {"editlabels", kEditLabels},
  };
  // Flags are the rest of the line, in any order; with none the loop does not run and flags stays
  // as it was. Bits are or-ed in, so a repeated flag changes nothing.
  for (size_t i = from; i < tokens.size(); ++i) {
    bool known = false;
    for (auto& [name, bit] : kNames)
      if (!tokens[i].quoted && tokens[i].text == name) {
        *flags |= bit;
        known = true;
      }
    if (!known) return r.Fail("unknown control flag \"" + tokens[i].text + "\"");
  }
  return true;
}

// Dialog units to pixels: a horizontal unit is a quarter of the font's average character width
// and a vertical one an eighth of its height. The platform's fonts have half-width characters
// of half the cell height, which is their average width.
void ToPixels(DialogTemplate* d) {
  // The lower bound of 1 keeps a height of 0, 1 or -1 from collapsing the whole dialog to nothing.
  const int base_x = std::max(1, d->font_height / 2), base_y = std::max(1, d->font_height);
  // Half the divisor is added to round to nearest. With a font height of 12, base_x is 6 and
  // base_y is 12: a width of 50 becomes (300 + 2) / 4 = 75 pixels, and a height of 14 becomes (168
  // + 4) / 8 = 21.
  auto x = [&](int v) { return (v * base_x + 2) / 4; };
  auto y = [&](int v) { return (v * base_y + 4) / 8; };
  d->width = x(d->width);
  d->height = y(d->height);
  for (ControlTemplate& c : d->controls) {
    c.x = x(c.x);
    c.y = y(c.y);
    c.width = x(c.width);
    c.height = y(c.height);
  }
}

// Reads the lines after the head up to end. The dialog is built in a local and stored only once
// end is reached, so a broken dialog never gets into out; a later dialog with the same ID replaces
// the earlier one.
bool ReadDialog(Reader& r, const std::vector<Token>& head, Resources* out) {
  DialogTemplate d;
  int size[2];
  if (head.size() != 5 || !Id(r, head[1], &d.id) || !Text(r, head[2], &d.caption) || !Ids(r, head, 3, 2, size))
    return r.Fail("a dialog is: dialog ID \"caption\" WIDTH HEIGHT");
  d.width = size[0];
  d.height = size[1];
  std::vector<Token> t;
  bool dialog_units = false;
  while (r.NextLine(&t)) {
    if (IsEnd(t)) {
      // Converted only here because the units line, the font line and the controls may come in any
      // order, and the factors depend on the final font height.
      if (dialog_units) ToPixels(&d);
      out->dialogs[d.id] = std::move(d);
      return true;
    }
    const std::string& word = t[0].text;
    if (word == "font") {
      // The length must be more than 2, so a bare pt is not taken for a size; it goes on to Id and
      // fails there as no number.
      bool points = t.size() == 3 && !t[1].quoted && t[1].text.size() > 2 &&
                    t[1].text.compare(t[1].text.size() - 2, 2, "pt") == 0;
      Token height = t.size() == 3 ? t[1] : Token{};
      if (points) height.text.resize(height.text.size() - 2);
      if (t.size() != 3 || !Id(r, height, &d.font_height) || !Text(r, t[2], &d.font_face))
        return r.Fail("a font is: font HEIGHT \"face\" (HEIGHT in pixels, or in points as 9pt)");
      // Points at 96 pixels to the inch, as the screen's fonts are made.
      if (points) d.font_height = (d.font_height * 96 + 36) / 72;
      continue;
    }
    if (word == "units" && t.size() == 2 && t[1].text == "dialog") {
      dialog_units = true;
      continue;
    }
    if (word == "visible" && t.size() == 1) {
      d.visible = true;
      continue;
    }
    static const std::pair<const char*, ControlKind> kTextKinds[] = {
        {"button", ControlKind::Button}, {"default", ControlKind::DefButton}, {"checkbox", ControlKind::CheckBox},
        {"radio", ControlKind::Radio},   {"group", ControlKind::Group},       {"text", ControlKind::Text},
        {"edit", ControlKind::Edit},
    };
    static const std::pair<const char*, ControlKind> kImageKinds[] = {
        {"icon", ControlKind::Icon}, {"bitmap", ControlKind::Bitmap}};
    static const std::pair<const char*, ControlKind> kPlainKinds[] = {
        {"trackbar", ControlKind::Trackbar}, {"progress", ControlKind::Progress}, {"listview", ControlKind::ListView}};
    ControlTemplate c;
    // Index of the token that holds X. It depends on what comes before it: 3 after an ID and a
    // text or image, 2 after an ID alone. 0 is never a valid position and so marks a word that
    // matched no table.
    size_t rect_at = 0;
    for (auto& [name, kind] : kTextKinds)
      if (word == name) {
        c.kind = kind;
        // Seven tokens are the word, the ID, the text and the four numbers of the rectangle;
        // anything beyond them is read as flags further down.
        if (t.size() < 7 || !Id(r, t[1], &c.id) || !Text(r, t[2], &c.text))
          return r.Fail(std::string("a control is: ") + name + " ID \"text\" X Y WIDTH HEIGHT [flags]");
        rect_at = 3;
      }
    for (auto& [name, kind] : kImageKinds)
      if (word == name) {
        c.kind = kind;
        if (t.size() < 7 || !Id(r, t[1], &c.id) || !Id(r, t[2], &c.image))
          return r.Fail(std::string("a picture is: ") + name + " ID RESOURCE X Y WIDTH HEIGHT [flags]");
        rect_at = 3;
      }
    for (auto& [name, kind] : kPlainKinds)
      if (word == name) {
        c.kind = kind;
        if (t.size() < 6 || !Id(r, t[1], &c.id))
          return r.Fail(std::string("a control is: ") + name + " ID X Y WIDTH HEIGHT [flags]");
        rect_at = 2;
      }
    if (rect_at == 0) return r.Fail("unknown dialog line \"" + word + "\"");
    int rect[4];
    // No message is needed here, since both helpers have already recorded one.
    if (!Ids(r, t, rect_at, 4, rect) || !ControlFlags(r, t, rect_at + 4, &c.flags)) return false;
    c.x = rect[0];
    c.y = rect[1];
    c.width = rect[2];
    c.height = rect[3];
    d.controls.push_back(std::move(c));
  }
  // NextLine gave false: a line that could not be split has set its own error, otherwise the
  // source ran out before end.
  return r.failed() ? false : r.Fail("the dialog has no end");
}

// --- Menus ----------------------------------------------------------------------------------------

bool ReadMenuItems(Reader& r, std::vector<MenuItemTemplate>* items) {
  std::vector<Token> t;
  while (r.NextLine(&t)) {
    if (IsEnd(t)) return true;
    const std::string& word = t[0].text;
    MenuItemTemplate item;
    if (word == "separator" && t.size() == 1) {
      item.separator = true;
    } else if (word == "popup") {
      if (t.size() != 2 || !Text(r, t[1], &item.text)) return r.Fail("a popup is: popup \"text\"");
      item.popup = true;
      // The nested call has its own token vector, so this level's word and item stay intact while
      // the submenu is read.
      if (!ReadMenuItems(r, &item.items)) return false;
    } else if (word == "item") {
      if (t.size() < 3 || !Id(r, t[1], &item.id) || !Text(r, t[2], &item.text))
        return r.Fail("an item is: item ID \"text\" [grayed] [checked]");
      for (size_t i = 3; i < t.size(); ++i) {
        if (t[i].text == "grayed")
          item.grayed = true;
        else if (t[i].text == "checked")
          item.checked = true;
        else
          return r.Fail("unknown item flag \"" + t[i].text + "\"");
      }
    } else {
      return r.Fail("unknown menu line \"" + word + "\"");
    }
    items->push_back(std::move(item));
  }
  return r.failed() ? false : r.Fail("the menu has no end");
}

bool ReadMenu(Reader& r, const std::vector<Token>& head, Resources* out) {
  MenuTemplate m;
  if (head.size() != 2 || !Id(r, head[1], &m.id)) return r.Fail("a menu is: menu ID");
  if (!ReadMenuItems(r, &m.items)) return false;
  out->menus[m.id] = std::move(m);
  return true;
}

// --- Accelerators ---------------------------------------------------------------------------------

std::optional<uint16_t> KeyCode(const std::string& name) {
  // For capital letters and digits the Windows virtual-key code equals the ASCII code, so the
  // character is the result. Small letters are not accepted. A lone F is handled here as the
  // letter, before the function keys.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return static_cast<uint16_t>(name[0]);
  if (name.size() >= 2 && name[0] == 'F') {
    int n = std::atoi(name.c_str() + 1);
    // Comparing with the rebuilt name refuses what atoi lets through, such as F05 or F5x. F5 gives
    // VK_F1 + 4, which is VK_F5.
    if (n >= 1 && n <= 12 && name == "F" + std::to_string(n)) return static_cast<uint16_t>(VK_F1 + n - 1);
  }
  static const std::pair<const char*, UINT> kNames[] = {
      {"Return", VK_RETURN}, {"Escape", VK_ESCAPE}, {"Space", VK_SPACE},   {"Tab", VK_TAB},
      {"Back", VK_BACK},     {"Delete", VK_DELETE}, {"Insert", VK_INSERT}, {"Home", VK_HOME},
      {"End", VK_END},       {"Prior", VK_PRIOR},   {"Next", VK_NEXT},     {"Left", VK_LEFT},
      {"Right", VK_RIGHT},   {"Up", VK_UP},         {"Down", VK_DOWN},     {"Pause", VK_PAUSE},
  };
  for (auto& [n, vk] : kNames)
    if (name == n) return static_cast<uint16_t>(vk);
  return std::nullopt;
}

bool ReadAccelerators(Reader& r, const std::vector<Token>& head, Resources* out) {
  AcceleratorTable table;
  if (head.size() != 2 || !Id(r, head[1], &table.id)) return r.Fail("an accelerator table is: accelerators ID");
  std::vector<Token> t;
  while (r.NextLine(&t)) {
    if (IsEnd(t)) {
      out->accelerators[table.id] = std::move(table);
      return true;
    }
    int command = 0;
    // The order of the tests matters: the length is checked before t[2] is read, and t[1] below
    // relies on the same check.
    if (t[0].text != "key" || t.size() < 3 || !Id(r, t[2], &command))
      return r.Fail("an accelerator is: key NAME COMMAND [ctrl] [alt] [shift]");
    auto key = KeyCode(t[1].text);
    if (!key) return r.Fail("unknown key \"" + t[1].text + "\"");
    Accelerator a;
    a.key = *key;
    a.command = static_cast<uint16_t>(command);
    // Marks the key as a virtual-key code, which is what KeyCode returns, rather than a character
    // code.
    a.flags = FVIRTKEY;
    for (size_t i = 3; i < t.size(); ++i) {
      if (t[i].text == "ctrl")
        a.flags |= FCONTROL;
      else if (t[i].text == "alt")
        a.flags |= FALT;
      else if (t[i].text == "shift")
        a.flags |= FSHIFT;
      else
        return r.Fail("unknown accelerator flag \"" + t[i].text + "\"");
    }
    table.entries.push_back(a);
  }
  return r.failed() ? false : r.Fail("the accelerator table has no end");
}

// --- Strings --------------------------------------------------------------------------------------

bool ReadStrings(Reader& r, const std::vector<Token>& head, Resources* out) {
  // The table has no ID: strings go straight into the one map of out, so several strings blocks
  // add up, and for a repeated ID the last text wins.
  if (head.size() != 1) return r.Fail("a string table is: strings");
  std::vector<Token> t;
  while (r.NextLine(&t)) {
    if (IsEnd(t)) return true;
    int id = 0;
    std::string text;
    if (t.size() != 2 || !Id(r, t[0], &id) || !Text(r, t[1], &text)) return r.Fail("a string is: ID \"text\"");
    out->strings[id] = std::move(text);
  }
  return r.failed() ? false : r.Fail("the string table has no end");
}

// --- Pictures -------------------------------------------------------------------------------------

// A picture: rows of characters with a colour each, or a horizontal gradient through colour stops.
bool ReadPicture(Reader& r, const std::vector<Token>& head, std::map<int, Picture>* out) {
  Picture p;
  int size[2];
  // The head is checked before the image is made, so width and height are from 1 to 1024 in all
  // that follows.
  if (head.size() != 4 || !Id(r, head[1], &p.id) || !Ids(r, head, 2, 2, size) || size[0] < 1 || size[1] < 1 ||
      size[0] > 1024 || size[1] > 1024)
    return r.Fail("a picture is: " + head[0].text + " ID WIDTH HEIGHT (1 to 1024 pixels)");
  const int width = size[0], height = size[1];
  p.argb = platform::PixelImage(width, height, platform::PixelFormat::Argb8888());
  // Filled as lines are read, so a colour must be given before the first row that uses it, and
  // giving a character a new colour affects only the rows after that.
  std::map<char, uint32_t> colours;
  int rows = 0;
  bool gradient = false;
  std::vector<Token> t;
  while (r.NextLine(&t)) {
    if (IsEnd(t)) {
      // Every row must be given, as a missing one would leave pixels unset by the source. A
      // gradient fills the whole height itself and needs no rows.
      if (!gradient && rows != height)
        return r.Fail("the picture has " + std::to_string(rows) + " rows, not " + std::to_string(height));
      (*out)[p.id] = std::move(p);
      return true;
    }
    const std::string& word = t[0].text;
    if (word == "colour") {
      // The character must be unquoted, which rules out the blank, the quote and # as colour keys,
      // since the splitter never yields them as a bare token.
      if (t.size() != 3 || t[1].quoted || t[1].text.size() != 1) return r.Fail("a colour is: colour CHAR RRGGBB|none");
      if (t[2].text == "none") {
        // Alpha 0 makes the pixel fully transparent; the colours below get alpha 255.
        colours[t[1].text[0]] = 0;
      } else {
        auto rgb = Hex(t[2].text);
        if (!rgb) return r.Fail("a colour is six hexadecimal digits");
        colours[t[1].text[0]] = 0xFF000000u | *rgb;
      }
    } else if (word == "row") {
      if (t.size() != 2 || !t[1].quoted || static_cast<int>(t[1].text.size()) != width)
        return r.Fail("a row is: row \"...\" with one character a pixel");
      if (rows >= height) return r.Fail("the picture has too many rows");
      for (int x = 0; x < width; ++x) {
        auto it = colours.find(t[1].text[x]);
        if (it == colours.end()) return r.Fail(std::string("no colour for '") + t[1].text[x] + "'");
        p.argb.view().WriteArgb(x, rows, it->second);
      }
      ++rows;
    } else if (word == "gradient") {
      std::vector<uint32_t> stops;
      for (size_t i = 1; i < t.size(); ++i) {
        auto rgb = Hex(t[i].text);
        if (!rgb) return r.Fail("a gradient is: gradient RRGGBB RRGGBB ...");
        stops.push_back(*rgb);
      }
      if (stops.size() < 2) return r.Fail("a gradient needs two colours at least");
      const int spans = static_cast<int>(stops.size()) - 1;
      for (int x = 0; x < width; ++x) {
        // Position along the stops in 1/65536, the last column on the last stop.
        int64_t at = width > 1 ? static_cast<int64_t>(x) * spans * 65536 / (width - 1) : 0;
        // The last column lands exactly on the last stop, which has no span after it, so the index
        // is held at the last span. With 5 columns and 3 stops, x = 4 gives at = 131072, i = 1 and
        // f = 65536, the full weight of the last colour; x = 1 gives i = 0 and f = 32768, halfway
        // between the first two.
        int i = std::min<int>(static_cast<int>(at >> 16), spans - 1);
        int64_t f = at - (static_cast<int64_t>(i) << 16);
        uint32_t a = stops[i], b = stops[i + 1], c = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
          int64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
          // Each channel is blended in 1/65536 steps, with 32768 added to round. From 0 to 255 at
          // f = 32768 the result is (8355840 + 32768) >> 16 = 128. The differences are signed, so
          // falling channels work as well.
          c |= static_cast<uint32_t>((ca * 65536 + (cb - ca) * f + 32768) >> 16) << shift;
        }
        for (int y = 0; y < height; ++y) p.argb.view().WriteArgb(x, y, c);
      }
      gradient = true;
    } else {
      return r.Fail("unknown picture line \"" + word + "\"");
    }
  }
  return r.failed() ? false : r.Fail("the picture has no end");
}

// --- The registered set ---------------------------------------------------------------------------

std::mutex& Lock() {
  // Made on first use, so the lock is ready even when it is needed during static initialisation.
  // It is not recursive: code that holds it must not call a function that takes it, such as
  // FindIcon, MakeIcon or IconPixels.
  static std::mutex lock;
  return lock;
}

Resources& Registered() {
  // Callers hold Lock() while they use the reference.
  static Resources* all = new Resources;  // never destroyed: windows may use them during exit
  return *all;
}

struct IconRecord {
  platform::PixelImage argb;
};

// The shared handle for each icon ID that LoadIconA has already loaded. Guarded by Lock(), like
// the records below.
std::map<int, HICON>& IconHandles() {
  static auto* handles = new std::map<int, HICON>;
  return *handles;
}

// Every icon ever made. Entries are neither removed nor freed, so a handle, which is the record's
// address, is never reused for another icon.
std::vector<IconRecord*>& IconRecords() {
  static auto* records = new std::vector<IconRecord*>;
  return *records;
}

template <class Map>
void Merge(Map& into, Map& from) {
  // Entries with a known ID are overwritten, other IDs in the target stay. The values are moved
  // out, so the source map is of no use afterwards.
  for (auto& [id, value] : from) into[id] = std::move(value);
}

}  // namespace

// Dispatches on the first word of each block; the chosen reader then takes all lines up to its
// end. On failure out may already hold the blocks read before the error, so a caller that wants
// all or nothing parses into an object of its own, as Register does.
bool Parse(const std::string& source, const std::string& origin, Resources* out, std::string* error) {
  Reader r(source, origin);
  std::vector<Token> t;
  while (r.NextLine(&t)) {
    const std::string& word = t[0].text;
    bool ok;
    if (word == "dialog")
      ok = ReadDialog(r, t, out);
    else if (word == "menu")
      ok = ReadMenu(r, t, out);
    else if (word == "accelerators")
      ok = ReadAccelerators(r, t, out);
    else if (word == "strings")
      ok = ReadStrings(r, t, out);
    else if (word == "icon")
      ok = ReadPicture(r, t, &out->icons);
    else if (word == "bitmap")
      ok = ReadPicture(r, t, &out->bitmaps);
    else
      ok = r.Fail("unknown resource \"" + word + "\"");
    if (!ok) break;
  }
  // Asks the reader rather than ok, because a line that cannot be split ends the loop through
  // NextLine without ok being set.
  if (r.failed()) {
    if (error) *error = r.error();
    return false;
  }
  return true;
}

bool Register(const std::string& source, const std::string& origin) {
  // Parsed into a local and without the lock: a faulty source leaves the registered set untouched,
  // and other threads wait only for the merge.
  Resources parsed;
  std::string error;
  if (!Parse(source, origin, &parsed, &error)) {
    std::fprintf(stderr, "resources: %s\n", error.c_str());
    return false;
  }
  std::lock_guard<std::mutex> l(Lock());
  Resources& all = Registered();
  Merge(all.dialogs, parsed.dialogs);
  Merge(all.menus, parsed.menus);
  Merge(all.accelerators, parsed.accelerators);
  Merge(all.strings, parsed.strings);
  // Forgets the cached handle, so that the next LoadIconA builds one from the new picture. Handles
  // already given out keep their old record.
  for (auto& [id, icon] : parsed.icons) IconHandles().erase(id);
  Merge(all.icons, parsed.icons);
  Merge(all.bitmaps, parsed.bitmaps);
  return true;
}

// Frees the entries, so pointers from the Find functions must not be used after this. Icon handles
// stay known to IconPixels, because the records are kept.
void Clear() {
  std::lock_guard<std::mutex> l(Lock());
  Registered() = Resources();
  IconHandles().clear();
}

namespace {

// Lookups hand out pointers into the set; registering again replaces entries, which only tests do.
template <class T>
const T* FindIn(std::map<int, T> Resources::*table, int id) {
  std::lock_guard<std::mutex> l(Lock());
  auto& m = Registered().*table;
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

const DialogTemplate* FindDialog(int id) { return FindIn(&Resources::dialogs, id); }
const MenuTemplate* FindMenu(int id) { return FindIn(&Resources::menus, id); }
const AcceleratorTable* FindAccelerators(int id) { return FindIn(&Resources::accelerators, id); }
const Picture* FindIcon(int id) { return FindIn(&Resources::icons, id); }
const Picture* FindBitmap(int id) { return FindIn(&Resources::bitmaps, id); }

int NumberOf(LPCSTR name) {
  // Must come before the next test, which would take a null pointer for resource number 0.
  if (name == nullptr) return -1;
  // Windows passes resource numbers as pointers whose value fits in 16 bits; such a pointer is the
  // number itself and must not be dereferenced.
  if (IS_INTRESOURCE(name)) return static_cast<int>(reinterpret_cast<uintptr_t>(name));
  if (name[0] != '#') return -1;
  char* end = nullptr;
  long v = std::strtol(name + 1, &end, 10);
  // The text form is # and a decimal number: "#101" gives 101, while "#" alone, "#12x" and
  // "#70000" give -1, as any other name does.
  if (end == name + 1 || *end != '\0' || v < 0 || v > 65535) return -1;
  return static_cast<int>(v);
}

HICON MakeIcon(const platform::PixelImage& argb) {
  std::lock_guard<std::mutex> l(Lock());
  auto* record = new IconRecord{argb};
  IconRecords().push_back(record);
  return reinterpret_cast<HICON>(record);
}

// Compares the handle with known records and never dereferences it, so null or a foreign value
// gives nullptr. The result stays valid when more icons are made, since the vector holds pointers
// and the records do not move.
const platform::PixelImage* IconPixels(HICON icon) {
  std::lock_guard<std::mutex> l(Lock());
  for (IconRecord* r : IconRecords())
    if (reinterpret_cast<HICON>(r) == icon) return &r->argb;
  return nullptr;
}

}  // namespace resource

int LoadStringA(HINSTANCE, UINT id, LPSTR out, int max) {
  if (out == nullptr || max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held to the end, because the text is copied straight out of the registered set.
  std::lock_guard<std::mutex> l(resource::Lock());
  auto& strings = resource::Registered().strings;
  auto it = strings.find(static_cast<int>(id));
  if (it == strings.end()) {
    out[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // max counts the terminating zero, so at most max - 1 bytes of text fit; with max = 1 the result
  // is an empty string and 0.
  size_t n = std::min<size_t>(it->second.size(), static_cast<size_t>(max - 1));
  // A cut never leaves half a double-byte character.
  size_t i = 0;
  // Walks whole characters up to the limit. For a one-byte character followed by a two-byte one
  // and max = 3, n is 2: the first step gives i = 1, the second would reach 3, so one byte is
  // copied and 1 is returned.
  while (i < n) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(it->second[i])) ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  std::memcpy(out, it->second.data(), i);
  out[i] = '\0';
  return static_cast<int>(i);
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  int id = resource::NumberOf(name);
  // The standard icons (IDI_...) are numbers of 32512 and above; the program's icons are below.
  if (id >= 32512) {
    user::detail::NotImplemented("LoadIconA of the standard icons");
    return nullptr;
  }
  // NumberOf gives -1 for a name that is not a number; it is not looked up and ends as a missing
  // resource.
  const resource::Picture* p = id >= 0 ? resource::FindIcon(id) : nullptr;
  if (!p) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  {
    // Locked only for this block, since MakeIcon below takes the same lock. Loading the same ID
    // again gives the same handle.
    std::lock_guard<std::mutex> l(resource::Lock());
    auto it = resource::IconHandles().find(id);
    if (it != resource::IconHandles().end()) return it->second;
  }
  HICON icon = resource::MakeIcon(p->argb);
  std::lock_guard<std::mutex> l(resource::Lock());
  resource::IconHandles()[id] = icon;
  return icon;
}

// Icons of resources live as long as the program (LoadIconA hands out shared handles).
BOOL DestroyIcon(HICON icon) { return resource::IconPixels(icon) != nullptr; }

}  // namespace win
