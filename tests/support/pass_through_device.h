// A Direct3D device that passes every call on to a real one: the base of the test devices that
// watch what the engine asks of the device, which override only the calls they record.
#pragma once

#include "platform/d3d/d3d.h"

namespace testing_support {

// Hands each call to real_ with the arguments unchanged and returns the real device's result, so
// state, scenes and error codes stay with that device. No method here is built on another one, so
// a derived class sees a call only if it overrides that very method, and it must forward the call
// itself if the real device is still to act. Calls the real device makes on itself do not come
// back through here. RecordingDevice puts itself in D3DContext::device, so code that draws through
// that context reaches the wrapper.
class PassThroughDevice : public win::IDirect3DDevice7 {
 public:
  // Takes no reference on real, which must outlive the calls made here. A null real can be stored,
  // as RecordingDevice does without a context, but every forwarding method dereferences it.
  explicit PassThroughDevice(win::IDirect3DDevice7* real) : real_(real) {}
  // A copy would be a second wrapper at another address, while a context whose device points at
  // the first one would know nothing of it.
  PassThroughDevice(const PassThroughDevice&) = delete;
  PassThroughDevice& operator=(const PassThroughDevice&) = delete;

  win::HRESULT SetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD value) override {
    return real_->SetRenderState(state, value);
  }
  // The real device writes the answer through value, so an override that records it has to forward
  // first and read *value afterwards.
  win::HRESULT GetRenderState(win::D3DRENDERSTATETYPE state, win::LPDWORD value) override {
    return real_->GetRenderState(state, value);
  }
  win::HRESULT SetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::DWORD value) override {
    return real_->SetTextureStageState(stage, type, value);
  }
  win::HRESULT SetTexture(win::DWORD stage, win::LPDIRECTDRAWSURFACE7 texture) override {
    return real_->SetTexture(stage, texture);
  }
  win::HRESULT SetMaterial(win::LPD3DMATERIAL7 material) override { return real_->SetMaterial(material); }
  win::HRESULT DrawIndexedPrimitiveVB(win::D3DPRIMITIVETYPE type, win::LPDIRECT3DVERTEXBUFFER7 buffer,
                                      win::DWORD start_vertex, win::DWORD vertex_count, win::LPWORD indices,
                                      win::DWORD index_count, win::DWORD flags) override {
    return real_->DrawIndexedPrimitiveVB(type, buffer, start_vertex, vertex_count, indices, index_count, flags);
  }
  // The interface handed out is the real device's own answer, so calls made through it go past
  // this wrapper.
  win::HRESULT QueryInterface(win::REFIID iid, void** object) override { return real_->QueryInterface(iid, object); }
  win::ULONG AddRef() override { return real_->AddRef(); }
  // The count is the real device's: the last Release ends that device and not the wrapper, whose
  // lifetime belongs to whoever created it.
  win::ULONG Release() override { return real_->Release(); }
  win::HRESULT GetCaps(win::LPD3DDEVICEDESC7 desc) override { return real_->GetCaps(desc); }
  // The real device gets callback and the caller's context directly; nothing here sees the
  // formats.
  win::HRESULT EnumTextureFormats(win::LPD3DENUMPIXELFORMATSCALLBACK callback, win::LPVOID context) override {
    return real_->EnumTextureFormats(callback, context);
  }
  win::HRESULT BeginScene() override { return real_->BeginScene(); }
  win::HRESULT EndScene() override { return real_->EndScene(); }
  win::HRESULT GetDirect3D(win::LPDIRECT3D7* d3d) override { return real_->GetDirect3D(d3d); }
  win::HRESULT SetRenderTarget(win::LPDIRECTDRAWSURFACE7 target, win::DWORD flags) override {
    return real_->SetRenderTarget(target, flags);
  }
  win::HRESULT GetRenderTarget(win::LPDIRECTDRAWSURFACE7* target) override { return real_->GetRenderTarget(target); }
  win::HRESULT Clear(win::DWORD count, win::LPD3DRECT rects, win::DWORD flags, win::D3DCOLOR color, win::D3DVALUE z,
                     win::DWORD stencil) override {
    return real_->Clear(count, rects, flags, color, z, stencil);
  }
  win::HRESULT SetTransform(win::D3DTRANSFORMSTATETYPE type, win::LPD3DMATRIX matrix) override {
    return real_->SetTransform(type, matrix);
  }
  win::HRESULT GetTransform(win::D3DTRANSFORMSTATETYPE type, win::LPD3DMATRIX matrix) override {
    return real_->GetTransform(type, matrix);
  }
  win::HRESULT SetViewport(win::LPD3DVIEWPORT7 viewport) override { return real_->SetViewport(viewport); }
  // Goes on as one call and not as a GetTransform and a SetTransform, so an override of
  // SetTransform alone misses this change.
  win::HRESULT MultiplyTransform(win::D3DTRANSFORMSTATETYPE type, win::LPD3DMATRIX matrix) override {
    return real_->MultiplyTransform(type, matrix);
  }
  win::HRESULT GetViewport(win::LPD3DVIEWPORT7 viewport) override { return real_->GetViewport(viewport); }
  win::HRESULT GetMaterial(win::LPD3DMATERIAL7 material) override { return real_->GetMaterial(material); }
  win::HRESULT SetLight(win::DWORD index, win::LPD3DLIGHT7 light) override { return real_->SetLight(index, light); }
  win::HRESULT GetLight(win::DWORD index, win::LPD3DLIGHT7 light) override { return real_->GetLight(index, light); }
  // Between this and EndStateBlock Direct3D 7 gathers state settings into the block, yet they
  // still pass through the setters here, so a derived class records them too.
  win::HRESULT BeginStateBlock() override { return real_->BeginStateBlock(); }
  win::HRESULT EndStateBlock(win::LPDWORD block) override { return real_->EndStateBlock(block); }
  win::HRESULT PreLoad(win::LPDIRECTDRAWSURFACE7 texture) override { return real_->PreLoad(texture); }
  win::HRESULT DrawPrimitive(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::LPVOID vertices, win::DWORD vertex_count,
                             win::DWORD flags) override {
    return real_->DrawPrimitive(type, fvf, vertices, vertex_count, flags);
  }
  win::HRESULT DrawIndexedPrimitive(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::LPVOID vertices,
                                    win::DWORD vertex_count, win::LPWORD indices, win::DWORD index_count,
                                    win::DWORD flags) override {
    return real_->DrawIndexedPrimitive(type, fvf, vertices, vertex_count, indices, index_count, flags);
  }
  win::HRESULT SetClipStatus(win::LPD3DCLIPSTATUS status) override { return real_->SetClipStatus(status); }
  win::HRESULT GetClipStatus(win::LPD3DCLIPSTATUS status) override { return real_->GetClipStatus(status); }
  // Strided data keeps each vertex component in its own array, so an override cannot read it as an
  // array of D3DTLVERTEX.
  win::HRESULT DrawPrimitiveStrided(win::D3DPRIMITIVETYPE type, win::DWORD fvf, win::LPD3DDRAWPRIMITIVESTRIDEDDATA data,
                                    win::DWORD vertex_count, win::DWORD flags) override {
    return real_->DrawPrimitiveStrided(type, fvf, data, vertex_count, flags);
  }
  win::HRESULT DrawIndexedPrimitiveStrided(win::D3DPRIMITIVETYPE type, win::DWORD fvf,
                                           win::LPD3DDRAWPRIMITIVESTRIDEDDATA data, win::DWORD vertex_count,
                                           win::LPWORD indices, win::DWORD index_count, win::DWORD flags) override {
    return real_->DrawIndexedPrimitiveStrided(type, fvf, data, vertex_count, indices, index_count, flags);
  }
  // The vertices live in the buffer, so an override gets no vertex memory to copy, only the range
  // asked for.
  win::HRESULT DrawPrimitiveVB(win::D3DPRIMITIVETYPE type, win::LPDIRECT3DVERTEXBUFFER7 buffer, win::DWORD start_vertex,
                               win::DWORD vertex_count, win::DWORD flags) override {
    return real_->DrawPrimitiveVB(type, buffer, start_vertex, vertex_count, flags);
  }
  win::HRESULT ComputeSphereVisibility(win::LPD3DVECTOR centers, win::LPD3DVALUE radii, win::DWORD count,
                                       win::DWORD flags, win::LPDWORD results) override {
    return real_->ComputeSphereVisibility(centers, radii, count, flags, results);
  }
  win::HRESULT GetTexture(win::DWORD stage, win::LPDIRECTDRAWSURFACE7* texture) override {
    return real_->GetTexture(stage, texture);
  }
  win::HRESULT GetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::LPDWORD value) override {
    return real_->GetTextureStageState(stage, type, value);
  }
  win::HRESULT ValidateDevice(win::LPDWORD passes) override { return real_->ValidateDevice(passes); }
  // Changes the block's states inside the real device with no call to SetRenderState or
  // SetTextureStageState here, so a record of those setters does not show them.
  win::HRESULT ApplyStateBlock(win::DWORD block) override { return real_->ApplyStateBlock(block); }
  win::HRESULT CaptureStateBlock(win::DWORD block) override { return real_->CaptureStateBlock(block); }
  win::HRESULT DeleteStateBlock(win::DWORD block) override { return real_->DeleteStateBlock(block); }
  win::HRESULT CreateStateBlock(win::D3DSTATEBLOCKTYPE type, win::LPDWORD block) override {
    return real_->CreateStateBlock(type, block);
  }
  win::HRESULT Load(win::LPDIRECTDRAWSURFACE7 dest, win::LPPOINT dest_point, win::LPDIRECTDRAWSURFACE7 source,
                    win::LPRECT source_rect, win::DWORD flags) override {
    return real_->Load(dest, dest_point, source, source_rect, flags);
  }
  win::HRESULT LightEnable(win::DWORD index, win::BOOL enable) override { return real_->LightEnable(index, enable); }
  win::HRESULT GetLightEnable(win::DWORD index, win::BOOL* enable) override {
    return real_->GetLightEnable(index, enable);
  }
  win::HRESULT SetClipPlane(win::DWORD index, win::D3DVALUE* plane) override {
    return real_->SetClipPlane(index, plane);
  }
  win::HRESULT GetClipPlane(win::DWORD index, win::D3DVALUE* plane) override {
    return real_->GetClipPlane(index, plane);
  }
  win::HRESULT GetInfo(win::DWORD id, win::LPVOID info, win::DWORD size) override {
    return real_->GetInfo(id, info, size);
  }

 protected:
  // Protected so that a derived class can forward, or ask the device something without leaving a
  // trace in its own record: RecordingDevice reads the blend factors this way.
  win::IDirect3DDevice7* real_;
};

}  // namespace testing_support
