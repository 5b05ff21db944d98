// GDI: device contexts, bitmaps and DIBs, BitBlt and StretchBlt, brushes, pens and lines, fonts
// and text. The subset the game and the platform's own controls use, with Windows' behaviour.
//
// Device contexts are of four kinds: the screen (GetDC(NULL); it describes the display and is the
// model for compatible DCs and bitmaps, but is not drawn into), memory DCs (CreateCompatibleDC;
// they draw into the bitmap selected into them, a 1x1 monochrome one at first), pixel DCs over
// memory owned by another layer (platform/gdi/surface_dc.h: DirectDraw surfaces) and window DCs,
// which the window layer hands out through SetWindowDCProvider.
//
// Objects:
// - A bitmap can be selected into one memory DC at a time (the stock 1x1 bitmap into any).
// - DeleteObject of a bitmap that is selected into a DC fails (FALSE) and deletes nothing. Fonts,
//   pens and brushes that are selected are marked instead and go when they are deselected or
//   their DC is deleted. Stock objects are never deleted (DeleteObject answers TRUE).
// - Monochrome bitmaps take colours as Windows does: a source pixel equal to the source DC's
//   background colour becomes white (1), every other black (0); blitting monochrome to colour
//   turns 0 into the destination DC's text colour and 1 into its background colour.
// - BitBlt, StretchBlt and PatBlt take every ternary raster operation, computed on the pixel
//   values of the destination's format (palette indices for 8-bit destinations) with the DC's
//   solid brush as the pattern. StretchBlt is nearest neighbour (COLORONCOLOR) whatever the
//   stretch mode; a width or height of opposite signs mirrors, the rectangle running from x + w
//   to x for a negative width.
//
// Text: faces are found through fontconfig and drawn with FreeType. "MS Gothic" (in either
// spelling) is IPAGothic and "MS PGothic" / "MS UI Gothic" IPAPGothic; any other face is
// fontconfig's best match for its name (Japanese preferred for SHIFTJIS_CHARSET), else IPAGothic.
// A cell is |lfHeight| pixels high (12 for 0); the ascent and descent share it as the font's
// Windows metrics do. With a fixed-pitch face every single-byte character of code page 932
// advances |lfHeight| / 2 pixels and every double-byte character |lfHeight|; a proportional face
// uses its own advances. TextOutA draws at the top-left corner of the first cell, its ink kept
// inside the text's extent. ANTIALIASED_QUALITY and CLEARTYPE_QUALITY draw greyscale coverage
// blended over the destination (TRANSPARENT) or over the background colour (OPAQUE, which first
// fills the extent); the other qualities draw whole pixels only. lfWeight >= 600 emboldens the
// outline. Underline, strike-out, italic, escapement and lfWidth are not applied. A face that
// cannot be found writes one line to stderr; its text then measures as the fixed face would and
// draws nothing.
//
// Pointers to DIB bits are trusted as Windows trusts them: the caller provides rows for the whole
// bitmap described by the header.
#pragma once

#include <string>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

// --- Structures (Windows' layouts) ---------------------------------------------------------------

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
using LPBITMAP = BITMAP*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

// The 14 bytes in front of a bitmap file's BITMAPINFO. Packed as in the file.
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTA = LOGFONTA*;
static_assert(sizeof(LOGFONTA) == 60);

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICA = TEXTMETRICA*;

// --- Constants -----------------------------------------------------------------------------------

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

// GetObjectType.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_MEMDC = 10;

// GetDeviceCaps.
constexpr int TECHNOLOGY = 2;
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
constexpr int DT_RASDISPLAY = 1;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_PALETTE = 0x0100;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHBLT = 0x0800;

// DIBs.
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD CBM_INIT = 0x4;

// Background modes, stretch modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Pens.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Fonts.
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_THIN = 100;
constexpr LONG FW_LIGHT = 300;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_MEDIUM = 500;
constexpr LONG FW_SEMIBOLD = 600;
constexpr LONG FW_BOLD = 700;
constexpr LONG FW_HEAVY = 900;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_TT_PRECIS = 4;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DRAFT_QUALITY = 1;
constexpr BYTE PROOF_QUALITY = 2;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE CLEARTYPE_QUALITY = 5;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
// tmPitchAndFamily bits (TMPF_FIXED_PITCH set means a variable-pitch font, as Windows has it).
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;

// LoadImageA.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;

// --- Device contexts -----------------------------------------------------------------------------

// GetDC(NULL) is the screen's DC; a window's DC comes from the window layer's provider.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// BITSPIXEL, PLANES, HORZRES, VERTRES: the screen's (a pixel DC: its memory's); LOGPIXELSX/Y 96.
int GetDeviceCaps(HDC hdc, int index);

// --- Objects -------------------------------------------------------------------------------------

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
HBITMAP SelectObject(HDC hdc, HBITMAP h);
HFONT SelectObject(HDC hdc, HFONT h);
HPEN SelectObject(HDC hdc, HPEN h);
HBRUSH SelectObject(HDC hdc, HBRUSH h);
BOOL DeleteObject(HGDIOBJ ho);
BOOL DeleteObject(HBITMAP ho);
BOOL DeleteObject(HFONT ho);
BOOL DeleteObject(HPEN ho);
BOOL DeleteObject(HBRUSH ho);
// Bitmaps: BITMAP, or DIBSECTION when the buffer is large enough and the bitmap is a DIB
// section. Fonts: LOGFONTA. A null buffer asks for the size.
int GetObjectA(HGDIOBJ h, int c, LPVOID pv);
int GetObjectA(HBITMAP h, int c, LPVOID pv);
int GetObjectA(HFONT h, int c, LPVOID pv);
DWORD GetObjectType(HGDIOBJ h);
HGDIOBJ GetStockObject(int i);

// --- Bitmaps and DIBs ----------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Planes 1; bits 1 (monochrome), 8 (grey palette), 16 (5-5-5), 24 or 32.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// A device bitmap of the DC's format (the screen's without a DC), filled from the DIB with CBM_INIT:
// 1, 4 and 8 bits with a colour table, 16 (5-5-5 or BI_BITFIELDS), 24 and 32 bits, either row order.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage);
// 8 (colour table), 16 (5-5-5, or BI_BITFIELDS), 24 and 32 bits; no file mapping (hSection null).
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);
// Into 16 (5-5-5 or BI_BITFIELDS), 24 or 32 bits (8 from 8-bit bitmaps, with the colour table);
// biBitCount 0 describes the bitmap, null bits fill biSizeImage.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse);
// DIBs straight onto a DC (DIB_RGB_COLORS; 1, 4 and 8 bits with a colour table, 16, 24 and 32
// bits). The source's y counts from the DIB's first stored row: from the bottom of a bottom-up
// DIB. StretchDIBits takes any raster operation and mirrors as StretchBlt does; it returns the
// source's rows (0 on failure). SetDIBitsToDevice copies the part of the source rectangle that
// lies in the cLines rows starting at row uStartScan, which lpvBits holds; it returns cLines.
int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop);
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                      UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse);
// The colour table of the DIB section selected into the DC.
UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* prgbq);
UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* prgbq);
// IMAGE_BITMAP only. A resource ("#n", MAKEINTRESOURCEA(n) or a name) is the file
// resources/bitmap/<n>.bmp in the program's folder; LR_LOADFROMFILE takes a Windows path.
HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);

// --- Drawing -------------------------------------------------------------------------------------

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop);
int SetStretchBltMode(HDC hdc, int mode);
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
HBRUSH CreateSolidBrush(COLORREF color);
// Solid (or null) pens, drawn one pixel wide whatever their width.
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL LineTo(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);

// --- Text ----------------------------------------------------------------------------------------

HFONT CreateFontIndirectA(const LOGFONTA* lplf);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
// Text in code page 932.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl);
BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm);

// --- Not Windows: hooks of the platform layer ---------------------------------------------------

namespace gdi {

// The window layer's DCs: GetDC(window) and ReleaseDC(window, dc) pass through these. Without a
// provider, window DCs fail.
using WindowDCGetter = HDC (*)(HWND window);
using WindowDCReleaser = int (*)(HWND window, HDC dc);
void SetWindowDCProvider(WindowDCGetter get, WindowDCReleaser release);

// The folder where LoadImageA looks for bitmap resources: "resources/bitmap" in the program's
// folder unless set (tests point it elsewhere; an empty folder restores the default).
void SetBitmapResourceFolder(const std::string& linux_folder);
std::string BitmapResourceFolder();

}  // namespace gdi

}  // namespace win
