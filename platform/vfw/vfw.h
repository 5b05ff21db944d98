// Video for Windows: AVI files through AVIFile (streams, their formats and headers, frames
// decoded by libavcodec) and DrawDib, which draws a decoded frame into a device context.
//
// Behaviour worth knowing:
// - AVIStreamOpenFromFile needs AVIFileInit first (CO_E_NOTINITIALIZED before it). A file that
//   cannot be opened gives AVIERR_FILEOPEN, one that is not an AVI file or whose headers are
//   broken AVIERR_BADFORMAT, one without a stream of the asked type and number AVIERR_NODATA.
// - AVIStreamInfo and AVIStreamLength report the stream header's own numbers (dwRate, dwScale,
//   dwStart, dwLength, ...), not a frame rate derived from them.
// - AVIStreamReadFormat hands out the stream's format chunk as the file holds it (a video
//   stream's BITMAPINFOHEADER may say top-down with a negative biHeight).
// - AVIStreamGetFrameOpen takes a null format (or AVIGETFRAMEF_BESTDISPLAYFMT): frames come as
//   24-bit DIBs, 32-bit when the video itself has 32 bits. A wanted format must be BI_RGB of 24
//   or 32 bits and the video's size. Null when the video's codec cannot be decoded.
// - AVIStreamGetFrame returns a packed DIB (BITMAPINFOHEADER, then bottom-up bits) that stays
//   valid until the next call on the same decoder or its close. Frames are decoded forward;
//   going back, or far ahead, seeks to the key frame before and decodes on. A position outside
//   [dwStart, dwStart + dwLength) gives null. An empty chunk (a dropped frame) shows the frame
//   before it, and so does a frame past the end of a file cut short; null when no frame up to
//   the position can be decoded.
// - DrawDibDraw draws 1, 4, 8 (with colour table), 16, 24 and 32-bit BI_RGB DIBs (16 and 32
//   also as BI_BITFIELDS) through StretchDIBits, the source rectangle counted from the picture's
//   top-left corner; negative source extents (a top-down format's height) count as their size.
//   With null bits, the bits follow the header and its colour table.
// - Streams and frame decoders count references: the decoder keeps its stream alive, so they
//   may be released in any order.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/win/errors.h"
#include "platform/win/mmsystem.h"
#include "platform/win/types.h"

namespace win {

// --- Objects --------------------------------------------------------------------------------------

class IAVIStream;  // opaque: only the AVIStream functions below use it
class IGetFrame;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;

struct HDRAWDIB__;
using HDRAWDIB = HDRAWDIB__*;

// --- Results --------------------------------------------------------------------------------------

constexpr HRESULT MAKE_AVIERR(uint32_t error) { return MakeHResult(0x80040000u | (0x4000u + error)); }
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MAKE_AVIERR(101);
constexpr HRESULT AVIERR_BADFORMAT = MAKE_AVIERR(102);
constexpr HRESULT AVIERR_MEMORY = MAKE_AVIERR(103);
constexpr HRESULT AVIERR_INTERNAL = MAKE_AVIERR(104);
constexpr HRESULT AVIERR_BADFLAGS = MAKE_AVIERR(105);
constexpr HRESULT AVIERR_BADPARAM = MAKE_AVIERR(106);
constexpr HRESULT AVIERR_BADSIZE = MAKE_AVIERR(107);
constexpr HRESULT AVIERR_BADHANDLE = MAKE_AVIERR(108);
constexpr HRESULT AVIERR_FILEREAD = MAKE_AVIERR(109);
constexpr HRESULT AVIERR_FILEWRITE = MAKE_AVIERR(110);
constexpr HRESULT AVIERR_FILEOPEN = MAKE_AVIERR(111);
constexpr HRESULT AVIERR_COMPRESSOR = MAKE_AVIERR(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MAKE_AVIERR(113);
constexpr HRESULT AVIERR_READONLY = MAKE_AVIERR(114);
constexpr HRESULT AVIERR_NODATA = MAKE_AVIERR(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MAKE_AVIERR(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = MAKE_AVIERR(117);
constexpr HRESULT AVIERR_USERABORT = MAKE_AVIERR(198);
constexpr HRESULT AVIERR_ERROR = MAKE_AVIERR(199);
static_assert(AVIERR_FILEOPEN == MakeHResult(0x8004406Fu) && AVIERR_BADFORMAT == MakeHResult(0x80044066u));

constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);

// --- Constants ------------------------------------------------------------------------------------

constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC streamtypeMIDI = mmioFOURCC('m', 'i', 'd', 's');
constexpr FOURCC streamtypeTEXT = mmioFOURCC('t', 'x', 't', 's');

// OpenFile modes that AVIStreamOpenFromFile takes (files are only read).
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;

// AVISTREAMINFOA.dwFlags and dwCaps
constexpr DWORD AVISTREAMINFO_DISABLED = 0x00000001;
constexpr DWORD AVISTREAMINFO_FORMATCHANGES = 0x00010000;
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;

// AVIStreamGetFrameOpen: the format that suits the display best.
inline LPBITMAPINFOHEADER const AVIGETFRAMEF_BESTDISPLAYFMT =
    reinterpret_cast<LPBITMAPINFOHEADER>(static_cast<uintptr_t>(1));

// DrawDibDraw flags.
constexpr UINT DDF_UPDATE = 0x0002;
constexpr UINT DDF_SAME_HDC = 0x0004;
constexpr UINT DDF_SAME_DRAW = 0x0008;
constexpr UINT DDF_DONTDRAW = 0x0010;
constexpr UINT DDF_ANIMATE = 0x0020;
constexpr UINT DDF_BUFFER = 0x0040;
constexpr UINT DDF_JUSTDRAWIT = 0x0080;
constexpr UINT DDF_FULLSCREEN = 0x0100;
constexpr UINT DDF_BACKGROUNDPAL = 0x0200;
constexpr UINT DDF_NOTKEYFRAME = 0x0400;
constexpr UINT DDF_HURRYUP = 0x0800;
constexpr UINT DDF_HALFTONE = 0x1000;

// --- Structures -----------------------------------------------------------------------------------

struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;  // dwRate / dwScale samples (frames) a second
  DWORD dwStart;
  DWORD dwLength;  // in samples (frames)
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  CHAR szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
using AVISTREAMINFO = AVISTREAMINFOA;
using LPAVISTREAMINFOA = AVISTREAMINFOA*;
using LPAVISTREAMINFO = AVISTREAMINFOA*;

// --- AVIFile --------------------------------------------------------------------------------------

void AVIFileInit();
void AVIFileExit();

// szFile is a code page 932 Windows path; lParam picks the stream of that type (0 the first).
// pclsidHandler must be null (the one handler is the AVI file's).
HRESULT AVIStreamOpenFromFileA(PAVISTREAM* ppavi, LPCSTR szFile, DWORD fccType, LONG lParam, UINT mode,
                               CLSID* pclsidHandler);
inline HRESULT AVIStreamOpenFromFile(PAVISTREAM* ppavi, LPCSTR szFile, DWORD fccType, LONG lParam, UINT mode,
                                     CLSID* pclsidHandler) {
  return AVIStreamOpenFromFileA(ppavi, szFile, fccType, lParam, mode, pclsidHandler);
}
ULONG AVIStreamAddRef(PAVISTREAM pavi);
// Returns the references left; the stream goes with the last.
ULONG AVIStreamRelease(PAVISTREAM pavi);

HRESULT AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize);
inline HRESULT AVIStreamInfo(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize) {
  return AVIStreamInfoA(pavi, psi, lSize);
}
// With a null lpFormat, *lpcbFormat receives the format's size. A smaller buffer receives what
// fits and the call answers AVIERR_BUFFERTOOSMALL; *lpcbFormat then holds the whole size.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);
// dwStart and dwStart + dwLength; -1 for a bad stream.
LONG AVIStreamStart(PAVISTREAM pavi);
LONG AVIStreamLength(PAVISTREAM pavi);

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER lpbiWanted);
LPVOID AVIStreamGetFrame(PGETFRAME pg, LONG lPos);
HRESULT AVIStreamGetFrameClose(PGETFRAME pg);

// --- DrawDib --------------------------------------------------------------------------------------

HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB hdd);
// Draws (xSrc, ySrc, dxSrc, dySrc) of the DIB onto (xDst, yDst, dxDst, dyDst) of the DC,
// stretched when the sizes differ; dxDst or dyDst -1 takes the source's. DDF_DONTDRAW draws
// nothing; DDF_UPDATE, DDF_BUFFER, DDF_ANIMATE and DDF_FULLSCREEN are not offered (FALSE).
BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst, LPBITMAPINFOHEADER lpbi,
                 LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT wFlags);

}  // namespace win
