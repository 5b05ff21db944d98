// A Direct3D device that passes every call on to the layer's real device and keeps a record of
// the state changes and draws made through it. While one lives, the Direct3D layer's record
// points at it; its destructor puts the real device back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graphics/d3d_layer.h"
#include "platform/d3d/d3d.h"
#include "tests/support/pass_through_device.h"

namespace testing_support {

struct DeviceCall {
  enum Kind { GetRenderState, SetRenderState, SetTextureStageState, SetTexture, SetMaterial, Draw };
  Kind kind;
  uint32_t what = 0;   // render state, stage state type, or texture stage
  uint32_t value = 0;  // the value set or read; for a texture, whether one was bound; for a draw, the index count
  bool operator==(const DeviceCall&) const = default;
};

// A DrawPrimitive of transformed, lit vertices (format 0x1C4) as it was asked for.
struct DrawnPrimitive {
  win::D3DPRIMITIVETYPE type;
  win::DWORD fvf;
  std::vector<win::D3DTLVERTEX> vertices;  // kept for format 0x1C4 only
  int texture_bound;  // whether stage 0 had a texture at the time
};

// An indexed draw from memory, or a draw from a vertex buffer (then vertices stays empty), with the
// blend factors and the texture of stage 0 at the time.
struct DrawnIndexed {
  win::D3DPRIMITIVETYPE type;
  win::DWORD fvf;  // 0 for a vertex buffer
  win::DWORD vertex_count;
  win::DWORD index_count;  // 0 for a draw without indices
  std::vector<win::D3DTLVERTEX> vertices;  // kept for format 0x1C4 only
  int texture_bound;
  win::DWORD src_blend;
  win::DWORD dest_blend;
};

class RecordingDevice : public PassThroughDevice {
 public:
  explicit RecordingDevice(D3DContext* d3d) : PassThroughDevice(d3d ? d3d->device : nullptr), d3d_(d3d) {
    if (d3d_ && real_) d3d_->device = this;
  }
  ~RecordingDevice() {
    if (d3d_ && d3d_->device == this) d3d_->device = real_;
  }

  std::vector<DeviceCall> calls;
  std::vector<DrawnPrimitive> primitives;
  // DrawIndexedPrimitive, DrawPrimitiveVB and DrawIndexedPrimitiveVB, in order.
  std::vector<DrawnIndexed> indexed;
  // The draw with this number (from 0) fails with DDERR_INVALIDPARAMS instead of drawing; -1 none.
  int fail_draw = -1;
  int draws = 0;

  // The render-state settings alone, in order.
  std::vector<DeviceCall> RenderStateSets() const {
    std::vector<DeviceCall> out;
    for (const DeviceCall& c : calls)
      if (c.kind == DeviceCall::SetRenderState) out.push_back(c);
    return out;
  }

  // --- Recorded --------------------------------------------------------------------------
  win::HRESULT SetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD value) override {
    calls.push_back({DeviceCall::SetRenderState, static_cast<uint32_t>(state), value});
    return real_->SetRenderState(state, value);
  }
  win::HRESULT GetRenderState(win::D3DRENDERSTATETYPE state, win::LPDWORD value) override {
    win::HRESULT hr = real_->GetRenderState(state, value);
    calls.push_back({DeviceCall::GetRenderState, static_cast<uint32_t>(state), value ? *value : 0});
    return hr;
  }
  win::HRESULT SetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::DWORD value) override {
    calls.push_back({DeviceCall::SetTextureStageState, static_cast<uint32_t>(type) | (stage << 16), value});
    return real_->SetTextureStageState(stage, type, value);
  }
  win::HRESULT SetTexture(win::DWORD stage, win::LPDIRECTDRAWSURFACE7 texture) override {
    calls.push_back({DeviceCall::SetTexture, stage, texture ? 1u : 0u});
    if (stage == 0) texture_bound_ = texture ? 1 : 0;
    return real_->SetTexture(stage, texture);
  }
  win::HRESULT SetMaterial(win::LPD3DMATERIAL7 material) override {
    calls.push_back({DeviceCall::SetMaterial, 0, 0});
    return real_->SetMaterial(material);
  }
  win::HRESULT DrawIndexedPrimitiveVB(win::D3DPRIMITIVETYPE type, win::LPDIRECT3DVERTEXBUFFER7 buffer,
                                      win::DWORD start_vertex, win::DWORD vertex_count, win::LPWORD indices,
                                      win::DWORD index_count, win::DWORD flags) override {
    calls.push_back({DeviceCall::Draw, static_cast<uint32_t>(type), index_count});
    RecordIndexed(type, 0, vertex_count, index_count, nullptr);
    if (draws++ == fail_draw) return win::DDERR_INVALIDPARAMS;
    return real_->DrawIndexedPrimitiveVB(type, buffer, start_vertex, vertex_count, indices, index_count, flags);
  }
  win::HRESULT DrawPrimitive(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::LPVOID vertices, win::DWORD vertex_count,
                             win::DWORD flags) override {
    DrawnPrimitive p{type, fvf, {}, texture_bound_};
    if (fvf == win::D3DFVF_TLVERTEX && vertices) {
      const auto* v = static_cast<const win::D3DTLVERTEX*>(vertices);
      p.vertices.assign(v, v + vertex_count);
    }
    primitives.push_back(std::move(p));
    return real_->DrawPrimitive(type, fvf, vertices, vertex_count, flags);
  }
  win::HRESULT DrawIndexedPrimitive(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::LPVOID vertices,
                                    win::DWORD vertex_count, win::LPWORD indices, win::DWORD index_count,
                                    win::DWORD flags) override {
    RecordIndexed(type, fvf, vertex_count, index_count, vertices);
    return real_->DrawIndexedPrimitive(type, fvf, vertices, vertex_count, indices, index_count, flags);
  }
  win::HRESULT DrawPrimitiveVB(win::D3DPRIMITIVETYPE type, win::LPDIRECT3DVERTEXBUFFER7 buffer, win::DWORD start_vertex,
                               win::DWORD vertex_count, win::DWORD flags) override {
    RecordIndexed(type, 0, vertex_count, 0, nullptr);
    return real_->DrawPrimitiveVB(type, buffer, start_vertex, vertex_count, flags);
  }

 private:
  void RecordIndexed(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::DWORD vertex_count, win::DWORD index_count,
                     const void* vertices) {
    DrawnIndexed d{type, fvf, vertex_count, index_count, {}, texture_bound_, 0, 0};
    real_->GetRenderState(win::D3DRENDERSTATE_SRCBLEND, &d.src_blend);
    real_->GetRenderState(win::D3DRENDERSTATE_DESTBLEND, &d.dest_blend);
    if (fvf == win::D3DFVF_TLVERTEX && vertices) {
      const auto* v = static_cast<const win::D3DTLVERTEX*>(vertices);
      d.vertices.assign(v, v + vertex_count);
    }
    indexed.push_back(std::move(d));
  }

  D3DContext* d3d_;
  int texture_bound_ = 0;
};

}  // namespace testing_support
