// Effect models: a model of the model folder placed in the scene by a battle effect (a phoenix,
// swords, a gate) with its own position, scale and orientation, moved and turned every frame and
// drawn in the effect's draw message. Effect models are not tasks: the effect that creates one
// owns it, draws it and deletes it.
//
// The operations are static and take the model first, like ISprite's: a null model makes every
// one of them do nothing (and answer 0). Main thread only.
#pragma once

#include "engine/terrain/model.h"
#include "platform/d3d/d3d.h"

class IFxModel : public IModel {
 public:
  IFxModel();

  // Releases the model's meshes, textures and materials and frees the object.
  static void Delete(IFxModel* model);
  // Draws with lighting on, the world matrix built from scale, orientation and position; the
  // material, world matrix and lighting state are put back afterwards and texture stage 0 is
  // left empty. The base's draw result: 1 drawn, 0 when a draw call failed.
  static int Draw(IFxModel* model);

  static void GetPosition(const IFxModel* model, win::D3DVECTOR* out);
  static void GetScale(const IFxModel* model, win::D3DVECTOR* out);
  // The 16 floats of the orientation, row by row.
  static void GetMatrix(const IFxModel* model, win::D3DMATRIX* out);
  // out = v turned by the orientation.
  static void TransformVector(const IFxModel* model, win::D3DVECTOR* out, const win::D3DVECTOR& v);

  // The model's position (null for no model).
  static win::D3DVECTOR* SetPosition(IFxModel* model, const win::D3DVECTOR& v);
  static void SetPosition(IFxModel* model, float x, float y, float z);
  static void SetScaleV(IFxModel* model, const win::D3DVECTOR& v);
  static void SetScale(IFxModel* model, float x, float y, float z);
  static void AddScale(IFxModel* model, const win::D3DVECTOR& v);
  static void AddScaleXYZ(IFxModel* model, float x, float y, float z);

  // The orientation becomes one turn about the axis.
  static void SetRotation(IFxModel* model, const win::D3DVECTOR& axis, float angle);
  // Turns from_dir onto to_dir, then from_up (so turned) as near as it goes onto to_up.
  static void SetOrientation(IFxModel* model, const win::D3DVECTOR& from_dir, const win::D3DVECTOR& from_up,
                             const win::D3DVECTOR& to_dir, const win::D3DVECTOR& to_up);
  static void SetMatrix(IFxModel* model, const float (&values)[16]);
  static void SetMatrix(IFxModel* model, const win::D3DMATRIX& m);

  // world 0: the offset is read in the model's own axes; otherwise in the world's.
  static void Move(IFxModel* model, int world, const win::D3DVECTOR& offset);
  static void MoveXYZ(IFxModel* model, int world, float x, float y, float z);
  // world 0: a turn about the model's own axis (before the orientation); otherwise about the
  // world's axis through the model's position (after it).
  static void Rotate(IFxModel* model, int world, const win::D3DVECTOR& axis, float angle);
  // Rotate with the turn of SetOrientation in place of the axis and angle.
  static void Reorient(IFxModel* model, int world, const win::D3DVECTOR& from_dir, const win::D3DVECTOR& from_up,
                       const win::D3DVECTOR& to_dir, const win::D3DVECTOR& to_up);

  win::D3DVECTOR position;
  win::D3DVECTOR scale;
  // Only the rotation part is meant to be used; the translation comes from the position.
  win::D3DMATRIX orientation;

 private:
  void TurnBy(int world, const win::D3DMATRIX& turn);
};

// 0 when out is null. Otherwise *out receives a new model (null when it could not be allocated)
// and the result is IModel::Load's of "model\<file>": 1 loaded, 0 failed. The object stays in
// *out when loading fails (it draws nothing); the caller deletes it.
int CreateFxModel(const char* file, IFxModel** out);
