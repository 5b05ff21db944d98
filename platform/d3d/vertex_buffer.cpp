// Vertex buffers: one contiguous array of vertices in the buffer's format.
#include "platform/d3d/internal.h"

namespace win::d3d {

// The byte count is computed in size_t, so the product isn't cut to DWORD width first: a stride of
// 32 and 100 vertices give 3200, the figure Lock later reports as the size.
VertexBuffer::VertexBuffer(const FvfLayout& layout, DWORD count, DWORD caps)
    : layout_(layout), count_(count), caps_(caps), data_(static_cast<size_t>(layout.stride) * count) {}

HRESULT VertexBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3DVertexBuffer7)) {
    AddRef();
    *object = static_cast<IDirect3DVertexBuffer7*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG VertexBuffer::AddRef() { return ++refs_; }

ULONG VertexBuffer::Release() {
  // The literal 0 is returned after the delete because refs_ is gone together with the object.
  if (--refs_ > 0) return refs_;
  delete this;
  return 0;
}

// The output pointer is cleared before the state checks, so a refused lock leaves the caller with
// null; size is written on success alone.
HRESULT VertexBuffer::Lock(DWORD, LPVOID* data, LPDWORD size) {
  if (!data) return DDERR_INVALIDPARAMS;
  *data = nullptr;
  // An optimised buffer keeps its vertices in the device's own form, out of reach.
  if (optimized_) return D3DERR_VERTEXBUFFEROPTIMIZED;
  // Locks don't nest: a second Lock fails until Unlock has cleared the flag.
  if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
  if (GetTestSettings().fail_vertex_buffers) return DDERR_SURFACEBUSY;
  locked_ = true;
  *data = data_.data();
  if (size) *size = static_cast<DWORD>(data_.size());
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (!locked_) return D3DERR_VERTEXBUFFERUNLOCKFAILED;
  locked_ = false;
  return D3D_OK;
}

HRESULT VertexBuffer::GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) {
  if (!desc || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
  // The optimised bit is added from optimized_ at each query, as caps_ keeps what the constructor
  // was given.
  desc->dwCaps = caps_ | (optimized_ ? D3DVBCAPS_OPTIMIZED : 0);
  desc->dwFVF = layout_.fvf;
  desc->dwNumVertices = count_;
  return D3D_OK;
}

HRESULT VertexBuffer::Optimize(LPDIRECT3DDEVICE7 device, DWORD) {
  if (!device) return DDERR_INVALIDPARAMS;
  // A caller holding a lock still has a pointer into data_, which optimising is meant to put out
  // of reach.
  if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
  if (optimized_) return D3DERR_VERTEXBUFFEROPTIMIZED;
  optimized_ = true;
  return D3D_OK;
}

HRESULT VertexBuffer::ProcessVertices(DWORD, DWORD, DWORD, LPDIRECT3DVERTEXBUFFER7, DWORD, LPDIRECT3DDEVICE7, DWORD) {
  return NotImplemented("IDirect3DVertexBuffer7::ProcessVertices");
}

HRESULT VertexBuffer::ProcessVerticesStrided(DWORD, DWORD, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD,
                                             LPDIRECT3DDEVICE7, DWORD) {
  return NotImplemented("IDirect3DVertexBuffer7::ProcessVerticesStrided");
}

}  // namespace win::d3d
