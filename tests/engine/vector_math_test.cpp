/*
 * Checks the vector and matrix helpers against results worked out by hand, mostly by sending a
 * point through a matrix and comparing where it lands. Together the tests fix the conventions that
 * callers depend on: points are row vectors, translation sits in the fourth row, and a product
 * applies its second operand first. The tests share no state and need no display.
 */
#include "engine/graphics/vector_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace win;

namespace {

constexpr float kPi = 3.1415927f;

// The tolerance is needed because kPi is rounded to float: the cosine of kPi / 2 is about -4e-8,
// not 0.
void ExpectNear(const D3DVECTOR& got, const D3DVECTOR& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

void ExpectNear(const D3DMATRIX& got, const D3DMATRIX& want, float tolerance = 1e-5f) {
  // Reads the sixteen elements as one array, which relies on the matrix storing them row by row
  // without gaps. Index 6 is reported as _23: 6 / 4 + 1 = 2 and 6 % 4 + 1 = 3.
  const float* g = &got._11;
  const float* w = &want._11;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(g[i], w[i], tolerance) << "element _" << (i / 4 + 1) << (i % 4 + 1);
}

D3DVECTOR Transform(const D3DVECTOR& v, const D3DMATRIX& m) {
  D3DVECTOR out;
  D3D_TransformVector(out, v, m);
  return out;
}

}  // namespace

TEST(VectorMath, VectorOperatorsOfTheTypes) {
  const D3DVECTOR a(1, 2, 3), b(4, 5, 6);
  ExpectNear(a * b, D3DVECTOR(4, 10, 18));  // component-wise
  ExpectNear(CrossProduct(a, b), D3DVECTOR(-3, 6, -3));
  EXPECT_FLOAT_EQ(DotProduct(a, b), 32);
  EXPECT_FLOAT_EQ(Magnitude(D3DVECTOR(3, 4, 12)), 13);
  ExpectNear(Normalize(D3DVECTOR(0, -5, 0)), D3DVECTOR(0, -1, 0));
  D3DVECTOR c = a;
  // Index 2 is z, so c goes from (1, 2, 9) to (-3, -3, 3) and then doubles.
  c[2] = 9;
  c -= b;
  c *= 2;
  ExpectNear(c, D3DVECTOR(-6, -6, 6));
  EXPECT_FLOAT_EQ(FabsF(-2.5f), 2.5f);
  EXPECT_FLOAT_EQ(CosF(0), 1);
  EXPECT_FLOAT_EQ(SinF(kPi / 2), 1);
}

// The facing case ignores the y of its direction: (3, 7, 4) leaves (3, 4) of length 5, so +x turns
// to (0.6, 0, 0.8). A direction with no horizontal part has no heading and gives the identity.
TEST(VectorMath, BuildersMovePointsInRowVectorOrder) {
  struct Case {
    const char* name;
    std::function<void(D3DMATRIX&)> build;
    D3DVECTOR in, out;
  } cases[] = {
      {"identity", [](D3DMATRIX& m) { Matrix_SetIdentity(m); }, {1, 2, 3}, {1, 2, 3}},
      {"translation", [](D3DMATRIX& m) { Matrix_SetTranslation(m, 10, 20, 30); }, {1, 2, 3}, {11, 22, 33}},
      {"translation of", [](D3DMATRIX& m) { Matrix_SetTranslationOf(m, D3DVECTOR(-1, 0, 5)); }, {1, 2, 3}, {0, 2, 8}},
      {"scale", [](D3DMATRIX& m) { Fx_ScaleMatrix(m, 2, 3, -1); }, {1, 2, 3}, {2, 6, -3}},
      // (x, y, z, 1) × M: y turns toward +z about X, x toward -z about Y, x toward +y about Z.
      {"rotate x", [](D3DMATRIX& m) { Matrix_RotateX(m, kPi / 2); }, {0, 1, 0}, {0, 0, 1}},
      {"rotate y", [](D3DMATRIX& m) { Fx_RotationYMatrix(m, kPi / 2); }, {1, 0, 0}, {0, 0, -1}},
      {"rotate z", [](D3DMATRIX& m) { Matrix_RotateZ(m, kPi / 2); }, {1, 0, 0}, {0, 1, 0}},
      {"facing", [](D3DMATRIX& m) { D3D_SetFacingMatrix(m, D3DVECTOR(3, 7, 4)); }, {1, 0, 0}, {0.6f, 0, 0.8f}},
      {"facing up", [](D3DMATRIX& m) { D3D_SetFacingMatrix(m, D3DVECTOR(0, 5, 0)); }, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DMATRIX m;
    std::memset(&m, 0x7F, sizeof m);  // every element must be written
    c.build(m);
    ExpectNear(Transform(c.in, m), c.out);
    // Checked apart from the point because the transform divides by w: a matrix with all its
    // elements doubled would still move the point correctly.
    EXPECT_EQ(m._14, 0);
    EXPECT_EQ(m._24, 0);
    EXPECT_EQ(m._34, 0);
    EXPECT_EQ(m._44, 1);
  }
  D3DMATRIX facing, identity;
  D3D_SetFacingMatrix(facing, D3DVECTOR(0, 0, 0));
  Matrix_SetIdentity(identity);
  ExpectNear(facing, identity);
}

// The axis rotation has the other handedness of the three elementary ones: it equals them at -a.
TEST(VectorMath, AxisRotationIsTheElementaryRotationBackwards) {
  const float a = 0.7f;
  D3DMATRIX axis, elementary;
  D3D_SetRotationMatrix(axis, D3DVECTOR(3, 0, 0), a);  // normalised first
  Matrix_RotateX(elementary, -a);
  ExpectNear(axis, elementary);
  D3D_SetRotationMatrix(axis, D3DVECTOR(0, 0.5f, 0), a);
  Fx_RotationYMatrix(elementary, -a);
  ExpectNear(axis, elementary);
  // Both signs flip here: turning by -a about -z is turning by a about +z, so the elementary angle
  // is still -a.
  D3D_SetRotationMatrix(axis, D3DVECTOR(0, 0, -2), -a);
  Matrix_RotateZ(elementary, -a);
  ExpectNear(axis, elementary);

  // About the diagonal by a third of a turn: the axes go round.
  D3D_SetRotationMatrix(axis, D3DVECTOR(1, 1, 1), 2 * kPi / 3);
  ExpectNear(Transform(D3DVECTOR(1, 0, 0), axis), D3DVECTOR(0, 0, 1));
  ExpectNear(Transform(D3DVECTOR(0, 0, 1), axis), D3DVECTOR(0, 1, 0));
  EXPECT_EQ(axis._41, 0);
  EXPECT_EQ(axis._44, 1);
}

TEST(VectorMath, MultiplyPutsTheSecondMatrixFirst) {
  D3DMATRIX rotation, translation, m;
  Matrix_RotateZ(rotation, kPi / 2);
  Matrix_SetTranslation(translation, 5, 0, 0);
  // The product must not overwrite an element of m that it still has to read.
  m = rotation;
  D3D_MultiplyMatrix(m, m, translation);  // out aliases a
  // Translated first, then rotated: (1, 0, 0) -> (6, 0, 0) -> (0, 6, 0).
  ExpectNear(Transform(D3DVECTOR(1, 0, 0), m), D3DVECTOR(0, 6, 0));

  m = translation;
  D3D_MultiplyMatrix(m, rotation, m);  // out aliases b: the same product
  ExpectNear(Transform(D3DVECTOR(1, 0, 0), m), D3DVECTOR(0, 6, 0));

  D3D_MultiplyMatrix(m, translation, rotation);  // rotated first: (0, 1, 0) + (5, 0, 0)
  ExpectNear(Transform(D3DVECTOR(1, 0, 0), m), D3DVECTOR(5, 1, 0));
}

TEST(VectorMath, TransformDividesByW) {
  D3DMATRIX m;
  Matrix_SetIdentity(m);
  // Gives x = 4 + 2 = 6, y = 6, z = 2 and w = 2, hence (3, 3, 1).
  m._34 = 1;  // w = z
  m._44 = 0;
  m._41 = 2;
  D3DVECTOR v(4, 6, 2);
  D3D_TransformVector(v, v, m);  // out may be v
  ExpectNear(v, D3DVECTOR(3, 3, 1));
}

TEST(VectorMath, FaceNormalIsNotNormalised) {
  D3DVECTOR n;
  // The edges from the first corner are (2, 0, 0) and (0, 3, 0); their cross product has length 6,
  // twice the triangle's area.
  D3D_FaceNormal(n, D3DVECTOR(1, 1, 1), D3DVECTOR(3, 1, 1), D3DVECTOR(1, 4, 1));
  ExpectNear(n, D3DVECTOR(0, 0, 6));
  D3D_FaceNormal(n, D3DVECTOR(1, 1, 1), D3DVECTOR(1, 4, 1), D3DVECTOR(3, 1, 1));  // the other winding
  ExpectNear(n, D3DVECTOR(0, 0, -6));
}
