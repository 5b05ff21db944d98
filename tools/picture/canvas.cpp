/*
 * Turns a drawing text into pixels, and pixels into the bytes of a picture or a movie. Draw scans
 * the text once for the frame count, which fixes where FROM..TO values stand, then runs the
 * statements in order, each painting over what the earlier ones left. The shapes set canvas pixels
 * directly, while text takes a round trip through a GDI bitmap. Every call of Draw starts from a
 * blank canvas, so no movie frame depends on another. ToBmp and ToAvi then encode finished
 * canvases.
 */
#include "tools/picture/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/codepage/codepage.h"
#include "platform/gdi/gdi.h"
#include "tools/avi/avi_writer.h"
#include "tools/bmp/bmp_writer.h"

namespace picture {

// Replaces every pixel, so a size statement placed after other statements wipes what they drew.
void Canvas::Resize(int w, int h, uint32_t colour) {
  width = w;
  height = h;
  rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h), colour);
}

// The gradient statement relies on this bounds check, as it does not clip its own rectangle.
void Canvas::Set(int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
}

namespace {

bool ParseOneColour(const std::string& word, uint32_t* out) {
  if (word.size() != 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(word.c_str(), &end, 16);
  if (*end) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Blends each 8-bit channel alone, so that nothing carries into its neighbour. With t from 0 to 1
// the result stays between the two ends: 00 to FF at 0.5 is 127.5, rounded to 80 hex.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

// A colour, or FROM..TO taken at the movie's position.
bool ParseColour(const std::string& word, double position, uint32_t* out) {
  const size_t dots = word.find("..");
  if (dots == std::string::npos) return ParseOneColour(word, out);
  uint32_t from = 0, to = 0;
  if (!ParseOneColour(word.substr(0, dots), &from) || !ParseOneColour(word.substr(dots + 2), &to)) return false;
  *out = Mix(from, to, position);
  return true;
}

// A number, or FROM..TO taken at the movie's position.
bool ParseNumber(const std::string& word, double position, double* out) {
  // The first ".." splits the word, so "0...5" runs from 0 to .5. At position 0.25, "10..50" gives
  // 10 + 40 * 0.25 = 20.
  const size_t dots = word.find("..");
  char* end = nullptr;
  if (dots == std::string::npos) {
    *out = std::strtod(word.c_str(), &end);
    // An empty word also leaves *end at zero, so it needs its own test.
    return !word.empty() && !*end;
  }
  const std::string a = word.substr(0, dots), b = word.substr(dots + 2);
  const double from = std::strtod(a.c_str(), &end);
  if (a.empty() || *end) return false;
  const double to = std::strtod(b.c_str(), &end);
  if (b.empty() || *end) return false;
  *out = from + (to - from) * position;
  return true;
}

// The right and bottom edges are exclusive, and a zero or negative width or height paints nothing.
// Clipping the loop bounds first keeps a huge rectangle from costing more than the canvas.
void FillRect(Canvas& c, int x, int y, int w, int h, uint32_t colour) {
  for (int yy = std::max(y, 0); yy < std::min(y + h, c.height); ++yy)
    for (int xx = std::max(x, 0); xx < std::min(x + w, c.width); ++xx) c.Set(xx, yy, colour);
}

void FillEllipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour) {
  if (rx <= 0 || ry <= 0) return;
  for (int y = std::max(0, static_cast<int>(cy - ry)); y <= std::min(c.height - 1, static_cast<int>(cy + ry)); ++y)
    for (int x = std::max(0, static_cast<int>(cx - rx)); x <= std::min(c.width - 1, static_cast<int>(cx + rx)); ++x) {
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) c.Set(x, y, colour);
    }
}

// Works row by row: finds where the edges cross the line through the row's pixel centres, sorts
// those x positions and fills between each pair. The index modulo n closes the outline from the
// last point to the first.
void FillPolygon(Canvas& c, const std::vector<double>& xy, uint32_t colour) {
  const size_t n = xy.size() / 2;
  for (int y = 0; y < c.height; ++y) {
    const double py = y + 0.5;
    std::vector<double> crossings;
    for (size_t i = 0; i < n; ++i) {
      const double x0 = xy[2 * i], y0 = xy[2 * i + 1];
      const double x1 = xy[2 * ((i + 1) % n)], y1 = xy[2 * ((i + 1) % n) + 1];
      // Each corner counts as either above or below the line, never both, so a closed outline
      // gives an even number of crossings. Horizontal edges fail the test, which also keeps y1 -
      // y0 from being zero in the division.
      if ((y0 <= py) != (y1 <= py)) crossings.push_back(x0 + (py - y0) * (x1 - x0) / (y1 - y0));
    }
    std::sort(crossings.begin(), crossings.end());
    // ceil(x - 0.5) is the first pixel whose centre is at or right of the crossing. Crossings 1.5
    // and 4.0 paint pixels 1, 2 and 3; leaving out the right end keeps polygons that share an edge
    // from overlapping.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2)
      for (int x = std::max(0, static_cast<int>(std::ceil(crossings[i] - 0.5)));
           x < std::min(c.width, static_cast<int>(std::ceil(crossings[i + 1] - 0.5))); ++x)
        c.Set(x, y, colour);
  }
}

// Text through the platform's GDI onto a DIB of the canvas, so that it reads as the game's own.
bool DrawTextLine(Canvas& c, int x, int y, int size, uint32_t colour, const std::string& utf8, std::string* error) {
  using namespace win;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = c.width;
  // A negative height makes the bitmap top-down. With 32 bits a pixel and no row padding, its
  // memory then matches rgb and can be copied whole.
  info.bmiHeader.biHeight = -c.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!dib || !bits) {
    if (dc) DeleteDC(dc);
    *error = "cannot make a drawing surface for text";
    return false;
  }
  // The picture so far goes in first, so that the smoothed glyph edges blend with what is already
  // drawn there.
  std::memcpy(bits, c.rgb.data(), c.rgb.size() * 4);
  HBITMAP old_bitmap = SelectObject(dc, dib);
  LOGFONTA font = {};
  // A positive height is that of the character cell, not of the glyph alone.
  font.lfHeight = size;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfQuality = ANTIALIASED_QUALITY;
  const std::string face = codepage::Utf8ToCp932("ＭＳ ゴシック");
  // The structure starts zeroed and the copy stops one byte short, so the face name stays
  // terminated.
  std::strncpy(font.lfFaceName, face.c_str(), sizeof font.lfFaceName - 1);
  HFONT hfont = CreateFontIndirectA(&font);
  bool ok = hfont != nullptr;
  if (ok) {
    HFONT old_font = SelectObject(dc, hfont);
    SetBkMode(dc, TRANSPARENT);
    // GDI keeps red in the lowest byte and the canvas keeps it in bits 16 to 23, so the channels
    // are taken apart and passed one by one.
    SetTextColor(dc, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    bool converted = false;
    const std::string text = codepage::Utf8ToCp932(utf8, &converted);
    ok = converted && TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    // GDI objects must be out of the device context before they are deleted; the bitmap gets the
    // same treatment below.
    SelectObject(dc, old_font);
    DeleteObject(hfont);
  }
  if (ok) {
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    // Drops the top byte, which GDI does not keep meaningful, to hold to the 0x00RRGGBB form. This
    // has to come before DeleteObject, which frees the memory behind bits.
    for (size_t i = 0; i < c.rgb.size(); ++i) c.rgb[i] = p[i] & 0xFFFFFF;
  } else {
    *error = "cannot draw the text \"" + utf8 + "\"";
  }
  SelectObject(dc, old_bitmap);
  DeleteObject(dib);
  DeleteDC(dc);
  return ok;
}

}  // namespace

bool Draw(const std::string& text, int frame, Canvas* out, Drawing* drawing, std::string* error) {
  *drawing = Drawing();
  // The frame count comes first, so that FROM..TO knows where the frame stands.
  {
    std::istringstream scan(text);
    std::string line;
    while (std::getline(scan, line)) {
      std::istringstream words(line);
      std::string word;
      if (words >> word && word == "frames") words >> drawing->frames >> drawing->rate;
    }
  }
  // Frame 2 of 5 stands at 2 / 4 = 0.5, and the last frame at exactly 1. A still picture or a
  // single frame takes 0, which avoids dividing by zero and selects the FROM values.
  const double position = drawing->frames > 1 ? static_cast<double>(frame) / (drawing->frames - 1) : 0.0;
  out->Resize(640, 480);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // Words, and where each one ends (the text statement keeps the rest of the line).
    std::vector<std::string> words;
    // Each entry is the index just past its word.
    std::vector<size_t> ends;
    for (size_t at = first; at < line.size();) {
      const size_t end = line.find_first_of(" \t", at);
      words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      ends.push_back(end == std::string::npos ? line.size() : end);
      if (end == std::string::npos) break;
      at = line.find_first_not_of(" \t", end);
      if (at == std::string::npos) break;
    }
    const std::string& op = words[0];
    // Both helpers fail on a missing word as well as on a malformed one, so an index past the end
    // is harmless.
    auto num = [&](size_t i, double* v) { return i < words.size() && ParseNumber(words[i], position, v); };
    auto colour = [&](size_t i, uint32_t* v) { return i < words.size() && ParseColour(words[i], position, v); };
    double a[6] = {};
    uint32_t c0 = 0, c1 = 0;
    if (op == "frames") {
      // The first scan has already stored the values, and a word that is no number left a 0 there;
      // this pass only reports the mistake with its line number.
      if (words.size() != 3 || drawing->frames < 1 || drawing->rate < 1) return fail("frames COUNT RATE");
    } else if (op == "size") {
      if (words.size() != 3 || !num(1, &a[0]) || !num(2, &a[1]) || a[0] < 1 || a[1] < 1 || a[0] > 4096 || a[1] > 4096)
        return fail("size W H");
      out->Resize(static_cast<int>(a[0]), static_cast<int>(a[1]));
    } else if (op == "fill") {
      if (words.size() != 2 || !colour(1, &c0)) return fail("fill RRGGBB");
      std::fill(out->rgb.begin(), out->rgb.end(), c0);
    } else if (op == "gradient") {
      if (words.size() < 7 || words.size() > 8 || !num(1, &a[0]) || !num(2, &a[1]) || !num(3, &a[2]) || !num(4, &a[3]) ||
          !colour(5, &c0) || !colour(6, &c1) || (words.size() == 8 && words[7] != "horizontal"))
        return fail("gradient X Y W H RRGGBB RRGGBB [horizontal]");
      const bool across = words.size() == 8;
      const int x = static_cast<int>(a[0]), y = static_cast<int>(a[1]), w = static_cast<int>(a[2]), h = static_cast<int>(a[3]);
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
          const int along = across ? xx : yy, span = across ? w : h;
          // Dividing by span - 1 makes the last row or column exactly the second colour: a height
          // of 3 mixes at 0, 0.5 and 1. A span of 1 takes the first colour.
          out->Set(x + xx, y + yy, Mix(c0, c1, span > 1 ? static_cast<double>(along) / (span - 1) : 0.0));
        }
    } else if (op == "rect") {
      if (words.size() != 6 || !num(1, &a[0]) || !num(2, &a[1]) || !num(3, &a[2]) || !num(4, &a[3]) || !colour(5, &c0))
        return fail("rect X Y W H RRGGBB");
      FillRect(*out, static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3]), c0);
    } else if (op == "ellipse") {
      if (words.size() != 6 || !num(1, &a[0]) || !num(2, &a[1]) || !num(3, &a[2]) || !num(4, &a[3]) || !colour(5, &c0))
        return fail("ellipse CX CY RX RY RRGGBB");
      FillEllipse(*out, a[0], a[1], a[2], a[3], c0);
    } else if (op == "polygon") {
      // The statement, its colour and three points make 8 words; an even count means that every X
      // has its Y.
      if (words.size() < 8 || words.size() % 2 != 0 || !colour(1, &c0)) return fail("polygon RRGGBB X1 Y1 X2 Y2 X3 Y3 ...");
      std::vector<double> xy;
      for (size_t i = 2; i < words.size(); ++i) {
        double v = 0;
        if (!num(i, &v)) return fail("polygon: a number expected: " + words[i]);
        xy.push_back(v);
      }
      FillPolygon(*out, xy, c0);
    } else if (op == "text") {
      if (words.size() < 6 || !num(1, &a[0]) || !num(2, &a[1]) || !num(3, &a[2]) || a[2] < 4 || !colour(4, &c0))
        return fail("text X Y SIZE RRGGBB TEXT");
      // Cuts from the raw line after the colour, so runs of spaces inside the text survive. The
      // check for six words guarantees that there is something to find.
      const std::string shown = line.substr(line.find_first_not_of(" \t", ends[4]));
      std::string why;
      if (!DrawTextLine(*out, static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), c0, shown, &why))
        return fail(why);
    } else {
      return fail("unknown statement " + op);
    }
  }
  return true;
}

std::string ToBmp(const Canvas& canvas) {
  return tools::WriteBmp24(canvas.width, canvas.height, [&](int x, int y) { return canvas.At(x, y); });
}

std::string ToAvi(const std::vector<Canvas>& frames, int rate) {
  tools::RawAvi avi;
  if (frames.empty()) return avi.Build();
  // The movie has a single size, taken from the first frame.
  avi.width = frames[0].width;
  avi.height = frames[0].height;
  avi.rate = static_cast<uint32_t>(rate);
  for (const Canvas& f : frames) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3);
    // Raw 24-bit frames store the bottom row first and each pixel as blue, green, red.
    for (int y = f.height - 1; y >= 0; --y)
      for (int x = 0; x < f.width; ++x) {
        const uint32_t p = f.At(x, y);
        bytes += static_cast<char>(p & 0xFF);
        bytes += static_cast<char>((p >> 8) & 0xFF);
        bytes += static_cast<char>((p >> 16) & 0xFF);
      }
    avi.frames.push_back(std::move(bytes));
  }
  return avi.Build();
}

}  // namespace picture
