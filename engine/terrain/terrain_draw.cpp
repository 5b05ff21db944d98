// Drawing a loaded map in the 3D pass: the terrain (one draw call per texture record), the placed
// models (sorted, so each model's blend states are set once), the reflection pass and the water.
#include <cmath>
#include <cstring>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "engine/terrain/map.h"
#include "platform/win/using.h"

namespace {

// Puts one loaded map on screen for the current view. Draw saves the device state it will change,
// runs the reflection pass if the map reflects, then the visible pass, and restores what it saved.
// Both passes go through DrawScene, which draws terrain, then models, then water, so the blended
// water lies over finished ground. The passes share the member fading_, which Draw must set before
// SetSceneStages reads it, and the water's copy texture, which DrawReflection fills and DrawWater
// samples.
constexpr float kPi = 3.1415927f;

// first then second, in row-vector order.
D3DMATRIX Then(const D3DMATRIX& first, const D3DMATRIX& second) {
  D3DMATRIX out;
  // The later transform goes in ahead of the earlier one; swapping the two would reverse every
  // matrix chain built in DrawModels.
  D3D_MultiplyMatrix(out, second, first);
  return out;
}

DWORD TextureStage(IDirect3DDevice7* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
  // Starts at 0, so a failed query that writes nothing yields 0 instead of a random value.
  DWORD value = 0;
  device->GetTextureStageState(stage, type, &value);
  return value;
}

}  // namespace

int IMap::ApplyLight() {
  // Channels outside 0..1 (a broken file) stay within their byte.
  auto byte = [](float f) { return ClampedByte(f * 255.0f); };
  // Each channel fits in a byte, so the sums act as shifts without carries: ambient 1, 0, 0 gives
  // 0xFFFF0000.
  D3D_SetAmbient(0xFF000000u + byte(ambient[0]) * 65536u + byte(ambient[1]) * 256u + byte(ambient[2]));
  D3D_SetLight(0, light_on ? &light : nullptr);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
  return 1;
}

// Puts both texture stages into the state that terrain and models expect. DrawScene calls it
// before drawing, and DrawWater calls it again to undo its own stage setup.
void IMap::SetSceneStages() {
  D3D_SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  D3D_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  D3D_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // At stage 0, D3DTA_CURRENT means the diffuse colour, so the texture is multiplied by the lit
  // vertex colour.
  D3D_SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  D3D_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  D3D_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // A fading map takes its alpha from the texture factor.
  D3D_SetTextureStageState(0, D3DTSS_ALPHAARG2, fading_ ? D3DTA_TFACTOR : D3DTA_CURRENT);
  D3D_SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  // Stage 1 stays off for terrain and models; DrawWater turns it on for its two-texture paths.
  D3D_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  D3D_SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  D3D_SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  D3D_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  D3D_SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  D3D_SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
}

int IMap::Draw(float fade, int /*flag*/) {
  // A fade of exactly 0 draws nothing and returns 0 before any device state is touched.
  if (!visible || !textures || texture_count <= 0 || fade == 0.0f) return 0;
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return 0;
  IDirect3DDevice7* device = d3d->device;

  const D3DMATERIAL7 material = d3d->material;
  D3DVIEWPORT7 viewport = {};
  device->GetViewport(&viewport);
  D3DMATRIX world;
  Matrix_SetIdentity(world);
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  DWORD zwrite = 1;
  D3D_GetRenderState(D3DRENDERSTATE_ZWRITEENABLE, &zwrite);
  if (!zwrite) D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, 1);
  const DWORD mag = TextureStage(device, 0, D3DTSS_MAGFILTER);
  const DWORD min = TextureStage(device, 0, D3DTSS_MINFILTER);
  // Stage 1 takes over stage 0's filters, so the second water texture is filtered like the first.
  D3D_SetTextureStageState(1, D3DTSS_MAGFILTER, mag);
  D3D_SetTextureStageState(1, D3DTSS_MINFILTER, min);
  DWORD factor = 0;
  // Only values strictly between 0 and 1 fade; 1 and anything outside that range draw without the
  // texture factor.
  fading_ = fade > 0.0f && fade < 1.0f;
  if (fading_) {
    D3D_GetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, &factor);
    // The fade goes into the alpha byte and the colour stays white: 0.5 becomes 127, giving
    // 0x7FFFFFFF.
    D3D_SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR,
                       (static_cast<DWORD>(static_cast<int>(fade * 255.0f)) << 24) | 0x00FFFFFFu);
  }

  // Must come before the visible pass, whose water samples the reflection made here.
  if (water_reflect) DrawReflection(world, viewport);
  DrawScene(world, viewport, 1);

  D3D_SetTexture(0, nullptr);
  D3D_SetMaterial(&material);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  if (!zwrite) D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, zwrite);
  D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, mag);
  D3D_SetTextureStageState(0, D3DTSS_MINFILTER, min);
  if (fading_) {
    D3D_SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, factor);
    // Puts back the argument that SetSceneStages chose for fading, since the next user of stage 0
    // may not set it. The flag is cleared last because this block depends on it.
    D3D_SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    fading_ = 0;
  }
  return 1;
}

void IMap::DrawReflection(const D3DMATRIX& world, const D3DVIEWPORT7& viewport) {
  if (!visible || !water || !water->render_texture || !water->copy_texture) return;
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  IDirect3DDevice7* device = d3d->device;
  const D3DVECTOR eye = d3d->eye, look_at = d3d->look_at;
  IDirectDrawSurface7* target = nullptr;
  // GetRenderTarget adds a reference to the surface it returns, so each path from here on has to
  // release target.
  if (FAILED(device->GetRenderTarget(&target)) || !target) return;
  HRESULT hr = device->SetRenderTarget(water->render_texture->GetInterface(), 0);
  if (FAILED(hr)) {
    target->Release();
    WriteLog("%s:IMap::DrawReflection: %s", kD3DLib, GetErrorText(hr));
    return;
  }
  const DWORD size = static_cast<DWORD>(water->render_texture->GetWidth());
  // Set on the device itself: the projection keeps the screen's aspect.
  D3DVIEWPORT7 reflection = {0, 0, size, size, 0.0f, 1.0f};
  device->SetViewport(&reflection);
  if (water->mirror) {
    D3DVECTOR e = eye, l = look_at;
    // Mirrors the camera in the water plane: with the level at 10, an eye at height 25 moves to
    // -5.
    e.y = 2.0f * water->level - e.y;
    l.y = 2.0f * water->level - l.y;
    D3D_SetView(&e, &l, nullptr);
  }
  D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, reflection_clear, 1.0f, 0);
  // Passing 0 leaves the water out of its own reflection.
  DrawScene(world, viewport, 0);

  // View, target, viewport and world all go back to the caller's values, because the visible pass
  // follows at once and relies on them.
  if (water->mirror) D3D_SetView(&eye, &look_at, nullptr);
  device->SetRenderTarget(target, 0);
  target->Release();
  D3DVIEWPORT7 caller = viewport;
  device->SetViewport(&caller);
  D3DMATRIX w = world;
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &w);
  // The render target was not created as a texture, so its image is copied into the one DrawWater
  // can sample. This happens after the target is switched back.
  water->copy_texture->BltFast(0, 0, water->render_texture, nullptr, DDBLTFAST_WAIT);
}

void IMap::DrawScene(const D3DMATRIX& world, const D3DVIEWPORT7& viewport, int with_water) {
  SetSceneStages();
  // Saved here because DrawTerrain sets the colour key for each record and DrawWater switches it
  // off.
  DWORD colour_key = 0;
  D3D_GetRenderState(D3DRENDERSTATE_COLORKEYENABLE, &colour_key);
  DrawTerrain();
  if (placed_count) DrawModels(world);
  if (with_water && water) DrawWater(viewport);
  D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, colour_key);
}

void IMap::DrawTerrain() {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  // The terrain's vertices are turned already: the caller's world matrix applies as it is.
  for (int t = 0; t < texture_count; ++t) {
    MapTexture& record = textures[t];
    if (!record.vertex_buffer) continue;
    D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, record.flags & 1);
    D3D_SetTexture(0, record.texture);
    D3D_SetMaterial(&record.material);
    const HRESULT hr = d3d->device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, record.vertex_buffer, 0,
                                                    static_cast<DWORD>(record.vertex_count), 0);
    if (FAILED(hr)) WriteLog("%s:IMap::Draw: %s", kD3DLib, GetErrorText(hr));
  }
}

void IMap::DrawModels(const D3DMATRIX& world) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d) return;
  DWORD saved[kModelBlendStateCount] = {};
  for (int i = 0; i < kModelBlendStateCount; ++i) D3D_GetRenderState(kModelBlendStates[i], &saved[i]);
  D3DMATRIX saved_world;
  Matrix_SetIdentity(saved_world);
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &saved_world);
  // The map's own matrix applies first, then the caller's world; each model's placement goes in
  // front of both.
  const D3DMATRIX base = Then(matrix, world);

  bool facing_known = false;
  float yaw = 0.0f, pitch = 0.0f;
  const IModel* previous = nullptr;
  for (int i = 0; i < placed_count; ++i) {
    const PlacedModel& p = placed[i];
    D3DMATRIX m = Then(p.world, base);
    if (p.model != previous) {
      // Models arrive sorted, so equal neighbours skip this. A mode without a row leaves the
      // states of the model before it in force.
      if (const DWORD* row = ModelBlendRow(p.model->blend_mode))
        for (int s = 0; s < kModelBlendStateCount; ++s) D3D_SetRenderState(kModelBlendStates[s], row[s]);
      previous = p.model;
    }
    if (p.model->face_camera || p.model->tilt_to_camera) {
      if (!facing_known) {
        // Once per call: the camera's direction as a yaw and a pitch.
        const D3DVECTOR d = d3d->eye - d3d->look_at;
        const float yaw0 = std::atan2(d.z, d.x);
        // A camera straight along -z gives yaw0 = -pi/2 and so a yaw of 0: that is the side an
        // unturned model shows.
        yaw = -yaw0 - kPi / 2;
        D3DMATRIX turn;
        Fx_RotationYMatrix(turn, yaw0);
        D3DVECTOR flat;
        D3D_TransformVector(flat, d, turn);
        // With the horizontal angle turned out, height against distance gives the elevation: an
        // offset of (3, 4, 0) gives atan2(4, 3), about 0.93 radians.
        pitch = std::atan2(flat.y, flat.x);
        facing_known = true;
      }
      D3DMATRIX rz, rx, ry;
      Matrix_RotateZ(rz, p.angle_z);
      // The camera's pitch is used only when both switches are set; tilt_to_camera alone keeps the
      // placed angle.
      Matrix_RotateX(rx, p.model->face_camera && p.model->tilt_to_camera ? pitch : p.angle_x);
      Fx_RotationYMatrix(ry, p.model->face_camera ? yaw : p.angle_y);
      // The turns come before the placement, so they act about the model's own origin and do not
      // move it across the map.
      m = Then(Then(Then(rz, rx), ry), m);
    }
    D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &m);
    // Draw gets 0 because the blend states are already set above for the whole run of equal
    // models.
    p.model->Draw(0);
  }
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &saved_world);
  for (int i = 0; i < kModelBlendStateCount; ++i) D3D_SetRenderState(kModelBlendStates[i], saved[i]);
}
