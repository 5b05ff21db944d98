// DirectDraw 7: the DirectDraw object, display modes, surfaces, clippers and palettes.
// Structures keep Windows' field order; fields that are pointers on Windows are pointer-sized
// here, so DDSURFACEDESC2 and DDBLTFX are larger than on Windows and their dwSize is checked
// against sizeof.
//
// Behaviour worth knowing:
// - The display is the backend's screen (platform/user/present.h). In a window the primary
//   surface covers the desktop; a blit onto it (and an Unlock of it) shows the rectangle on the
//   screen, limited by the primary's clipper to its window's client area. Flip swaps the memory
//   of the front and back buffer and shows the new front at (0, 0).
// - SetDisplayMode needs the exclusive level, except for the desktop's own mode, which gives
//   the desktop back. Modes: 640x480, 800x600 and 1024x768 at 16 and 32 bits, and the desktop's.
//   A mode change (and win::ddraw::LoseAllSurfaces) makes every surface lost; Restore gives the
//   memory back with the bytes it held. A primary made for another mode answers DDERR_WRONGMODE.
// - Blits are synchronous. A surface with a Lock or a DC out takes no blit (DDERR_SURFACEBUSY).
//   Blt converts between formats (palettized surfaces copy indices) and stretches by nearest
//   neighbour; without a clipper both rectangles must lie on their surfaces (DDERR_INVALIDRECT).
// - Releasing the DirectDraw object frees every surface it made; a surface still held becomes
//   a husk that answers DDERR_INVALIDOBJECT until its last Release.
#pragma once

#include "platform/win/com.h"
#include "platform/win/dxerrors.h"
#include "platform/win/types.h"

namespace win {

// The structures and callback types below hold pointers to these classes before the classes are
// defined, so the names have to be declared first. A pointer is all that can be made of
// IDirectDraw here, as no definition of it follows.
class IDirectDraw;  // the first interface version; only named by Initialize methods
class IDirectDraw7;
class IDirectDrawSurface7;
class IDirectDrawClipper;
class IDirectDrawPalette;
using LPDIRECTDRAW = IDirectDraw*;
using LPDIRECTDRAW7 = IDirectDraw7*;
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;
using LPDIRECTDRAWCLIPPER = IDirectDrawClipper*;
using LPDIRECTDRAWPALETTE = IDirectDrawPalette*;

// --- Interface identifiers -------------------------------------------------------------------
inline constexpr GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr GUID IID_IDirectDrawSurface7 = {
    0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// This identifier and the clipper's differ only in the last digit of the first field (0x6C14DB84
// against 0x6C14DB85), so a comparison has to cover the whole GUID, that digit included.
inline constexpr GUID IID_IDirectDrawPalette = {
    0x6C14DB84, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// --- Structures ------------------------------------------------------------------------------
struct PALETTEENTRY {
  // Red comes first in memory, the reverse of the blue-first order of an RGBQUAD, so a bitmap's
  // colour table needs its bytes swapped when it is copied into palette entries.
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
using LPPALETTEENTRY = PALETTEENTRY*;

// This header describes the rectangles packed behind it. nCount says how many there are, and
// rcBound is the rectangle that encloses them all.
struct RGNDATAHEADER {
  DWORD dwSize;  // sizeof(RGNDATAHEADER)
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;  // rectangles in Buffer
  // Size in bytes of the rectangle data, not of the whole block: with 16-byte RECTs, three
  // rectangles make 48.
  DWORD nRgnSize;
  RECT rcBound;
};
struct RGNDATA {
  // A variable-length block: allocate sizeof(RGNDATAHEADER) + nCount * sizeof(RECT) bytes.
  // sizeof(RGNDATA) is no base for that sum, because it also counts the one char of Buffer and the
  // padding after it (36 instead of 32 with 32-bit fields).
  RGNDATAHEADER rdh;
  char Buffer[1];  // nCount RECTs follow the header
};
using LPRGNDATA = RGNDATA*;
constexpr DWORD RDH_RECTANGLES = 1;

// A key is a range of raw pixel values from low to high. A single colour is written by giving both
// fields the same value.
struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};
using LPDDCOLORKEY = DDCOLORKEY*;

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  // The two names share one DWORD, which keeps the structure at four DWORDs. It is embedded in
  // both DDSURFACEDESC2 and DDCAPS, so a change of its size moves or enlarges both.
  union {
    DWORD dwCaps4;
    DWORD dwVolumeDepth;
  };
};
using LPDDSCAPS2 = DDSCAPS2*;

// The older one-DWORD form, kept because DDCAPS still has a field of it (ddsOldCaps) in the middle
// of its layout.
struct DDSCAPS {
  DWORD dwCaps;
};

// dwFlags decides which name of each union below is meaningful: DDPF_RGB selects the RGB names,
// DDPF_ZBUFFER the depth names, DDPF_FOURCC the code in dwFourCC. Read the flags before any mask.
struct DDPIXELFORMAT {
  DWORD dwSize;  // 32
  DWORD dwFlags;
  DWORD dwFourCC;
  // These are bits per pixel, not bytes, so divide by 8 before computing an offset: 16 bits are 2
  // bytes, 32 bits are 4.
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
    DWORD dwZBufferBitDepth;
    DWORD dwAlphaBitDepth;
    DWORD dwLuminanceBitCount;
    DWORD dwBumpBitCount;
    DWORD dwPrivateFormatBitCount;
  };
  // For RGB the three masks mark each channel's bits within a pixel. A 5-6-5 pixel has 0xF800 for
  // red, 0x07E0 for green and 0x001F for blue. Testing the masks matters at 16 bits, where 5-5-5
  // has the same storage size but a different layout.
  union {
    DWORD dwRBitMask;
    DWORD dwYBitMask;
    DWORD dwStencilBitDepth;
    DWORD dwLuminanceBitMask;
    DWORD dwBumpDuBitMask;
    DWORD dwOperations;
  };
  // For a depth format this slot holds the depth mask, while the red slot holds the number of
  // stencil bits and the blue slot the stencil mask.
  union {
    DWORD dwGBitMask;
    DWORD dwUBitMask;
    DWORD dwZBitMask;
    DWORD dwBumpDvBitMask;
  };
  union {
    DWORD dwBBitMask;
    DWORD dwVBitMask;
    DWORD dwStencilBitMask;
    DWORD dwBumpLuminanceBitMask;
  };
  // The alpha mask counts only when DDPF_ALPHAPIXELS is set in dwFlags; without it the fourth byte
  // of a 32-bit pixel is unused padding.
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
    DWORD dwLuminanceAlphaBitMask;
    DWORD dwRGBZBitMask;
    DWORD dwYUVZBitMask;
  };
};
using LPDDPIXELFORMAT = DDPIXELFORMAT*;
// Eight DWORDs: three plain fields and five unions of one DWORD each. A wider member in any union
// would break this size and shift the fields after ddpfPixelFormat in DDSURFACEDESC2.
static_assert(sizeof(DDPIXELFORMAT) == 32);

// Used in both directions: a caller describes what it wants, and a call reports what it found.
// dwFlags names the valid fields, so clear the structure, set dwSize, then set a DDSD_ bit for
// each field filled in. With 8-byte pointers lpSurface is aligned to offset 40 and the total comes
// to 136 bytes, against 124 with 4-byte pointers, so write sizeof and not a number.
struct DDSURFACEDESC2 {
  DWORD dwSize;  // sizeof(DDSURFACEDESC2)
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // lPitch is the signed distance in bytes from one row to the next and can be more than width
  // times bytes per pixel, so step rows by it and not by the width. dwLinearSize is the total byte
  // size used for compressed formats; DDSD_PITCH or DDSD_LINEARSIZE tells which one is present.
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  union {
    DWORD dwBackBufferCount;
    DWORD dwDepth;
  };
  // One slot with three meanings: DDSD_MIPMAPCOUNT marks it as a level count, DDSD_REFRESHRATE as
  // a display mode's frequency. Setting both bits would claim two values for the same storage.
  union {
    DWORD dwMipMapCount;
    DWORD dwRefreshRate;
    DWORD dwSrcVBHandle;
  };
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // Address of the pixels, handed out by Lock and valid until the matching Unlock. Keeping it
  // longer is wrong, since a Flip or a lost surface can change the memory behind it.
  LPVOID lpSurface;
  union {
    DDCOLORKEY ddckCKDestOverlay;
    DWORD dwEmptyFaceColor;
  };
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  // dwFVF lies on top of ddpfPixelFormat.dwSize, so writing it destroys the size of the pixel
  // format. DDSD_PIXELFORMAT and DDSD_FVF tell the two uses apart.
  union {
    DDPIXELFORMAT ddpfPixelFormat;
    DWORD dwFVF;
  };
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
using LPDDSURFACEDESC2 = DDSURFACEDESC2*;

// Extra parameters for Blt; the DDBLT_ flags decide which fields are read. With 8-byte pointers
// the five unions that hold a surface pointer grow and two gaps of padding appear, giving 128
// bytes against 100 with 4-byte pointers.
struct DDBLTFX {
  DWORD dwSize;  // sizeof(DDBLTFX)
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
  };
  // The fill value is a raw pixel in the destination's format, so the same number means different
  // colours on different surfaces: 0xF800 is pure red in 5-6-5 but a shade of green in 32-bit RGB.
  // Writing a DWORD member sets only part of a wider lpDDSPattern, so read back the member that
  // was written.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    LPDIRECTDRAWSURFACE7 lpDDSPattern;
  };
  // Keys carried by the call itself, for DDBLT_KEYDESTOVERRIDE and DDBLT_KEYSRCOVERRIDE. The plain
  // DDBLT_KEYDEST and DDBLT_KEYSRC use the keys stored on the surfaces by SetColorKey.
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};
using LPDDBLTFX = DDBLTFX*;

constexpr DWORD MAX_DDDEVICEID_STRING = 512;
struct DDDEVICEIDENTIFIER2 {
  char szDriver[MAX_DDDEVICEID_STRING];
  char szDescription[MAX_DDDEVICEID_STRING];
  // Each half packs two 16-bit numbers with the more significant one on top, so comparing the
  // whole 64-bit value orders versions correctly.
  LARGE_INTEGER liDriverVersion;  // HighPart: product and version, LowPart: sub-version and build
  DWORD dwVendorId;
  DWORD dwDeviceId;
  DWORD dwSubSysId;
  DWORD dwRevision;
  GUID guidDeviceIdentifier;
  DWORD dwWHQLLevel;
};
using LPDDDEVICEIDENTIFIER2 = DDDEVICEIDENTIFIER2*;

// The DirectX 7 capability record.
struct DDCAPS {
  DWORD dwSize;  // sizeof(DDCAPS)
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  // A bit set of 256 raster operations in eight DWORDs. Operation n is bit n % 32 of element n /
  // 32: for SRCCOPY, 0xCC or 204, that is bit 12 of dwRops[6].
  DWORD dwRops[8];
  DDSCAPS ddsOldCaps;
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  // Capabilities of blits from system to video memory. The four-field pattern of general, colour
  // key, effect and raster operation bits repeats below for the other directions.
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  // The same four for blits from video to system memory.
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  // The same four for blits within system memory.
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  // The same set for blits from non-local to local video memory, with a second general field.
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
};
using LPDDCAPS = DDCAPS*;
// 95 DWORDs of 4 bytes: 59 single fields, four arrays of eight, ddsOldCaps with one and ddsCaps
// with four, less the overlap of none. No member is a pointer, so unlike DDSURFACEDESC2 the size
// does not depend on the pointer width.
static_assert(sizeof(DDCAPS) == 380);

// Declared but left incomplete, so BltBatch and UpdateOverlay can name pointers to these types
// while no code using this header can create or read one.
struct DDBLTBATCH;   // not used by the system
struct DDOVERLAYFX;  // not used by the system
using LPDDBLTBATCH = DDBLTBATCH*;
using LPDDOVERLAYFX = DDOVERLAYFX*;

// --- Callbacks -------------------------------------------------------------------------------
using LPDDENUMCALLBACKA = BOOL (*)(GUID* guid, LPSTR description, LPSTR name, LPVOID context);
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(LPDDSURFACEDESC2 desc, LPVOID context);
using LPDDENUMSURFACESCALLBACK7 = HRESULT (*)(LPDIRECTDRAWSURFACE7 surface, LPDDSURFACEDESC2 desc, LPVOID context);
// The cancelling value equals S_OK and the continuing one equals S_FALSE. A callback that returns
// S_OK out of habit therefore stops the enumeration after the first item, and SUCCEEDED is true
// for both, so compare with the constants.
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;

// --- Constants -------------------------------------------------------------------------------
// DirectDrawCreateEx driver values that are not GUID addresses.
inline GUID* const DDCREATE_HARDWAREONLY_GUID = reinterpret_cast<GUID*>(static_cast<uintptr_t>(1));
// The value is a marker and not the address of a GUID. Compare the pointer with both markers
// before dereferencing it, or reading the GUID would access address 1 or 2.
inline GUID* const DDCREATE_EMULATIONONLY_GUID = reinterpret_cast<GUID*>(static_cast<uintptr_t>(2));
constexpr DWORD DDCREATE_HARDWAREONLY = 0x1;
constexpr DWORD DDCREATE_EMULATIONONLY = 0x2;

// SetCooperativeLevel
constexpr DWORD DDSCL_FULLSCREEN = 0x1;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x2;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x4;
constexpr DWORD DDSCL_NORMAL = 0x8;
// DirectDraw takes the exclusive level together with DDSCL_FULLSCREEN, while DDSCL_NORMAL is the
// alternative for windowed programs.
constexpr DWORD DDSCL_EXCLUSIVE = 0x10;
constexpr DWORD DDSCL_ALLOWMODEX = 0x40;
constexpr DWORD DDSCL_SETFOCUSWINDOW = 0x80;
constexpr DWORD DDSCL_SETDEVICEWINDOW = 0x100;
constexpr DWORD DDSCL_CREATEDEVICEWINDOW = 0x200;
constexpr DWORD DDSCL_MULTITHREADED = 0x400;
constexpr DWORD DDSCL_FPUSETUP = 0x800;
constexpr DWORD DDSCL_FPUPRESERVE = 0x1000;

// SetDisplayMode and EnumDisplayModes
constexpr DWORD DDSDM_STANDARDVGAMODE = 0x1;
constexpr DWORD DDEDM_REFRESHRATES = 0x1;
// The enumeration flag for standard VGA modes is 0x2, but the one for SetDisplayMode is 0x1, which
// here means refresh rates. The two sets are not interchangeable.
constexpr DWORD DDEDM_STANDARDVGAMODES = 0x2;

// DDSURFACEDESC2::dwFlags
constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_PITCH = 0x8;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x20;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x40;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x80;
constexpr DWORD DDSD_LPSURFACE = 0x800;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x2000;
constexpr DWORD DDSD_CKDESTBLT = 0x4000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x8000;
constexpr DWORD DDSD_CKSRCBLT = 0x10000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x20000;
constexpr DWORD DDSD_REFRESHRATE = 0x40000;
constexpr DWORD DDSD_LINEARSIZE = 0x80000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x100000;
constexpr DWORD DDSD_FVF = 0x200000;
constexpr DWORD DDSD_SRCVBHANDLE = 0x400000;
constexpr DWORD DDSD_DEPTH = 0x800000;
// Bit 0 is clear in this mask, so DDSD_CAPS is not covered by it and has to be tested or added
// separately.
constexpr DWORD DDSD_ALL = 0xFFF9EE;

// DDSCAPS2::dwCaps
constexpr DWORD DDSCAPS_ALPHA = 0x2;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x4;
constexpr DWORD DDSCAPS_COMPLEX = 0x8;
// A flipping primary is requested with DDSCAPS_PRIMARYSURFACE, DDSCAPS_FLIP and DDSCAPS_COMPLEX
// together, plus DDSD_BACKBUFFERCOUNT and a count in the description.
constexpr DWORD DDSCAPS_FLIP = 0x10;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x20;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr DWORD DDSCAPS_OVERLAY = 0x80;
constexpr DWORD DDSCAPS_PALETTE = 0x100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr DWORD DDSCAPS_TEXTURE = 0x1000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x2000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x4000;
constexpr DWORD DDSCAPS_VISIBLE = 0x8000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x10000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x20000;
constexpr DWORD DDSCAPS_OWNDC = 0x40000;
constexpr DWORD DDSCAPS_LIVEVIDEO = 0x80000;
constexpr DWORD DDSCAPS_HWCODEC = 0x100000;
constexpr DWORD DDSCAPS_MODEX = 0x200000;
constexpr DWORD DDSCAPS_MIPMAP = 0x400000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x4000000;
constexpr DWORD DDSCAPS_VIDEOPORT = 0x8000000;
// This bit and the next refine DDSCAPS_VIDEOMEMORY by saying which kind of video memory is meant;
// they do not replace it.
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr DWORD DDSCAPS_STANDARDVGAMODE = 0x40000000;
constexpr DWORD DDSCAPS_OPTIMIZED = 0x80000000;

// DDSCAPS2::dwCaps2
constexpr DWORD DDSCAPS2_HINTDYNAMIC = 0x4;
// These bits belong in dwCaps2 and reuse the values of dwCaps: 0x8 here is DDSCAPS_COMPLEX there.
// The compiler cannot notice a flag put into the wrong field, as both are DWORDs.
constexpr DWORD DDSCAPS2_HINTSTATIC = 0x8;
constexpr DWORD DDSCAPS2_TEXTUREMANAGE = 0x10;
constexpr DWORD DDSCAPS2_OPAQUE = 0x80;
constexpr DWORD DDSCAPS2_HINTANTIALIASING = 0x100;
constexpr DWORD DDSCAPS2_CUBEMAP = 0x200;
constexpr DWORD DDSCAPS2_MIPMAPSUBLEVEL = 0x10000;
constexpr DWORD DDSCAPS2_D3DTEXTUREMANAGE = 0x20000;
constexpr DWORD DDSCAPS2_DONOTPERSIST = 0x40000;

// DDPIXELFORMAT::dwFlags
constexpr DWORD DDPF_ALPHAPIXELS = 0x1;
// Marks a surface that holds alpha alone, with its depth in dwAlphaBitDepth. DDPF_ALPHAPIXELS
// instead marks alpha stored beside colour in each pixel.
constexpr DWORD DDPF_ALPHA = 0x2;
constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x8;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x10;
// Pixels are one-byte indices, so their colours depend on the attached palette and the RGB masks
// do not apply.
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x20;
constexpr DWORD DDPF_RGB = 0x40;
constexpr DWORD DDPF_COMPRESSED = 0x80;
constexpr DWORD DDPF_RGBTOYUV = 0x100;
constexpr DWORD DDPF_YUV = 0x200;
constexpr DWORD DDPF_ZBUFFER = 0x400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x1000;
constexpr DWORD DDPF_ZPIXELS = 0x2000;
constexpr DWORD DDPF_STENCILBUFFER = 0x4000;
constexpr DWORD DDPF_ALPHAPREMULT = 0x8000;
constexpr DWORD DDPF_LUMINANCE = 0x20000;
constexpr DWORD DDPF_BUMPLUMINANCE = 0x40000;
constexpr DWORD DDPF_BUMPDUDV = 0x80000;

// Lock
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x0;
// DDLOCK_SURFACEMEMORYPTR above is zero, so it cannot be tested with a bitwise and; it only states
// the default.
constexpr DWORD DDLOCK_WAIT = 0x1;
constexpr DWORD DDLOCK_EVENT = 0x2;
constexpr DWORD DDLOCK_READONLY = 0x10;
constexpr DWORD DDLOCK_WRITEONLY = 0x20;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x800;
constexpr DWORD DDLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD DDLOCK_DISCARDCONTENTS = 0x2000;
constexpr DWORD DDLOCK_DONOTWAIT = 0x4000;

// Blt
constexpr DWORD DDBLT_ALPHADEST = 0x1;
constexpr DWORD DDBLT_ALPHADESTCONSTOVERRIDE = 0x2;
constexpr DWORD DDBLT_ALPHADESTNEG = 0x4;
constexpr DWORD DDBLT_ALPHADESTSURFACEOVERRIDE = 0x8;
constexpr DWORD DDBLT_ALPHAEDGEBLEND = 0x10;
constexpr DWORD DDBLT_ALPHASRC = 0x20;
constexpr DWORD DDBLT_ALPHASRCCONSTOVERRIDE = 0x40;
constexpr DWORD DDBLT_ALPHASRCNEG = 0x80;
constexpr DWORD DDBLT_ALPHASRCSURFACEOVERRIDE = 0x100;
constexpr DWORD DDBLT_ASYNC = 0x200;
// Fills the destination with dwFillColor from the DDBLTFX, so no source surface is needed but fx
// is.
constexpr DWORD DDBLT_COLORFILL = 0x400;
constexpr DWORD DDBLT_DDFX = 0x800;
constexpr DWORD DDBLT_DDROPS = 0x1000;
constexpr DWORD DDBLT_KEYDEST = 0x2000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x4000;
constexpr DWORD DDBLT_KEYSRC = 0x8000;
constexpr DWORD DDBLT_KEYSRCOVERRIDE = 0x10000;
constexpr DWORD DDBLT_ROP = 0x20000;
constexpr DWORD DDBLT_ROTATIONANGLE = 0x40000;
constexpr DWORD DDBLT_ZBUFFER = 0x80000;
// The wait flags differ from call to call: 0x1000000 for Blt, 0x10 for BltFast, 0x1 for Lock and
// Flip. Passing DDBLTFAST_WAIT to Blt would ask for DDBLT_ALPHAEDGEBLEND, which has the same
// value.
constexpr DWORD DDBLT_WAIT = 0x1000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x2000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x8000000;

// DDBLTFX::dwDDFX
constexpr DWORD DDBLTFX_ARITHSTRETCHY = 0x1;
constexpr DWORD DDBLTFX_MIRRORLEFTRIGHT = 0x2;
constexpr DWORD DDBLTFX_MIRRORUPDOWN = 0x4;
constexpr DWORD DDBLTFX_NOTEARING = 0x8;
// The rotation bits do not rise with the angle: 180 is 0x10, 270 is 0x20 and 90 is 0x40, so a bit
// cannot be computed from the number of quarter turns by shifting.
constexpr DWORD DDBLTFX_ROTATE180 = 0x10;
constexpr DWORD DDBLTFX_ROTATE270 = 0x20;
constexpr DWORD DDBLTFX_ROTATE90 = 0x40;

// BltFast
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x0;
constexpr DWORD DDBLTFAST_SRCCOLORKEY = 0x1;
constexpr DWORD DDBLTFAST_DESTCOLORKEY = 0x2;
constexpr DWORD DDBLTFAST_WAIT = 0x10;
constexpr DWORD DDBLTFAST_DONOTWAIT = 0x20;

// GetBltStatus, GetFlipStatus
constexpr DWORD DDGBS_CANBLT = 0x1;
constexpr DWORD DDGBS_ISBLTDONE = 0x2;
constexpr DWORD DDGFS_CANFLIP = 0x1;
constexpr DWORD DDGFS_ISFLIPDONE = 0x2;

// Flip
constexpr DWORD DDFLIP_WAIT = 0x1;
constexpr DWORD DDFLIP_EVEN = 0x2;
constexpr DWORD DDFLIP_ODD = 0x4;
constexpr DWORD DDFLIP_NOVSYNC = 0x8;
constexpr DWORD DDFLIP_DONOTWAIT = 0x20;

// Colour keys
constexpr DWORD DDCKEY_COLORSPACE = 0x1;
// This bit and the three below choose which of a surface's four keys is meant, matching the four
// ddck fields of DDSURFACEDESC2. DDCKEY_COLORSPACE is added to them when the key is a range and
// not a single colour.
constexpr DWORD DDCKEY_DESTBLT = 0x2;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x4;
constexpr DWORD DDCKEY_SRCBLT = 0x8;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x10;

// Palettes
constexpr DWORD DDPCAPS_4BIT = 0x1;
// Entries are one-byte indices into another palette instead of PALETTEENTRY records, so the
// entries pointer has to be read differently when this is set.
constexpr DWORD DDPCAPS_8BITENTRIES = 0x2;
constexpr DWORD DDPCAPS_8BIT = 0x4;
constexpr DWORD DDPCAPS_INITIALIZE = 0x0;
constexpr DWORD DDPCAPS_PRIMARYSURFACE = 0x10;
constexpr DWORD DDPCAPS_PRIMARYSURFACELEFT = 0x20;
constexpr DWORD DDPCAPS_ALLOW256 = 0x40;
constexpr DWORD DDPCAPS_VSYNC = 0x80;
constexpr DWORD DDPCAPS_1BIT = 0x100;
constexpr DWORD DDPCAPS_2BIT = 0x200;
constexpr DWORD DDPCAPS_ALPHA = 0x400;

// GetDeviceIdentifier
constexpr DWORD DDGDI_GETHOSTIDENTIFIER = 0x1;

// DDCAPS::dwCaps
constexpr DWORD DDCAPS_3D = 0x1;
constexpr DWORD DDCAPS_BLT = 0x40;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x200;
constexpr DWORD DDCAPS_GDI = 0x400;
constexpr DWORD DDCAPS_PALETTE = 0x8000;
constexpr DWORD DDCAPS_COLORKEY = 0x400000;
constexpr DWORD DDCAPS_NOHARDWARE = 0x2000000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x4000000;
constexpr DWORD DDCAPS_BLTDEPTHFILL = 0x10000000;
constexpr DWORD DDCAPS_CANCLIP = 0x20000000;
constexpr DWORD DDCAPS_CANCLIPSTRETCHED = 0x40000000;
constexpr DWORD DDCAPS_CANBLTSYSMEM = 0x80000000;
// DDCAPS::dwCKeyCaps
constexpr DWORD DDCKEYCAPS_DESTBLT = 0x2;
// Capability bits have their own numbering: the source key is 0x200 here but 0x8 as DDCKEY_SRCBLT,
// although the destination key is 0x2 in both.
constexpr DWORD DDCKEYCAPS_SRCBLT = 0x200;
// DDCAPS::dwFXCaps
constexpr DWORD DDFXCAPS_BLTMIRRORLEFTRIGHT = 0x40000;
constexpr DWORD DDFXCAPS_BLTMIRRORUPDOWN = 0x80000;
constexpr DWORD DDFXCAPS_BLTSHRINKX = 0x200000;
constexpr DWORD DDFXCAPS_BLTSHRINKY = 0x800000;
constexpr DWORD DDFXCAPS_BLTSTRETCHX = 0x2000000;
constexpr DWORD DDFXCAPS_BLTSTRETCHY = 0x8000000;

// --- Interfaces ------------------------------------------------------------------------------
class IDirectDraw7 : public IUnknown {
 public:
  // Calls are dispatched by a method's position in the class, so inserting or reordering methods
  // requires rebuilding every caller and implementation together.
  virtual HRESULT Compact() = 0;
  virtual HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) = 0;
  virtual HRESULT CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette,
                                IUnknown* outer) = 0;
  // On success the caller receives a reference and has to Release it, as COM requires of interface
  // pointers returned through a parameter.
  virtual HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) = 0;
  virtual HRESULT DuplicateSurface(LPDIRECTDRAWSURFACE7 original, LPDIRECTDRAWSURFACE7* duplicate) = 0;
  // context is handed unchanged to each callback call, which is how the callback reaches its
  // caller's data without globals.
  virtual HRESULT EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 filter, LPVOID context,
                                   LPDDENUMMODESCALLBACK2 callback) = 0;
  virtual HRESULT EnumSurfaces(DWORD flags, LPDDSURFACEDESC2 desc, LPVOID context,
                               LPDDENUMSURFACESCALLBACK7 callback) = 0;
  virtual HRESULT FlipToGDISurface() = 0;
  virtual HRESULT GetCaps(LPDDCAPS driver_caps, LPDDCAPS emulation_caps) = 0;
  virtual HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT GetFourCCCodes(LPDWORD count, LPDWORD codes) = 0;
  virtual HRESULT GetGDISurface(LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT GetMonitorFrequency(LPDWORD frequency) = 0;
  virtual HRESULT GetScanLine(LPDWORD line) = 0;
  virtual HRESULT GetVerticalBlankStatus(LPBOOL in_blank) = 0;
  virtual HRESULT Initialize(GUID* guid) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  // Call this before SetDisplayMode and CreateSurface, because the level decides whether the mode
  // can be changed and how a primary may be used.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits_per_pixel, DWORD refresh_rate,
                                 DWORD flags) = 0;
  virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
  virtual HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) = 0;
  virtual HRESULT GetSurfaceFromDC(HDC dc, LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT RestoreAllSurfaces() = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) = 0;
  virtual HRESULT StartModeTest(SIZE* modes, DWORD count, DWORD flags) = 0;
  virtual HRESULT EvaluateMode(DWORD flags, DWORD* seconds_until_timeout) = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and lifetime stays with
  // AddRef and Release. It is not virtual, which keeps a destructor out of the method table where
  // it would displace COM's slots. The other three interfaces do the same.
  ~IDirectDraw7() = default;
};

class IDirectDrawSurface7 : public IUnknown {
 public:
  virtual HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 surface) = 0;
  virtual HRESULT AddOverlayDirtyRect(LPRECT rect) = 0;
  // A null rectangle stands for the whole surface. Rectangles exclude their right and bottom
  // edges, so {0, 0, 640, 480} covers exactly a 640x480 surface.
  virtual HRESULT Blt(LPRECT dest_rect, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags,
                      LPDDBLTFX fx) = 0;
  virtual HRESULT BltBatch(LPDDBLTBATCH batch, DWORD count, DWORD flags) = 0;
  // The destination is only a point, so the copied size is that of the source rectangle and no
  // stretching can be requested.
  virtual HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags) = 0;
  virtual HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 surface) = 0;
  virtual HRESULT EnumAttachedSurfaces(LPVOID context, LPDDENUMSURFACESCALLBACK7 callback) = 0;
  virtual HRESULT EnumOverlayZOrders(DWORD flags, LPVOID context, LPDDENUMSURFACESCALLBACK7 callback) = 0;
  // Call it on the front buffer. Because the memory moves and not the objects, interface pointers
  // to both buffers keep their roles after the flip, while pixel addresses from an earlier Lock do
  // not.
  virtual HRESULT Flip(LPDIRECTDRAWSURFACE7 target_override, DWORD flags) = 0;
  // Searches by capability, for example DDSCAPS_BACKBUFFER on a flipping primary, and gives the
  // caller a reference to release.
  virtual HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT GetBltStatus(DWORD flags) = 0;
  virtual HRESULT GetCaps(LPDDSCAPS2 caps) = 0;
  virtual HRESULT GetClipper(LPDIRECTDRAWCLIPPER* clipper) = 0;
  virtual HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
  // Pair each successful call with ReleaseDC, since the surface refuses blits while the DC is out.
  virtual HRESULT GetDC(HDC* dc) = 0;
  virtual HRESULT GetFlipStatus(DWORD flags) = 0;
  virtual HRESULT GetOverlayPosition(LPLONG x, LPLONG y) = 0;
  virtual HRESULT GetPalette(LPDIRECTDRAWPALETTE* palette) = 0;
  virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT format) = 0;
  virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT Initialize(LPDIRECTDRAW ddraw, LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT IsLost() = 0;
  // The address and pitch come back in desc. A pixel lies at lpSurface + y * lPitch + x * bytes
  // per pixel: at 32 bits with a pitch of 2560, pixel (10, 3) is at byte 3 * 2560 + 10 * 4 = 7720.
  // With a rectangle, lpSurface already points at its top left corner, so count x and y from
  // there.
  virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) = 0;
  virtual HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
  virtual HRESULT SetOverlayPosition(LONG x, LONG y) = 0;
  virtual HRESULT SetPalette(LPDIRECTDRAWPALETTE palette) = 0;
  // Pass the rectangle given to Lock, so that the right lock is ended.
  virtual HRESULT Unlock(LPRECT rect) = 0;
  virtual HRESULT UpdateOverlay(LPRECT source_rect, LPDIRECTDRAWSURFACE7 dest, LPRECT dest_rect, DWORD flags,
                                LPDDOVERLAYFX fx) = 0;
  virtual HRESULT UpdateOverlayDisplay(DWORD flags) = 0;
  virtual HRESULT UpdateOverlayZOrder(DWORD flags, LPDIRECTDRAWSURFACE7 reference) = 0;
  virtual HRESULT GetDDInterface(LPVOID* ddraw) = 0;
  virtual HRESULT PageLock(DWORD flags) = 0;
  virtual HRESULT PageUnlock(DWORD flags) = 0;
  virtual HRESULT SetSurfaceDesc(LPDDSURFACEDESC2 desc, DWORD flags) = 0;
  virtual HRESULT SetPrivateData(REFGUID tag, LPVOID data, DWORD size, DWORD flags) = 0;
  // size works both ways: the buffer's capacity on entry and the size of the stored data on
  // return.
  virtual HRESULT GetPrivateData(REFGUID tag, LPVOID buffer, LPDWORD size) = 0;
  virtual HRESULT FreePrivateData(REFGUID tag) = 0;
  virtual HRESULT GetUniquenessValue(LPDWORD value) = 0;
  virtual HRESULT ChangeUniquenessValue() = 0;
  virtual HRESULT SetPriority(DWORD priority) = 0;
  virtual HRESULT GetPriority(LPDWORD priority) = 0;
  virtual HRESULT SetLOD(DWORD lod) = 0;
  virtual HRESULT GetLOD(LPDWORD lod) = 0;

 protected:
  ~IDirectDrawSurface7() = default;
};

class IDirectDrawClipper : public IUnknown {
 public:
  // The list has no fixed length, so call first with a null region to learn the size in bytes,
  // then again with a buffer that large.
  virtual HRESULT GetClipList(LPRECT clip, LPRGNDATA region, LPDWORD size) = 0;
  virtual HRESULT GetHWnd(HWND* window) = 0;
  virtual HRESULT Initialize(LPDIRECTDRAW ddraw, DWORD flags) = 0;
  virtual HRESULT IsClipListChanged(BOOL* changed) = 0;
  virtual HRESULT SetClipList(LPRGNDATA region, DWORD flags) = 0;
  // A window and an explicit list from SetClipList are alternative sources of the clipping area.
  // With a window, the area follows the window as it moves or is covered.
  virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;

 protected:
  ~IDirectDrawClipper() = default;
};

class IDirectDrawPalette : public IUnknown {
 public:
  virtual HRESULT GetCaps(LPDWORD caps) = 0;
  // entries points to the record for index base, not for index 0: base 10 and count 20 transfer
  // indices 10 to 29 into entries[0] to entries[19].
  virtual HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) = 0;
  virtual HRESULT Initialize(LPDIRECTDRAW ddraw, DWORD flags, LPPALETTEENTRY entries) = 0;
  virtual HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) = 0;

 protected:
  ~IDirectDrawPalette() = default;
};

// --- Functions -------------------------------------------------------------------------------
// guid: null for the default display driver, DDCREATE_EMULATIONONLY_GUID (the value 2) for
// software emulation only, DDCREATE_HARDWAREONLY_GUID (1), or a GUID given by
// DirectDrawEnumerateA. iid must be IID_IDirectDraw7.
HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* ddraw, REFIID iid, IUnknown* outer);
// Reports the one display driver (null GUID).
HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context);

}  // namespace win

// Not Windows interfaces: settings for tests, to take the paths of machines where the display
// refuses something. They apply to what is created after the change.
namespace win::ddraw {

// The default value describes a display that refuses nothing, so a default-constructed object puts
// the normal behaviour back.
struct TestSettings {
  // A primary surface at the normal cooperative level fails (DDERR_EXCLUSIVEMODEALREADYSET), as
  // when the display cannot be shared with the desktop: a windowed game cannot start, the full
  // screen can.
  bool refuse_windowed_primary = false;
};

// Takes the complete set of settings. To change one field, copy the current settings, edit the
// copy and pass it in, or the other fields go back to what the new object holds.
void SetTestSettings(const TestSettings& settings);
// Gives a reference and not a snapshot. A test that wants to restore the settings later should
// copy the value before calling SetTestSettings.
const TestSettings& GetTestSettings();

}  // namespace win::ddraw
