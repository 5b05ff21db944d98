/*
 * Keeps position, scale and orientation as separate values and joins them into a world matrix only
 * in Draw, so the setters and movers cost no device calls. Relative turns from Rotate and Reorient
 * both end in TurnBy, which picks the side to multiply on, while SetRotation, SetOrientation and
 * SetMatrix replace the orientation outright. The variants taking x, y and z forward to the vector
 * ones, where the null check sits.
 */
#include "effects/toolkit/fx_model.h"

#include <new>

#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

// The scale starts at 1, since a scale of 0 would collapse the model to a point.
IFxModel::IFxModel() : position(0, 0, 0), scale(1, 1, 1) { Matrix_SetIdentity(orientation); }

int CreateFxModel(const char* file, IFxModel** out) {
  if (!out) return 0;
  IFxModel* model = new (std::nothrow) IFxModel();
  *out = model;
  // *out is already set, so the caller sees null here, and after a failed load still holds the
  // object it has to delete.
  if (!model) return 0;
  return model->Load(file);
}

void IFxModel::Delete(IFxModel* model) { delete model; }

int IFxModel::Draw(IFxModel* model) {
  if (!model) return 0;
  D3DContext* d3d = D3D_GetContext();
  D3DMATERIAL7 kept_material = {};
  if (d3d) kept_material = d3d->material;
  D3DMATRIX kept_world;
  // Gives the matrix a defined value in case the read below does not fill it, as it is written
  // back at the end.
  Matrix_SetIdentity(kept_world);
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &kept_world);
  DWORD kept_lighting = 0;
  D3D_GetRenderState(D3DRENDERSTATE_LIGHTING, &kept_lighting);

  // Scaled first, then turned, then moved to the position.
  D3DMATRIX world, scaling;
  // Each product puts the new factor on the left, where it acts earlier, so the build runs from
  // last step to first. With scale 2, no turn and position (5, 0, 0), the vertex (1, 0, 0) lands
  // at 2 + 5 = 7, not at (1 + 5) × 2 = 12. world is input and output at once, which
  // D3D_MultiplyMatrix has to allow.
  Matrix_SetTranslationOf(world, model->position);
  D3D_MultiplyMatrix(world, world, model->orientation);
  Fx_ScaleMatrix(scaling, model->scale.x, model->scale.y, model->scale.z);
  D3D_MultiplyMatrix(world, world, scaling);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 1);

  // The static Draw hides the base's, hence the qualified call; the result waits until the device
  // state is back.
  const int result = model->IModel::Draw(1);

  D3D_SetTexture(0, nullptr);
  if (d3d) D3D_SetMaterial(&kept_material);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &kept_world);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, kept_lighting);
  return result;
}

void IFxModel::GetPosition(const IFxModel* model, D3DVECTOR* out) {
  if (model && out) *out = model->position;
}

void IFxModel::GetScale(const IFxModel* model, D3DVECTOR* out) {
  if (model && out) *out = model->scale;
}

void IFxModel::GetMatrix(const IFxModel* model, D3DMATRIX* out) {
  if (model && out) *out = model->orientation;
}

void IFxModel::TransformVector(const IFxModel* model, D3DVECTOR* out, const D3DVECTOR& v) {
  if (model && out) D3D_TransformVector(*out, v, model->orientation);
}

D3DVECTOR* IFxModel::SetPosition(IFxModel* model, const D3DVECTOR& v) {
  if (!model) return nullptr;
  model->position = v;
  // Points into the model: writing through it moves the model, and it dies with the model.
  return &model->position;
}

void IFxModel::SetPosition(IFxModel* model, float x, float y, float z) { SetPosition(model, D3DVECTOR(x, y, z)); }

void IFxModel::SetScaleV(IFxModel* model, const D3DVECTOR& v) {
  if (model) model->scale = v;
}

void IFxModel::SetScale(IFxModel* model, float x, float y, float z) { SetScaleV(model, D3DVECTOR(x, y, z)); }

void IFxModel::AddScale(IFxModel* model, const D3DVECTOR& v) {
  // Adds per axis, it does not multiply: (1, 1, 1) plus (0.5, 0, 0) gives (1.5, 1, 1).
  if (model) model->scale = model->scale + v;
}

void IFxModel::AddScaleXYZ(IFxModel* model, float x, float y, float z) { AddScale(model, D3DVECTOR(x, y, z)); }

void IFxModel::SetRotation(IFxModel* model, const D3DVECTOR& axis, float angle) {
  if (!model) return;
  // A zero axis has no turn (the rotation builder needs a direction).
  if (Magnitude(axis) == 0)
    Matrix_SetIdentity(model->orientation);
  else
    D3D_SetRotationMatrix(model->orientation, axis, angle);
}

void IFxModel::SetOrientation(IFxModel* model, const D3DVECTOR& from_dir, const D3DVECTOR& from_up,
                              const D3DVECTOR& to_dir, const D3DVECTOR& to_up) {
  if (model) Fx_OrientationBetween(model->orientation, from_dir, from_up, to_dir, to_up);
}

void IFxModel::SetMatrix(IFxModel* model, const float (&v)[16]) {
  if (!model) return;
  model->orientation = D3DMATRIX(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                                 v[13], v[14], v[15]);
}

void IFxModel::SetMatrix(IFxModel* model, const D3DMATRIX& m) {
  if (model) model->orientation = m;
}

void IFxModel::Move(IFxModel* model, int world, const D3DVECTOR& offset) {
  if (!model) return;
  D3DVECTOR d = offset;
  // Only the orientation is applied, not the scale, so a step of length 1 stays 1 for a model
  // drawn at twice its size.
  if (world == 0) D3D_TransformVector(d, offset, model->orientation);
  model->position = model->position + d;
}

void IFxModel::MoveXYZ(IFxModel* model, int world, float x, float y, float z) {
  Move(model, world, D3DVECTOR(x, y, z));
}

void IFxModel::TurnBy(int world, const D3DMATRIX& turn) {
  // D3D_MultiplyMatrix(out, a, b) is b × a: with row vectors the left factor acts first.
  if (world == 0)
    D3D_MultiplyMatrix(orientation, orientation, turn);  // turn × orientation
  else
    D3D_MultiplyMatrix(orientation, turn, orientation);  // orientation × turn
}

void IFxModel::Rotate(IFxModel* model, int world, const D3DVECTOR& axis, float angle) {
  // A zero axis leaves the orientation as it is, unlike SetRotation, which resets it to identity.
  if (!model || Magnitude(axis) == 0) return;
  D3DMATRIX turn;
  D3D_SetRotationMatrix(turn, axis, angle);
  model->TurnBy(world, turn);
}

void IFxModel::Reorient(IFxModel* model, int world, const D3DVECTOR& from_dir, const D3DVECTOR& from_up,
                        const D3DVECTOR& to_dir, const D3DVECTOR& to_up) {
  if (!model) return;
  D3DMATRIX turn;
  Fx_OrientationBetween(turn, from_dir, from_up, to_dir, to_up);
  // Adds the turn to the present orientation; calling this each frame accumulates, where
  // SetOrientation would give the same result every time.
  model->TurnBy(world, turn);
}
