// Small services of the effect toolkit and the battle effects: the four blend modes with a save
// and restore of the render states they touch, random values and directions, easing curves,
// tick counting and random schedules, rotations between directions, screen measures, and a few
// surface and vertex-buffer utilities. The only state is the saved render states, the current
// blend mode and the cached viewport halves. Main thread only.
#pragma once

#include "engine/graphics/surface.h"
#include "engine/graphics/vector_math.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// π as the effects use it, in single precision.
constexpr float kFxPi = 3.1415927f;
constexpr float kFxDegree = kFxPi / 180.0f;

// --- Blend modes -----------------------------------------------------------------------------
enum BlendMode {
  kBlendOpaque = 0,
  kBlendAlpha = 1,
  kBlendAdditive = 2,
  kBlendInverseColour = 3,  // darkens by the source colour
};
// Saves depth test, depth writes, alpha blending and the two blend factors, then sets the mode,
// touching only the states that differ. Modes above 3 change only the depth states. No nesting:
// each call overwrites the saved states.
void Fx_SetBlendMode(int mode, int depth_test);
// Sets the five saved states back, all of them.
void Fx_RestoreBlendMode();
int Fx_GetBlendMode();

// --- Random values -----------------------------------------------------------------------------
// 0.000 to 1.000 inclusive in steps of 0.001.
float Fx_Random01();
// A unit vector from two random whole-degree angles (not spread evenly over the sphere).
win::D3DVECTOR* Fx_RandomDirection(win::D3DVECTOR* out);
win::D3DVECTOR Fx_RandomDirection();
// One random whole-degree angle on the chosen axes; none or all three: Fx_RandomDirection.
win::D3DVECTOR* Fx_RandomDirectionOnAxes(win::D3DVECTOR* out, int on_x, int on_y, int on_z);
win::D3DVECTOR Fx_RandomDirectionOnAxes(int on_x, int on_y, int on_z);

// --- Timing --------------------------------------------------------------------------------------
enum EaseKind {
  kEaseLinear = 0,
  kEaseIn = 1,
  kEaseOut = 2,
  kEaseSineIn = 3,
  kEaseSineOut = 4,
  kEaseInOut = 5,
  kEaseSineInOut = 6,
};
// t in 0..1 through the curve; unknown kinds are linear.
float Fx_Ease(int kind, float t);
// How many ticks of the period fell into the last step of the age. A period of 0 has no ticks.
win::DWORD Fx_CountTicks(win::DWORD period, win::DWORD age, win::DWORD step);
// count start times, each somewhere in its own slot of the duration and never 0. A count of 0 or
// below writes nothing.
void Fx_MakeSchedule(win::DWORD* times, win::DWORD duration, int count);
// 1 once, when now has passed times[i] (which is then cleared).
int Fx_ScheduleFired(win::DWORD* times, int i, win::DWORD now);

// --- Directions and matrices -----------------------------------------------------------------
// 0 with the axis and angle (sign as D3D_SetRotationMatrix needs it) that turn from into to; 1
// when no axis can be found, and for a zero vector, which has no direction: the axis is then
// (0, 0, 0) and the angle 0.
int Fx_AngleBetween(win::D3DVECTOR* axis_out, float* angle_out, const win::D3DVECTOR& from,
                    const win::D3DVECTOR& to);
// The rotation that turns from into to; the identity where Fx_AngleBetween finds none.
void Fx_RotationBetween(win::D3DMATRIX& m, const win::D3DVECTOR& from, const win::D3DVECTOR& to);
// Turns fromDir onto toDir, then fromUp (so turned) as near as it goes onto toUp.
void Fx_OrientationBetween(win::D3DMATRIX& m, const win::D3DVECTOR& from_dir, const win::D3DVECTOR& from_up,
                           const win::D3DVECTOR& to_dir, const win::D3DVECTOR& to_up);
// A row vector is scaled per axis, turned about the axis by the angle and moved by translation.
void Fx_AxisAngleMatrix(win::D3DMATRIX& m, const win::D3DVECTOR& translation, const win::D3DVECTOR& axis, float angle,
                        const win::D3DVECTOR& scale);
inline void Fx_UniformScale(win::D3DVECTOR& v, float s) { v = win::D3DVECTOR(s, s, s); }
// Where a placed piece stands: its own +Y turned onto direction, scaled per axis, moved to position.
void Fx_PlacementMatrix(win::D3DMATRIX& m, const win::D3DVECTOR& position, const win::D3DVECTOR& direction,
                        const win::D3DVECTOR& scale);

// --- Screen measures -------------------------------------------------------------------------
// Screen pixels per world unit at depth value 1, from the projection matrix; stored in
// D3DContext::pixel_scale and written to out when given. 0 for a projection without depth
// (m34 = 0), which has no such measure.
float Fx_GetPixelScale(float* out, const win::D3DMATRIX& projection);
// The screen position of point through world, the current view and projection; depth_out gets the
// view depth times m34.
win::D3DVECTOR* Fx_ProjectToScreen(win::D3DVECTOR* out, const win::D3DVECTOR& point, const win::D3DMATRIX& world,
                                   float* depth_out = nullptr);
// The halves are read from the device at first use and kept; tests with another viewport forget
// them here.
void Fx_ForgetViewportForTest();

// --- Surfaces and vertex buffers -------------------------------------------------------------
// A texture surface of the display's depth; *out receives the new object also when its creation
// fails (the caller releases it).
win::HRESULT Fx_CreateTextureSurface(IDDSurface** out, int width, int height);
// Writes colour into the diffuse field of every (lit) vertex.
win::HRESULT Fx_SetVertexBufferColour(win::IDirect3DVertexBuffer7* buffer, win::DWORD colour);
// Copies source onto dest at (x, y) through GDI, clipped to source_rect (when given) and to dest;
// without a source, fills dest with colour 0.
win::HRESULT Fx_CopySurfaceAt(IDDSurface* dest, int x, int y, IDDSurface* source, const win::RECT* source_rect);

// Half the glow colours of the flashes, for kinds 0 to 7, with (alpha × 255) in the top byte;
// the kind itself for kinds of 8 and above.
win::DWORD Fx_DimGlowColour(int kind, float alpha);

// The low byte of a float's whole part, as an integer (a colour channel or an alpha byte that
// may have run outside 0..255 wraps as the game's integer arithmetic does; never a negative float
// converted to unsigned).
win::DWORD Fx_ByteOf(float v);
