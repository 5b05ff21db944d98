// Drawing helpers of the platform's own windows.
#include "platform/user/draw.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/codepage/codepage.h"

namespace win::user::draw {

// The brush exists only for this call, so callers pass a plain colour and own no GDI object.
// FillRect leaves out the right and bottom edges, which Frame and Edge count on for their
// one-pixel strips.
void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HPEN old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The pen has to leave the DC before it is deleted, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
  // An empty or inverted rectangle draws nothing; the strips below would otherwise fall outside
  // it.
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, colour);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

// The bottom and right strips are painted last, so the top-right and bottom-left corner pixels
// take their colour.
void Edge(HDC dc, const RECT& r, bool raised) {
  COLORREF tl = raised ? kLight : kShadow, br = raised ? kDark : kLight;
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, tl);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
}

// Fonts are cached by face and height and the handles are shared, so a caller must not delete one.
// The map is never freed, which keeps it usable during program exit.
HFONT FontFor(const std::string& face, int height) {
  static std::mutex lock;
  static auto* fonts = new std::map<std::pair<std::string, int>, HFONT>;
  std::lock_guard<std::mutex> l(lock);
  auto key = std::make_pair(face, height);
  auto it = fonts->find(key);
  if (it != fonts->end()) return it->second;
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  // The zeroed structure supplies the terminator, since at most LF_FACESIZE - 1 bytes are copied.
  std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT f = CreateFontIndirectA(&lf);
  (*fonts)[key] = f;
  return f;
}

HFONT DefaultFont() { return FontFor("MS UI Gothic", 12); }

// Example: "&File && Go" gives the text "File & Go" with mnemonic 0.
Label ParseLabel(const std::string& text) {
  Label out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Both bytes are copied together, so a trail byte is never tested as if it began a character.
    if (IsDBCSLeadByte(c) && i + 1 < text.size()) {
      out.text += text.substr(i, 2);
      ++i;
      continue;
    }
    // An '&' that ends the text marks nothing and is copied as it is.
    if (c == '&' && i + 1 < text.size()) {
      ++i;
      // Only the first mark counts. The offset is taken before the character is appended, so it
      // points at that character in the stripped text.
      if (text[i] != '&' && out.mnemonic < 0) out.mnemonic = static_cast<int>(out.text.size());
      out.text += text[i];
      if (IsDBCSLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) out.text += text[++i];
      continue;
    }
    out.text += static_cast<char>(c);
  }
  return out;
}

// Every byte is measured, '&' marks included; pass the text of a parsed Label to get the width as
// drawn.
int TextWidth(HDC dc, HFONT font, const std::string& text) {
  HFONT old = SelectObject(dc, font);
  SIZE s{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
  SelectObject(dc, old);
  return s.cx;
}

int LineHeight(HFONT font) {
  LOGFONTA lf{};
  GetObjectA(font, sizeof lf, &lf);
  // The height may be stored negative, so its magnitude counts: -16 gives a line of 18 pixels, and
  // 0 falls back to 12 and gives 14.
  int h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  return (h == 0 ? 12 : h) + 2;
}

// Measures with the font already selected into the DC, so the caller selects it first, as
// DrawWrapped does. With room for five equal characters, "ab cdef" becomes "ab" and "cdef".
std::vector<std::string> WrapLines(HDC dc, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t last_space = std::string::npos;  // in line
  auto fits = [&](const std::string& s) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx <= width;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      last_space = std::string::npos;
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    size_t n = IsDBCSLeadByte(c) && i + 1 < text.size() ? 2 : 1;
    std::string next = line + text.substr(i, n);
    // A character too wide for an empty line still gets placed; without the first test an empty
    // line would come before it.
    if (!line.empty() && !fits(next)) {
      if (last_space != std::string::npos && c != ' ') {
        lines.push_back(line.substr(0, last_space));
        line = line.substr(last_space + 1);
      } else {
        lines.push_back(line);
        line.clear();
      }
      last_space = std::string::npos;
      // A space that overflows is used up by the break and does not start the next line.
      if (c == ' ') {
        i += 1;
        continue;
      }
      next = line + text.substr(i, n);
    }
    // The space is about to be appended, so the line's present size is its index.
    if (c == ' ') last_space = line.size();
    line = next;
    i += n;
  }
  // A closing line break adds no empty line, but an empty text still yields one.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

namespace {

void TextAt(HDC dc, int x, int y, const std::string& text) { TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size())); }

// For a rectangle from 10 to 110 and a width of 40, Center gives 40 and Right gives 70. Text wider
// than the rectangle starts to the left of it in both cases.
int AlignedX(int width, const RECT& r, Align align) {
  switch (align) {
    case Align::Center: return r.left + (r.right - r.left - width) / 2;
    case Align::Right: return r.right - width;
    default: return r.left;
  }
}

}  // namespace

void DrawLabel(HDC dc, HFONT font, const std::string& text, const RECT& r, Align align, COLORREF colour, bool top) {
  Label label = ParseLabel(text);
  HFONT old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  SIZE s{};
  GetTextExtentPoint32A(dc, label.text.c_str(), static_cast<int>(label.text.size()), &s);
  int x = AlignedX(s.cx, r, align);
  int y = top ? r.top : r.top + (r.bottom - r.top - s.cy) / 2;
  TextAt(dc, x, y, label.text);
  if (label.mnemonic >= 0) {
    SIZE before{}, ch{};
    // The mnemonic is a byte offset, so it also serves as the length of the text before the
    // underline.
    GetTextExtentPoint32A(dc, label.text.c_str(), label.mnemonic, &before);
    size_t n = IsDBCSLeadByte(static_cast<unsigned char>(label.text[label.mnemonic])) ? 2 : 1;
    GetTextExtentPoint32A(dc, label.text.c_str() + label.mnemonic, static_cast<int>(n), &ch);
    Line(dc, x + before.cx, y + s.cy, x + before.cx + ch.cx, y + s.cy, colour);
  }
  SelectObject(dc, old);
}

int DrawWrapped(HDC dc, HFONT font, const std::string& text, const RECT& r, Align align, COLORREF colour, int skip) {
  HFONT old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  std::vector<std::string> lines = WrapLines(dc, text, r.right - r.left);
  const int step = LineHeight(font);
  int y = r.top;
  // A negative skip counts as 0. A line is drawn if it starts above the bottom: a height of 30
  // with a step of 14 draws three lines, at 0, 14 and 28.
  for (size_t i = static_cast<size_t>(std::max(skip, 0)); i < lines.size() && y < r.bottom; ++i, y += step) {
    SIZE s{};
    GetTextExtentPoint32A(dc, lines[i].c_str(), static_cast<int>(lines[i].size()), &s);
    TextAt(dc, AlignedX(s.cx, r, align), y, lines[i]);
  }
  SelectObject(dc, old);
  // Counts all lines, including those skipped or below the rectangle.
  return static_cast<int>(lines.size());
}

}  // namespace win::user::draw
