// Fonts and text: faces found through fontconfig, glyphs drawn with FreeType, laid out in GDI's
// cells.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/gdi/objects.h"

// fontconfig's configuration parser loses one small block per process, and Mesa's software GL
// driver (behind SDL's renderer on a display without a GPU) keeps the state of a second thread
// that drew a window, such as the updater's progress dialog, after that thread has ended; the
// leak checker of the sanitizer builds is told so (the definition sits here so that it is linked
// wherever fontconfig is).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:swrast_dri.so\n"; }

namespace win {

using namespace gdi::detail;

namespace {

// Turns a DC's font and a run of code page 932 bytes into measured or drawn text. The entry points
// at the end take Lock, look up the DC and call MeasureText, DrawText or TextMetrics. These begin
// with ResolveFont, which finds a font file for the LOGFONT and opens it at the wanted cell
// height; Layout then splits bytes into characters with positions, and GlyphOf renders each glyph
// once. Font files, sized faces and glyphs are cached for the life of the process, and the caches
// depend on Lock being held.
constexpr int kDefaultCell = 12;  // lfHeight 0
// CellOf caps heights here, which bounds the glyph bitmaps and the size arithmetic.
constexpr int kLargestCell = 1024;

// The faces the game names, in UTF-8.
const char* const kFixedFaces[] = {
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // MS Gothic, full-width
    "MS Gothic",
};
// Compared byte for byte with the UTF-8 name from FaceName, so case and character width must match
// exactly.
const char* const kProportionalFaces[] = {
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // MS PGothic
    "MS PGothic",
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB5\xEF\xBC\xA9 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // MS UI Gothic
    "MS UI Gothic",
};
constexpr const char* kFixedFamily = "IPAGothic";
constexpr const char* kProportionalFamily = "IPAPGothic";

// The font file chosen for a face. With ok false no font was found, and that answer is cached like
// any other.
struct FaceFile {
  bool ok = false;
  std::string path;
  int index = 0;
  bool fixed = false;
};

// A rendered character. left and top place the bitmap relative to the pen and the baseline, with
// top counted upwards. coverage holds one byte per pixel, 0 to 255, in rows of width without
// padding; it is empty for blanks and for glyphs that could not be rendered.
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0;
  int advance = 0;  // the font's own, in pixels
  std::vector<uint8_t> coverage;
};

// A font file opened at one cell height. The FreeType face stays open because GlyphOf loads
// further characters from it on demand.
struct SizedFace {
  FT_Face face = nullptr;
  bool fixed = false;
  int cell = 0, ascent = 0, em = 0;
  FT_Pos embolden = 0;  // 26.6
  std::map<uint32_t, Glyph> glyphs[4];  // by bold * 2 + antialiased
};

// The two maps are null until Library succeeds, so Resolve and Sized may be called only after it
// has returned true.
FT_Library g_library = nullptr;
bool g_library_failed = false;
std::map<std::string, FaceFile>* g_faces = nullptr;
std::map<std::string, std::unique_ptr<SizedFace>>* g_sized = nullptr;

bool Library() {
  if (g_library) return true;
  if (g_library_failed) return false;
  if (FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    // A failed start is remembered, so later calls return at once and do not try again.
    g_library_failed = true;
    LogOnce("gdi: FreeType could not be started; text is not drawn");
    return false;
  }
  g_faces = new std::map<std::string, FaceFile>();
  g_sized = new std::map<std::string, std::unique_ptr<SizedFace>>();
  return true;
}

// A font can carry several family names, for instance in different languages, so each one is
// tried, ignoring case.
bool HasFamily(FcPattern* p, const char* family) {
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    if (strcasecmp(reinterpret_cast<const char*>(value), family) == 0) return true;
  return false;
}

// fontconfig's best match for a family; with `exact` only that family will do.
FaceFile Match(const std::string& family, bool japanese, bool exact) {
  FaceFile f;
  if (!FcInit()) return f;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (japanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  // fontconfig expects both substitutions to be applied to a pattern before it is matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return f;
  FcChar8* file = nullptr;
  int index = 0, spacing = FC_PROPORTIONAL;
  // FcFontMatch returns the nearest font even when the family is not installed, so an exact
  // request has to check the family of what came back.
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && (!exact || HasFamily(match, family.c_str()))) {
    f.ok = true;
    // The string belongs to the match pattern and is copied before that pattern is destroyed.
    f.path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
    // Dual-width fonts count as fixed too, since their wide characters take two narrow cells, the
    // grid Layout uses.
    if (FcPatternGetInteger(match, FC_SPACING, 0, &spacing) == FcResultMatch) f.fixed = spacing >= FC_DUAL;
  }
  FcPatternDestroy(match);
  return f;
}

// lfFaceName may fill all its bytes with no terminator; the extra zero byte in the buffer ends the
// name in that case.
std::string FaceName(const LOGFONTA& lf) {
  char name[LF_FACESIZE + 1] = {};
  std::memcpy(name, lf.lfFaceName, LF_FACESIZE);
  return codepage::Cp932ToUtf8(name);
}

// Chooses the font file for a LOGFONT and remembers it by name, charset and pitch. The returned
// reference stays good because map entries do not move when others are added.
const FaceFile& Resolve(const LOGFONTA& lf) {
  std::string name = FaceName(lf);
  bool japanese = lf.lfCharSet == SHIFTJIS_CHARSET || lf.lfCharSet == DEFAULT_CHARSET;
  std::string key = name + '\n' + std::to_string(lf.lfCharSet) + '\n' + std::to_string(lf.lfPitchAndFamily & 3);
  auto it = g_faces->find(key);
  if (it != g_faces->end()) return it->second;

  const char* family = nullptr;
  for (const char* f : kFixedFaces)
    if (name == f) family = kFixedFamily;
  for (const char* f : kProportionalFaces)
    if (name == f) family = kProportionalFamily;
  // With no name the pitch decides: VARIABLE_PITCH takes the proportional family, any other pitch
  // the fixed one.
  if (name.empty()) family = (lf.lfPitchAndFamily & 3) == VARIABLE_PITCH ? kProportionalFamily : kFixedFamily;
  FaceFile face;
  if (family) {
    face = Match(family, true, true);
    // Comparing pointers is enough here, as family is only ever set from the two constants. The
    // flag is forced so that the cell grid applies whatever spacing fontconfig reports.
    if (face.ok && family == kFixedFamily) face.fixed = true;
    if (!face.ok)
      LogOnce(std::string("gdi: the font ") + family + " for the face \"" + name +
              "\" is missing (package fonts-ipafont-gothic); its text is not drawn");
  } else {
    // For other names any best match will do; the fixed family is the last resort when nothing
    // matches.
    face = Match(name, japanese, false);
    if (!face.ok) {
      face = Match(kFixedFamily, true, true);
      if (face.ok) face.fixed = true;
    }
    if (!face.ok) LogOnce("gdi: no font for the face \"" + name + "\"; its text is not drawn");
  }
  // Failures are stored as well, so a missing face is searched for only once per key.
  return (*g_faces)[key] = face;
}

// The sign is dropped, so heights of 16 and -16 both mean a 16-pixel cell. Zero gives 12, and 5000
// is cut to 1024.
int CellOf(const LOGFONTA& lf) {
  int n = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  if (n == 0) n = kDefaultCell;
  return std::min(n, kLargestCell);
}

// Opens a font file so that its ascent and descent together fill the cell, and caches the result
// by path, face index and cell. The result is null when the file cannot be opened or sized.
SizedFace* Sized(const FaceFile& file, int cell) {
  std::string key = file.path + '\n' + std::to_string(file.index) + '\n' + std::to_string(cell);
  auto it = g_sized->find(key);
  if (it != g_sized->end()) return it->second.get();
  std::unique_ptr<SizedFace> sized;
  FT_Face face = nullptr;
  if (FT_New_Face(g_library, file.path.c_str(), file.index, &face) == 0) {
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // GDI's cell: the Windows ascent and descent together are the cell height.
    long ascent = face->ascender, descent = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
    }
    long units = face->units_per_EM ? face->units_per_EM : 1000;
    // Without usable metrics the em is split seven to one between ascent and descent; this also
    // keeps the divisions below from dividing by zero.
    if (ascent + descent <= 0) {
      ascent = units * 7 / 8;
      descent = units - ascent;
    }
    // The em size in 1/64 pixel, rounded. For a cell of 16, 1000 units per em, ascent 900 and
    // descent 300: 1024600 / 1200 = 853, about 13.3 pixels. The ascent then becomes 15000 / 1200 =
    // 12 and em 13.
    long size26 = (static_cast<long>(cell) * 64 * units + (ascent + descent) / 2) / (ascent + descent);
    // At 72 dots per inch a point is a pixel, so the size passes through unchanged; 64 is the
    // floor of one pixel.
    if (FT_Set_Char_Size(face, 0, std::max(size26, 64L), 72, 72) == 0) {
      sized = std::make_unique<SizedFace>();
      sized->face = face;
      sized->fixed = file.fixed;
      sized->cell = cell;
      sized->ascent = static_cast<int>((cell * ascent + (ascent + descent) / 2) / (ascent + descent));
      sized->em = static_cast<int>((size26 + 32) / 64);
      // One twenty-fourth of the em height, so a 24-pixel em is thickened by 64 units, or one
      // pixel.
      sized->embolden = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
    } else {
      // No SizedFace has taken over the face on this path, so it is closed here.
      FT_Done_Face(face);
    }
  }
  if (!sized) LogOnce("gdi: the font file " + file.path + " cannot be read; its text is not drawn");
  // A null result is cached too, so an unreadable file is not opened again for this cell.
  return ((*g_sized)[key] = std::move(sized)).get();
}

// Returns the glyph for a character code, rendering it on first use. Bold and antialiased variants
// have separate caches because their bitmaps and advances differ.
const Glyph& GlyphOf(SizedFace* sf, uint32_t code, bool dbcs, bool bold, bool aa) {
  auto& cache = sf->glyphs[(bold ? 2 : 0) + (aa ? 1 : 0)];
  auto it = cache.find(code);
  if (it != cache.end()) return it->second;
  // The entry exists before rendering starts, so each early return leaves a cached glyph without
  // coverage, which DrawText skips.
  Glyph& g = cache[code];
  char bytes[2] = {static_cast<char>(dbcs ? code >> 8 : code), static_cast<char>(code & 0xFF)};
  WCHAR wide[2] = {};
  uint32_t unicode = '?';
  // A double-byte code passes both bytes, high byte first: 0x82A0 becomes 0x82, 0xA0 and converts
  // to U+3042. A single byte is read from the second element. Anything that does not convert to
  // exactly one unit is shown as a question mark.
  if (MultiByteToWideChar(CP_SJIS, 0, dbcs ? bytes : bytes + 1, dbcs ? 2 : 1, wide, 2) == 1) unicode = wide[0];
  FT_Face face = sf->face;
  FT_UInt index = FT_Get_Char_Index(face, unicode);
  // Embedded bitmaps are ruled out so that scalable fonts yield outlines, which the bold step
  // needs.
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (aa ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  if (FT_Load_Glyph(face, index, flags) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  // Advances come in 1/64 pixel and are rounded: 410 gives 6, 416 gives 7.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  if (bold && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_Embolden(&slot->outline, sf->embolden);
    g.advance += static_cast<int>((sf->embolden + 32) >> 6);
  }
  // If rendering fails the advance is kept, so proportional text still leaves room for the
  // character.
  if (FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return g;
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  g.coverage.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int y = 0; y < g.rows; ++y) {
    const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (int x = 0; x < g.width; ++x) {
      // One-bit rows store the leftmost pixel in the highest bit: x = 10 reads byte 1, bit 5.
      // Spreading the bits to 0 or 255 gives DrawText one format for both render modes.
      uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0)
                  : bm.pixel_mode == FT_PIXEL_MODE_GRAY ? row[x]
                                                        : 0;
      g.coverage[static_cast<size_t>(y) * g.width + x] = a;
    }
  }
  return g;
}

// One character of the laid-out text. code is the single byte, or the lead byte shifted left by 8
// with the trail byte added, which is also the key GlyphOf caches by.
struct Cell {
  uint32_t code;
  bool dbcs;
  int x;      // from the start of the text
  int width;  // the advance
};

// The font of a DC, resolved: sized is null when its face is missing.
struct Resolved {
  // Points into the DC's font object, so a Resolved must not outlive the hold on Lock under which
  // it was made.
  const LOGFONTA* lf = nullptr;
  SizedFace* sized = nullptr;
  int cell = kDefaultCell;
  bool fixed = true;
  bool bold = false;
  bool aa = false;
};

// Gathers what measuring and drawing need from the DC's font. The cell height is set before any
// step that can fail, so text can be measured on the grid even when FreeType or the face is
// missing.
Resolved ResolveFont(Dc* dc) {
  Resolved r;
  Font* font = dc->font ? dc->font : StockFont(SYSTEM_FONT);
  r.lf = &font->lf;
  r.cell = CellOf(font->lf);
  r.bold = font->lf.lfWeight >= FW_SEMIBOLD;
  r.aa = font->lf.lfQuality == ANTIALIASED_QUALITY || font->lf.lfQuality == CLEARTYPE_QUALITY;
  // Only reported; the text is still laid out and drawn, without these attributes.
  if (font->lf.lfEscapement || font->lf.lfItalic || font->lf.lfUnderline || font->lf.lfStrikeOut || font->lf.lfWidth)
    platform::NotImplemented("gdi", "escapement, italic, underline, strike-out or width of a font", "drawn without");
  if (!Library()) return r;
  const FaceFile& file = Resolve(font->lf);
  if (!file.ok) return r;
  r.sized = Sized(file, r.cell);
  if (r.sized) r.fixed = r.sized->fixed;
  return r;
}

// Splits the bytes into characters and gives each its offset from the start of the text. On the
// grid, a single byte followed by a double-byte character at cell 12 gets x 0 and width 6, then x
// 6 and width 12.
std::vector<Cell> Layout(const Resolved& f, const char* text, int count) {
  std::vector<Cell> cells;
  int x = 0;
  for (int i = 0; i < count;) {
    auto b = static_cast<uint8_t>(text[i]);
    Cell c{b, false, x, 0};
    // A lead byte at the very end has no partner within count, so it is taken as a single
    // character and nothing past the text is read.
    if (IsDBCSLeadByte(b) && i + 1 < count) {
      c.code = (static_cast<uint32_t>(b) << 8) | static_cast<uint8_t>(text[i + 1]);
      c.dbcs = true;
      i += 2;
    } else {
      i += 1;
    }
    // The test for a missing face also keeps GlyphOf from being called with a null pointer.
    if (f.fixed || !f.sized)
      c.width = c.dbcs ? f.cell : f.cell / 2;
    else
      c.width = GlyphOf(f.sized, c.code, c.dbcs, f.bold, f.aa).advance;
    x += c.width;
    cells.push_back(c);
  }
  return cells;
}

// The sum of the advances, which may differ from where the ink of the last glyph ends.
int Extent(const std::vector<Cell>& cells) { return cells.empty() ? 0 : cells.back().x + cells.back().width; }

}  // namespace

namespace gdi::detail {

// An empty text is valid, even with a null pointer, and measures 0 wide and one cell high.
BOOL MeasureText(Dc* dc, const char* text, int count, SIZE* size) {
  if (!size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Resolved f = ResolveFont(dc);
  size->cx = Extent(Layout(f, text, count));
  size->cy = f.cell;
  return TRUE;
}

// Fills the background when the mode is OPAQUE, then draws each glyph over it, clipped to the
// target. Empty text, an invalid buffer, a missing face or a fully clipped text all count as
// success with nothing drawn.
BOOL DrawText(Dc* dc, int x, int y, const char* text, int count) {
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const platform::PixelBuffer* target = Target(dc);
  if (!target) {
    NotImplemented("text on the screen DC");
    return FALSE;
  }
  if (count == 0 || !target->Valid()) return TRUE;
  Resolved f = ResolveFont(dc);
  if (!f.sized) return TRUE;  // the missing face has been reported
  std::vector<Cell> cells = Layout(f, text, count);
  const platform::PixelBuffer& b = *target;
  bool mono = IsMono(dc);
  // The ink stays inside the text's extent, clipped to the target.
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min(x + Extent(cells), b.width), bottom = std::min(y + f.cell, b.height);
  if (right <= left || bottom <= top) return TRUE;
  uint32_t text_argb = ArgbOf(dc->text_colour);
  if (dc->bk_mode == OPAQUE) {
    uint32_t bk = ArgbOf(dc->bk_colour);
    // Looked up once before the loop, as an indexed target may need a search through 256 palette
    // entries.
    uint32_t bk_pixel = PixelOf(b, mono, bk);
    bool by_index = mono || b.format.IsIndexed();
    for (int py = top; py < bottom; ++py)
      for (int px = left; px < right; ++px) {
        if (by_index)
          b.WritePixel(px, py, bk_pixel);
        else
          b.WriteArgb(px, py, bk);
      }
  }
  uint32_t text_pixel = PixelOf(b, mono, text_argb);
  for (const Cell& c : cells) {
    const Glyph& g = GlyphOf(f.sized, c.code, c.dbcs, f.bold, f.aa);
    if (g.coverage.empty()) continue;
    int cell_x = x + c.x;
    int ink_x = cell_x + g.left;
    // Fixed text centres the font's own advance in the cell: a 12-pixel cell and an advance of 10
    // shift the ink by 1. The clamp then stops a negative left bearing from reaching into the
    // previous cell.
    if (f.fixed) {
      // The glyph sits in the middle of its cell, and never starts before it.
      ink_x += std::max(0, (c.width - g.advance) / 2);
      ink_x = std::max(ink_x, cell_x);
    }
    // The baseline lies ascent rows below y, and top counts up from it: with an ascent of 12 and a
    // top of 11 the first row lands on y + 1.
    int ink_y = y + f.sized->ascent - g.top;
    for (int gy = 0; gy < g.rows; ++gy) {
      int py = ink_y + gy;
      if (py < top || py >= bottom) continue;
      const uint8_t* row = g.coverage.data() + static_cast<size_t>(gy) * g.width;
      for (int gx = 0; gx < g.width; ++gx) {
        int px = ink_x + gx;
        uint32_t a = row[gx];
        if (!a || px < left || px >= right) continue;
        // Palette indices cannot be blended, so a pixel counts as ink from half coverage upwards.
        if (mono || b.format.IsIndexed()) {
          if (a >= 128) b.WritePixel(px, py, text_pixel);
          continue;
        }
        if (a == 255) {
          b.WriteArgb(px, py, text_argb);
          continue;
        }
        // Partial coverage mixes the text colour with what is already there, channel by channel.
        // Adding 127 rounds to nearest: 255 over 0 at coverage 128 gives 32767 / 255 = 128. The
        // result is written as opaque.
        uint32_t under = b.ReadArgb(px, py);
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
          uint32_t t = (text_argb >> shift) & 0xFF, u = (under >> shift) & 0xFF;
          out |= ((t * a + u * (255 - a) + 127) / 255) << shift;
        }
        b.WriteArgb(px, py, out);
      }
    }
  }
  return TRUE;
}

// Builds the metrics in a local structure that is copied out at the end. Without a usable face the
// values come from the cell alone.
BOOL TextMetrics(Dc* dc, TEXTMETRICA* tm) {
  if (!tm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Resolved f = ResolveFont(dc);
  TEXTMETRICA m{};
  m.tmHeight = f.cell;
  m.tmAscent = f.sized ? f.sized->ascent : f.cell * 7 / 8;
  // Taken as the remainder, so ascent and descent add up to the height exactly; a missing face at
  // cell 16 gives 14 and 2.
  m.tmDescent = f.cell - m.tmAscent;
  m.tmInternalLeading = f.sized ? std::max(0, f.cell - f.sized->em) : 0;
  m.tmExternalLeading = 0;
  m.tmAveCharWidth = f.cell / 2;
  m.tmMaxCharWidth = f.cell;
  // Proportional faces measure real glyphs, with the advance of x as the average; the maximum is
  // never less than the cell.
  if (f.sized && !f.fixed) {
    m.tmAveCharWidth = GlyphOf(f.sized, 'x', false, f.bold, f.aa).advance;
    m.tmMaxCharWidth = std::max<LONG>(f.cell, GlyphOf(f.sized, 'W', false, f.bold, f.aa).advance);
  }
  m.tmWeight = f.lf->lfWeight ? f.lf->lfWeight : FW_NORMAL;
  m.tmOverhang = 0;
  m.tmDigitizedAspectX = 96;
  m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFF;
  m.tmDefaultChar = 0x1F;
  m.tmBreakChar = 0x20;
  m.tmItalic = f.lf->lfItalic;
  m.tmUnderlined = f.lf->lfUnderline;
  m.tmStruckOut = f.lf->lfStrikeOut;
  // In Windows' convention TMPF_FIXED_PITCH set means variable pitch, which is why it appears on
  // the proportional side.
  m.tmPitchAndFamily = static_cast<BYTE>(TMPF_VECTOR | TMPF_TRUETYPE | (f.fixed ? FF_MODERN : TMPF_FIXED_PITCH | FF_SWISS));
  m.tmCharSet = f.lf->lfCharSet;
  *tm = m;
  return TRUE;
}

}  // namespace gdi::detail

HFONT CreateFontIndirectA(const LOGFONTA* lplf) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new Font();
  // The structure is copied and no font is looked up yet, so creation succeeds for a missing face
  // and the search waits until text first needs it.
  f->lf = *lplf;
  return HandleOf<HFONT>(static_cast<Object*>(Register(f)));
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->text_colour;
  // Dropping the top byte keeps the stored value at 0x00BBGGRR, so a returned colour can never be
  // mistaken for CLR_INVALID.
  dc->text_colour = color & 0xFFFFFF;
  return previous;
}

COLORREF GetTextColor(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  return dc ? dc->text_colour : CLR_INVALID;
}

// DrawText uses this colour only while the background mode is OPAQUE.
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->bk_colour;
  dc->bk_colour = color & 0xFFFFFF;
  return previous;
}

COLORREF GetBkColor(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  return dc ? dc->bk_colour : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return 0;
  // An unknown mode leaves the old one in place. Neither valid mode is 0, so 0 always signals
  // failure.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int previous = dc->bk_mode;
  dc->bk_mode = mode;
  return previous;
}

int GetBkMode(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  return dc ? dc->bk_mode : 0;
}

// Lock is held for the whole drawing, because the glyph caches and FreeType faces are shared
// between threads.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  return DrawText(dc, x, y, lpString, c);
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  return MeasureText(dc, lpString, c, psizl);
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  return TextMetrics(dc, lptm);
}

}  // namespace win
