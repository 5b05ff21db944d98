/*
 * Provides small float helpers, builds transformation matrices, multiplies them and applies them
 * to points. The translation, scale and single-axis builders start from the identity and then
 * overwrite their few entries, so the identity has to be written first. Nothing is kept between
 * calls.
 */
#include "engine/graphics/vector_math.h"

#include <climits>
#include <cmath>

#include "platform/win/using.h"

float CosF(float a) { return std::cos(a); }
float SinF(float a) { return std::sin(a); }
float FabsF(float a) { return std::fabs(a); }

int TruncateToInt(float v) {
  // NaN fails the comparisons below, so it needs its own test. The limits are 2^31, which a float
  // holds exactly, unlike INT_MAX; casting a value beyond int's range is undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

DWORD ClampedByte(float v) {
  const int i = TruncateToInt(v);
  return static_cast<DWORD>(i < 0 ? 0 : i > 255 ? 255 : i);
}

void Matrix_SetIdentity(D3DMATRIX& m) {
  m = D3DMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

void Matrix_SetTranslation(D3DMATRIX& m, float x, float y, float z) {
  Matrix_SetIdentity(m);
  m._41 = x;
  m._42 = y;
  m._43 = z;
}

void Matrix_SetTranslationOf(D3DMATRIX& m, const D3DVECTOR& v) { Matrix_SetTranslation(m, v.x, v.y, v.z); }

void Fx_ScaleMatrix(D3DMATRIX& m, float sx, float sy, float sz) {
  Matrix_SetIdentity(m);
  m._11 = sx;
  m._22 = sy;
  m._33 = sz;
}

void Matrix_RotateX(D3DMATRIX& m, float a) {
  const float c = CosF(a), s = SinF(a);
  Matrix_SetIdentity(m);
  m._22 = c;
  m._23 = s;
  m._32 = -s;
  m._33 = c;
}

void Fx_RotationYMatrix(D3DMATRIX& m, float a) {
  const float c = CosF(a), s = SinF(a);
  Matrix_SetIdentity(m);
  m._11 = c;
  m._13 = -s;
  m._31 = s;
  m._33 = c;
}

void Matrix_RotateZ(D3DMATRIX& m, float a) {
  const float c = CosF(a), s = SinF(a);
  Matrix_SetIdentity(m);
  m._11 = c;
  m._12 = s;
  m._21 = -s;
  m._22 = c;
}

void D3D_SetRotationMatrix(D3DMATRIX& m, const D3DVECTOR& axis, float a) {
  const D3DVECTOR v = Normalize(axis);
  const float c = CosF(a), s = SinF(a), t = 1.0f - c;
  // For the axis (1, 0, 0) _23 becomes -s, where Matrix_RotateX writes s: the same angle turns the
  // other way here, so the two are not interchangeable.
  m._11 = c + v.x * v.x * t;
  m._12 = v.x * v.y * t - v.z * s;
  m._13 = v.x * v.z * t + v.y * s;
  m._14 = 0;
  m._21 = v.y * v.x * t + v.z * s;
  m._22 = c + v.y * v.y * t;
  m._23 = v.y * v.z * t - v.x * s;
  m._24 = 0;
  m._31 = v.z * v.x * t - v.y * s;
  m._32 = v.z * v.y * t + v.x * s;
  m._33 = c + v.z * v.z * t;
  m._34 = 0;
  m._41 = 0;
  m._42 = 0;
  m._43 = 0;
  m._44 = 1;
}

void D3D_SetFacingMatrix(D3DMATRIX& m, const D3DVECTOR& direction) {
  Matrix_SetIdentity(m);
  if (direction.x == 0 && direction.z == 0) return;
  // Only x and z count, and the test above keeps a zero length out of Normalize. Direction (0, 5,
  // 2) becomes (0, 0, 1), so the X axis lands on Z.
  const D3DVECTOR n = Normalize(D3DVECTOR(direction.x, 0, direction.z));
  m._11 = n.x;
  m._13 = n.z;
  m._31 = -n.z;
  m._33 = n.x;
}

void D3D_MultiplyMatrix(D3DMATRIX& out, const D3DMATRIX& a, const D3DMATRIX& b) {
  // Row-major sixteen floats; the temporary lets out be a or b.
  const float* pa = &a._11;
  const float* pb = &b._11;
  // With row vectors b acts first and a second: if b scales and a translates, a point is scaled
  // and then moved.
  float q[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += pb[i * 4 + k] * pa[k * 4 + j];
      q[i * 4 + j] = sum;
    }
  }
  out = D3DMATRIX(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8], q[9], q[10], q[11], q[12], q[13], q[14],
                  q[15]);
}

void D3D_TransformVector(D3DVECTOR& out, const D3DVECTOR& v, const D3DMATRIX& m) {
  // Copied before out is written, since out may be v. A fourth column of 0, 0, 0, 1, as the
  // builders here leave it, makes w 1.
  const float x = v.x, y = v.y, z = v.z;
  const float w = x * m._14 + y * m._24 + z * m._34 + m._44;
  out.x = (x * m._11 + y * m._21 + z * m._31 + m._41) / w;
  out.y = (x * m._12 + y * m._22 + z * m._32 + m._42) / w;
  out.z = (x * m._13 + y * m._23 + z * m._33 + m._43) / w;
}

void D3D_FaceNormal(D3DVECTOR& out, const D3DVECTOR& p0, const D3DVECTOR& p1, const D3DVECTOR& p2) {
  // Points (0, 0, 0), (1, 0, 0) and (0, 1, 0) give (0, 0, 1); swapping p1 and p2 flips the sign.
  out = CrossProduct(p1 - p0, p2 - p0);
}
