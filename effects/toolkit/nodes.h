// Effect nodes: the reusable pieces of the toolkit (trails, billboards, sheets, bolts, rings, domes,
// triangles) run as effect tasks whose record starts with an FxNodeHead. The battle effects keep
// the task a piece's creator returns as a handle, to end the piece early or to read where it is.
// A handle is checked before it is used: a task that has ended, or whose slot now runs something
// that is not a node, is ignored, so a late FxNode_End never writes into freed memory. The two
// batches (billboards, triangles) return their one shared task; it names the item added last, and
// only while that item lives.
//
// Also here: the base of the user data that parameter blocks own, the motion record of billboard
// and triangle behaviours, the plain callback node, and the texture and vertex-buffer set-up that
// the pieces share. Main thread only.
#pragma once

#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

enum FxNodeKind {
  kFxNodeRibbon = 0,
  kFxNodeBillboard = 1,
  kFxNodeCallback = 2,
  kFxNodeSheet = 3,
  kFxNodeBolt = 4,
  kFxNodeRing = 5,
  kFxNodeDome = 6,
  kFxNodeTriangle = 7,
};

// What a parameter block's user data derives from: the piece that holds it deletes it when the
// piece ends, and a creator that fails deletes it too, so a caller never frees it after the call.
struct FxUserData {
  virtual ~FxUserData() = default;
};

// The motion record of billboard and triangle behaviours: a velocity and a second vector whose
// meaning the behaviour fixes (an acceleration, or a spin). Behaviours derive from it to add fields.
struct FxParticle : FxUserData {
  win::D3DVECTOR velocity{0, 0, 0};
  win::D3DVECTOR second{0, 0, 0};
};
// The record's two vectors to zero.
void FxParticle_Construct(FxParticle* record);

struct FxNodeHead {
  int kind = 0;
  int spare = 0;  // not used, except as the dome's auto-draw flag
  win::DWORD* life = nullptr;                 // the word FxNode_End zeroes
  const win::D3DVECTOR* position = nullptr;   // what FxNode_GetPosition reads
};

void FxNode_SetHead(FxNodeHead* head, int kind, win::DWORD* life, const win::D3DVECTOR* position);
// Gives the task its record and procedure; the procedure is known as a node procedure from then on.
void FxNode_Start(EffectTask* task, FxNodeHead* record, EffectTaskProc proc);
// The node a task runs: null for no task, a task that is not active, not a node task, or (unless
// kind is -1) of another kind; for a batch, null once the item added last has ended.
FxNodeHead* FxNode_Of(EffectTask* task, int kind = -1);

// handle: the address of a kept task pointer. Zeroes the node's life word, which its behaviour
// reads as its end, and clears the handle. A null or stale handle changes nothing but the handle.
void FxNode_End(EffectTask** handle);
// The node's position, or (0, 0, 0) for no node.
win::D3DVECTOR* FxNode_GetPosition(win::D3DVECTOR* out, EffectTask* task);

// A kept reference to one item of a batch: it finds the item only while that item lives.
struct FxItemRef {
  int slot = -1;
  win::DWORD serial = 0;
};

// A kept handle that also knows which run of its slot it names: once that node has ended it names
// nothing, even when the slot has since been taken by another node. Made from a creator's result.
struct FxNodeHandle {
  EffectTask* task = nullptr;
  win::DWORD serial = 0;
  FxNodeHandle() = default;
  FxNodeHandle(EffectTask* t) : task(t), serial(t ? t->serial : 0) {}  // NOLINT(google-explicit-constructor)
  // The task while it still runs the node it was made for, else null.
  EffectTask* Get() const { return task && task->active && task->serial == serial ? task : nullptr; }
};
// As the forms on task pointers, through the handle's check.
void FxNode_End(FxNodeHandle* handle);
win::D3DVECTOR* FxNode_GetPosition(win::D3DVECTOR* out, const FxNodeHandle& handle);

// The callback node: a position, a life word and user data, and a callback that decides each
// update whether the node goes on.
struct FxCallbackNode;
using FxCallback = int (*)(EffectTask* task, FxCallbackNode* node, win::DWORD ms);
struct FxCallbackBlock {
  win::D3DVECTOR position{0, 0, 0};
  win::DWORD life = 0;
  FxUserData* user_data = nullptr;
};
struct FxCallbackNode : FxNodeHead {
  FxCallback callback = nullptr;
  FxCallbackBlock block;
};
// The task, or null when the pool is full (the block's user data is then freed).
EffectTask* Fx_StartCallbackTask(const FxCallbackBlock& block, FxCallback callback);

// --- Shared by the pieces ---------------------------------------------------------------------
// The texture of that name in the texture folder, as D3D_LoadTexture leaves it (a failed load
// gives its empty surface); null for a null name or without a display.
IDDSurface* FxNode_LoadTexture(const char* name);
// The texture of a piece drawn in 3D or by blits: with 3D effects as FxNode_LoadTexture; without,
// a surface of that path already in the surface list (one more reference) or the picture loaded
// into system memory (null when it cannot be). Either way with the colour key black.
IDDSurface* FxNode_LoadPieceTexture(const char* name);
// A vertex buffer of count lit vertices (format 0x1E2), in system memory unless the device is the
// T&L HAL device; null (logged) when it cannot be made.
win::IDirect3DVertexBuffer7* FxNode_CreateVertexBuffer(win::DWORD count);
// The first step of a mesh node's creator: a vertex buffer of count vertices (0: the shape has
// none), locked for filling, and a task slot. Null when any of them cannot be had, with nothing
// left behind and the user data freed; else the caller fills the vertices and unlocks.
EffectTask* FxNode_BeginMesh(win::DWORD count, FxUserData* user_data, win::IDirect3DVertexBuffer7** buffer,
                             win::D3DLVERTEX** vertices);
// What a piece lets go of at its end.
void FxNode_Release(FxUserData* user_data, IDDSurface* texture, win::IDirect3DVertexBuffer7* buffer);
// The end of a mesh node: what it holds let go of, its record deleted and the task's pointer to it
// cleared. Returns 0, what a node procedure answers the free message with.
template <typename Mesh>
int FxNode_FreeMesh(EffectTask* task, Mesh* mesh) {
  FxNode_Release(mesh->params.user_data, mesh->texture, mesh->vertex_buffer);
  delete mesh;
  task->data = nullptr;
  return 0;
}
// Draws index_count indices of a mesh node's buffer as a triangle list through the world matrix
// m; the device's world transform is kept and put back.
void FxNode_DrawIndexed(win::IDirect3DDevice7* device, const win::D3DMATRIX& m, win::IDirect3DVertexBuffer7* buffer,
                        win::DWORD vertex_count, win::WORD* indices, win::DWORD index_count, win::DWORD flags);
// What a placed piece's parameter setter fills the same way for every kind of piece.
template <typename Params>
void FxParams_SetPlacement(Params* block, int blend_mode, int depth_test, const win::D3DVECTOR& position,
                           const win::D3DVECTOR& direction, const win::D3DVECTOR& scale, win::DWORD life,
                           FxUserData* user_data) {
  block->blend_mode = blend_mode;
  block->depth_test = depth_test;
  block->position = position;
  block->direction = direction;
  block->scale = scale;
  block->life = life;
  block->user_data = user_data;
}
// The buffer's vertices, locked (wait flag) and at least count long, or null (unlocked again).
win::D3DLVERTEX* FxNode_LockVertices(win::IDirect3DVertexBuffer7* buffer, win::DWORD* count);
// The number of vertices the buffer holds, 0 for none.
win::DWORD FxNode_VertexCount(win::IDirect3DVertexBuffer7* buffer);
// A normalised vector, or (0, 0, 0) for one of no length (never a division by zero).
win::D3DVECTOR Fx_SafeNormalize(const win::D3DVECTOR& v);

// The texture groups of a batch: up to 16 textures with their use counts. A group is free while
// its count is 0; no texture (null) is a key like any other, so untextured items draw beside
// textured ones. Items keep the number of their group, so one that found no group never gives
// back another's use.
struct FxTextureGroups {
  static constexpr int kCount = 16;
  IDDSurface* texture[kCount] = {};
  int uses[kCount] = {};

  // The group the texture now belongs to, or -1 when all 16 hold other textures.
  int Add(IDDSurface* t);
  // One use of the group given back (nothing for -1).
  void Remove(int group);
  int TotalUses() const;
};
