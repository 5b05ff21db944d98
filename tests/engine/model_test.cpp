/*
 * Checks loading, recolouring and drawing of models against a real device layer. The fixture
 * writes a bitmap and a compiled two-quad model into a scratch model folder, and the tests load
 * that model or write broken and special ones beside it. Load tests look at the fields, the
 * surface list and the log, so a failed load has to leave an empty model and no extra surface.
 * Draw tests put a recording device around the layer and compare the calls in order, then read the
 * states back. The last test renders each blend mode and reads pixels from the back buffer.
 */
#include "engine/terrain/model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "platform/bytes/byte_reader.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/not_implemented.h"
#include "tests/support/pixel_views.h"
#include "tests/support/recording_device.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bqm/bqm_writer.h"
#include "tools/bytes/byte_writer.h"

using namespace win;
using testing_support::DeviceCall;
using testing_support::RecordingDevice;

namespace {

// Two quads in clip space (the tests set identity transforms): the left half of the screen with
// texture 0 over u 0..1, the right half untextured. Triangles are clockwise on screen.
const char kTwoQuads[] = R"(
texture key.bmp
material texture 0 diffuse 1 0 0 1 ambient 0.5 0.5 0.5 1 specular 0 0 0 0 emissive 0.25 0 0 0 power 2
vertex -1 -1 0.5  0 1
vertex  0 -1 0.5  1 1
vertex  0  1 0.5  1 0
vertex -1  1 0.5  0 0
triangle 0 3 2
triangle 0 2 1
material texture none diffuse 0 1 0 1
vertex 0 -1 0.5
vertex 1 -1 0.5
vertex 1  1 0.5
vertex 0  1 0.5
triangle 4 7 6
triangle 4 6 5
)";

// 2×1: a black texel (the colour key) and a red one.
const std::string kKeyBmp = tools::WriteBmp24(2, 1, [](int x, int) { return x == 0 ? 0x000000u : 0xFF0000u; });

// A compile error is reported with its text but does not stop the test, so the caller then goes on
// with whatever the compiler left in the output.
std::string Compile(const std::string& text) {
  std::string out, error;
  EXPECT_TRUE(bqm::Compile(text, &out, &error)) << error;
  return out;
}

// The offset counts bytes from the start of the file. The header fields read this way say where
// the sections lie, so the tests can patch a record without fixing its position themselves.
uint32_t GetU32(const std::string& file, size_t at) {
  return platform::ByteReader(file.data(), file.size()).From(at).U32();
}

// Walks the display layer's own list of surfaces. Taken before and after a load, the difference
// shows a texture that was kept or shared.
int SurfaceCount() {
  int n = 0;
  for (IDDSurface* s = DD_GetSurfaceList(); s; s = s->GetNext()) ++n;
  return n;
}

// The state that both Release and a failed Load must leave: no arrays, no buffer, and the settings
// back at their defaults. Those are not all zero, as the switches and the linear filter go back to
// 1.
void ExpectEmpty(const IModel& m) {
  EXPECT_EQ(m.textures, nullptr);
  EXPECT_EQ(m.materials, nullptr);
  EXPECT_EQ(m.ranges, nullptr);
  EXPECT_EQ(m.indices, nullptr);
  EXPECT_EQ(m.vertex_buffer, nullptr);
  EXPECT_EQ(m.texture_count + m.material_count + m.triangle_count + m.vertex_count, 0);
  EXPECT_EQ(m.optimized, 0);
  for (uint16_t s : m.switches) EXPECT_EQ(s, 1);
  EXPECT_EQ(m.blend_mode, 0);
  EXPECT_EQ(m.linear_filter, 1);
  EXPECT_EQ(m.face_camera + m.tilt_to_camera + m.model_number, 0);
}

// Gives each test a fresh model folder with key.bmp and two.bqm in it, which Load finds by bare
// file name.
class ModelTest : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    dir_.Write("model/key.bmp", kKeyBmp);
    dir_.Write("model/two.bqm", Compile(kTwoQuads));
  }
  void WriteModel(const std::string& name, const std::string& bytes) { dir_.Write("model/" + name, bytes); }

  // A scene with identity transforms, so that model coordinates are clip coordinates.
  void BeginScene(DWORD background) {
    D3DMATRIX identity;
    Matrix_SetIdentity(identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    D3D_SetTransform(D3DTRANSFORMSTATE_PROJECTION, &identity);
    D3D_BeginScene();
    // Depth is cleared to 1, the far end, so the quads at z 0.5 lie in front of it. The scene
    // stays open, and the test has to end it.
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1, 0);
  }
  uint32_t BackPixel(int x, int y) {
    IDDSurface* back = DD_GetBackBuffer();
    DDSURFACEDESC2 desc = EmptySurfaceDesc();
    // Successful reads have their top byte masked off, so this value can't equal one of them and a
    // failed lock shows up in the comparison.
    if (back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != 0) return 0xDEADBEEF;
    const uint32_t argb = testing_support::LockedPixels(desc, 640, 480).ReadArgb(x, y) & 0xFFFFFF;
    back->Unlock(nullptr);
    return argb;
  }
  // The values go in the order of kModelBlendStates, and the reference to an array of six makes
  // the compiler refuse a list of another length.
  void SetStates(const DWORD (&values)[6]) {
    for (int i = 0; i < 6; ++i) D3D_SetRenderState(kModelBlendStates[i], values[i]);
  }
  // Asks the device itself for the six states, in the same order as SetStates takes them, so a
  // result compares directly with the array that was set.
  std::vector<DWORD> States() {
    std::vector<DWORD> out;
    for (D3DRENDERSTATETYPE s : kModelBlendStates) {
      // If the device refuses the read, this value stays and makes the comparison fail, where a
      // zero could pass for a real state.
      DWORD v = 0xBAD;
      d3d_->device->GetRenderState(s, &v);
      out.push_back(v);
    }
    return out;
  }
};

}  // namespace

// --- Device tests ------------------------------------------------------------------------------

TEST_F(ModelTest, DeviceTestsFollowTheChosenDevice) {
  // Hiding the T&L device alone leaves the plain HAL as the best choice, and hiding both leaves
  // software. Each row then expects exactly one of the three device tests to answer 1.
  d3d::TestSettings no_tnl, no_hal;
  no_tnl.hide_tnl_hal = true;
  no_hal.hide_tnl_hal = no_hal.hide_hal = true;
  struct Case {
    const char* name;
    int hardware;
    d3d::TestSettings settings;
    int tnl, hal, software;
  } cases[] = {
      {"T&L HAL", 1, {}, 1, 0, 0},
      {"HAL", 1, no_tnl, 0, 1, 0},
      {"RGB", 1, no_hal, 0, 0, 1},
      {"software asked for", 0, {}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ChangeMode(c.hardware, c.settings), 0);
    EXPECT_EQ(IsTnLHalDevice(), c.tnl);
    EXPECT_EQ(IsHalDevice(), c.hal);
    EXPECT_EQ(IsSoftwareDevice(), c.software);
  }
  D3D_Release();
  EXPECT_EQ(IsTnLHalDevice() + IsHalDevice() + IsSoftwareDevice(), 0);  // no layer, no device
}

// --- Loading -----------------------------------------------------------------------------------

TEST_F(ModelTest, LoadsAFileMadeByTheTool) {
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1) << Log();
  EXPECT_EQ(model.texture_count, 1);
  EXPECT_EQ(model.material_count, 2);
  EXPECT_EQ(model.triangle_count, 4);
  EXPECT_EQ(model.vertex_count, 8);
  // A range's end is the triangle after its last, and the next range begins there: the first
  // covers triangles 0 and 1, the second 2 and 3.
  EXPECT_EQ(model.ranges[0].end, 2);
  EXPECT_EQ(model.ranges[0].texture, 0);
  EXPECT_EQ(model.ranges[1].end, 4);
  EXPECT_EQ(model.ranges[1].texture, kNoModelTexture);
  // Four triangles of three indices make 12. They count vertices through the whole file, so the
  // second quad's begin at 4.
  const std::vector<uint16_t> indices(model.indices, model.indices + 12);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 3, 2, 0, 2, 1, 4, 7, 6, 4, 6, 5}));

  const D3DMATERIAL7& m = model.materials[0];
  EXPECT_EQ(m.diffuse.r, 1.0f);
  EXPECT_EQ(m.diffuse.g, 0.0f);
  EXPECT_EQ(m.ambient.b, 0.5f);
  EXPECT_EQ(m.emissive.r, 0.25f);
  EXPECT_EQ(m.emissive.a, 0.0f);
  EXPECT_EQ(m.power, 2.0f);
  EXPECT_EQ(model.materials[1].diffuse.g, 1.0f);

  // The texture comes from the model folder with black as its colour key.
  ASSERT_NE(model.textures[0], nullptr);
  EXPECT_EQ(std::string(model.textures[0]->GetName()), dir_.windows() + "\\model\\key.bmp");
  // Filled with a value other than black beforehand, so the zero checked below must have come from
  // the surface.
  DDCOLORKEY key = {0xAA, 0xAA};
  ASSERT_EQ(model.textures[0]->GetInterface()->GetColorKey(DDCKEY_SRCBLT, &key), 0);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0u);

  // Vertices: the file's position and u, v; white diffuse, specular 1. The T&L HAL device keeps
  // the buffer out of system memory.
  D3DVERTEXBUFFERDESC desc = {sizeof desc, 0, 0, 0};
  ASSERT_EQ(model.vertex_buffer->GetVertexBufferDesc(&desc), 0);
  EXPECT_EQ(desc.dwFVF, kModelVertexFormat);
  EXPECT_EQ(desc.dwNumVertices, 8u);
  EXPECT_EQ(desc.dwCaps & D3DVBCAPS_SYSTEMMEMORY, 0u);
  void* data = nullptr;
  ASSERT_EQ(model.vertex_buffer->Lock(DDLOCK_READONLY, &data, nullptr), 0);
  const auto* v = static_cast<const D3DLVERTEX*>(data);
  // Vertex 1 is the text's second vertex line, 0 -1 0.5 with u, v of 1 1. Vertex 6 belongs to the
  // untextured quad, whose lines give no u, v, and it reads as 0.
  EXPECT_EQ(v[1].x, 0.0f);
  EXPECT_EQ(v[1].y, -1.0f);
  EXPECT_EQ(v[1].z, 0.5f);
  EXPECT_EQ(v[1].tu, 1.0f);
  EXPECT_EQ(v[1].tv, 1.0f);
  EXPECT_EQ(v[6].tu, 0.0f);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(v[i].color, 0xFFFFFFFFu);
    EXPECT_EQ(v[i].specular, 1u);
  }
  model.vertex_buffer->Unlock();
}

TEST_F(ModelTest, OtherDevicesGetSystemMemoryBuffers) {
  d3d::TestSettings no_tnl;
  no_tnl.hide_tnl_hal = true;
  // The device has to change before the load, because Load creates the vertex buffer and picks its
  // memory by the device in use then.
  ASSERT_EQ(ChangeMode(1, no_tnl), 0);
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1) << Log();
  D3DVERTEXBUFFERDESC desc = {sizeof desc, 0, 0, 0};
  ASSERT_EQ(model.vertex_buffer->GetVertexBufferDesc(&desc), 0);
  EXPECT_NE(desc.dwCaps & D3DVBCAPS_SYSTEMMEMORY, 0u);
}

TEST_F(ModelTest, TexturesAreSharedAndReleaseEmptiesTheModel) {
  const int before = SurfaceCount();
  IModel a, b;
  ASSERT_EQ(a.Load("two.bqm"), 1);
  ASSERT_EQ(b.Load("two.bqm"), 1);
  // Both models name the same bitmap, so the second load takes another reference to the first
  // surface instead of making one: two references, one more surface in the list.
  EXPECT_EQ(a.textures[0], b.textures[0]);
  EXPECT_EQ(a.textures[0]->GetRefCount(), 2);
  EXPECT_EQ(SurfaceCount(), before + 1);

  // Every setting touched here is moved off its default, so that ExpectEmpty proves Release resets
  // it and does not merely find it untouched.
  a.blend_mode = 3;
  a.linear_filter = 0;
  a.face_camera = a.tilt_to_camera = 1;
  a.model_number = 7;
  a.switches[2] = 0;
  a.Release();
  ExpectEmpty(a);
  // Releasing one model gives back only its own reference. The surface leaves the list when the
  // second model lets go.
  EXPECT_EQ(b.textures[0]->GetRefCount(), 1);
  b.Release();
  EXPECT_EQ(SurfaceCount(), before);

  // Loading again starts from an empty model.
  ASSERT_EQ(a.Load("two.bqm"), 1);
  // The model still holds the two quads at this point. A failed load does not keep the earlier
  // contents, and their texture is released as well, as the surface count below shows.
  EXPECT_EQ(a.Load("absent.bqm"), 0);
  ExpectEmpty(a);
  EXPECT_NE(Log().find("IModel::Load: " + dir_.windows() + "\\model\\absent.bqm is not found."), std::string::npos)
      << Log();
  EXPECT_EQ(SurfaceCount(), before);
}

TEST_F(ModelTest, AMissingTextureFailsTheWholeModel) {
  const int before = SurfaceCount();
  // The texture lines are in this order on purpose: the good bitmap comes first, so there is
  // something to undo when the second one is not found.
  WriteModel("gone.bqm", Compile("texture key.bmp\ntexture gone.bmp\nmaterial texture 1\nvertex 0 0 0\n"));
  IModel model;
  EXPECT_EQ(model.Load("gone.bqm"), 0);
  ExpectEmpty(model);
  EXPECT_EQ(SurfaceCount(), before);  // key.bmp loaded first and released again
  EXPECT_NE(Log().find("texture gone.bmp is not loaded."), std::string::npos) << Log();
}

// The file and its texture are good here and only the device refuses the buffer, so the failure
// must still clear everything the load had filled in.
TEST_F(ModelTest, AFailedVertexBufferFailsTheLoad) {
  d3d::TestSettings failing;
  failing.fail_vertex_buffers = true;
  ASSERT_EQ(ChangeMode(1, failing), 0);
  IModel model;
  EXPECT_EQ(model.Load("two.bqm"), 0);
  ExpectEmpty(model);
  EXPECT_NE(Log().find("IModel::Load: "), std::string::npos) << Log();
}

// Every count, offset, record size and index is held against the file and the arrays it names.
TEST_F(ModelTest, FilesThatLieFailCleanly) {
  // Each case below spoils one thing in this valid file, so a load that succeeds points at the
  // single check that let it through.
  const std::string good = Compile(kTwoQuads);
  const uint32_t size = static_cast<uint32_t>(good.size());
  const uint32_t names = GetU32(good, bqm::kNamesAt);
  const uint32_t ranges = GetU32(good, bqm::kRangesAt);
  const uint32_t triangles = GetU32(good, bqm::kTrianglesAt);
  auto with32 = [&](size_t at, uint32_t v) {
    tools::ByteWriter f(good);
    f.PatchU32(at, v);
    return f.Take();
  };
  auto with16 = [&](size_t at, uint16_t v) {
    tools::ByteWriter f(good);
    f.PatchU16(at, v);
    return f.Take();
  };
  // Overwrites the first name record, padded with zeros to the record size, so the file's length
  // and the other offsets stay right. A name exactly as long as the record leaves no room for a
  // terminating zero, which is how that case is made.
  auto named = [&](const std::string& name) {
    std::string f = good;
    const uint32_t record = GetU32(good, bqm::kNameSizeAt);
    std::string padded = name;
    padded.resize(record, '\0');
    f.replace(names, record, padded);
    return f;
  };
  // A range record is two 16-bit values, the end and the texture, so ranges + 4 is the second
  // range's end: 5 passes the 4 triangles, and 1 falls behind the first range's end of 2. Byte 10
  // of the triangles is the sixth index, where 8 is one past the last vertex, 7. The wrapping
  // counts and offsets look small again after 32-bit arithmetic: 0x80000001 times an even record
  // size comes out as a single record.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"short header", good.substr(0, 51)},
      {"wrong magic", with16(4, 0x3032)},  // "BQM2000"
      {"texture count past the end", with32(bqm::kTextureCountAt, 1000)},
      {"texture count that wraps", with32(bqm::kTextureCountAt, 0x80000001u)},
      {"name record size 0", with32(bqm::kNameSizeAt, 0)},
      {"name record size past the end", with32(bqm::kNameSizeAt, size)},
      {"names offset past the end", with32(bqm::kNamesAt, size - 4)},
      {"names offset that wraps", with32(bqm::kNamesAt, 0xFFFFFFF0u)},
      {"material count past the end", with32(bqm::kMaterialCountAt, 40)},
      {"materials offset past the end", with32(bqm::kMaterialsAt, size - 80)},
      {"ranges offset past the end", with32(bqm::kRangesAt, size - 4)},
      {"vertex count past the end", with32(bqm::kVertexCountAt, 100)},
      {"vertex count beyond 16-bit indices", with32(bqm::kVertexCountAt, 0x10000)},
      {"vertices offset past the end", with32(bqm::kVerticesAt, size)},
      {"triangle count past the end", with32(bqm::kTriangleCountAt, 5)},
      {"triangles offset past the end", with32(bqm::kTrianglesAt, size - 6)},
      {"index past the vertices", with16(triangles + 10, 8)},
      {"range end past the triangles", with16(ranges + 4, 5)},
      {"range ends going back", with16(ranges + 4, 1)},
      {"range texture past the textures", with16(ranges + 2, 1)},
      {"name without its zero", named(std::string(GetU32(good, bqm::kNameSizeAt), 'a'))},
      {"name going up", named("..")},
      {"name going up and in", named("..\\key.bmp")},
      {"name in a subfolder", named("sub/key.bmp")},
      {"name from the root", named("\\key.bmp")},
      {"name with a drive", named("Z:key.bmp")},
      {"empty name", named("")},
  };
  const int before = SurfaceCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, because the check below wants this file's message at the very start
    // of the log, and an earlier case's message would satisfy it.
    ResetLogForTest();
    WriteModel("lie.bqm", c.file);
    IModel model;
    EXPECT_EQ(model.Load("lie.bqm"), 0);
    ExpectEmpty(model);
    EXPECT_EQ(Log().rfind("IModel::Load: " + dir_.windows() + "\\model\\lie.bqm ", 0), 0u) << Log();
    EXPECT_EQ(SurfaceCount(), before);
  }

  // A name longer than the path buffer can hold beside the folder is refused; the record holds it.
  bqm::Model long_name;
  // Built as a model structure and passed to the writer directly, without going through the text
  // compiler.
  long_name.textures.push_back(std::string(300, 'a') + ".bmp");
  long_name.materials.emplace_back();
  WriteModel("long.bqm", bqm::Write(long_name));
  IModel model;
  ResetLogForTest();
  EXPECT_EQ(model.Load("long.bqm"), 0);
  EXPECT_NE(Log().find("has broken texture names."), std::string::npos) << Log();
}

// The trail byte of a double-byte character may be 0x5C without being a separator.
TEST_F(ModelTest, DoubleByteTextureNamesStayInTheFolder) {
  const char8_t disk_name[] = u8"model/表.bmp";  // names on disk are UTF-8
  dir_.Write(std::string(reinterpret_cast<const char*>(disk_name)), kKeyBmp);
  const std::string name = "表.bmp";  // code page 932: 0x95 0x5C
  // Guards the test itself: were this source compiled as UTF-8, the second byte would be 0xA1, and
  // the name would no longer hold the backslash value the test is about.
  ASSERT_EQ(static_cast<uint8_t>(name[1]), 0x5Cu);
  bqm::Model m;
  m.textures.push_back(name);
  m.materials.emplace_back();
  m.vertices.emplace_back();
  WriteModel("dbcs.bqm", bqm::Write(m));
  IModel model;
  EXPECT_EQ(model.Load("dbcs.bqm"), 1) << Log();
}

TEST_F(ModelTest, AnEmptyModelDrawsNothing) {
  IModel never_loaded;
  RecordingDevice recording(d3d_);
  EXPECT_EQ(never_loaded.Draw(1), 1);
  // Drawing nothing counts as success. The model may still touch device states; only a draw call
  // would be wrong.
  for (const DeviceCall& c : recording.calls) EXPECT_NE(c.kind, DeviceCall::Draw);
}

// --- Colour and optimisation -------------------------------------------------------------------

TEST_F(ModelTest, ColourIsWritableUntilOptimised) {
  IModel model;
  EXPECT_EQ(model.Optimize(), 0);  // no buffer
  // Without a buffer there is nowhere to keep a colour, so setting fails and reading gives 0. That
  // 0 is also what an optimised model answers at the end of this test.
  EXPECT_EQ(model.SetColor(0x12345678), 0);
  EXPECT_EQ(model.GetColor(), 0u);

  ASSERT_EQ(model.Load("two.bqm"), 1);
  EXPECT_EQ(model.GetColor(), 0xFFFFFFFFu);
  EXPECT_EQ(model.SetColor(0x80FF0000), 1);
  EXPECT_EQ(model.GetColor(), 0x80FF0000u);
  void* data = nullptr;
  ASSERT_EQ(model.vertex_buffer->Lock(DDLOCK_READONLY, &data, nullptr), 0);
  // The last vertex is checked in the buffer itself, as reading the colour back through the model
  // would not show that all eight were written.
  EXPECT_EQ(static_cast<const D3DLVERTEX*>(data)[7].color, 0x80FF0000u);
  model.vertex_buffer->Unlock();

  EXPECT_EQ(model.Optimize(), 1);
  EXPECT_EQ(model.optimized, 1);
  EXPECT_EQ(model.Optimize(), 1);  // the device says it is optimised already
  EXPECT_EQ(model.SetColor(0xFF00FF00), 0);
  EXPECT_EQ(model.GetColor(), 0u);
}

// --- Drawing: the states it sets and puts back -------------------------------------------------

// Starting from the state of the example (blending on, everything else opaque), each blend mode
// sets only the states that differ, before its first draw, and puts them back after its last.
TEST_F(ModelTest, DrawSetsOnlyTheDifferingStatesAndRestoresThem) {
  // In the order of kModelBlendStates: source blend, destination blend, depth write, depth test,
  // colour key, alpha blend. Mode 0 wants the first five as they are here, so it changes only the
  // last, from 1 to 0.
  const DWORD start[6] = {D3DBLEND_ONE, D3DBLEND_ZERO, 1, 1, 0, 1};
  using S = D3DRENDERSTATETYPE;
  struct Case {
    int mode;
    std::vector<std::pair<S, DWORD>> sets;
  } cases[] = {
      {0, {{D3DRENDERSTATE_ALPHABLENDENABLE, 0}}},
      {1, {{D3DRENDERSTATE_COLORKEYENABLE, 1}, {D3DRENDERSTATE_ALPHABLENDENABLE, 0}}},
      {2,
       {{D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_ZWRITEENABLE, 0}}},
      {3,
       {{D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR},
        {D3DRENDERSTATE_ZWRITEENABLE, 0}}},
      {4,
       {{D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRENDERSTATE_ZWRITEENABLE, 0}}},
  };
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1);
  BeginScene(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Set before the recorder exists, so that these six calls are not counted among the model's
    // own.
    SetStates(start);
    RecordingDevice recording(d3d_);
    model.SetRenderMode(c.mode);
    ASSERT_EQ(model.Draw(1), 1) << Log();

    std::vector<DeviceCall> expected;
    for (auto [state, value] : c.sets) expected.push_back({DeviceCall::SetRenderState, state, value});
    // The states go back in the order they were set, not in reverse. Mode 1 gives colour key 1,
    // alpha blend 0, then colour key 0, alpha blend 1. The search for the index ends because each
    // state in the table is one of the six.
    for (auto [state, value] : c.sets) {
      int i = 0;
      while (kModelBlendStates[i] != state) ++i;
      expected.push_back({DeviceCall::SetRenderState, state, start[i]});
    }
    EXPECT_EQ(recording.RenderStateSets(), expected);

    // All six were read; the sets came before the first draw and the restores after the last.
    int reads = 0, draws = 0, sets_before = 0, sets_after = 0;
    for (const DeviceCall& call : recording.calls) {
      reads += call.kind == DeviceCall::GetRenderState;
      draws += call.kind == DeviceCall::Draw;
      if (call.kind == DeviceCall::SetRenderState) (draws == 0 ? sets_before : sets_after) += 1;
    }
    EXPECT_EQ(reads, 6);
    // One draw call for each of the model's two ranges.
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(sets_before, static_cast<int>(c.sets.size()));
    EXPECT_EQ(sets_after, static_cast<int>(c.sets.size()));
    EXPECT_EQ(States(), std::vector<DWORD>(start, start + 6));
  }
  D3D_EndScene();
}

// The four switches compare as true or false; a switch that is off leaves its state alone;
// without applyBlend no blend state is read or set.
TEST_F(ModelTest, DrawComparesSwitchesByTruthAndHonoursTheSwitches) {
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1);
  BeginScene(0);

  // Against mode 0, the w-buffer value and the wanted 1 both count as true, so the depth test is
  // left alone. The colour key's 5 counts as true where 0 is wanted, so it is set to 0 and must
  // return as 5, not as 1. The source blend differs too, but its switch is off.
  const DWORD odd[6] = {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 1, D3DZB_USEW, 5, 0};
  testing_support::ExpectNotImplemented w_buffer("d3d: w-buffering");  // the odd depth state is drawn as z
  SetStates(odd);
  {
    RecordingDevice recording(d3d_);
    model.SetRenderMode(0);
    model.switches[0] = 0;  // SRCBLEND stays DESTCOLOR
    ASSERT_EQ(model.Draw(1), 1);
    const std::vector<DeviceCall> expected = {
        {DeviceCall::SetRenderState, D3DRENDERSTATE_COLORKEYENABLE, 0},
        {DeviceCall::SetRenderState, D3DRENDERSTATE_COLORKEYENABLE, 5},
    };
    EXPECT_EQ(recording.RenderStateSets(), expected);
  }
  {
    RecordingDevice recording(d3d_);
    // Mode 4 would need several changes from these states, so the absence of any read or set is
    // due to the argument 0 alone.
    model.SetRenderMode(4);
    ASSERT_EQ(model.Draw(0), 1);
    for (const DeviceCall& c : recording.calls) {
      EXPECT_NE(c.kind, DeviceCall::SetRenderState);
      EXPECT_NE(c.kind, DeviceCall::GetRenderState);
    }
  }
  EXPECT_EQ(States(), std::vector<DWORD>(odd, odd + 6));
  D3D_EndScene();
}

// A failing draw returns 0 at once, and the states are put back all the same.
TEST_F(ModelTest, DrawRestoresTheStatesWhenADrawFails) {
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1);
  // Alpha blending starts at 0 here, unlike in the earlier test, so mode 2 has to change four
  // states: both blend factors, depth write and alpha blending.
  const DWORD start[6] = {D3DBLEND_ONE, D3DBLEND_ZERO, 1, 1, 0, 0};
  model.SetRenderMode(2);

  BeginScene(0);
  SetStates(start);
  {
    RecordingDevice recording(d3d_);
    // Makes the first draw fail, so the model stops with its states changed and one range still to
    // go.
    recording.fail_draw = 0;
    ResetLogForTest();
    EXPECT_EQ(model.Draw(1), 0);
    EXPECT_EQ(recording.draws, 1);                      // the second range was not tried
    EXPECT_EQ(recording.RenderStateSets().size(), 8u);  // four set, four put back
    EXPECT_EQ(Log().rfind("d3dlib:IModel::Draw: ", 0), 0u) << Log();
  }
  EXPECT_EQ(States(), std::vector<DWORD>(start, start + 6));
  D3D_EndScene();

  // Outside a scene the device refuses the draw itself.
  EXPECT_EQ(model.Draw(1), 0);
  EXPECT_EQ(States(), std::vector<DWORD>(start, start + 6));
}

// Filters, materials and textures per range; "no texture" is not repeated for a second
// untextured range in a row.
TEST_F(ModelTest, DrawSetsFiltersMaterialsAndTextures) {
  // Four ranges of one, two, no and one triangles, so their draws carry 3, 6, 0 and 3 indices. One
  // vertex is enough, because this test looks at the calls and not at the picture.
  WriteModel("four.bqm", Compile(R"(
texture key.bmp
vertex 0 0 0
material texture none
triangle 0 0 0
material texture none
triangle 0 0 0
triangle 0 0 0
material texture 0
material texture none
triangle 0 0 0
)"));
  IModel model;
  ASSERT_EQ(model.Load("four.bqm"), 1) << Log();
  model.linear_filter = 0;
  BeginScene(0);
  // Created after the scene has begun, which keeps the transforms and the clear out of the
  // recording.
  RecordingDevice recording(d3d_);
  ASSERT_EQ(model.Draw(0), 1);
  D3D_EndScene();

  std::vector<DeviceCall> seen;
  for (const DeviceCall& c : recording.calls)
    if (c.kind != DeviceCall::GetRenderState) seen.push_back(c);
  // The first range clears the texture and the second, also untextured, does not repeat it. The
  // third sets its texture, and is drawn even with no triangles, so the fourth has to clear it
  // again. The material is set for every range.
  const std::vector<DeviceCall> expected = {
      {DeviceCall::SetTextureStageState, D3DTSS_MAGFILTER, D3DTFG_POINT},
      {DeviceCall::SetTextureStageState, D3DTSS_MINFILTER, D3DTFN_POINT},
      {DeviceCall::SetMaterial, 0, 0},
      {DeviceCall::SetTexture, 0, 0},
      {DeviceCall::Draw, D3DPT_TRIANGLELIST, 3},
      {DeviceCall::SetMaterial, 0, 0},
      {DeviceCall::Draw, D3DPT_TRIANGLELIST, 6},
      {DeviceCall::SetMaterial, 0, 0},
      {DeviceCall::SetTexture, 0, 1},
      {DeviceCall::Draw, D3DPT_TRIANGLELIST, 0},
      {DeviceCall::SetMaterial, 0, 0},
      {DeviceCall::SetTexture, 0, 0},
      {DeviceCall::Draw, D3DPT_TRIANGLELIST, 3},
  };
  EXPECT_EQ(seen, expected);

  RecordingDevice linear(d3d_);
  model.linear_filter = 1;
  D3D_BeginScene();
  model.Draw(0);
  D3D_EndScene();
  // Stops the test here if fewer calls were recorded, since the next two lines index into them.
  ASSERT_GE(linear.calls.size(), 2u);
  EXPECT_EQ(linear.calls[0], (DeviceCall{DeviceCall::SetTextureStageState, D3DTSS_MAGFILTER, D3DTFG_LINEAR}));
  EXPECT_EQ(linear.calls[1], (DeviceCall{DeviceCall::SetTextureStageState, D3DTSS_MINFILTER, D3DTFN_LINEAR}));
}

// --- Drawing: pixels ---------------------------------------------------------------------------

// The left quad shows the texture (black then red), the right one no texture: the vertex colour.
// Probes sit in the middle of each texel's half of the quad; blending is allowed 2 steps a channel.
TEST_F(ModelTest, PixelsOfEachBlendMode) {
  IModel model;
  ASSERT_EQ(model.Load("two.bqm"), 1);
  // With point sampling each texel fills its half of the left quad evenly: x 0 to 159 black, 160
  // to 319 red. The probes at 80 and 240 sit in the middle of these, and 480 in the middle of the
  // right quad.
  model.linear_filter = 0;
  const DWORD background = 0x204060;
  // Mode 2 on the red texel adds 0xFF and 0x20 in red, clamped to 0xFF, and keeps the background's
  // 0x40 and 0x60. Mode 3 multiplies the background by one minus the source, so red removes only
  // the red channel and white removes all three. In mode 4 alpha 0x80 is about half: red gives
  // 0x80 + 0x10 = 0x90, then 0x20 and 0x30.
  struct Case {
    int mode;
    DWORD vertex_colour;
    uint32_t black_texel, red_texel, untextured;
  } cases[] = {
      {0, 0xFFFFFFFF, 0x000000, 0xFF0000, 0xFFFFFF},
      {1, 0xFFFFFFFF, background, 0xFF0000, 0xFFFFFF},  // black is the colour key
      {2, 0xFFFFFFFF, background, 0xFF4060, 0xFFFFFF},  // added, clamped
      {3, 0xFFFFFFFF, background, 0x004060, 0x000000},  // darkened by the source colour
      {4, 0x80FFFFFF, 0x102030, 0x902030, 0x90A0B0},    // half of each
  };
  // Compares channel by channel, as the plain difference of two colours would mislead: 0x000100
  // and 0x0000FF are 1 apart as numbers but 255 apart in blue.
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The colour stays in the vertex buffer from one case to the next, so each case sets its own.
    // This works only because the model is never optimised here.
    ASSERT_EQ(model.SetColor(c.vertex_colour), 1);
    model.SetRenderMode(c.mode);
    // Cleared again for each case, since most modes blend with what is already there and would
    // otherwise mix in the picture of the case before.
    BeginScene(0xFF000000 | background);
    ASSERT_EQ(model.Draw(1), 1) << Log();
    D3D_EndScene();
    EXPECT_PRED2(near, BackPixel(80, 240), c.black_texel);
    EXPECT_PRED2(near, BackPixel(240, 240), c.red_texel);
    EXPECT_PRED2(near, BackPixel(480, 240), c.untextured);
  }
}
