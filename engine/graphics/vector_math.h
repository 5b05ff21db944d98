// The 3D arithmetic every part of the program shares: the small float helpers and the matrix
// builders over Direct3D 7's types. The vector operators (+, -, *, /, SquareMagnitude,
// Magnitude, Normalize, DotProduct, CrossProduct) and the vertex constructors come with the
// types themselves (platform/d3d/d3d.h).
//
// Matrices follow Direct3D's row-vector convention: a point is the row (x, y, z, 1) times the
// matrix, so translations sit in _41, _42, _43. Angles are radians; everything is single
// precision.
//
// The camera and projection builders (D3D_SetProjection, D3D_SetView, D3D_ProjectToScreen) keep
// their matrices in the Direct3D layer's record and are declared in d3d_layer.h.
#pragma once

#include "platform/d3d/d3d.h"

float CosF(float a);
float SinF(float a);
float FabsF(float a);
// Truncation toward zero that is defined for every float: NaN gives 0, values beyond int's range
// its nearest end.
int TruncateToInt(float v);
// A byte from a scaled colour channel (channel x 255): truncated and kept to 0..255, NaN 0.
win::DWORD ClampedByte(float v);

// Each builder writes the whole matrix.
void Matrix_SetIdentity(win::D3DMATRIX& m);
void Matrix_SetTranslation(win::D3DMATRIX& m, float x, float y, float z);
void Matrix_SetTranslationOf(win::D3DMATRIX& m, const win::D3DVECTOR& v);
void Fx_ScaleMatrix(win::D3DMATRIX& m, float sx, float sy, float sz);
void Matrix_RotateX(win::D3DMATRIX& m, float a);
void Fx_RotationYMatrix(win::D3DMATRIX& m, float a);
void Matrix_RotateZ(win::D3DMATRIX& m, float a);
// Rotation by a about the axis (normalised here; the axis must not be 0).
void D3D_SetRotationMatrix(win::D3DMATRIX& m, const win::D3DVECTOR& axis, float a);
// Turns the X axis onto the direction in the horizontal plane; identity for a vertical or zero
// direction.
void D3D_SetFacingMatrix(win::D3DMATRIX& m, const win::D3DVECTOR& direction);

// out = b × a (out[i][j] = sum over k of b[i][k] · a[k][j]); out may be a or b.
void D3D_MultiplyMatrix(win::D3DMATRIX& out, const win::D3DMATRIX& a, const win::D3DMATRIX& b);
// The point (v, 1) times m, divided by its w; out may be v.
void D3D_TransformVector(win::D3DVECTOR& out, const win::D3DVECTOR& v, const win::D3DMATRIX& m);
// (p1 - p0) × (p2 - p0), not normalised.
void D3D_FaceNormal(win::D3DVECTOR& out, const win::D3DVECTOR& p0, const win::D3DVECTOR& p1,
                    const win::D3DVECTOR& p2);
