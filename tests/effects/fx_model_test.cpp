/*
 * Tests how a model is created, placed, turned and drawn, using a small arrow compiled from text
 * into a temporary folder for each test. The model's functions are static and take the model as
 * their first argument, which may be null. Tests set a position, scale or orientation and then
 * read it back or send a vector through the model to see where it lands. In moves and turns the
 * argument after the model picks the axes, 0 for the model's own and 1 for the world's. The
 * drawing test checks pixels and then what the draw left in the device.
 */
#include "effects/toolkit/fx_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bqm/bqm_writer.h"

using namespace win;
using testing_support::Picture;

namespace {

// An arrow in clip coordinates (the tests set identity view and projection): a red square body
// with a green textured tip pointing along +Y, so that a turn shows on the screen.
const char kArrow[] = R"(
texture tip.bmp
material texture none diffuse 1 0 0 1 ambient 1 0 0 1 emissive 0 0 0 0
vertex -0.25 -0.5 0.5
vertex  0.25 -0.5 0.5
vertex  0.25  0.25 0.5
vertex -0.25  0.25 0.5
triangle 0 3 2
triangle 0 2 1
material texture 0 diffuse 1 1 1 1 ambient 1 1 1 1 emissive 0 0 0 0
vertex -0.25 0.25 0.5  0 1
vertex  0.25 0.25 0.5  1 1
vertex  0    0.75 0.5  0.5 0
triangle 4 6 5
)";

// Plain green; the tip's white material leaves it unchanged, so the drawn tip can be compared with
// exactly 0x00FF00.
const std::string kTipBmp = tools::WriteBmp24(2, 2, [](int, int) { return 0x00FF00u; });

// Turns go through sines and cosines, so results are compared with a tolerance of 1e-5 per
// component and not for equality.
bool Near(const D3DVECTOR& a, const D3DVECTOR& b) {
  return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// Walks the matrix as 16 floats from _11 on, which relies on its elements lying one after another
// in memory.
bool Near(const D3DMATRIX& a, const D3DMATRIX& b) {
  const float* p = &a._11;
  const float* q = &b._11;
  for (int i = 0; i < 16; ++i)
    if (std::fabs(p[i] - q[i]) > 1e-5f) return false;
  return true;
}

class FxModelTest : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    std::string out, error;
    ASSERT_TRUE(bqm::Compile(kArrow, &out, &error)) << error;
    // CreateFxModel is given the bare file name and finds it in the model folder, with the tip's
    // texture beside it.
    dir_.Write("model/arrow.bqm", out);
    dir_.Write("model/tip.bmp", kTipBmp);
  }
  void TearDown() override {
    // The model goes before the base class takes the device down. Delete accepts null, so tests
    // that never fill model_ need no special case.
    IFxModel::Delete(model_);
    D3DFixture::TearDown();
  }
  // With all three matrices at identity, model coordinates are clip coordinates, and x from -1 to
  // 1 spans the 640 pixels of the back buffer. The dark blue clear colour marks pixels that
  // nothing was drawn on.
  void BeginScene() {
    D3DMATRIX identity;
    Matrix_SetIdentity(identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_PROJECTION, &identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    D3D_BeginScene();
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x000020, 1, 0);
  }

  IFxModel* model_ = nullptr;
};

TEST_F(FxModelTest, CreationPlacesTheModelAtTheOriginAndKeepsAFailedOne) {
  EXPECT_EQ(CreateFxModel("arrow.bqm", nullptr), 0);

  ASSERT_EQ(CreateFxModel("arrow.bqm", &model_), 1) << Log();
  ASSERT_NE(model_, nullptr);
  EXPECT_EQ(model_->triangle_count, 3);
  // The nines are values no new model has, so a getter that wrote nothing would fail the checks.
  D3DVECTOR p(9, 9, 9), s(9, 9, 9);
  IFxModel::GetPosition(model_, &p);
  IFxModel::GetScale(model_, &s);
  EXPECT_TRUE(Near(p, D3DVECTOR(0, 0, 0)));
  EXPECT_TRUE(Near(s, D3DVECTOR(1, 1, 1)));
  D3DMATRIX m, identity;
  Matrix_SetIdentity(identity);
  IFxModel::GetMatrix(model_, &m);
  EXPECT_TRUE(Near(m, identity));

  // A missing file leaves an empty model in out, which draws nothing and is deleted as usual.
  IFxModel* missing = nullptr;
  // The result is 0, yet out is set. The caller therefore owns a model even after a failure and
  // has to delete it.
  EXPECT_EQ(CreateFxModel("none.bqm", &missing), 0);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->triangle_count, 0);
  BeginScene();
  IFxModel::Draw(missing);
  D3D_EndScene();
  EXPECT_EQ(Picture::Of(DD_GetBackBuffer()).Rgb(320, 240), 0x000020u);
  IFxModel::Delete(missing);
}

TEST_F(FxModelTest, ANullModelIsIgnored) {
  IFxModel* none = nullptr;
  D3DVECTOR v(1, 2, 3);
  EXPECT_EQ(IFxModel::Draw(none), 0);
  EXPECT_EQ(IFxModel::SetPosition(none, v), nullptr);
  IFxModel::SetPosition(none, 1, 2, 3);
  IFxModel::SetScaleV(none, v);
  IFxModel::SetScale(none, 1, 2, 3);
  IFxModel::AddScale(none, v);
  IFxModel::AddScaleXYZ(none, 1, 2, 3);
  IFxModel::SetRotation(none, v, 1);
  IFxModel::SetOrientation(none, v, v, v, v);
  IFxModel::SetMatrix(none, D3DMATRIX());
  IFxModel::Move(none, 0, v);
  IFxModel::MoveXYZ(none, 1, 1, 2, 3);
  IFxModel::Rotate(none, 0, v, 1);
  IFxModel::Reorient(none, 1, v, v, v, v);
  IFxModel::TransformVector(none, &v, v);
  IFxModel::GetPosition(none, &v);
  IFxModel::GetMatrix(none, nullptr);
  IFxModel::Delete(none);
  // v was also the output of TransformVector and GetPosition, so its old value shows that neither
  // writes anything for a null model.
  EXPECT_TRUE(Near(v, D3DVECTOR(1, 2, 3)));
}

TEST_F(FxModelTest, MovesReadTheOffsetInOwnOrWorldAxes) {
  ASSERT_EQ(CreateFxModel("arrow.bqm", &model_), 1);
  IFxModel::SetRotation(model_, D3DVECTOR(0, 1, 0), kFxPi / 2);
  D3DVECTOR turned;
  IFxModel::TransformVector(model_, &turned, D3DVECTOR(0, 0, 1));
  // The absolute value leaves open to which side the quarter turn goes. The move below is compared
  // with turned itself, so it holds for either side.
  EXPECT_GT(std::fabs(turned.x), 0.999f);  // own +Z lies along world X

  IFxModel::Move(model_, 0, D3DVECTOR(0, 0, 1));
  D3DVECTOR p;
  IFxModel::GetPosition(model_, &p);
  EXPECT_TRUE(Near(p, turned));

  IFxModel::SetPosition(model_, D3DVECTOR(0, 0, 0));
  // The model is still turned, but with world axes the offset is taken as it stands and the turn
  // has no part in it.
  IFxModel::MoveXYZ(model_, 1, 0, 0, 1);
  IFxModel::GetPosition(model_, &p);
  EXPECT_TRUE(Near(p, D3DVECTOR(0, 0, 1)));

  IFxModel::SetScale(model_, 1, 2, 3);
  IFxModel::AddScaleXYZ(model_, 1, 1, 1);
  IFxModel::GetScale(model_, &p);
  // Scales are added per axis and not multiplied: (1, 2, 3) + (1, 1, 1).
  EXPECT_TRUE(Near(p, D3DVECTOR(2, 3, 4)));
}

TEST_F(FxModelTest, TurnsAboutOwnAxesComeBeforeTheOrientationAndWorldTurnsAfter) {
  ASSERT_EQ(CreateFxModel("arrow.bqm", &model_), 1);
  IFxModel* other = nullptr;
  ASSERT_EQ(CreateFxModel("arrow.bqm", &other), 1);
  const D3DVECTOR axis_y(0, 1, 0), axis_z(0, 0, 1);

  // From the identity both give the same orientation.
  IFxModel::Rotate(model_, 0, axis_z, 0.7f);
  IFxModel::Rotate(other, 1, axis_z, 0.7f);
  EXPECT_TRUE(Near(model_->orientation, other->orientation));

  // After a quarter turn about Y, a turn about own Z acts first and a turn about world Z last.
  D3DMATRIX turn_y, turn_z;
  // The expected vectors are built from two plain rotations, applied in one order for own and in
  // the other for world.
  D3D_SetRotationMatrix(turn_y, axis_y, kFxPi / 2);
  D3D_SetRotationMatrix(turn_z, axis_z, kFxPi / 2);
  D3DVECTOR own, world, v;
  D3D_TransformVector(own, D3DVECTOR(1, 0, 0), turn_z);
  D3D_TransformVector(own, own, turn_y);
  D3D_TransformVector(world, D3DVECTOR(1, 0, 0), turn_y);
  D3D_TransformVector(world, world, turn_z);
  // Checks the test itself: if both orders gave the same vector, the comparisons below could not
  // tell own turns from world turns.
  ASSERT_FALSE(Near(own, world));
  IFxModel::SetRotation(model_, axis_y, kFxPi / 2);
  IFxModel::Rotate(model_, 0, axis_z, kFxPi / 2);
  IFxModel::TransformVector(model_, &v, D3DVECTOR(1, 0, 0));
  EXPECT_TRUE(Near(v, own));
  IFxModel::SetRotation(other, axis_y, kFxPi / 2);
  IFxModel::Rotate(other, 1, axis_z, kFxPi / 2);
  IFxModel::TransformVector(other, &v, D3DVECTOR(1, 0, 0));
  EXPECT_TRUE(Near(v, world));

  // The orientation between two pairs of directions, set or turned by.
  IFxModel::SetOrientation(other, D3DVECTOR(0, 0, 1), axis_y, D3DVECTOR(1, 0, 0), axis_y);
  // The first pair of directions, +Z with +Y up, is taken to the second, +X with +Y up.
  IFxModel::TransformVector(other, &v, D3DVECTOR(0, 0, 1));
  EXPECT_TRUE(Near(v, D3DVECTOR(1, 0, 0)));
  // This turn is added to the orientation already set: +Z first goes to +X, and the turn from +X
  // to -Z then takes it on to -Z.
  IFxModel::Reorient(other, 1, D3DVECTOR(1, 0, 0), axis_y, D3DVECTOR(0, 0, -1), axis_y);
  IFxModel::TransformVector(other, &v, D3DVECTOR(0, 0, 1));
  EXPECT_TRUE(Near(v, D3DVECTOR(0, 0, -1)));

  // A quarter turn about Z, written row by row. The two elements beside the diagonal differ in
  // sign, so a transposed matrix would be noticed.
  const float rows[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  IFxModel::SetMatrix(other, rows);
  D3DMATRIX m;
  IFxModel::GetMatrix(other, &m);
  EXPECT_EQ(m._12, 1.0f);
  EXPECT_EQ(m._21, -1.0f);
  IFxModel::Delete(other);
}

// The model is drawn lit, scaled, turned and moved, and the device is left as it was found.
TEST_F(FxModelTest, DrawPlacesTheModelAndPutsTheDeviceBack) {
  ASSERT_EQ(CreateFxModel("arrow.bqm", &model_), 1);
  BeginScene();
  D3DMATRIX kept_world;
  Matrix_SetTranslation(kept_world, 0, 0, 0);  // the identity, as BeginScene left it
  D3DMATERIAL7 material;
  // The whole struct is compared byte by byte at the end, so the fields not set here need a known
  // value too.
  std::memset(&material, 0, sizeof material);
  material.diffuse.r = 0.5f;
  material.power = 7;
  D3D_SetMaterial(&material);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
  // Full ambient light brings out the whole ambient colour of each material, which is why the
  // pixels below can be pure red and pure green.
  D3D_SetAmbient(0xFFFFFFFF);
  IDDSurface* other_texture = nullptr;
  D3D_LoadTexture("model\\tip.bmp", &other_texture);
  D3D_SetTexture(0, other_texture);

  // Half size, a quarter turn about Z, moved right: the arrow points to +X from (0.5, 0).
  IFxModel::SetScale(model_, 0.5f, 0.5f, 0.5f);
  IFxModel::SetRotation(model_, D3DVECTOR(0, 0, 1), kFxPi / 2);
  IFxModel::SetPosition(model_, 0.5f, 0, 0);
  EXPECT_EQ(IFxModel::Draw(model_), 1);
  D3D_EndScene();
  const Picture picture = Picture::Of(DD_GetBackBuffer());
  EXPECT_TRUE(MatchesGolden(picture, "effects/fx_model"));
  // At half size, turned and moved by 0.5, a model y lands at x = 0.5 + y / 2. The body covers x
  // 0.25 to 0.625, or pixels 400 to 520, and the tip reaches 0.875, pixel 600. The samples at 460
  // and 540 fall well inside each.
  EXPECT_EQ(picture.Rgb(320 + 160 - 20, 240), 0xFF0000u);  // the body, about (0.5, 0)
  EXPECT_EQ(picture.Rgb(320 + 160 + 60, 240), 0x00FF00u);  // the tip, toward +X
  EXPECT_EQ(picture.Rgb(320 - 160, 240), 0x000020u);       // nothing where it stood unmoved

  D3DMATRIX world;
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  EXPECT_TRUE(Near(world, kept_world));
  DWORD lighting = 9;
  D3D_GetRenderState(D3DRENDERSTATE_LIGHTING, &lighting);
  EXPECT_EQ(lighting, 0u);
  EXPECT_EQ(std::memcmp(&d3d_->material, &material, sizeof material), 0);
  // Starts as a non-null value, so that null can only come from the device. The texture is not put
  // back as the other state is: stage 0 is empty after the draw, although other_texture was bound
  // before it.
  LPDIRECTDRAWSURFACE7 bound = reinterpret_cast<LPDIRECTDRAWSURFACE7>(1);
  d3d_->device->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
  if (other_texture) other_texture->Release();
}

}  // namespace
