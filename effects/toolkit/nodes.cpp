/*
 * Runs the toolkit's pieces as effect tasks and holds the steps they share for set-up, lookup,
 * ending and drawing. A creator fills a record that begins with an FxNodeHead and passes it to
 * FxNode_Start, which also notes the procedure; FxNode_Of later uses that note to tell a node task
 * from any other. FxNode_End only zeroes the life word, while the record is deleted when the
 * task's procedure gets its free message.
 */
#include "effects/toolkit/nodes.h"

#include <cmath>
#include <cstring>

#include "effects/toolkit/fx_state.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "engine/terrain/model.h"
#include "platform/win/using.h"

namespace {

// The procedures of the node kinds that have run; a task is a node task only while it runs one.
constexpr int kMaxNodeProcs = 16;
EffectTaskProc g_node_procs[kMaxNodeProcs] = {};

bool IsNodeProc(EffectTaskProc proc) {
  if (!proc) return false;
  for (EffectTaskProc p : g_node_procs)
    if (p == proc) return true;
  return false;
}

// Entries are never removed, so the table needs room for different procedures, not for running
// nodes. A seventeenth would go unrecorded, and FxNode_Of would answer null for its tasks.
void RegisterNodeProc(EffectTaskProc proc) {
  if (IsNodeProc(proc)) return;
  for (EffectTaskProc& p : g_node_procs) {
    if (!p) {
      p = proc;
      return;
    }
  }
}

int CallbackNodeProc(EffectTask* task, int message, DWORD ms) {
  auto* node = static_cast<FxCallbackNode*>(task->data);
  switch (message) {
    case FXMSG_UPDATE:
      // Nothing here counts the life word down or tests it: a callback that should obey FxNode_End
      // must read block.life itself and answer 0.
      return node->callback ? node->callback(task, node, ms) : 0;
    case FXMSG_DRAW:
      return 1;
    default:
      FxNode_Release(node->block.user_data, nullptr, nullptr);
      delete node;
      task->data = nullptr;
      return 0;
  }
}

}  // namespace

void FxParticle_Construct(FxParticle* record) {
  record->velocity = D3DVECTOR(0, 0, 0);
  record->second = D3DVECTOR(0, 0, 0);
}

// Nodes pass pointers into their own record here, so a record must stay where it was allocated; a
// copy's head would still point into the first one.
void FxNode_SetHead(FxNodeHead* head, int kind, DWORD* life, const D3DVECTOR* position) {
  head->kind = kind;
  head->life = life;
  head->position = position;
}

void FxNode_Start(EffectTask* task, FxNodeHead* record, EffectTaskProc proc) {
  RegisterNodeProc(proc);
  task->data = record;
  task->proc = proc;
}

FxNodeHead* FxNode_Of(EffectTask* task, int kind) {
  // The data is read as a head only once the procedure is known, because another kind of task need
  // not keep an FxNodeHead there.
  if (!task || !task->active || !IsNodeProc(task->proc) || !task->data) return nullptr;
  auto* head = static_cast<FxNodeHead*>(task->data);
  if (kind >= 0 && head->kind != kind) return nullptr;
  return head;
}

void FxNode_End(EffectTask** handle) {
  if (!handle) return;
  FxNodeHead* head = FxNode_Of(*handle);
  // Nothing is freed here, so the node can still be updated and drawn until its behaviour acts on
  // the 0.
  if (head && head->life) *head->life = 0;
  *handle = nullptr;
}

D3DVECTOR* FxNode_GetPosition(D3DVECTOR* out, EffectTask* task) {
  FxNodeHead* head = FxNode_Of(task);
  *out = head && head->position ? *head->position : D3DVECTOR(0, 0, 0);
  return out;
}

void FxNode_End(FxNodeHandle* handle) {
  if (!handle) return;
  // A handle made at serial 7 gives null once the slot runs at serial 8, so the later node is not
  // touched. The call below clears only this local copy; the handle itself is reset after it.
  EffectTask* task = handle->Get();
  FxNode_End(&task);
  *handle = FxNodeHandle();
}

D3DVECTOR* FxNode_GetPosition(D3DVECTOR* out, const FxNodeHandle& handle) {
  return FxNode_GetPosition(out, handle.Get());
}

EffectTask* Fx_StartCallbackTask(const FxCallbackBlock& block, FxCallback callback) {
  EffectTask* task = AllocEffectTask();
  if (!task) {
    delete block.user_data;
    return nullptr;
  }
  auto* node = new FxCallbackNode;
  node->block = block;
  node->callback = callback;
  FxNode_SetHead(node, kFxNodeCallback, &node->block.life, &node->block.position);
  FxNode_Start(task, node, CallbackNodeProc);
  return task;
}

IDDSurface* FxNode_LoadTexture(const char* name) {
  if (!name) return nullptr;
  IDDSurface* texture = nullptr;
  D3D_LoadTexture(GetPath(PATH_TEXTURE, name), &texture);
  return texture;
}

IDDSurface* FxNode_LoadPieceTexture(const char* name) {
  if (!name) return nullptr;
  IDDSurface* texture = nullptr;
  if (Fx_Is3D()) {
    texture = FxNode_LoadTexture(name);
  } else {
    const char* path = GetPath(PATH_TEXTURE, name);
    // A surface found here is shared, so the piece takes a reference of its own to match the
    // Release in FxNode_Release.
    texture = DD_FindSurface(nullptr, path);
    if (texture)
      texture->AddRef();
    else
      DD_LoadBitmap(path, DDSCAPS_SYSTEMMEMORY, &texture);
  }
  if (texture) texture->SetColorKeyRGB(0);
  return texture;
}

IDirect3DVertexBuffer7* FxNode_CreateVertexBuffer(DWORD count) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->d3d) return nullptr;
  D3DVERTEXBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwCaps = IsTnLHalDevice() ? 0 : D3DVBCAPS_SYSTEMMEMORY;
  desc.dwFVF = D3DFVF_LVERTEX;
  desc.dwNumVertices = count;
  IDirect3DVertexBuffer7* buffer = nullptr;
  HRESULT hr = d3d->d3d->CreateVertexBuffer(&desc, &buffer, 0);
  if (FAILED(hr)) {
    WriteLog("%s:CreateVertexBuffer: %s", kD3DLib, GetErrorText(hr));
    return nullptr;
  }
  return buffer;
}

EffectTask* FxNode_BeginMesh(DWORD count, FxUserData* user_data, IDirect3DVertexBuffer7** buffer,
                             D3DLVERTEX** vertices) {
  // The mesh is made before a slot is taken, so a piece that cannot be built takes none.
  IDirect3DVertexBuffer7* b = count ? FxNode_CreateVertexBuffer(count) : nullptr;
  D3DLVERTEX* v = b ? FxNode_LockVertices(b, nullptr) : nullptr;
  EffectTask* task = v ? AllocEffectTask() : nullptr;
  if (!task) {
    // A non-null v means b is still locked. When only the lock failed, v is null but b is set, and
    // it is released below all the same.
    if (v) b->Unlock();
    FxNode_Release(user_data, nullptr, b);
    return nullptr;
  }
  *buffer = b;
  *vertices = v;
  return task;
}

void FxNode_Release(FxUserData* user_data, IDDSurface* texture, IDirect3DVertexBuffer7* buffer) {
  delete user_data;
  if (texture) texture->Release();
  if (buffer) buffer->Release();
}

void FxNode_DrawIndexed(IDirect3DDevice7* device, const D3DMATRIX& m, IDirect3DVertexBuffer7* buffer,
                        DWORD vertex_count, WORD* indices, DWORD index_count, DWORD flags) {
  D3DMATRIX world;
  D3DMATRIX placed = m;
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &placed);
  device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, buffer, 0, vertex_count, indices, index_count, flags);
  // Left in place, m would also move whatever is drawn next without setting a world matrix.
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
}

DWORD FxNode_VertexCount(IDirect3DVertexBuffer7* buffer) {
  if (!buffer) return 0;
  D3DVERTEXBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  if (FAILED(buffer->GetVertexBufferDesc(&desc))) return 0;
  return desc.dwNumVertices;
}

D3DLVERTEX* FxNode_LockVertices(IDirect3DVertexBuffer7* buffer, DWORD* count) {
  const DWORD n = FxNode_VertexCount(buffer);
  if (count) *count = n;
  if (!buffer) return nullptr;
  void* data = nullptr;
  DWORD bytes = 0;
  if (FAILED(buffer->Lock(DDLOCK_WAIT, &data, &bytes))) return nullptr;
  // Four vertices of 32 bytes need 128 bytes; a shorter lock is undone. The count is already
  // written by then, so callers must test the returned pointer.
  if (!data || bytes < n * sizeof(D3DLVERTEX)) {
    buffer->Unlock();
    return nullptr;
  }
  return static_cast<D3DLVERTEX*>(data);
}

D3DVECTOR Fx_SafeNormalize(const D3DVECTOR& v) {
  const float m = Magnitude(v);
  // The negated comparison also catches NaN, and isfinite an overflowed length. (3, 0, 4) has
  // length 5 and gives (0.6, 0, 0.8).
  if (!(m > 0.0f) || !std::isfinite(m)) return D3DVECTOR(0, 0, 0);
  return v / m;
}

int FxTextureGroups::Add(IDDSurface* t) {
  // Every group is searched before a free one is taken: with group 0 free and group 2 holding t,
  // the answer is 2, so a texture never gets a second group.
  for (int g = 0; g < kCount; ++g) {
    if (uses[g] > 0 && texture[g] == t) {
      ++uses[g];
      return g;
    }
  }
  for (int g = 0; g < kCount; ++g) {
    if (uses[g] == 0) {
      texture[g] = t;
      uses[g] = 1;
      return g;
    }
  }
  return -1;
}

void FxTextureGroups::Remove(int group) {
  if (group < 0 || group >= kCount || uses[group] == 0) return;
  // Groups hold plain pointers. Add takes no reference and none is released here, so the texture
  // must be kept alive elsewhere while its group is in use.
  if (--uses[group] == 0) texture[group] = nullptr;
}

int FxTextureGroups::TotalUses() const {
  int n = 0;
  for (int u : uses) n += u;
  return n;
}
