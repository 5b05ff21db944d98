// Direct3D 7: the IDirect3D7 interface of a DirectDraw object, the device and vertex buffers.
// Structures keep Direct3D 7's field order and sizes (none of them holds a pointer).
//
// How this device behaves:
// - IDirectDraw7::QueryInterface(IID_IDirect3D7) gives the IDirect3D7 of that DirectDraw object.
// - Every device is the same CPU rasteriser drawing straight into the render target's memory
//   (16-bit 5-6-5 or 5-5-5, 32-bit X8R8G8B8) and into the depth values of the z-buffer attached
//   to it (16, 24 or 32-bit words, 0 = near, all ones = far). Drawing is synchronous: when a
//   call returns, the pixels are in the surfaces, ready for Blt, Lock and GetDC.
// - The default driver enumerates the RGB, HAL and T&L HAL devices (in that order); the
//   software-emulation driver only the RGB device. win::d3d::SetTestSettings can hide some.
// - Rasterisation follows Direct3D 7: pixel centres at integer coordinates, the top-left fill
//   rule, vertex positions snapped to 1/256 pixel, texel coordinates to 1/256 texel (so a
//   1:1 quad at (x - 0.5, y - 0.5) maps texel centres exactly). Texture coordinates are
//   perspective-correct; colours are interpolated linearly in screen space.
// - Untransformed vertices are clipped against the near and far planes and against a guard
//   band four viewports wide; pre-transformed vertices keep their rhw and are clipped to the
//   guard band. A primitive with a vertex whose values are not finite, or whose rhw is 0 or
//   less, is not drawn. Pixels are limited to the viewport and the render target.
// - ZBIAS n draws a primitive n/65536 of the depth range nearer (one step of a 16-bit depth
//   buffer per unit), never nearer than 0.
// - Colour key with linear filtering: texels that equal the key count as transparent black;
//   the filtered colour is divided by the filtered coverage, and the pixel is not drawn when
//   that coverage is below half (so the edge lies where point sampling puts it).
// - With MINFILTER and MAGFILTER different, the choice is made per triangle from its texel
//   area against its pixel area. Textures have no mipmaps.
// - Unbound texture stages read white; a texture without alpha reads alpha 1; a render target
//   without alpha reads destination alpha 1. FOGENABLE, stencil, texture transforms, texture
//   coordinate generation, MIRROR and BORDER addressing and vertex blending are not
//   implemented: drawing with them logs once to stderr and draws as if they were off (WRAP).
#pragma once

#include <cfloat>
#include <cmath>

#include "platform/ddraw/ddraw.h"
#include "platform/win/com.h"
#include "platform/win/dxerrors.h"
#include "platform/win/types.h"

namespace win {

class IDirect3D7;
class IDirect3DDevice7;
class IDirect3DVertexBuffer7;
using LPDIRECT3D7 = IDirect3D7*;
using LPDIRECT3DDEVICE7 = IDirect3DDevice7*;
using LPDIRECT3DVERTEXBUFFER7 = IDirect3DVertexBuffer7*;
using REFCLSID = const CLSID&;
using LPWORD = WORD*;  // not among the base types yet

// --- Interface and device identifiers (defined in guids.cpp) ----------------------------------
extern const GUID IID_IDirect3D7;
extern const GUID IID_IDirect3DDevice7;
extern const GUID IID_IDirect3DVertexBuffer7;
extern const GUID IID_IDirect3DRGBDevice;
extern const GUID IID_IDirect3DHALDevice;
extern const GUID IID_IDirect3DTnLHalDevice;

// --- Result codes of Direct3D 7 that the common table does not hold ----------------------------
constexpr HRESULT D3DERR_INVALID_DEVICE = MakeHResult(0x887602C1u);
constexpr HRESULT D3DERR_INITFAILED = MakeHResult(0x887602C2u);
constexpr HRESULT D3DERR_SCENE_IN_SCENE = MakeHResult(0x887602F8u);
constexpr HRESULT D3DERR_SCENE_NOT_IN_SCENE = MakeHResult(0x887602F9u);
constexpr HRESULT D3DERR_SCENE_BEGIN_FAILED = MakeHResult(0x887602FAu);
constexpr HRESULT D3DERR_SCENE_END_FAILED = MakeHResult(0x887602FBu);
constexpr HRESULT D3DERR_INVALIDVERTEXFORMAT = MakeHResult(0x88760800u);
constexpr HRESULT D3DERR_VERTEXBUFFEROPTIMIZED = MakeHResult(0x8876080Cu);
constexpr HRESULT D3DERR_VBUF_CREATE_FAILED = MakeHResult(0x8876080Du);
constexpr HRESULT D3DERR_VERTEXBUFFERLOCKED = MakeHResult(0x8876080Eu);
constexpr HRESULT D3DERR_VERTEXBUFFERUNLOCKFAILED = MakeHResult(0x8876080Fu);
constexpr HRESULT D3DERR_ZBUFFER_NOTPRESENT = MakeHResult(0x88760816u);
constexpr HRESULT D3DERR_STENCILBUFFER_NOTPRESENT = MakeHResult(0x88760817u);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MakeHResult(0x88760818u);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = MakeHResult(0x88760819u);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = MakeHResult(0x8876081Au);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = MakeHResult(0x8876081Bu);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = MakeHResult(0x8876081Cu);
constexpr HRESULT D3DERR_TOOMANYOPERATIONS = MakeHResult(0x8876081Du);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = MakeHResult(0x8876081Eu);
constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = MakeHResult(0x88760822u);

// --- Basic types -----------------------------------------------------------------------------
using D3DVALUE = float;
using LPD3DVALUE = D3DVALUE*;
using D3DCOLOR = DWORD;
using LPD3DCOLOR = D3DCOLOR*;

constexpr D3DCOLOR RGBA_MAKE(BYTE r, BYTE g, BYTE b, BYTE a) {
  return (static_cast<D3DCOLOR>(a) << 24) | (static_cast<D3DCOLOR>(r) << 16) | (static_cast<D3DCOLOR>(g) << 8) | b;
}
constexpr D3DCOLOR RGB_MAKE(BYTE r, BYTE g, BYTE b) { return RGBA_MAKE(r, g, b, 0xFF); }
constexpr BYTE RGBA_GETALPHA(D3DCOLOR c) { return static_cast<BYTE>(c >> 24); }
constexpr BYTE RGBA_GETRED(D3DCOLOR c) { return static_cast<BYTE>(c >> 16); }
constexpr BYTE RGBA_GETGREEN(D3DCOLOR c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE RGBA_GETBLUE(D3DCOLOR c) { return static_cast<BYTE>(c); }

struct D3DVECTOR {
  D3DVALUE x;
  D3DVALUE y;
  D3DVALUE z;

  // The default constructor leaves the components unset, as arrays of vectors are built.
  D3DVECTOR() = default;
  constexpr D3DVECTOR(D3DVALUE x_, D3DVALUE y_, D3DVALUE z_) : x(x_), y(y_), z(z_) {}

  D3DVALUE& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const D3DVALUE& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  D3DVECTOR& operator+=(const D3DVECTOR& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  D3DVECTOR& operator-=(const D3DVECTOR& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  D3DVECTOR& operator*=(D3DVALUE s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  D3DVECTOR& operator/=(D3DVALUE s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};
using LPD3DVECTOR = D3DVECTOR*;

inline D3DVECTOR operator+(const D3DVECTOR& a, const D3DVECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3DVECTOR operator-(const D3DVECTOR& a, const D3DVECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3DVECTOR operator-(const D3DVECTOR& v) { return {-v.x, -v.y, -v.z}; }
inline D3DVECTOR operator*(const D3DVECTOR& v, D3DVALUE s) { return {v.x * s, v.y * s, v.z * s}; }
inline D3DVECTOR operator*(D3DVALUE s, const D3DVECTOR& v) { return {v.x * s, v.y * s, v.z * s}; }
inline D3DVECTOR operator/(const D3DVECTOR& v, D3DVALUE s) { return {v.x / s, v.y / s, v.z / s}; }
// Component-wise product.
inline D3DVECTOR operator*(const D3DVECTOR& a, const D3DVECTOR& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline bool operator==(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline D3DVALUE SquareMagnitude(const D3DVECTOR& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
inline D3DVALUE Magnitude(const D3DVECTOR& v) { return std::sqrt(SquareMagnitude(v)); }
// No test for length 0, as in Direct3D.
inline D3DVECTOR Normalize(const D3DVECTOR& v) { return v / Magnitude(v); }
inline D3DVALUE DotProduct(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3DVECTOR CrossProduct(const D3DVECTOR& a, const D3DVECTOR& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Row-vector convention: a point is the row (x, y, z, 1) times the matrix.
struct D3DMATRIX {
  D3DVALUE _11, _12, _13, _14;
  D3DVALUE _21, _22, _23, _24;
  D3DVALUE _31, _32, _33, _34;
  D3DVALUE _41, _42, _43, _44;

  D3DMATRIX() = default;
  constexpr D3DMATRIX(D3DVALUE m11, D3DVALUE m12, D3DVALUE m13, D3DVALUE m14, D3DVALUE m21, D3DVALUE m22, D3DVALUE m23,
                      D3DVALUE m24, D3DVALUE m31, D3DVALUE m32, D3DVALUE m33, D3DVALUE m34, D3DVALUE m41, D3DVALUE m42,
                      D3DVALUE m43, D3DVALUE m44)
      : _11(m11),
        _12(m12),
        _13(m13),
        _14(m14),
        _21(m21),
        _22(m22),
        _23(m23),
        _24(m24),
        _31(m31),
        _32(m32),
        _33(m33),
        _34(m34),
        _41(m41),
        _42(m42),
        _43(m43),
        _44(m44) {}
};
using LPD3DMATRIX = D3DMATRIX*;
static_assert(sizeof(D3DMATRIX) == 64);

struct D3DCOLORVALUE {
  D3DVALUE r;
  D3DVALUE g;
  D3DVALUE b;
  D3DVALUE a;
};
using LPD3DCOLORVALUE = D3DCOLORVALUE*;

struct D3DRECT {
  LONG x1;
  LONG y1;
  LONG x2;
  LONG y2;
};
using LPD3DRECT = D3DRECT*;

struct D3DVIEWPORT7 {
  DWORD dwX;
  DWORD dwY;
  DWORD dwWidth;
  DWORD dwHeight;
  D3DVALUE dvMinZ;
  D3DVALUE dvMaxZ;
};
using LPD3DVIEWPORT7 = D3DVIEWPORT7*;

struct D3DMATERIAL7 {
  D3DCOLORVALUE diffuse;
  D3DCOLORVALUE ambient;
  D3DCOLORVALUE specular;
  D3DCOLORVALUE emissive;
  D3DVALUE power;
};
using LPD3DMATERIAL7 = D3DMATERIAL7*;
static_assert(sizeof(D3DMATERIAL7) == 68);

enum D3DLIGHTTYPE {
  D3DLIGHT_POINT = 1,
  D3DLIGHT_SPOT = 2,
  D3DLIGHT_DIRECTIONAL = 3,
  D3DLIGHT_FORCE_DWORD = 0x7FFFFFFF
};

struct D3DLIGHT7 {
  D3DLIGHTTYPE dltType;
  D3DCOLORVALUE dcvDiffuse;
  D3DCOLORVALUE dcvSpecular;
  D3DCOLORVALUE dcvAmbient;
  D3DVECTOR dvPosition;
  D3DVECTOR dvDirection;
  D3DVALUE dvRange;
  D3DVALUE dvFalloff;
  D3DVALUE dvAttenuation0;
  D3DVALUE dvAttenuation1;
  D3DVALUE dvAttenuation2;
  D3DVALUE dvTheta;  // inner cone, radians
  D3DVALUE dvPhi;    // outer cone, radians
};
using LPD3DLIGHT7 = D3DLIGHT7*;
static_assert(sizeof(D3DLIGHT7) == 104);

// The largest range a point or spot light may have: sqrt(FLT_MAX).
inline const float D3DLIGHT_RANGE_MAX = std::sqrt(FLT_MAX);

// Vertex format 0x1E2: position, a reserved word (0), diffuse, specular, one texture coordinate.
struct D3DLVERTEX {
  D3DVALUE x;
  D3DVALUE y;
  D3DVALUE z;
  DWORD dwReserved;
  D3DCOLOR color;
  D3DCOLOR specular;
  D3DVALUE tu;
  D3DVALUE tv;

  D3DLVERTEX() = default;
  D3DLVERTEX(const D3DVECTOR& v, D3DCOLOR color_, D3DCOLOR specular_, D3DVALUE tu_, D3DVALUE tv_)
      : x(v.x), y(v.y), z(v.z), dwReserved(0), color(color_), specular(specular_), tu(tu_), tv(tv_) {}
};
using LPD3DLVERTEX = D3DLVERTEX*;
static_assert(sizeof(D3DLVERTEX) == 32);

// Vertex format 0x1C4: screen position, rhw (1 / w), diffuse, specular, one texture coordinate.
struct D3DTLVERTEX {
  D3DVALUE sx;
  D3DVALUE sy;
  D3DVALUE sz;
  D3DVALUE rhw;
  D3DCOLOR color;
  D3DCOLOR specular;
  D3DVALUE tu;
  D3DVALUE tv;

  D3DTLVERTEX() = default;
  D3DTLVERTEX(const D3DVECTOR& v, D3DVALUE rhw_, D3DCOLOR color_, D3DCOLOR specular_, D3DVALUE tu_, D3DVALUE tv_)
      : sx(v.x), sy(v.y), sz(v.z), rhw(rhw_), color(color_), specular(specular_), tu(tu_), tv(tv_) {}
};
using LPD3DTLVERTEX = D3DTLVERTEX*;
static_assert(sizeof(D3DTLVERTEX) == 32);

struct D3DPRIMCAPS {
  DWORD dwSize;  // sizeof(D3DPRIMCAPS)
  DWORD dwMiscCaps;
  DWORD dwRasterCaps;
  DWORD dwZCmpCaps;
  DWORD dwSrcBlendCaps;
  DWORD dwDestBlendCaps;
  DWORD dwAlphaCmpCaps;
  DWORD dwShadeCaps;
  DWORD dwTextureCaps;
  DWORD dwTextureFilterCaps;
  DWORD dwTextureBlendCaps;
  DWORD dwTextureAddressCaps;
  DWORD dwStippleWidth;
  DWORD dwStippleHeight;
};
using LPD3DPRIMCAPS = D3DPRIMCAPS*;

struct D3DDEVICEDESC7 {
  DWORD dwDevCaps;
  D3DPRIMCAPS dpcLineCaps;
  D3DPRIMCAPS dpcTriCaps;
  DWORD dwDeviceRenderBitDepth;   // DDBD_ bits
  DWORD dwDeviceZBufferBitDepth;  // DDBD_ bits
  DWORD dwMinTextureWidth;
  DWORD dwMinTextureHeight;
  DWORD dwMaxTextureWidth;
  DWORD dwMaxTextureHeight;
  DWORD dwMaxTextureRepeat;
  DWORD dwMaxTextureAspectRatio;
  DWORD dwMaxAnisotropy;
  D3DVALUE dvGuardBandLeft;
  D3DVALUE dvGuardBandTop;
  D3DVALUE dvGuardBandRight;
  D3DVALUE dvGuardBandBottom;
  D3DVALUE dvExtentsAdjust;
  DWORD dwStencilCaps;
  DWORD dwFVFCaps;
  DWORD dwTextureOpCaps;
  WORD wMaxTextureBlendStages;
  WORD wMaxSimultaneousTextures;
  DWORD dwMaxActiveLights;
  D3DVALUE dvMaxVertexW;
  GUID deviceGUID;  // the identifier of the device described
  WORD wMaxUserClipPlanes;
  WORD wMaxVertexBlendMatrices;
  DWORD dwVertexProcessingCaps;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwReserved4;
};
using LPD3DDEVICEDESC7 = D3DDEVICEDESC7*;

struct D3DVERTEXBUFFERDESC {
  DWORD dwSize;  // sizeof(D3DVERTEXBUFFERDESC)
  DWORD dwCaps;  // D3DVBCAPS_ bits
  DWORD dwFVF;
  DWORD dwNumVertices;
};
using LPD3DVERTEXBUFFERDESC = D3DVERTEXBUFFERDESC*;

struct D3DCLIPSTATUS;                // not used by the system
struct D3DDRAWPRIMITIVESTRIDEDDATA;  // not used by the system
using LPD3DCLIPSTATUS = D3DCLIPSTATUS*;
using LPD3DDRAWPRIMITIVESTRIDEDDATA = D3DDRAWPRIMITIVESTRIDEDDATA*;

// --- Enumerations ----------------------------------------------------------------------------
enum D3DPRIMITIVETYPE {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
  D3DPT_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DTRANSFORMSTATETYPE {
  D3DTRANSFORMSTATE_WORLD = 1,
  D3DTRANSFORMSTATE_VIEW = 2,
  D3DTRANSFORMSTATE_PROJECTION = 3,
  D3DTRANSFORMSTATE_WORLD1 = 4,
  D3DTRANSFORMSTATE_WORLD2 = 5,
  D3DTRANSFORMSTATE_WORLD3 = 6,
  D3DTRANSFORMSTATE_TEXTURE0 = 16,
  D3DTRANSFORMSTATE_TEXTURE1 = 17,
  D3DTRANSFORMSTATE_TEXTURE2 = 18,
  D3DTRANSFORMSTATE_TEXTURE3 = 19,
  D3DTRANSFORMSTATE_TEXTURE4 = 20,
  D3DTRANSFORMSTATE_TEXTURE5 = 21,
  D3DTRANSFORMSTATE_TEXTURE6 = 22,
  D3DTRANSFORMSTATE_TEXTURE7 = 23,
  D3DTRANSFORMSTATE_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DRENDERSTATETYPE {
  D3DRENDERSTATE_ANTIALIAS = 2,
  D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4,
  D3DRENDERSTATE_ZENABLE = 7,
  D3DRENDERSTATE_FILLMODE = 8,
  D3DRENDERSTATE_SHADEMODE = 9,
  D3DRENDERSTATE_LINEPATTERN = 10,
  D3DRENDERSTATE_ZWRITEENABLE = 14,
  D3DRENDERSTATE_ALPHATESTENABLE = 15,
  D3DRENDERSTATE_LASTPIXEL = 16,
  D3DRENDERSTATE_SRCBLEND = 19,
  D3DRENDERSTATE_DESTBLEND = 20,
  D3DRENDERSTATE_CULLMODE = 22,
  D3DRENDERSTATE_ZFUNC = 23,
  D3DRENDERSTATE_ALPHAREF = 24,
  D3DRENDERSTATE_ALPHAFUNC = 25,
  D3DRENDERSTATE_DITHERENABLE = 26,
  D3DRENDERSTATE_ALPHABLENDENABLE = 27,
  D3DRENDERSTATE_FOGENABLE = 28,
  D3DRENDERSTATE_SPECULARENABLE = 29,
  D3DRENDERSTATE_ZVISIBLE = 30,
  D3DRENDERSTATE_STIPPLEDALPHA = 33,
  D3DRENDERSTATE_FOGCOLOR = 34,
  D3DRENDERSTATE_FOGTABLEMODE = 35,
  D3DRENDERSTATE_FOGSTART = 36,
  D3DRENDERSTATE_FOGEND = 37,
  D3DRENDERSTATE_FOGDENSITY = 38,
  D3DRENDERSTATE_EDGEANTIALIAS = 40,
  D3DRENDERSTATE_COLORKEYENABLE = 41,
  D3DRENDERSTATE_ZBIAS = 47,
  D3DRENDERSTATE_RANGEFOGENABLE = 48,
  D3DRENDERSTATE_STENCILENABLE = 52,
  D3DRENDERSTATE_STENCILFAIL = 53,
  D3DRENDERSTATE_STENCILZFAIL = 54,
  D3DRENDERSTATE_STENCILPASS = 55,
  D3DRENDERSTATE_STENCILFUNC = 56,
  D3DRENDERSTATE_STENCILREF = 57,
  D3DRENDERSTATE_STENCILMASK = 58,
  D3DRENDERSTATE_STENCILWRITEMASK = 59,
  D3DRENDERSTATE_TEXTUREFACTOR = 60,
  D3DRENDERSTATE_WRAP0 = 128,
  D3DRENDERSTATE_WRAP1 = 129,
  D3DRENDERSTATE_WRAP2 = 130,
  D3DRENDERSTATE_WRAP3 = 131,
  D3DRENDERSTATE_WRAP4 = 132,
  D3DRENDERSTATE_WRAP5 = 133,
  D3DRENDERSTATE_WRAP6 = 134,
  D3DRENDERSTATE_WRAP7 = 135,
  D3DRENDERSTATE_CLIPPING = 136,
  D3DRENDERSTATE_LIGHTING = 137,
  D3DRENDERSTATE_EXTENTS = 138,
  D3DRENDERSTATE_AMBIENT = 139,
  D3DRENDERSTATE_FOGVERTEXMODE = 140,
  D3DRENDERSTATE_COLORVERTEX = 141,
  D3DRENDERSTATE_LOCALVIEWER = 142,
  D3DRENDERSTATE_NORMALIZENORMALS = 143,
  D3DRENDERSTATE_COLORKEYBLENDENABLE = 144,
  D3DRENDERSTATE_DIFFUSEMATERIALSOURCE = 145,
  D3DRENDERSTATE_SPECULARMATERIALSOURCE = 146,
  D3DRENDERSTATE_AMBIENTMATERIALSOURCE = 147,
  D3DRENDERSTATE_EMISSIVEMATERIALSOURCE = 148,
  D3DRENDERSTATE_VERTEXBLEND = 151,
  D3DRENDERSTATE_CLIPPLANEENABLE = 152,
  D3DRENDERSTATE_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DTEXTURESTAGESTATETYPE {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_COLORARG2 = 3,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6,
  D3DTSS_BUMPENVMAT00 = 7,  // floats, passed as their bits
  D3DTSS_BUMPENVMAT01 = 8,
  D3DTSS_BUMPENVMAT10 = 9,
  D3DTSS_BUMPENVMAT11 = 10,
  D3DTSS_TEXCOORDINDEX = 11,
  D3DTSS_ADDRESS = 12,
  D3DTSS_ADDRESSU = 13,
  D3DTSS_ADDRESSV = 14,
  D3DTSS_BORDERCOLOR = 15,
  D3DTSS_MAGFILTER = 16,
  D3DTSS_MINFILTER = 17,
  D3DTSS_MIPFILTER = 18,
  D3DTSS_MIPMAPLODBIAS = 19,
  D3DTSS_MAXMIPLEVEL = 20,
  D3DTSS_MAXANISOTROPY = 21,
  D3DTSS_BUMPENVLSCALE = 22,   // float
  D3DTSS_BUMPENVLOFFSET = 23,  // float
  D3DTSS_TEXTURETRANSFORMFLAGS = 24,
  D3DTSS_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DTEXTUREOP {
  D3DTOP_DISABLE = 1,
  D3DTOP_SELECTARG1 = 2,
  D3DTOP_SELECTARG2 = 3,
  D3DTOP_MODULATE = 4,
  D3DTOP_MODULATE2X = 5,
  D3DTOP_MODULATE4X = 6,
  D3DTOP_ADD = 7,
  D3DTOP_ADDSIGNED = 8,
  D3DTOP_ADDSIGNED2X = 9,
  D3DTOP_SUBTRACT = 10,
  D3DTOP_ADDSMOOTH = 11,
  D3DTOP_BLENDDIFFUSEALPHA = 12,
  D3DTOP_BLENDTEXTUREALPHA = 13,
  D3DTOP_BLENDFACTORALPHA = 14,
  D3DTOP_BLENDTEXTUREALPHAPM = 15,
  D3DTOP_BLENDCURRENTALPHA = 16,
  D3DTOP_PREMODULATE = 17,
  D3DTOP_MODULATEALPHA_ADDCOLOR = 18,
  D3DTOP_MODULATECOLOR_ADDALPHA = 19,
  D3DTOP_MODULATEINVALPHA_ADDCOLOR = 20,
  D3DTOP_MODULATEINVCOLOR_ADDALPHA = 21,
  D3DTOP_BUMPENVMAP = 22,
  D3DTOP_BUMPENVMAPLUMINANCE = 23,
  D3DTOP_DOTPRODUCT3 = 24,
  D3DTOP_FORCE_DWORD = 0x7FFFFFFF,
};

// Texture stage arguments.
constexpr DWORD D3DTA_SELECTMASK = 0x0000000F;
constexpr DWORD D3DTA_DIFFUSE = 0x00000000;
constexpr DWORD D3DTA_CURRENT = 0x00000001;
constexpr DWORD D3DTA_TEXTURE = 0x00000002;
constexpr DWORD D3DTA_TFACTOR = 0x00000003;
constexpr DWORD D3DTA_SPECULAR = 0x00000004;
constexpr DWORD D3DTA_COMPLEMENT = 0x00000010;
constexpr DWORD D3DTA_ALPHAREPLICATE = 0x00000020;

enum D3DTEXTUREMAGFILTER {
  D3DTFG_POINT = 1,
  D3DTFG_LINEAR = 2,
  D3DTFG_FLATCUBIC = 3,
  D3DTFG_GAUSSIANCUBIC = 4,
  D3DTFG_ANISOTROPIC = 5,
  D3DTFG_FORCE_DWORD = 0x7FFFFFFF,
};
enum D3DTEXTUREMINFILTER {
  D3DTFN_POINT = 1,
  D3DTFN_LINEAR = 2,
  D3DTFN_ANISOTROPIC = 3,
  D3DTFN_FORCE_DWORD = 0x7FFFFFFF
};
enum D3DTEXTUREMIPFILTER { D3DTFP_NONE = 1, D3DTFP_POINT = 2, D3DTFP_LINEAR = 3, D3DTFP_FORCE_DWORD = 0x7FFFFFFF };
enum D3DTEXTUREADDRESS {
  D3DTADDRESS_WRAP = 1,
  D3DTADDRESS_MIRROR = 2,
  D3DTADDRESS_CLAMP = 3,
  D3DTADDRESS_BORDER = 4,
  D3DTADDRESS_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DBLEND {
  D3DBLEND_ZERO = 1,
  D3DBLEND_ONE = 2,
  D3DBLEND_SRCCOLOR = 3,
  D3DBLEND_INVSRCCOLOR = 4,
  D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6,
  D3DBLEND_DESTALPHA = 7,
  D3DBLEND_INVDESTALPHA = 8,
  D3DBLEND_DESTCOLOR = 9,
  D3DBLEND_INVDESTCOLOR = 10,
  D3DBLEND_SRCALPHASAT = 11,
  D3DBLEND_BOTHSRCALPHA = 12,
  D3DBLEND_BOTHINVSRCALPHA = 13,
  D3DBLEND_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DCMPFUNC {
  D3DCMP_NEVER = 1,
  D3DCMP_LESS = 2,
  D3DCMP_EQUAL = 3,
  D3DCMP_LESSEQUAL = 4,
  D3DCMP_GREATER = 5,
  D3DCMP_NOTEQUAL = 6,
  D3DCMP_GREATEREQUAL = 7,
  D3DCMP_ALWAYS = 8,
  D3DCMP_FORCE_DWORD = 0x7FFFFFFF,
};

enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3, D3DCULL_FORCE_DWORD = 0x7FFFFFFF };
enum D3DSHADEMODE { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3, D3DSHADE_FORCE_DWORD = 0x7FFFFFFF };
enum D3DFILLMODE { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3, D3DFILL_FORCE_DWORD = 0x7FFFFFFF };
enum D3DZBUFFERTYPE { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2, D3DZB_FORCE_DWORD = 0x7FFFFFFF };
enum D3DFOGMODE {
  D3DFOG_NONE = 0,
  D3DFOG_EXP = 1,
  D3DFOG_EXP2 = 2,
  D3DFOG_LINEAR = 3,
  D3DFOG_FORCE_DWORD = 0x7FFFFFFF
};
enum D3DMATERIALCOLORSOURCE {
  D3DMCS_MATERIAL = 0,
  D3DMCS_COLOR1 = 1,
  D3DMCS_COLOR2 = 2,
  D3DMCS_FORCE_DWORD = 0x7FFFFFFF
};
enum D3DSTATEBLOCKTYPE {
  D3DSBT_ALL = 1,
  D3DSBT_PIXELSTATE = 2,
  D3DSBT_VERTEXSTATE = 3,
  D3DSBT_FORCE_DWORD = 0x7FFFFFFF
};

// --- Flexible vertex formats -----------------------------------------------------------------
constexpr DWORD D3DFVF_RESERVED0 = 0x001;
constexpr DWORD D3DFVF_POSITION_MASK = 0x00E;
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_XYZB1 = 0x006;
constexpr DWORD D3DFVF_XYZB2 = 0x008;
constexpr DWORD D3DFVF_XYZB3 = 0x00A;
constexpr DWORD D3DFVF_XYZB4 = 0x00C;
constexpr DWORD D3DFVF_XYZB5 = 0x00E;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_RESERVED1 = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
constexpr DWORD D3DFVF_TEX3 = 0x300;
constexpr DWORD D3DFVF_TEX4 = 0x400;
constexpr DWORD D3DFVF_TEX5 = 0x500;
constexpr DWORD D3DFVF_TEX6 = 0x600;
constexpr DWORD D3DFVF_TEX7 = 0x700;
constexpr DWORD D3DFVF_TEX8 = 0x800;
constexpr DWORD D3DFVF_RESERVED2 = 0xF000;
// Coordinate sizes per set, in the bits above 16 (0 = two floats, the default).
constexpr DWORD D3DFVF_TEXTUREFORMAT1 = 3;
constexpr DWORD D3DFVF_TEXTUREFORMAT2 = 0;
constexpr DWORD D3DFVF_TEXTUREFORMAT3 = 1;
constexpr DWORD D3DFVF_TEXTUREFORMAT4 = 2;
constexpr DWORD D3DFVF_VERTEX = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112
constexpr DWORD D3DFVF_LVERTEX =
    D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;                // 0x1E2
constexpr DWORD D3DFVF_TLVERTEX = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;  // 0x1C4

constexpr DWORD D3DMAXNUMVERTICES = 0xFFFF;
constexpr DWORD D3DMAXNUMPRIMITIVES = 0xFFFF;
constexpr DWORD D3DDP_MAXTEXCOORD = 8;

// DrawPrimitive flags.
constexpr DWORD D3DDP_WAIT = 0x1;
constexpr DWORD D3DDP_DONOTCLIP = 0x4;
constexpr DWORD D3DDP_DONOTUPDATEEXTENTS = 0x8;
constexpr DWORD D3DDP_DONOTLIGHT = 0x10;

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Vertex buffer capabilities.
constexpr DWORD D3DVBCAPS_DONOTCLIP = 0x00000001;
constexpr DWORD D3DVBCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD D3DVBCAPS_WRITEONLY = 0x00010000;
constexpr DWORD D3DVBCAPS_OPTIMIZED = 0x80000000;

// ProcessVertices operations.
constexpr DWORD D3DVOP_TRANSFORM = 0x1;
constexpr DWORD D3DVOP_CLIP = 0x4;
constexpr DWORD D3DVOP_EXTENTS = 0x8;
constexpr DWORD D3DVOP_LIGHT = 0x400;

constexpr HRESULT D3DENUMRET_CANCEL = 0;
constexpr HRESULT D3DENUMRET_OK = 1;

// DirectDraw bit-depth flags of D3DDEVICEDESC7's render and z-buffer depths.
constexpr DWORD DDBD_1 = 0x4000;
constexpr DWORD DDBD_2 = 0x2000;
constexpr DWORD DDBD_4 = 0x1000;
constexpr DWORD DDBD_8 = 0x0800;
constexpr DWORD DDBD_16 = 0x0400;
constexpr DWORD DDBD_24 = 0x0200;
constexpr DWORD DDBD_32 = 0x0100;

// --- Capabilities ----------------------------------------------------------------------------
// D3DDEVICEDESC7::dwDevCaps
constexpr DWORD D3DDEVCAPS_FLOATTLVERTEX = 0x00000001;
constexpr DWORD D3DDEVCAPS_SORTINCREASINGZ = 0x00000002;
constexpr DWORD D3DDEVCAPS_SORTDECREASINGZ = 0x00000004;
constexpr DWORD D3DDEVCAPS_SORTEXACT = 0x00000008;
constexpr DWORD D3DDEVCAPS_EXECUTESYSTEMMEMORY = 0x00000010;
constexpr DWORD D3DDEVCAPS_EXECUTEVIDEOMEMORY = 0x00000020;
constexpr DWORD D3DDEVCAPS_TLVERTEXSYSTEMMEMORY = 0x00000040;
constexpr DWORD D3DDEVCAPS_TLVERTEXVIDEOMEMORY = 0x00000080;
constexpr DWORD D3DDEVCAPS_TEXTURESYSTEMMEMORY = 0x00000100;
constexpr DWORD D3DDEVCAPS_TEXTUREVIDEOMEMORY = 0x00000200;
constexpr DWORD D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x00000400;
constexpr DWORD D3DDEVCAPS_CANRENDERAFTERFLIP = 0x00000800;
constexpr DWORD D3DDEVCAPS_TEXTURENONLOCALVIDMEM = 0x00001000;
constexpr DWORD D3DDEVCAPS_DRAWPRIMITIVES2 = 0x00002000;
constexpr DWORD D3DDEVCAPS_SEPARATETEXTUREMEMORIES = 0x00004000;
constexpr DWORD D3DDEVCAPS_DRAWPRIMITIVES2EX = 0x00008000;
constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x00010000;
constexpr DWORD D3DDEVCAPS_CANBLTSYSTONONLOCAL = 0x00020000;
constexpr DWORD D3DDEVCAPS_HWRASTERIZATION = 0x00080000;

// D3DPRIMCAPS::dwMiscCaps
constexpr DWORD D3DPMISCCAPS_MASKPLANES = 0x01;
constexpr DWORD D3DPMISCCAPS_MASKZ = 0x02;
constexpr DWORD D3DPMISCCAPS_LINEPATTERNREP = 0x04;
constexpr DWORD D3DPMISCCAPS_CONFORMANT = 0x08;
constexpr DWORD D3DPMISCCAPS_CULLNONE = 0x10;
constexpr DWORD D3DPMISCCAPS_CULLCW = 0x20;
constexpr DWORD D3DPMISCCAPS_CULLCCW = 0x40;

// D3DPRIMCAPS::dwRasterCaps
constexpr DWORD D3DPRASTERCAPS_DITHER = 0x00000001;
constexpr DWORD D3DPRASTERCAPS_ROP2 = 0x00000002;
constexpr DWORD D3DPRASTERCAPS_XOR = 0x00000004;
constexpr DWORD D3DPRASTERCAPS_PAT = 0x00000008;
constexpr DWORD D3DPRASTERCAPS_ZTEST = 0x00000010;
constexpr DWORD D3DPRASTERCAPS_SUBPIXEL = 0x00000020;
constexpr DWORD D3DPRASTERCAPS_SUBPIXELX = 0x00000040;
constexpr DWORD D3DPRASTERCAPS_FOGVERTEX = 0x00000080;
constexpr DWORD D3DPRASTERCAPS_FOGTABLE = 0x00000100;
constexpr DWORD D3DPRASTERCAPS_STIPPLE = 0x00000200;
constexpr DWORD D3DPRASTERCAPS_ANTIALIASSORTDEPENDENT = 0x00000400;
constexpr DWORD D3DPRASTERCAPS_ANTIALIASSORTINDEPENDENT = 0x00000800;
constexpr DWORD D3DPRASTERCAPS_ANTIALIASEDGES = 0x00001000;
constexpr DWORD D3DPRASTERCAPS_MIPMAPLODBIAS = 0x00002000;
constexpr DWORD D3DPRASTERCAPS_ZBIAS = 0x00004000;
constexpr DWORD D3DPRASTERCAPS_ZBUFFERLESSHSR = 0x00008000;
constexpr DWORD D3DPRASTERCAPS_FOGRANGE = 0x00010000;
constexpr DWORD D3DPRASTERCAPS_ANISOTROPY = 0x00020000;
constexpr DWORD D3DPRASTERCAPS_WBUFFER = 0x00040000;
constexpr DWORD D3DPRASTERCAPS_TRANSLUCENTSORTINDEPENDENT = 0x00080000;
constexpr DWORD D3DPRASTERCAPS_WFOG = 0x00100000;
constexpr DWORD D3DPRASTERCAPS_ZFOG = 0x00200000;

// D3DPRIMCAPS::dwZCmpCaps and dwAlphaCmpCaps
constexpr DWORD D3DPCMPCAPS_NEVER = 0x01;
constexpr DWORD D3DPCMPCAPS_LESS = 0x02;
constexpr DWORD D3DPCMPCAPS_EQUAL = 0x04;
constexpr DWORD D3DPCMPCAPS_LESSEQUAL = 0x08;
constexpr DWORD D3DPCMPCAPS_GREATER = 0x10;
constexpr DWORD D3DPCMPCAPS_NOTEQUAL = 0x20;
constexpr DWORD D3DPCMPCAPS_GREATEREQUAL = 0x40;
constexpr DWORD D3DPCMPCAPS_ALWAYS = 0x80;

// D3DPRIMCAPS::dwSrcBlendCaps and dwDestBlendCaps
constexpr DWORD D3DPBLENDCAPS_ZERO = 0x0001;
constexpr DWORD D3DPBLENDCAPS_ONE = 0x0002;
constexpr DWORD D3DPBLENDCAPS_SRCCOLOR = 0x0004;
constexpr DWORD D3DPBLENDCAPS_INVSRCCOLOR = 0x0008;
constexpr DWORD D3DPBLENDCAPS_SRCALPHA = 0x0010;
constexpr DWORD D3DPBLENDCAPS_INVSRCALPHA = 0x0020;
constexpr DWORD D3DPBLENDCAPS_DESTALPHA = 0x0040;
constexpr DWORD D3DPBLENDCAPS_INVDESTALPHA = 0x0080;
constexpr DWORD D3DPBLENDCAPS_DESTCOLOR = 0x0100;
constexpr DWORD D3DPBLENDCAPS_INVDESTCOLOR = 0x0200;
constexpr DWORD D3DPBLENDCAPS_SRCALPHASAT = 0x0400;
constexpr DWORD D3DPBLENDCAPS_BOTHSRCALPHA = 0x0800;
constexpr DWORD D3DPBLENDCAPS_BOTHINVSRCALPHA = 0x1000;

// D3DPRIMCAPS::dwShadeCaps
constexpr DWORD D3DPSHADECAPS_COLORFLATMONO = 0x00000001;
constexpr DWORD D3DPSHADECAPS_COLORFLATRGB = 0x00000002;
constexpr DWORD D3DPSHADECAPS_COLORGOURAUDMONO = 0x00000004;
constexpr DWORD D3DPSHADECAPS_COLORGOURAUDRGB = 0x00000008;
constexpr DWORD D3DPSHADECAPS_SPECULARFLATRGB = 0x00000040;
constexpr DWORD D3DPSHADECAPS_SPECULARGOURAUDRGB = 0x00000200;
constexpr DWORD D3DPSHADECAPS_ALPHAFLATBLEND = 0x00001000;
constexpr DWORD D3DPSHADECAPS_ALPHAGOURAUDBLEND = 0x00004000;
constexpr DWORD D3DPSHADECAPS_FOGGOURAUD = 0x00080000;

// D3DPRIMCAPS::dwTextureCaps
constexpr DWORD D3DPTEXTURECAPS_PERSPECTIVE = 0x00000001;
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x00000002;
constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x00000004;
constexpr DWORD D3DPTEXTURECAPS_TRANSPARENCY = 0x00000008;
constexpr DWORD D3DPTEXTURECAPS_BORDER = 0x00000010;
constexpr DWORD D3DPTEXTURECAPS_SQUAREONLY = 0x00000020;
constexpr DWORD D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE = 0x00000040;
constexpr DWORD D3DPTEXTURECAPS_ALPHAPALETTE = 0x00000080;
constexpr DWORD D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x00000100;
constexpr DWORD D3DPTEXTURECAPS_PROJECTED = 0x00000400;
constexpr DWORD D3DPTEXTURECAPS_CUBEMAP = 0x00000800;
constexpr DWORD D3DPTEXTURECAPS_COLORKEYBLEND = 0x00001000;

// D3DPRIMCAPS::dwTextureFilterCaps
constexpr DWORD D3DPTFILTERCAPS_NEAREST = 0x00000001;
constexpr DWORD D3DPTFILTERCAPS_LINEAR = 0x00000002;
constexpr DWORD D3DPTFILTERCAPS_MIPNEAREST = 0x00000004;
constexpr DWORD D3DPTFILTERCAPS_MIPLINEAR = 0x00000008;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPNEAREST = 0x00000010;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPLINEAR = 0x00000020;
constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x00000100;
constexpr DWORD D3DPTFILTERCAPS_MINFLINEAR = 0x00000200;
constexpr DWORD D3DPTFILTERCAPS_MINFANISOTROPIC = 0x00000400;
constexpr DWORD D3DPTFILTERCAPS_MIPFPOINT = 0x00010000;
constexpr DWORD D3DPTFILTERCAPS_MIPFLINEAR = 0x00020000;
constexpr DWORD D3DPTFILTERCAPS_MAGFPOINT = 0x01000000;
constexpr DWORD D3DPTFILTERCAPS_MAGFLINEAR = 0x02000000;
constexpr DWORD D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x04000000;

// D3DPRIMCAPS::dwTextureAddressCaps
constexpr DWORD D3DPTADDRESSCAPS_WRAP = 0x01;
constexpr DWORD D3DPTADDRESSCAPS_MIRROR = 0x02;
constexpr DWORD D3DPTADDRESSCAPS_CLAMP = 0x04;
constexpr DWORD D3DPTADDRESSCAPS_BORDER = 0x08;
constexpr DWORD D3DPTADDRESSCAPS_INDEPENDENTUV = 0x10;

// D3DDEVICEDESC7::dwTextureOpCaps
constexpr DWORD D3DTEXOPCAPS_DISABLE = 0x00000001;
constexpr DWORD D3DTEXOPCAPS_SELECTARG1 = 0x00000002;
constexpr DWORD D3DTEXOPCAPS_SELECTARG2 = 0x00000004;
constexpr DWORD D3DTEXOPCAPS_MODULATE = 0x00000008;
constexpr DWORD D3DTEXOPCAPS_MODULATE2X = 0x00000010;
constexpr DWORD D3DTEXOPCAPS_MODULATE4X = 0x00000020;
constexpr DWORD D3DTEXOPCAPS_ADD = 0x00000040;
constexpr DWORD D3DTEXOPCAPS_ADDSIGNED = 0x00000080;
constexpr DWORD D3DTEXOPCAPS_ADDSIGNED2X = 0x00000100;
constexpr DWORD D3DTEXOPCAPS_SUBTRACT = 0x00000200;
constexpr DWORD D3DTEXOPCAPS_ADDSMOOTH = 0x00000400;
constexpr DWORD D3DTEXOPCAPS_BLENDDIFFUSEALPHA = 0x00000800;
constexpr DWORD D3DTEXOPCAPS_BLENDTEXTUREALPHA = 0x00001000;
constexpr DWORD D3DTEXOPCAPS_BLENDFACTORALPHA = 0x00002000;
constexpr DWORD D3DTEXOPCAPS_BLENDTEXTUREALPHAPM = 0x00004000;
constexpr DWORD D3DTEXOPCAPS_BLENDCURRENTALPHA = 0x00008000;
constexpr DWORD D3DTEXOPCAPS_PREMODULATE = 0x00010000;
constexpr DWORD D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR = 0x00020000;
constexpr DWORD D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA = 0x00040000;
constexpr DWORD D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR = 0x00080000;
constexpr DWORD D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA = 0x00100000;
constexpr DWORD D3DTEXOPCAPS_BUMPENVMAP = 0x00200000;
constexpr DWORD D3DTEXOPCAPS_BUMPENVMAPLUMINANCE = 0x00400000;
constexpr DWORD D3DTEXOPCAPS_DOTPRODUCT3 = 0x00800000;

// D3DDEVICEDESC7::dwFVFCaps
constexpr DWORD D3DFVFCAPS_TEXCOORDCOUNTMASK = 0x0000FFFF;
constexpr DWORD D3DFVFCAPS_DONOTSTRIPELEMENTS = 0x00080000;

// D3DDEVICEDESC7::dwVertexProcessingCaps
constexpr DWORD D3DVTXPCAPS_TEXGEN = 0x01;
constexpr DWORD D3DVTXPCAPS_MATERIALSOURCE7 = 0x02;
constexpr DWORD D3DVTXPCAPS_VERTEXFOG = 0x04;
constexpr DWORD D3DVTXPCAPS_DIRECTIONALLIGHTS = 0x08;
constexpr DWORD D3DVTXPCAPS_POSITIONALLIGHTS = 0x10;
constexpr DWORD D3DVTXPCAPS_LOCALVIEWER = 0x20;

// --- Callbacks -------------------------------------------------------------------------------
using LPD3DENUMDEVICESCALLBACK7 = HRESULT (*)(LPSTR device_description, LPSTR device_name, LPD3DDEVICEDESC7 desc,
                                              LPVOID context);
using LPD3DENUMPIXELFORMATSCALLBACK = HRESULT (*)(LPDDPIXELFORMAT format, LPVOID context);

// --- Interfaces ------------------------------------------------------------------------------
class IDirect3D7 : public IUnknown {
 public:
  virtual HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) = 0;
  virtual HRESULT CreateDevice(REFCLSID device_id, LPDIRECTDRAWSURFACE7 target, LPDIRECT3DDEVICE7* device) = 0;
  virtual HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* buffer, DWORD flags) = 0;
  virtual HRESULT EnumZBufferFormats(REFCLSID device_id, LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) = 0;
  virtual HRESULT EvictManagedTextures() = 0;

 protected:
  ~IDirect3D7() = default;
};

class IDirect3DDevice7 : public IUnknown {
 public:
  virtual HRESULT GetCaps(LPD3DDEVICEDESC7 desc) = 0;
  virtual HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT GetDirect3D(LPDIRECT3D7* d3d) = 0;
  virtual HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7 target, DWORD flags) = 0;
  virtual HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* target) = 0;
  virtual HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT SetViewport(LPD3DVIEWPORT7 viewport) = 0;
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT GetViewport(LPD3DVIEWPORT7 viewport) = 0;
  virtual HRESULT SetMaterial(LPD3DMATERIAL7 material) = 0;
  virtual HRESULT GetMaterial(LPD3DMATERIAL7 material) = 0;
  virtual HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) = 0;
  virtual HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) = 0;
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(LPDWORD block) = 0;
  virtual HRESULT PreLoad(LPDIRECTDRAWSURFACE7 texture) = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count, DWORD flags) = 0;
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count,
                                       LPWORD indices, DWORD index_count, DWORD flags) = 0;
  virtual HRESULT SetClipStatus(LPD3DCLIPSTATUS status) = 0;
  virtual HRESULT GetClipStatus(LPD3DCLIPSTATUS status) = 0;
  virtual HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE type, DWORD fvf, LPD3DDRAWPRIMITIVESTRIDEDDATA data,
                                       DWORD vertex_count, DWORD flags) = 0;
  virtual HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE type, DWORD fvf, LPD3DDRAWPRIMITIVESTRIDEDDATA data,
                                              DWORD vertex_count, LPWORD indices, DWORD index_count, DWORD flags) = 0;
  virtual HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex,
                                  DWORD vertex_count, DWORD flags) = 0;
  virtual HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex,
                                         DWORD vertex_count, LPWORD indices, DWORD index_count, DWORD flags) = 0;
  virtual HRESULT ComputeSphereVisibility(LPD3DVECTOR centers, LPD3DVALUE radii, DWORD count, DWORD flags,
                                          LPDWORD results) = 0;
  virtual HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) = 0;
  virtual HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, LPDWORD value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT ValidateDevice(LPDWORD passes) = 0;
  virtual HRESULT ApplyStateBlock(DWORD block) = 0;
  virtual HRESULT CaptureStateBlock(DWORD block) = 0;
  virtual HRESULT DeleteStateBlock(DWORD block) = 0;
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, LPDWORD block) = 0;
  virtual HRESULT Load(LPDIRECTDRAWSURFACE7 dest, LPPOINT dest_point, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect,
                       DWORD flags) = 0;
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
  virtual HRESULT SetClipPlane(DWORD index, D3DVALUE* plane) = 0;
  virtual HRESULT GetClipPlane(DWORD index, D3DVALUE* plane) = 0;
  virtual HRESULT GetInfo(DWORD id, LPVOID info, DWORD size) = 0;

 protected:
  ~IDirect3DDevice7() = default;
};

class IDirect3DVertexBuffer7 : public IUnknown {
 public:
  virtual HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT ProcessVertices(DWORD operations, DWORD dest_index, DWORD count, LPDIRECT3DVERTEXBUFFER7 source,
                                  DWORD source_index, LPDIRECT3DDEVICE7 device, DWORD flags) = 0;
  virtual HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) = 0;
  virtual HRESULT Optimize(LPDIRECT3DDEVICE7 device, DWORD flags) = 0;
  virtual HRESULT ProcessVerticesStrided(DWORD operations, DWORD dest_index, DWORD count,
                                         LPD3DDRAWPRIMITIVESTRIDEDDATA data, DWORD source_index,
                                         LPDIRECT3DDEVICE7 device, DWORD flags) = 0;

 protected:
  ~IDirect3DVertexBuffer7() = default;
};

}  // namespace win

// Not Windows interfaces: settings for tests, to take the paths that machines without some
// capability take. They apply to objects created (devices, vertex buffers) or enumerated after
// the change.
namespace win::d3d {

struct TestSettings {
  bool hide_rgb = false;                // the RGB device is neither enumerated nor created
  bool hide_hal = false;                // likewise the HAL device
  bool hide_tnl_hal = false;            // likewise the T&L HAL device
  bool hidden_surface_removal = false;  // devices report D3DPRASTERCAPS_ZBUFFERLESSHSR
  bool one_texture_stage = false;       // one blend stage and one texture, instead of two
  bool no_bump_mapping = false;         // no BUMPENVMAP operations and no du/dv texture format
  bool fail_vertex_buffers = false;     // CreateVertexBuffer and vertex buffer Locks fail
  bool generic_pixel_stages = false;    // the rasteriser's plain stages only, none of its SIMD ones
  bool narrow_fused_spans = false;      // its fused spans of eight pixels also where AVX2 has sixteen
};

void SetTestSettings(const TestSettings& settings);
const TestSettings& GetTestSettings();

// The path the rasteriser's fused spans take with the current settings on this processor:
// "avx2-16" (sixteen pixels in AVX2 registers), "sse2-8" (eight in SSE2 ones) or "generic" (the
// plain stages only). States that the fused spans do not draw take the plain stages on any path.
const char* FusedSpanPath();

}  // namespace win::d3d
