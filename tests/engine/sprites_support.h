// Helpers of the sprite tests: sprite files written with the kel writer into a test's sprite
// folder, pixels read back from surfaces, and a Direct3D device that records what the sprite
// drawing asks of it before passing each call on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "platform/d3d/d3d.h"
#include "tests/support/pixel_views.h"
#include "tests/support/pass_through_device.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/kel/kel_writer.h"

namespace sprites_test {

using namespace win;

// A sprite folder of its own, an empty pool, no display.
class SpriteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderForTest(dir_.windows().c_str());
    SetSecondDataRoot("");
    ResetLogForTest();
    InitSpritePool();
  }
  void TearDown() override {
    ReleaseAllSprites();
    ResetLogForTest();
  }

  testing_support::TempDir dir_;
};

// Writes the sprite file of a source into the folder's "sprite" folder.
inline void WriteKel(const testing_support::TempDir& dir, const std::string& name, const kel::Source& source) {
  std::string bytes, error;
  ASSERT_TRUE(kel::BuildKel(source, bytes, error)) << error;
  dir.Write("sprite/" + name, bytes);
}

// A source without images whose animations only move through frame numbers.
inline kel::Source Animations(const std::vector<std::pair<std::string, std::string>>& texts, bool is_3d = false) {
  kel::Source s;
  s.is_3d = is_3d;
  for (const auto& [name, text] : texts) s.animations.push_back({name, text});
  return s;
}

inline kel::Part MakePart(int image, int frame, int x, int y, int w, int h, int ox, int oy) {
  kel::Part p;
  p.image = static_cast<uint16_t>(image);
  p.frame = static_cast<uint16_t>(frame);
  p.x = static_cast<int16_t>(x);
  p.y = static_cast<int16_t>(y);
  p.width = static_cast<int16_t>(w);
  p.height = static_cast<int16_t>(h);
  p.offset_x = static_cast<int16_t>(ox);
  p.offset_y = static_cast<int16_t>(oy);
  return p;
}

// The compiled words of a definition's animation, from its first code word to its end word.
inline std::vector<uint16_t> CodeOf(const SpriteDef* def, const char* label) {
  std::vector<uint16_t> words;
  int at = FindSpriteAnimation(def, label);
  if (at < 0) return words;
  for (uint32_t i = static_cast<uint32_t>(at); i < def->code_size / 2; ++i) {
    words.push_back(def->code[i]);
    if (def->code[i] == kCodeEnd) break;
  }
  return words;
}

using testing_support::SurfaceRgb;

// A row of pixels from (x, y), w long.
inline std::vector<uint32_t> Row(IDDSurface* s, int x, int y, int w) {
  std::vector<uint32_t> row;
  for (int i = 0; i < w; ++i) row.push_back(SurfaceRgb(s, x + i, y));
  return row;
}

struct DeviceCall {
  enum Kind { RenderState, StageState, Texture, Draw } kind = RenderState;
  DWORD a = 0;  // state, stage
  DWORD b = 0;  // value
  IDirectDrawSurface7* texture = nullptr;
  DWORD vertex_count = 0;
  std::vector<WORD> indices;
  std::vector<D3DTLVERTEX> vertices;
  DWORD fvf = 0;
  D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
};

// Stands in for the layer's device while a test runs; the real device still draws.
class RecordingDevice : public testing_support::PassThroughDevice {
 public:
  explicit RecordingDevice(IDirect3DDevice7* real) : PassThroughDevice(real) {}

  std::vector<DeviceCall> calls;
  bool keep_vertices = true;

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    DeviceCall c;
    c.kind = DeviceCall::RenderState;
    c.a = static_cast<DWORD>(state);
    c.b = value;
    calls.push_back(c);
    return real_->SetRenderState(state, value);
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    DeviceCall c;
    c.kind = DeviceCall::StageState;
    c.a = static_cast<DWORD>(type);
    c.b = value;
    calls.push_back(c);
    return real_->SetTextureStageState(stage, type, value);
  }
  HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
    DeviceCall c;
    c.kind = DeviceCall::Texture;
    c.a = stage;
    c.texture = texture;
    calls.push_back(c);
    return real_->SetTexture(stage, texture);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count, LPWORD indices,
                               DWORD index_count, DWORD flags) override {
    DeviceCall c;
    c.kind = DeviceCall::Draw;
    c.type = type;
    c.fvf = fvf;
    c.vertex_count = vertex_count;
    c.indices.assign(indices, indices + index_count);
    if (keep_vertices) {
      const auto* v = static_cast<const D3DTLVERTEX*>(vertices);
      c.vertices.assign(v, v + vertex_count);
    }
    calls.push_back(c);
    return real_->DrawIndexedPrimitive(type, fvf, vertices, vertex_count, indices, index_count, flags);
  }
};

// Puts a recording device in the layer's place for its lifetime.
class DeviceRecorder {
 public:
  DeviceRecorder() : context_(D3D_GetContext()), real_(context_->device), recording_(real_) {
    context_->device = &recording_;
  }
  ~DeviceRecorder() { context_->device = real_; }
  RecordingDevice& device() { return recording_; }
  std::vector<DeviceCall> Draws() const {
    std::vector<DeviceCall> draws;
    for (const DeviceCall& c : recording_.calls)
      if (c.kind == DeviceCall::Draw) draws.push_back(c);
    return draws;
  }

 private:
  D3DContext* context_;
  IDirect3DDevice7* real_;
  RecordingDevice recording_;
};

}  // namespace sprites_test
