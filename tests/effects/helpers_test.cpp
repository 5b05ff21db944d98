/*
 * Pins down the toolkit's shared helpers: blend states, projection, surfaces and vertex buffers on
 * the fixture's device, and timing, random numbers, rotations and byte colours as plain
 * arithmetic. The device tests share the FxBlend fixture, which can force known render states and
 * read them back around a helper call. The other suites call the helpers directly, mostly with
 * tables of inputs and results. Tests that seed the random generator reset it at their end, so
 * that the seed does not carry over into the next test.
 */
#include "effects/toolkit/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/recording_device.h"

namespace {

using namespace win;
using testing_support::DeviceCall;

// The tolerance is absolute and applies to each component alone. The default suits vectors of
// about unit length; screen positions need a wider one, as their values run to hundreds.
void ExpectNear(const D3DVECTOR& a, const D3DVECTOR& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The matrix's translation counts too: the last check of the rotation tests moves (1, 0, 0) by (1,
// 1, 1) to (2, 1, 1).
D3DVECTOR Turned(const D3DVECTOR& v, const D3DMATRIX& m) {
  D3DVECTOR out;
  D3D_TransformVector(out, v, m);
  return out;
}

class FxBlend : public testing_support::D3DFixture {
 protected:
  // Call it before a recorder exists, or these five sets land in the recorded list. Only the depth
  // states vary; blending starts off with ONE, ZERO.
  void SetStart(DWORD z, DWORD zwrite) {
    D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, z);
    D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, zwrite);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
  }
  static DWORD State(D3DRENDERSTATETYPE s) {
    DWORD v = 0;
    D3D_GetRenderState(s, &v);
    return v;
  }
};

// An expected entry in the recorder's own form, so that whole call lists compare with ==.
DeviceCall Set(D3DRENDERSTATETYPE s, DWORD v) { return {DeviceCall::SetRenderState, static_cast<uint32_t>(s), v}; }

// From depth test and writes on, blending off with ONE, ZERO: exactly the states that differ are
// set, and the restore puts all five back.
TEST_F(FxBlend, EachModeSetsOnlyTheStatesThatChange) {
  // The sets compare as a vector, so their order counts as well as their content.
  struct Case {
    int mode;
    int depth;
    std::vector<DeviceCall> sets;
  };
  // Example: mode 1 with depth 1 starts from a depth test already on, so ZENABLE is missing from
  // the list. Writes go off, blending goes on, and both factors differ from ONE, ZERO, which makes
  // four calls.
  const Case cases[] = {
      {0, 1, {}},
      {0, 0, {Set(D3DRENDERSTATE_ZENABLE, 0), Set(D3DRENDERSTATE_ZWRITEENABLE, 0)}},
      {1, 1,
       {Set(D3DRENDERSTATE_ZWRITEENABLE, 0), Set(D3DRENDERSTATE_ALPHABLENDENABLE, 1),
        Set(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA), Set(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA)}},
      {2, 1,
       {Set(D3DRENDERSTATE_ZWRITEENABLE, 0), Set(D3DRENDERSTATE_ALPHABLENDENABLE, 1),
        Set(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA), Set(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE)}},
      {3, 0,
       {Set(D3DRENDERSTATE_ZENABLE, 0), Set(D3DRENDERSTATE_ZWRITEENABLE, 0),
        Set(D3DRENDERSTATE_ALPHABLENDENABLE, 1), Set(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO),
        Set(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR)}},
      {7, 1, {Set(D3DRENDERSTATE_ZWRITEENABLE, 0)}},  // beyond 3: the depth states alone
  };
  for (const Case& c : cases) {
    SetStart(1, 1);
    // Created after SetStart, so the list holds the calls of Fx_SetBlendMode alone. It is compared
    // before the restore, which sets states of its own.
    testing_support::RecordingDevice recording(d3d_);
    Fx_SetBlendMode(c.mode, c.depth);
    EXPECT_EQ(recording.RenderStateSets(), c.sets) << "mode " << c.mode << " depth " << c.depth;
    EXPECT_EQ(Fx_GetBlendMode(), c.mode);
    Fx_RestoreBlendMode();
    EXPECT_EQ(State(D3DRENDERSTATE_ZENABLE), 1u);
    EXPECT_EQ(State(D3DRENDERSTATE_ZWRITEENABLE), 1u);
    EXPECT_EQ(State(D3DRENDERSTATE_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(State(D3DRENDERSTATE_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(State(D3DRENDERSTATE_DESTBLEND), static_cast<DWORD>(D3DBLEND_ZERO));
    EXPECT_EQ(Fx_GetBlendMode(), c.mode);  // the restore keeps the current mode
  }
}

// Each set call saves the states it finds, overwriting the earlier save. After two sets, one
// restore leads back to the states of mode 2, and the original ones (writes on, blending off) can
// no longer be restored. A caller must therefore restore before it sets the next mode.
TEST_F(FxBlend, NoNestingTheRestoreReturnsToTheStatesBeforeTheLastCall) {
  SetStart(1, 1);
  Fx_SetBlendMode(2, 1);
  Fx_SetBlendMode(0, 0);
  Fx_RestoreBlendMode();
  EXPECT_EQ(State(D3DRENDERSTATE_ZWRITEENABLE), 0u);  // as the additive mode left it
  EXPECT_EQ(State(D3DRENDERSTATE_ALPHABLENDENABLE), 1u);
}

TEST_F(FxBlend, ProjectionAndPixelScaleFollowTheDeviceCamera) {
  Fx_ForgetViewportForTest();
  D3D_SetProjection(0.1f, 9999.0f, kFxPi / 16);
  const D3DVECTOR eye(3, 4, -20), at(0, 0, 0), up(0, 1, 0);
  D3D_SetView(&eye, &at, &up);
  D3DMATRIX world;
  Matrix_SetIdentity(world);
  const D3DVECTOR p(1, 2, 3);
  D3DVECTOR ours, theirs;
  float our_depth = 0, their_depth = 0;
  // The toolkit's projection takes a world matrix and the device's does not, so the two must agree
  // under the identity. The tolerance is in pixels.
  Fx_ProjectToScreen(&ours, p, world, &our_depth);
  D3D_ProjectToScreen(theirs, p, &their_depth);
  ExpectNear(ours, theirs, 1e-3f);
  EXPECT_NEAR(our_depth, their_depth, 1e-4f);
  // Through a world matrix: the same as projecting the moved point.
  Matrix_SetTranslation(world, 1, 0, 0);
  // The move by (1, 0, 0) takes (1, 2, 3) to (2, 2, 3), the point given to the device's function
  // below. Both accept null for the depth.
  Fx_ProjectToScreen(&ours, p, world, nullptr);
  D3D_ProjectToScreen(theirs, D3DVECTOR(2, 2, 3), nullptr);
  ExpectNear(ours, theirs, 1e-3f);

  float scale = 0;
  // The returned scale and the one written through the pointer are checked against different
  // sources: the matrix's x factor and the device's stored value.
  EXPECT_NEAR(Fx_GetPixelScale(&scale, d3d_->projection), d3d_->projection._11 * 320, 1e-3f);
  EXPECT_EQ(scale, d3d_->pixel_scale);
  D3DMATRIX flat;
  Matrix_SetIdentity(flat);
  // In a Direct3D perspective matrix _34 carries depth into w. With 0 there, size does not change
  // with distance and the answer is 0; the output pointer may be null.
  flat._34 = 0;
  EXPECT_EQ(Fx_GetPixelScale(nullptr, flat), 0.0f);  // no depth, no measure
}

TEST_F(FxBlend, TextureSurfacesTakeTheDisplaysDepthWithoutAlpha) {
  IDDSurface* texture = nullptr;
  ASSERT_EQ(Fx_CreateTextureSurface(&texture, 256, 256), DD_OK);
  ASSERT_NE(texture, nullptr);
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  ASSERT_EQ(texture->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(desc.dwWidth, 256u);
  EXPECT_EQ(desc.dwHeight, 256u);
  EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_TEXTURE);
  // 32 bits with an empty alpha mask: the top byte of a pixel is unused, so such a texture has no
  // transparency of its own.
  EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_EQ(desc.ddpfPixelFormat.dwRGBAlphaBitMask, 0u);
  texture->Release();
}

TEST_F(FxBlend, VertexBufferColourAndSurfaceCopies) {
  D3DVERTEXBUFFERDESC desc = {sizeof(D3DVERTEXBUFFERDESC), D3DVBCAPS_SYSTEMMEMORY, D3DFVF_LVERTEX, 5};
  IDirect3DVertexBuffer7* buffer = nullptr;
  ASSERT_EQ(d3d_->d3d->CreateVertexBuffer(&desc, &buffer, 0), D3D_OK);
  EXPECT_EQ(Fx_SetVertexBufferColour(buffer, 0x80112233), D3D_OK);
  void* data = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(buffer->Lock(DDLOCK_WAIT, &data, &bytes), D3D_OK);
  // The whole 32-bit value is stored, alpha byte included, in each of the five vertices.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<D3DLVERTEX*>(data)[i].color, 0x80112233u) << i;
  buffer->Unlock();
  buffer->Release();
  EXPECT_EQ(Fx_SetVertexBufferColour(nullptr, 0), E_FAIL);

  // A copy lands clipped to the destination; without a source the destination turns black.
  IDDSurface* source = nullptr;
  IDDSurface* dest = nullptr;
  ASSERT_EQ(DD_CreateSurface(8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, &source), DD_OK);
  ASSERT_EQ(DD_CreateSurface(8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, &dest), DD_OK);
  // RECT's right and bottom edges are exclusive, so the halves cover columns 0 to 3 and 4 to 7.
  // Fill takes red in the low byte while Picture::Rgb returns it in the high one: the left half is
  // filled with 0x0000FF and reads back as 0xFF0000.
  RECT left = {0, 0, 4, 8}, right = {4, 0, 8, 8};
  source->Fill(&left, 0x0000FF);
  source->Fill(&right, 0xFF0000);
  dest->Fill(nullptr, 0x00FF00);
  // At x = 2, source columns 0 to 3 land on 2 to 5 and columns 4 and 5 on 6 and 7; columns 6 and 7
  // would fall outside and are dropped. Column 1 keeps its green.
  EXPECT_EQ(Fx_CopySurfaceAt(dest, 2, 0, source, nullptr), DD_OK);
  testing_support::Picture p = testing_support::Picture::Of(dest);
  EXPECT_EQ(p.Rgb(1, 3), 0x00FF00u);
  EXPECT_EQ(p.Rgb(2, 3), 0xFF0000u);
  EXPECT_EQ(p.Rgb(6, 3), 0x0000FFu);  // the source's right half cut at the edge
  EXPECT_EQ(p.Rgb(7, 3), 0x0000FFu);
  // The part is 4 wide and 2 high and lands at the origin, so (3, 1) is its last pixel, while (0,
  // 2) and (4, 0) lie just outside it and stay green.
  RECT part = {4, 0, 8, 2};
  dest->Fill(nullptr, 0x00FF00);
  Fx_CopySurfaceAt(dest, 0, 0, source, &part);
  p = testing_support::Picture::Of(dest);
  EXPECT_EQ(p.Rgb(0, 0), 0x0000FFu);
  EXPECT_EQ(p.Rgb(3, 1), 0x0000FFu);
  EXPECT_EQ(p.Rgb(0, 2), 0x00FF00u);
  EXPECT_EQ(p.Rgb(4, 0), 0x00FF00u);
  Fx_CopySurfaceAt(dest, 0, 0, nullptr, nullptr);
  EXPECT_EQ(testing_support::Picture::Of(dest).Rgb(5, 5), 0u);
  source->Release();
  dest->Release();
}

// Age is the time at the end of the step. A step of 7 ending at 25 covers 19 to 25 and meets the
// multiple 20, so it counts 1; ending at 29 it covers 23 to 29 and meets none. The step of 25
// counts 2, the whole periods in it.
TEST(FxTiming, CountTicks) {
  struct Case {
    DWORD period, age, step, ticks;
  };
  const Case cases[] = {
      {10, 25, 7, 1}, {10, 29, 7, 0}, {10, 40, 25, 2}, {10, 10, 10, 1}, {10, 9, 9, 0},
      {10, 20, 1, 1}, {10, 21, 1, 0}, {0, 50, 10, 0},  // a period of 0 has no ticks
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fx_CountTicks(c.period, c.age, c.step), c.ticks) << c.period << " " << c.age << " " << c.step;
}

TEST(FxTiming, EaseCurves) {
  struct Case {
    int kind;
    float t, e;
  };
  // The values fit these curves: 0 is linear, 1 is t², 2 is 1 - (1 - t)², 3 is 1 - cos(tπ/2), 4 is
  // sin(tπ/2), 5 joins two parabolas at the middle and 6 is (1 - cos(tπ))/2. Other kinds, negative
  // ones included, return t. For kind 5 at 0.75: 1 - 2 · 0.25² = 0.875.
  const Case cases[] = {
      {0, 0.3f, 0.3f},   {1, 0.5f, 0.25f},  {2, 0.5f, 0.75f},   {3, 1.0f, 1.0f},   {3, 0.5f, 0.29289323f},
      {4, 0.5f, 0.70710677f}, {4, 1.0f, 1.0f}, {5, 0.25f, 0.125f}, {5, 0.5f, 0.5f}, {5, 0.75f, 0.875f},
      {6, 0.25f, 0.14644662f}, {6, 0.5f, 0.5f}, {6, 1.0f, 1.0f},  {9, 0.42f, 0.42f}, {-1, 0.42f, 0.42f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Fx_Ease(c.kind, c.t), c.e, 1e-6f) << "kind " << c.kind << " t " << c.t;
    EXPECT_NEAR(Fx_Ease(c.kind, 0.0f), 0.0f, 1e-6f) << "kind " << c.kind;
  }
}

TEST(FxTiming, SchedulesFallInTheirSlotsAndFireOnce) {
  SetRandomSeed(1234);
  for (int round = 0; round < 50; ++round) {
    DWORD times[4];
    Fx_MakeSchedule(times, 1000, 4);
    for (int i = 0; i < 4; ++i) {
      // Four ticks in 1000 ms give slots of 250 ms: 1 to 250, 251 to 500 and so on. A time is at
      // least 1 because 0 marks a tick that has fired.
      EXPECT_GE(times[i], 250u * i + 1);
      EXPECT_LE(times[i], 250u * (i + 1));
    }
  }
  DWORD times[1] = {300};
  // The age must be past the time: 300 does not fire at 300 but does at 301. Firing writes 0 into
  // the entry, so a later age cannot fire it again.
  EXPECT_EQ(Fx_ScheduleFired(times, 0, 300), 0);
  EXPECT_EQ(Fx_ScheduleFired(times, 0, 301), 1);
  EXPECT_EQ(times[0], 0u);
  EXPECT_EQ(Fx_ScheduleFired(times, 0, 5000), 0);

  DWORD untouched[2] = {77, 88};
  Fx_MakeSchedule(untouched, 1000, 0);  // no ticks, no division
  EXPECT_EQ(untouched[0], 77u);
  Fx_MakeSchedule(untouched, 1, 2);  // slots narrower than a millisecond: every time is 1, 1
  EXPECT_EQ(untouched[0], 1u);
  EXPECT_EQ(untouched[1], 1u);
  ResetRandomForTest();
}

TEST(FxRandom, ValuesAndDirections) {
  SetRandomSeed(99);
  for (int i = 0; i < 200; ++i) {
    const float r = Fx_Random01();
    EXPECT_GE(r, 0.0f);
    EXPECT_LE(r, 1.0f);
    // The values come in steps of a thousandth, with both 0 and 1 allowed.
    EXPECT_NEAR(r * 1000, std::round(r * 1000), 1e-3f);
    EXPECT_NEAR(Magnitude(Fx_RandomDirection()), 1.0f, 1e-5f);
    // The three flags choose the axes that may differ from 0. With a single axis the length may be
    // anything up to 1, so only the pair x and z is held to unit length here.
    const D3DVECTOR y = Fx_RandomDirectionOnAxes(0, 1, 0);
    EXPECT_EQ(y.x, 0.0f);
    EXPECT_EQ(y.z, 0.0f);
    EXPECT_LE(std::fabs(y.y), 1.0f);
    const D3DVECTOR xz = Fx_RandomDirectionOnAxes(1, 0, 1);
    EXPECT_EQ(xz.y, 0.0f);
    EXPECT_NEAR(Magnitude(xz), 1.0f, 1e-5f);
    const D3DVECTOR yz = Fx_RandomDirectionOnAxes(0, 1, 1);
    EXPECT_EQ(yz.x, 0.0f);
  }
  ResetRandomForTest();
}

TEST(FxGeometry, AngleBetweenEqualOppositeAndZero) {
  D3DVECTOR axis;
  float angle = 1;
  // The inputs need no unit length: 2 and 5 along z count as equal. Equal directions have no axis
  // of their own, yet one at right angles to them is returned, so the rotation stays well defined.
  EXPECT_EQ(Fx_AngleBetween(&axis, &angle, D3DVECTOR(0, 0, 2), D3DVECTOR(0, 0, 5)), 0);
  EXPECT_EQ(angle, 0.0f);
  EXPECT_TRUE(std::signbit(angle));  // -0
  EXPECT_NEAR(DotProduct(axis, D3DVECTOR(0, 0, 1)), 0.0f, 1e-6f);
  EXPECT_GT(Magnitude(axis), 0.5f);

  EXPECT_EQ(Fx_AngleBetween(&axis, &angle, D3DVECTOR(1, 0, 0), D3DVECTOR(-3, 0, 0)), 0);
  // Angles come out negative, which also explains the -0 for equal directions.
  EXPECT_FLOAT_EQ(angle, -kFxPi);

  // A zero vector has no direction: no axis, angle 0, and the rotation is the identity.
  for (const auto& [from, to] : {std::pair{D3DVECTOR(0, 0, 0), D3DVECTOR(1, 0, 0)},
                                  std::pair{D3DVECTOR(1, 2, 3), D3DVECTOR(0, 0, 0)}}) {
    // A value the call cannot return, so the 0 below must have been written by it.
    angle = 5;
    EXPECT_EQ(Fx_AngleBetween(&axis, &angle, from, to), 1);
    EXPECT_EQ(angle, 0.0f);
    ExpectNear(axis, D3DVECTOR(0, 0, 0));
    D3DMATRIX m;
    Fx_RotationBetween(m, from, to);
    ExpectNear(Turned(D3DVECTOR(1, 2, 3), m), D3DVECTOR(1, 2, 3));
  }
}

TEST(FxGeometry, RotationsTurnOneDirectionOntoTheOther) {
  const D3DVECTOR pairs[][2] = {
      {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}}, {{1, 2, 3}, {-2, 0.5f, 1}},
      {{0, 1, 0}, {0, -1, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{0.3f, -0.2f, 0.9f}, {0.31f, -0.2f, 0.9f}},
  };
  for (const auto& p : pairs) {
    D3DMATRIX m;
    Fx_RotationBetween(m, p[0], p[1]);
    // A rotation keeps lengths, so both ends are compared at unit length. The pairs include
    // opposite, equal and nearly equal directions, where the cross product vanishes or almost
    // does.
    ExpectNear(Turned(Normalize(p[0]), m), Normalize(p[1]), 1e-4f);
  }
  // An orientation turns the direction exactly and the up vector as near as it goes.
  D3DMATRIX m;
  // (0, 1, 1) is at right angles to the new direction x, so here the up vector reaches it fully,
  // at unit length.
  Fx_OrientationBetween(m, D3DVECTOR(0, 0, 1), D3DVECTOR(0, 1, 0), D3DVECTOR(1, 0, 0), D3DVECTOR(0, 1, 1));
  ExpectNear(Turned(D3DVECTOR(0, 0, 1), m), D3DVECTOR(1, 0, 0), 1e-4f);
  ExpectNear(Turned(D3DVECTOR(0, 1, 0), m), D3DVECTOR(0, 0.70710678f, 0.70710678f), 1e-4f);

  // Scale, turn, move.
  Fx_AxisAngleMatrix(m, D3DVECTOR(10, 0, 0), D3DVECTOR(0, 0, 3), kFxPi / 2, D3DVECTOR(2, 1, 1));
  const D3DVECTOR q = Turned(D3DVECTOR(1, 0, 0), m);
  EXPECT_NEAR(q.x, 10.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(q.y), 2.0f, 1e-5f);
  // No axis: scale and move only, never NaN.
  Fx_AxisAngleMatrix(m, D3DVECTOR(1, 1, 1), D3DVECTOR(0, 0, 0), 1.0f, D3DVECTOR(1, 1, 1));
  ExpectNear(Turned(D3DVECTOR(1, 0, 0), m), D3DVECTOR(2, 1, 1));
}

TEST(FxBytes, WrapsAsIntegersAndGlowColours) {
  EXPECT_EQ(Fx_ByteOf(127.5f), 127u);
  EXPECT_EQ(Fx_ByteOf(255.0f), 255u);
  EXPECT_EQ(Fx_ByteOf(306.0f), 50u);  // past 255 it wraps
  EXPECT_EQ(Fx_ByteOf(-1.0f), 255u);  // below 0 as the integer -1 does
  EXPECT_EQ(Fx_ByteOf(-0.5f), 0u);
  // C++ leaves the conversion of a float too large for the integer type, or of NaN, undefined, so
  // these two results depend on the helper handling them itself.
  EXPECT_EQ(Fx_ByteOf(1e20f), 0u);
  EXPECT_EQ(Fx_ByteOf(std::nanf("")), 0u);
  EXPECT_EQ(Fx_DimGlowColour(0, 1.0f), 0xFF661919u);
  // The factor scales the alpha: 0.5 · 255 = 127.5, cut to 0x7F. A number outside the kinds comes
  // back unchanged as the colour, with no alpha added.
  EXPECT_EQ(Fx_DimGlowColour(6, 0.5f), 0x7F4C4C4Cu);
  EXPECT_EQ(Fx_DimGlowColour(9, 1.0f), 9u);
  EXPECT_EQ(Fx_DimGlowColour(-2, 1.0f), static_cast<DWORD>(-2));
}

}  // namespace
