// Drawing helpers of the platform's own windows (controls, dialogs, menus, message boxes): the
// plain style's colours, frames and labels, drawn with GDI. Not a public header.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/types.h"

namespace win::user::draw {

// The plain style's colours (COLORREF).
constexpr COLORREF kFace = 0xF0F0F0;
constexpr COLORREF kWindow = 0xFFFFFF;
constexpr COLORREF kText = 0x000000;
constexpr COLORREF kGrayText = 0x8C8C8C;
constexpr COLORREF kLight = 0xFFFFFF;
constexpr COLORREF kShadow = 0xA0A0A0;
constexpr COLORREF kDark = 0x646464;
constexpr COLORREF kHighlight = 0xD77800;  // blue, as 0x00BBGGRR
constexpr COLORREF kHighlightText = 0xFFFFFF;

void Fill(HDC dc, const RECT& r, COLORREF colour);
void Frame(HDC dc, const RECT& r, COLORREF colour);
// A 3D edge: raised (light top-left) or sunken.
void Edge(HDC dc, const RECT& r, bool raised);
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour);

// The font the platform's windows use when none was set: IPA P Gothic of 12 pixels.
HFONT DefaultFont();
// A font of the given face and cell height, antialiased (kept for the program's life).
HFONT FontFor(const std::string& face, int height);

// Text of a label: '&' marks the next character as the mnemonic (underlined), "&&" is one '&'.
struct Label {
  std::string text;  // without the marks
  int mnemonic = -1;  // byte offset of the underlined character, or -1
};
Label ParseLabel(const std::string& text);

// The lines of a text broken to fit a width: at "\r\n" and "\n", and where a line grows too wide
// (after a space when there is one, else before the character that overflows).
std::vector<std::string> WrapLines(HDC dc, const std::string& text, int width);

enum class Align { Left, Center, Right };
// Draws a label in the rectangle (one line, vertically centred unless `top`), clipped to it.
void DrawLabel(HDC dc, HFONT font, const std::string& text, const RECT& r, Align align, COLORREF colour,
               bool top = false);
// Draws wrapped text from the rectangle's top, lines `skip` on; returns the number of lines.
int DrawWrapped(HDC dc, HFONT font, const std::string& text, const RECT& r, Align align, COLORREF colour,
                int skip = 0);
int TextWidth(HDC dc, HFONT font, const std::string& text);
int LineHeight(HFONT font);

}  // namespace win::user::draw
