/*
 * Drives the Direct3D layer through mode changes, transforms, scenes, lights and texture format
 * choice, and judges it by return values, log text and state read back from the device. ChangeMode
 * makes a new device and reapplies what the layer has stored, so tests often store something
 * first, change mode, then ask the device. The wrappers answer 0 for many failures, which is why
 * the log is emptied before a step and compared after it. The texture format table is shared by
 * the whole program, so the tests that need no device reset it before feeding formats to the
 * enumeration callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/surfaces.h"

using namespace win;

namespace {

constexpr float kPi = 3.1415927f;

class D3DLayerTest : public testing_support::D3DFixture {};

// Begins without a display mode, so the layer has been initialised but d3d_->device is still null
// until a test calls ChangeMode itself.
class D3DLayerNoModeTest : public testing_support::D3DFixture {
 protected:
  D3DLayerNoModeTest() : D3DFixture(32, false) {}
};

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test must come first: with a text shorter than end, the unsigned subtraction would
  // wrap round and compare would throw for a position out of range.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// rfind with position 0 can match only at the very start, so a later occurrence does not count and
// the text is not searched through.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The device lines "%-2s%s(%s)": the mark and the device's name.
struct DeviceLine {
  const char* mark;
  const char* name;
};

// The devices must appear in the order of want, between the heading and a blank line. The ASSERT
// leaves only this helper, not the test that called it.
void ExpectDeviceLines(const std::vector<std::string>& lines, const std::vector<DeviceLine>& want) {
  ASSERT_GE(lines.size(), want.size() + 2);
  EXPECT_EQ(lines[0], "Enumerate Devices.");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(StartsWith(lines[1 + i], want[i].mark)) << lines[1 + i];
    // The mark fills exactly two columns, so the name must start in the third. Without this check
    // an unmarked "  " would also match a line indented further.
    EXPECT_NE(lines[1 + i][2], ' ') << lines[1 + i];
    EXPECT_TRUE(EndsWith(lines[1 + i], std::string("(") + want[i].name + ")")) << lines[1 + i];
  }
  EXPECT_EQ(lines[1 + want.size()], "");
  EXPECT_EQ(lines[2 + want.size()], "Enumerate ZBuffer Formats.");
}

DWORD RenderState(D3DRENDERSTATETYPE state) {
  // A value that no test expects, so a getter that writes nothing shows up as a mismatch instead
  // of passing by chance.
  DWORD value = 0xDEADBEEF;
  D3D_GetRenderState(state, &value);
  return value;
}

}  // namespace

// The whole capability report of the default set-up, line by line.
TEST_F(D3DLayerTest, ModeChangeReportsDevicesDepthAndTextureFormats) {
  // The fixture has already set a mode and logged its report; emptying the log leaves only the
  // report of the change below.
  ResetLogForTest();
  ASSERT_EQ(ChangeMode(1), 0);
  const std::vector<std::string> lines = LogLines("Enumerate Devices.");
  ExpectDeviceLines(lines, {{"  ", "RGB Emulation"}, {"  ", "Direct3D HAL"}, {"* ", "Direct3D T&L HAL"}});
  // Skips the five lines checked above: the heading, three devices and the blank line. The rest
  // then begins at the z-buffer heading.
  const std::vector<std::string> rest(lines.begin() + 5, lines.end());
  const std::vector<std::string> want = {
      "Enumerate ZBuffer Formats.",
      "* 32bit       ZBUFFER",
      "  24bit       ZBUFFER",
      "  16bit       ZBUFFER",
      "",
      "Enumerate Texture Formats.",
      "  16bit  565  RGB",
      "  16bit  555  RGB",
      "  16bit 1555  RGB ALPHAPIXELS",
      "  16bit 4444  RGB ALPHAPIXELS",
      "* 32bit  888  RGB",
      "  32bit 8888  RGB ALPHAPIXELS",
      "  16bit   88  BUMPDUDV",
      "",
  };
  // The six extra lines are the four memory lines and the two limits after them; the check keeps
  // the indexing below inside the vector.
  ASSERT_GE(rest.size(), want.size() + 6);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rest[i], want[i]) << "line " << i;
  const char* labels[] = {"Video Memory            : ", "Local Video Memory      : ", "Non-Local Video Memory  : ",
                          "Texture Memory          : "};
  for (int i = 0; i < 4; ++i) {
    const std::string& line = rest[want.size() + i];
    EXPECT_TRUE(StartsWith(line, labels[i])) << line;
    // The amounts depend on the machine's memory, so just the label and the presence of a free
    // figure are compared.
    EXPECT_NE(line.find("(free: "), std::string::npos) << line;
  }
  EXPECT_EQ(rest[want.size() + 4], "Max Texture Stages: 2");
  EXPECT_EQ(rest[want.size() + 5], "Max Texture Size: 2048 x 2048");
  EXPECT_EQ(rest.size(), want.size() + 6);  // nothing failed

  EXPECT_TRUE(GuidEquals(&d3d_->desc.deviceGUID, &IID_IDirect3DTnLHalDevice));
  int count = 0;
  D3D_GetTextureFormats(&count);
  EXPECT_EQ(count, 7);
  // Index 4 is the fifth format listed, the 32bit 888 one that carries the "* " mark: the log and
  // the table must agree on the default.
  EXPECT_EQ(D3D_TextureFormatTable().default_index, 4);
}

TEST_F(D3DLayerTest, DeviceChoiceFollowsHardwareAndWhatIsOffered) {
  struct Case {
    const char* name;
    int hardware;
    d3d::TestSettings settings;
    const GUID* chosen;
    std::vector<DeviceLine> lines;
  };
  d3d::TestSettings no_tnl, no_hal;
  no_tnl.hide_tnl_hal = true;
  // Both flags are needed, because the T&L HAL is offered as a device of its own and would still
  // be chosen with only the plain HAL hidden.
  no_hal.hide_tnl_hal = no_hal.hide_hal = true;
  const Case cases[] = {
      {"software only", 0, {}, &IID_IDirect3DRGBDevice,
       {{"* ", "RGB Emulation"}, {"  ", "Direct3D HAL"}, {"  ", "Direct3D T&L HAL"}}},
      {"hidden T&L HAL", 1, no_tnl, &IID_IDirect3DHALDevice, {{"  ", "RGB Emulation"}, {"* ", "Direct3D HAL"}}},
      {"no hardware", 1, no_hal, &IID_IDirect3DRGBDevice, {{"* ", "RGB Emulation"}}},
  };
  // Each case changes mode on top of the previous one, so this also covers replacing one kind of
  // device by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLogForTest();
    ASSERT_EQ(ChangeMode(c.hardware, c.settings), 0);
    ASSERT_NE(d3d_->device, nullptr);
    EXPECT_TRUE(GuidEquals(&d3d_->desc.deviceGUID, c.chosen));
    ExpectDeviceLines(LogLines("Enumerate Devices."), c.lines);
    // The software device reports no memory; the z-buffer lies in its kind of memory.
    const bool software = c.chosen == &IID_IDirect3DRGBDevice;
    EXPECT_EQ(Log().find("Video Memory") == std::string::npos, software);
    ASSERT_NE(d3d_->zbuffer, nullptr);
    DDSCAPS2 caps = {};
    d3d_->zbuffer->GetCaps(&caps);
    EXPECT_EQ((caps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0, software);
    EXPECT_EQ((caps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0, !software);
    // Attached to the back buffer, so the device depth-tests against it.
    DDSCAPS2 want = {};
    want.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* attached = nullptr;
    ASSERT_EQ(DD_GetBackBuffer()->GetInterface()->GetAttachedSurface(&want, &attached), 0);
    EXPECT_EQ(attached, d3d_->zbuffer);
    // GetAttachedSurface adds a reference to the surface it returns; without this release the
    // z-buffer would outlive the mode change of the next case.
    attached->Release();
  }
}

TEST_F(D3DLayerTest, HiddenSurfaceRemovalGetsNoZBuffer) {
  d3d::TestSettings hsr;
  hsr.hidden_surface_removal = true;
  ResetLogForTest();
  ASSERT_EQ(ChangeMode(1, hsr), 0);
  const std::vector<std::string> lines = LogLines("Enumerate ZBuffer Formats.");
  // Guards the fixed indexes below: heading, HSR line, blank line and the heading of the next
  // section.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "  detected HSR Feature.");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Enumerate Texture Formats.");
  EXPECT_EQ(d3d_->zbuffer, nullptr);
  EXPECT_NE(d3d_->device, nullptr);
}

// Covers the two ways state reaches a new device: material, ambient, view and projection are kept
// by the layer and sent again, while render and texture stage states are set to fixed defaults.
TEST_F(D3DLayerTest, ModeChangeAppliesStoredStateAndDefaults) {
  D3DMATERIAL7 material = {};
  material.diffuse = {0.5f, 0.25f, 1, 1};
  D3D_SetMaterial(&material);
  D3D_SetAmbient(0xFF102030);
  const D3DVECTOR eye(1, 2, 3), look(4, 5, 6);
  D3D_SetView(&eye, &look, nullptr);
  // Near 2 and far 50 differ from the initial 1 and 200, so the comparison below cannot pass with
  // the initial projection.
  ASSERT_EQ(D3D_SetProjection(2, 50, kPi / 3), 0);
  // Deliberately not the default. It must read D3DCMP_GREATEREQUAL after the mode change, which
  // shows that render states are not carried over from the old device.
  D3D_SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS);

  ASSERT_EQ(ChangeMode(1), 0);  // a new device
  D3DMATERIAL7 got = {};
  d3d_->device->GetMaterial(&got);
  // The whole structure is compared, so the members left at zero here must arrive as zero too.
  // D3DMATERIAL7 consists of floats alone and has no padding to disturb memcmp.
  EXPECT_EQ(std::memcmp(&got, &material, sizeof got), 0);
  EXPECT_EQ(RenderState(D3DRENDERSTATE_AMBIENT), 0xFF102030u);
  D3DMATRIX view, projection;
  D3D_GetTransform(D3DTRANSFORMSTATE_VIEW, &view);
  D3D_GetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
  EXPECT_EQ(std::memcmp(&view, &d3d_->view, sizeof view), 0);
  EXPECT_EQ(std::memcmp(&projection, &d3d_->projection, sizeof projection), 0);
  EXPECT_FLOAT_EQ(d3d_->near_plane, 2);

  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } states[] = {{D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1}, {D3DRENDERSTATE_ALPHATESTENABLE, 1},
                {D3DRENDERSTATE_ALPHAREF, 1},           {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL},
                {D3DRENDERSTATE_ALPHABLENDENABLE, 1},   {D3DRENDERSTATE_LIGHTING, 0}};
  for (const auto& s : states) EXPECT_EQ(RenderState(s.state), s.value) << s.state;
  const struct {
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
  } stages[] = {{D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE},
                {D3DTSS_COLORARG2, D3DTA_CURRENT}, {D3DTSS_ALPHAOP, D3DTOP_MODULATE},
                {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
                {D3DTSS_MINFILTER, D3DTFN_POINT},  {D3DTSS_MAGFILTER, D3DTFG_POINT}};
  for (const auto& s : stages) {
    // Cleared for each state, so a failing read cannot leave the previous state's value behind.
    DWORD value = 0;
    d3d_->device->GetTextureStageState(0, s.type, &value);
    EXPECT_EQ(value, s.value) << s.type;
  }
  D3DVIEWPORT7 viewport = {};
  d3d_->device->GetViewport(&viewport);
  EXPECT_EQ(viewport.dwWidth, 640u);
  EXPECT_EQ(viewport.dwHeight, 480u);
}

// --- Projection and camera ---------------------------------------------------------------------

TEST_F(D3DLayerTest, ProjectionAtSixFortyByFourEighty) {
  // The defaults of D3D_Init: near 1, far 200, a quarter turn.
  const float c = std::cos(kPi / 4), s = std::sin(kPi / 4), q = s / (1 - 1.0f / 200);
  // A reference to the live matrix, not a copy: m follows each rebuild below. With a half angle of
  // kPi / 4, c and s are about 0.7071, so _11 is 0.5303 and q = 0.7071 / 0.995 = 0.7107.
  const D3DMATRIX& m = d3d_->projection;
  EXPECT_FLOAT_EQ(m._11, c * 0.75f);
  EXPECT_FLOAT_EQ(m._22, c);
  EXPECT_FLOAT_EQ(m._33, q);
  EXPECT_FLOAT_EQ(m._34, s);
  EXPECT_FLOAT_EQ(m._43, -q);
  EXPECT_EQ(m._12, 0);
  EXPECT_EQ(m._44, 0);
  D3DMATRIX on_device;
  D3D_GetTransform(D3DTRANSFORMSTATE_PROJECTION, &on_device);
  EXPECT_EQ(std::memcmp(&on_device, &m, sizeof m), 0);

  // An upright viewport: the aspect moves to y, and D3D_SetViewport rebuilt the matrix.
  ASSERT_EQ(D3D_SetViewportSize(300, 400), 0);
  // At 300 x 400 the ratio 300 / 400 = 0.75 scales y and x keeps the plain cosine, the reverse of
  // 640 x 480, where 480 / 640 scales x.
  EXPECT_FLOAT_EQ(d3d_->projection._11, c);
  EXPECT_FLOAT_EQ(d3d_->projection._22, c * 0.75f);
  ASSERT_EQ(D3D_SetViewportSize(640, 480), 0);
  // A viewport beyond the render target is refused by the device: logged, 0, nothing rebuilt.
  ResetLogForTest();
  // 640 rows do not fit the 480 rows of the target. Had the matrix been rebuilt all the same, _11
  // would be c instead of c * 0.75.
  EXPECT_EQ(D3D_SetViewportSize(480, 640), 0);
  EXPECT_TRUE(StartsWith(Log(), "d3dlib:D3D_SetViewport: ")) << Log();
  EXPECT_FLOAT_EQ(d3d_->projection._11, c * 0.75f);

  // Planes closer than 0.01, or the wrong way round, are refused and change nothing.
  const D3DMATRIX before = m;
  // The planes lie 0.005 apart, under the limit of 0.01; in the next call the distance is -5.
  EXPECT_EQ(D3D_SetProjection(1.0f, 1.005f, 1.0f), E_INVALIDARG);
  EXPECT_EQ(D3D_SetProjection(10.0f, 5.0f, 1.0f), E_INVALIDARG);
  EXPECT_EQ(std::memcmp(&before, &d3d_->projection, sizeof before), 0);
  EXPECT_FLOAT_EQ(d3d_->far_plane, 200);
}

TEST_F(D3DLayerTest, ViewAndScreenProjection) {
  const D3DVECTOR eye(10, 0, 0), look(0, 0, 0), up(0, 1, 0);
  ASSERT_EQ(D3D_SetView(&eye, &look, &up), 0);
  // Looking down -x: right is +z, up stays +y, and the eye lies 10 behind the origin.
  const D3DMATRIX& v = d3d_->view;
  EXPECT_FLOAT_EQ(v._11, 0);
  EXPECT_FLOAT_EQ(v._31, 1);  // r = (0, 0, 1)
  EXPECT_FLOAT_EQ(v._22, 1);  // u = (0, 1, 0)
  EXPECT_FLOAT_EQ(v._13, -1);  // d = (-1, 0, 0)
  EXPECT_FLOAT_EQ(v._41, 0);
  EXPECT_FLOAT_EQ(v._42, 0);
  // The fourth row holds minus the eye's dot product with each axis. Here eye · d = 10 * -1 = -10,
  // which gives 10, the distance from the eye to the origin along the view direction.
  EXPECT_FLOAT_EQ(v._43, 10);
  EXPECT_EQ(v._44, 1);

  D3DVECTOR out;
  float depth = 0;
  D3D_ProjectToScreen(out, look, &depth);
  EXPECT_FLOAT_EQ(out.x, 320);
  EXPECT_FLOAT_EQ(out.y, 240);
  const float s = std::sin(kPi / 4), q = s / (1 - 1.0f / 200);
  // The depth handed back is the value the coordinates are divided by, _34 times the view
  // distance: 0.7071 * 10 = 7.071.
  EXPECT_FLOAT_EQ(depth, s * 10);
  // z before the division is _33 * 10 + _43, that is 7.107 - 0.711 = 6.396; divided by 7.071 it
  // gives about 0.9045.
  EXPECT_FLOAT_EQ(out.z, (q * 10 - q) / (s * 10));
  // One unit up and one to the right (+z) at distance 10: a tenth of the half screen, with the
  // 0.75 aspect on x.
  const D3DVECTOR result = D3D_ProjectToScreen(out, D3DVECTOR(0, 1, 1), nullptr);
  // c and s are equal and cancel out, so x is 0.75 / 10 = 0.075 of the half width 320, giving 344.
  // y is a tenth of 240 and is subtracted, as screen rows count downwards, giving 216.
  EXPECT_NEAR(out.x, 320 + 320 * 0.075f, 1e-3);
  EXPECT_NEAR(out.y, 240 - 24, 1e-3);
  EXPECT_EQ(result.x, out.x);

  // The stored camera comes back onto the device unchanged.
  D3DMATRIX other;
  Matrix_SetTranslation(other, 1, 2, 3);
  // Gives the device some other view first, so that the match below depends on D3D_SetView sending
  // the stored one again.
  D3D_SetTransform(D3DTRANSFORMSTATE_VIEW, &other);
  const D3DMATRIX stored = d3d_->view;
  // With three null vectors nothing is computed: the view already stored is sent to the device as
  // it is.
  ASSERT_EQ(D3D_SetView(nullptr, nullptr, nullptr), 0);
  D3DMATRIX on_device;
  D3D_GetTransform(D3DTRANSFORMSTATE_VIEW, &on_device);
  EXPECT_EQ(std::memcmp(&on_device, &stored, sizeof stored), 0);
  EXPECT_EQ(std::memcmp(&d3d_->view, &stored, sizeof stored), 0);
}

TEST_F(D3DLayerNoModeTest, InitStoresTheDefaultsWithoutADevice) {
  ASSERT_NE(d3d_, nullptr);
  EXPECT_NE(Log().find("\r\n\r\n[Direct3D]\r\n"), std::string::npos);
  EXPECT_EQ(d3d_->device, nullptr);
  // The layer works on the display layer's own context.
  EXPECT_EQ(d3d_->dd, DD_GetContext());
  EXPECT_FLOAT_EQ(d3d_->near_plane, 1);
  EXPECT_FLOAT_EQ(d3d_->far_plane, 200);
  EXPECT_FLOAT_EQ(d3d_->field_of_view, kPi / 2);
  EXPECT_FLOAT_EQ(d3d_->projection._11, std::cos(kPi / 4));  // no viewport: square aspect
  EXPECT_FLOAT_EQ(d3d_->projection._22, std::cos(kPi / 4));
  EXPECT_EQ(d3d_->look_at, D3DVECTOR(0, 0, 10));
  EXPECT_EQ(d3d_->view._43, 0);
  EXPECT_EQ(d3d_->view._33, 1);
  EXPECT_EQ(d3d_->ambient, 0xFFFFFFFFu);
  EXPECT_EQ(d3d_->material.ambient.r, 1);
  EXPECT_EQ(d3d_->material.ambient.a, 0);
  EXPECT_EQ(d3d_->material.diffuse.r, 0);
  // Only stored: nothing was logged as failing.
  EXPECT_EQ(Log().find("d3dlib:"), std::string::npos);
}

// --- Without a device ----------------------------------------------------------------------------

// The device could not be made (no RGB device to offer): nothing calls through a null device.
TEST_F(D3DLayerNoModeTest, EveryWrapperLogsWhenNoDeviceCouldBeMade) {
  // With no hardware wanted and the RGB device hidden, no device is left to make. ChangeMode still
  // returns 0, so the log line and the null device are what tell the caller.
  d3d::TestSettings no_rgb;
  no_rgb.hide_rgb = true;
  ResetLogForTest();
  EXPECT_EQ(ChangeMode(0, no_rgb), 0);
  EXPECT_EQ(d3d_->device, nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("d3dlib:D3D_ChangeDisplayMode: "), std::string::npos);
  EXPECT_EQ(log.find("Enumerate Devices."), std::string::npos);

  // This value and the index 77 below are marks: a wrapper without a device must leave its output
  // arguments untouched, which is checked after the loop.
  DWORD value = 0x1234;
  D3DMATRIX matrix;
  Matrix_SetIdentity(matrix);
  D3DLIGHT7 light = {};
  D3DMATERIAL7 material = {};
  material.power = 3;
  D3DVECTOR screen;
  DWORD index = 77;
  // The calls are kept as functions so that each runs after its own log reset. D3D_AddLight alone
  // reports E_FAIL, since it has no index to hand back; the other wrappers log and return 0.
  const struct {
    const char* operation;
    std::function<HRESULT()> call;
    HRESULT result;
  } calls[] = {
      {"D3D_BeginScene", [] { return D3D_BeginScene(); }, 0},
      {"D3D_Clear", [] { return D3D_Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0); }, 0},
      {"D3D_EndScene", [] { return D3D_EndScene(); }, 0},
      {"D3D_SetRenderState", [] { return D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 1); }, 0},
      {"D3D_GetRenderState", [&] { return D3D_GetRenderState(D3DRENDERSTATE_LIGHTING, &value); }, 0},
      {"D3D_SetTextureStageState", [] { return D3D_SetTextureStageState(0, D3DTSS_COLOROP, 1); }, 0},
      {"D3D_SetTexture", [] { return D3D_SetTexture(0, nullptr); }, 0},
      {"D3D_SetTransform", [&] { return D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &matrix); }, 0},
      {"D3D_GetTransform", [&] { return D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &matrix); }, 0},
      {"D3D_SetMaterial", [&] { return D3D_SetMaterial(&material); }, 0},
      {"D3D_SetAmbient", [] { return D3D_SetAmbient(0xFF000000); }, 0},
      {"D3D_GetLight", [&] { return D3D_GetLight(0, &light); }, 0},
      {"D3D_SetLight", [&] { return D3D_SetLight(0, &light); }, 0},
      {"D3D_AddLight", [&] { return D3D_AddLight(&index, &light); }, E_FAIL},
      {"D3D_SetViewport", [] { return D3D_SetViewportSize(320, 240); }, 0},
      {"D3D_ProjectToScreen",
       [&] {
         // Returns a vector instead of a result, so the lambda supplies the 0 and only the log
         // line is really tested.
         D3D_ProjectToScreen(screen, D3DVECTOR(0, 0, 10), nullptr);
         return HRESULT(0);
       },
       0},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.operation);
    ResetLogForTest();
    EXPECT_EQ(c.call(), c.result);
    // Compares the whole log, so each call must write exactly one line; a second one from a
    // wrapper called inside another would fail here. D3D_SetViewportSize reports under the name
    // D3D_SetViewport.
    EXPECT_EQ(Log(), std::string("d3dlib:") + c.operation + ": There is no 3D hardware present.\r\n");
  }
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(index, 77u);
  // The scene flag follows the calls even so; material and ambient are kept for the next device.
  D3D_BeginScene();
  EXPECT_EQ(D3D_InScene(), 1);
  EXPECT_EQ(d3d_->material.power, 3);
  EXPECT_EQ(d3d_->ambient, 0xFF000000u);
  // The projection and camera only store without a device, as before the first mode.
  const std::string before = Log();
  EXPECT_EQ(D3D_SetProjection(1, 100, 1), 0);
  EXPECT_EQ(D3D_SetView(nullptr, nullptr, nullptr), 0);
  // Unlike the wrappers in the table, these two treat a missing device as normal and log nothing.
  EXPECT_EQ(Log(), before);

  // A later mode with a device on offer works again.
  EXPECT_EQ(ChangeMode(0), 0);
  EXPECT_NE(d3d_->device, nullptr);
  // The ambient colour was set while there was no device, so it can only have come from the stored
  // copy.
  EXPECT_EQ(RenderState(D3DRENDERSTATE_AMBIENT), 0xFF000000u);
}

TEST_F(D3DLayerNoModeTest, ReleaseEndsTheLayerAndTheDisplay) {
  ASSERT_EQ(ChangeMode(1), 0);
  EXPECT_EQ(D3D_Release(), 0);
  EXPECT_EQ(D3D_GetContext(), nullptr);
  EXPECT_EQ(DD_GetContext(), nullptr);
  // A second release is harmless but tells the caller that there was nothing left to end.
  EXPECT_EQ(D3D_Release(), E_FAIL);  // no IDirect3D7 any more
}

// --- Scenes and lights ---------------------------------------------------------------------------

TEST_F(D3DLayerTest, LostSurfacesAreRestoredForTheScene) {
  const std::string before = Log();
  // Surfaces are lost before each of the three calls, so each one fails at first, restores the
  // surfaces and tries again. As a success on the second attempt logs nothing, the log must stay
  // as it was.
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(D3D_BeginScene(), 0);
  EXPECT_EQ(D3D_InScene(), 1);
  EXPECT_EQ(DD_GetBackBuffer()->IsLost(), 0);
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1, 0), 0);
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(D3D_EndScene(), 0);
  EXPECT_EQ(D3D_InScene(), 0);
  EXPECT_EQ(DD_GetBackBuffer()->IsLost(), 0);
  EXPECT_EQ(Log(), before);  // each second attempt succeeded
  EXPECT_EQ(D3D_BeginScene(), 0);  // the device's scene was closed by the second EndScene
  EXPECT_EQ(D3D_EndScene(), 0);
  EXPECT_EQ(Log(), before);

  // A failing device call is logged and reads 0; the flag is set all the same.
  ASSERT_EQ(D3D_BeginScene(), 0);
  ResetLogForTest();
  // The device refuses a nested scene, so this call opens nothing and the one D3D_EndScene below
  // is enough to close the first.
  EXPECT_EQ(D3D_BeginScene(), 0);  // already in a scene
  EXPECT_EQ(D3D_InScene(), 1);
  EXPECT_TRUE(StartsWith(Log(), "d3dlib:D3D_BeginScene: ")) << Log();
  D3D_EndScene();
}

TEST_F(D3DLayerTest, AddLightTakesTheFirstFreeIndex) {
  D3DLIGHT7 light = {};
  light.dltType = D3DLIGHT_DIRECTIONAL;
  light.dcvDiffuse = {1, 0.5f, 0.25f, 1};
  light.dvDirection = {0, -1, 0};
  ASSERT_EQ(D3D_SetLight(0, &light), 0);
  ASSERT_EQ(D3D_SetLight(1, &light), 0);
  DWORD index = 99;
  // A red value unlike that of lights 0 and 1, so reading it back from index 2 shows which light
  // was stored there.
  light.dcvDiffuse.r = 0.75f;
  EXPECT_EQ(D3D_AddLight(&index, &light), 0);
  EXPECT_EQ(index, 2u);
  BOOL enabled = FALSE;
  ASSERT_EQ(d3d_->device->GetLightEnable(2, &enabled), 0);
  EXPECT_TRUE(enabled);
  D3DLIGHT7 got = {};
  EXPECT_EQ(D3D_GetLight(2, &got), 0);
  EXPECT_FLOAT_EQ(got.dcvDiffuse.r, 0.75f);

  // A disabled light leaves its index free again.
  ASSERT_EQ(D3D_SetLight(1, nullptr), 0);
  EXPECT_EQ(D3D_AddLight(&index, &light), 0);
  EXPECT_EQ(index, 1u);

  // Every active light in use: E_FAIL and nothing set.
  const DWORD most = d3d_->desc.dwMaxActiveLights;
  ASSERT_GT(most, 3u);
  // Indexes 0 to 2 are taken by now; this fills the others up to most - 1.
  for (DWORD i = 3; i < most; ++i) ASSERT_EQ(D3D_SetLight(i, &light), 0);
  EXPECT_EQ(D3D_AddLight(&index, &light), E_FAIL);
  // The search has run through all the indexes and leaves its end value behind, so after E_FAIL
  // the index must not be used as a light.
  EXPECT_EQ(index, most);
}

// --- Texture formats -----------------------------------------------------------------------------

namespace {

using testing_support::RgbFormat;

// Plays the part of the device's enumeration. The table is shared and the callback appends to it,
// so count and default are put back to empty first. The formats are taken by value because the
// callback receives a pointer to non-const data.
void Enumerate(std::vector<DDPIXELFORMAT> formats, int display_bits) {
  TextureFormatTable& table = D3D_TextureFormatTable();
  table.count = 0;
  table.default_index = -1;
  table.default_rg = 0;
  // D3DENUMRET_OK is expected for each format, also once the table is full: the callback skips
  // what it cannot store and lets the enumeration run on.
  for (DDPIXELFORMAT& f : formats) EXPECT_EQ(EnumTextureFormatCallback(&f, &display_bits), D3DENUMRET_OK);
}

}  // namespace

// Needs no fixture, since the callback only looks at the format and the display depth and writes
// to the table.
TEST(D3DTextureFormats, DefaultIsTheRichestFormatOfTheDisplayDepthElseTheNearestDeeper) {
  const DDPIXELFORMAT r565 = RgbFormat(16, 0xF800, 0x07E0, 0x001F), r555 = RgbFormat(16, 0x7C00, 0x03E0, 0x001F),
                      a1555 = RgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000), x888 = RgbFormat(32, 0xFF0000, 0xFF00, 0xFF),
                      r332 = RgbFormat(8, 0xE0, 0x1C, 0x03), pal8 = RgbFormat(8, 0, 0, 0, 0, DDPF_PALETTEINDEXED8),
                      x24 = RgbFormat(24, 0xFF0000, 0xFF00, 0xFF);
  // want is an index into formats in the order offered, or -1 for no default. In the first case
  // 555 becomes the default with 5 + 5 = 10 red and green bits, 888 has the wrong depth, and 565
  // takes over at index 2 with 5 + 6 = 11.
  const struct {
    const char* name;
    std::vector<DDPIXELFORMAT> formats;
    int bits;
    int want;
  } cases[] = {
      {"more red and green at the display depth", {r555, x888, r565}, 16, 2},
      {"the display depth over the first", {x888, a1555, r565}, 16, 2},
      {"alpha formats are never chosen", {a1555}, 16, -1},
      {"nearest deeper with no format of the depth", {x888, r565, x24}, 20, 2},
      // A shallower first default is kept: only a deeper default gives way to a nearer one.
      {"a shallower first default stays", {r565, x888}, 20, 0},
      {"8 bits only as a palette", {r332, pal8}, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Enumerate(c.formats, c.bits);
    EXPECT_EQ(D3D_TextureFormatTable().count, static_cast<int>(c.formats.size()));
    EXPECT_EQ(D3D_TextureFormatTable().default_index, c.want);
  }
  D3D_TextureFormatTable().default_rg = 0;
}

TEST(D3DTextureFormats, TheTableHoldsThirtyTwo) {
  std::vector<DDPIXELFORMAT> formats;
  for (int i = 0; i < 40; ++i) formats.push_back(RgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000));
  formats.push_back(RgbFormat(16, 0xF800, 0x07E0, 0x001F));  // the 41st would be the default
  Enumerate(formats, 16);
  int count = 0;
  const DDPIXELFORMAT* table = D3D_GetTextureFormats(&count);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(D3D_TextureFormatTable().default_index, -1);  // only stored formats are chosen
  // The last slot still holds one of the alpha formats, so the formats that came too late did not
  // overwrite it.
  EXPECT_EQ(table[31].dwRGBAlphaBitMask, 0x8000u);
  // Empties the shared table, so no later test finds these made-up formats in it.
  D3D_TextureFormatTable().count = 0;
}

TEST(D3DTextureFormats, Descriptions) {
  // All start zeroed, because a description is built from the flags and masks that are set;
  // leftover bits would add digits or words.
  DDPIXELFORMAT z = {}, dudv = {}, lum = {}, luma = {}, bumplum = {}, fourcc = {}, alpha = {}, odd = {};
  z.dwFlags = DDPF_ZBUFFER;
  z.dwZBufferBitDepth = 24;
  dudv.dwFlags = DDPF_BUMPDUDV;
  dudv.dwBumpBitCount = 16;
  dudv.dwBumpDuBitMask = 0xFF;
  dudv.dwBumpDvBitMask = 0xFF00;
  // Copies the finished dudv and adds to it, so the order matters. The luminance mask brings a
  // third group of 8 bits, turning 88 into 888.
  bumplum = dudv;
  bumplum.dwFlags |= DDPF_BUMPLUMINANCE;
  bumplum.dwBumpBitCount = 24;
  bumplum.dwBumpLuminanceBitMask = 0xFF0000;
  lum.dwFlags = DDPF_LUMINANCE;
  lum.dwLuminanceBitCount = 8;
  lum.dwLuminanceBitMask = 0xFF;
  luma = lum;
  luma.dwLuminanceBitCount = 16;
  luma.dwLuminanceAlphaBitMask = 0xFF00;
  fourcc.dwFlags = DDPF_FOURCC;
  // A FourCC holds its first character in the lowest byte, so this prints as DXT1 when read from
  // the low end.
  fourcc.dwFourCC = 'D' | ('X' << 8) | ('T' << 16) | ('1' << 24);
  alpha.dwFlags = DDPF_ALPHA;
  alpha.dwAlphaBitDepth = 8;
  // A kind the description does not know; its flag, 0x200, is then printed in hexadecimal.
  odd.dwFlags = DDPF_YUV;
  // The digits are the number of bits in each mask: 0xF800, 0x07E0 and 0x001F have 5, 6 and 5,
  // hence 565. Formats without masks leave that column blank, so the words still line up.
  const struct {
    DDPIXELFORMAT format;
    const char* text;
  } cases[] = {
      {RgbFormat(16, 0xF800, 0x07E0, 0x001F), "16bit  565  RGB"},
      {RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), "32bit 8888  RGB ALPHAPIXELS"},
      {RgbFormat(8, 0, 0, 0, 0, DDPF_PALETTEINDEXED8), " 8bit       RGB PAL8"},
      {z, "24bit       ZBUFFER"},
      {dudv, "16bit   88  BUMPDUDV"},
      {bumplum, "24bit  888  BUMPLUMINANCE BUMPDUDV"},
      {lum, " 8bit    8  LUMINANCE"},
      {luma, "16bit   88  LUMINANCE ALPHA"},
      {fourcc, "DXT1        FOURCC"},
      {alpha, " 8bit       ALPHA"},
      {odd, "Unknown (Flag:200)"},
  };
  for (const auto& c : cases) {
    char text[64];
    DescribePixelFormat(c.format, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(D3DLayerTest, FullScreenModeAndAFailedDisplayChange) {
  ASSERT_EQ(D3D_ChangeDisplayMode(1, 640, 480, 16, 1), 0);
  ASSERT_NE(d3d_->device, nullptr);
  EXPECT_NE(d3d_->zbuffer, nullptr);
  int count = 0;
  // This pointer is used again after two more mode changes, which relies on the table being
  // refilled in place and never moved.
  const DDPIXELFORMAT* formats = D3D_GetTextureFormats(&count);
  EXPECT_EQ(formats[D3D_TextureFormatTable().default_index].dwRBitMask, 0xF800u);  // 565 on a 16-bit display
  EXPECT_EQ(D3D_BeginScene(), 0);
  EXPECT_EQ(D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0), 0);
  EXPECT_EQ(D3D_EndScene(), 0);
  DWORD pixel = 0;
  // A Windows colour keeps blue in its third byte, while the clear colour 0xFF0000FF has it in the
  // lowest; both mean pure blue. ColorMatchRGB turns it into the surface's own pixel value.
  DD_GetBackBuffer()->ColorMatchRGB(&pixel, 0xFF0000);  // blue as a Windows colour
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  ASSERT_EQ(DD_GetBackBuffer()->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), 0);
  // The pixel is read as a WORD because the back buffer has 16 bits a pixel. EXPECT rather than
  // ASSERT lets a mismatch still reach the Unlock.
  EXPECT_EQ(*static_cast<WORD*>(desc.lpSurface), pixel);
  DD_GetBackBuffer()->Unlock(nullptr);

  // The display refuses the mode: its result comes back as it is, with no line of this layer.
  ResetLogForTest();
  EXPECT_LT(D3D_ChangeDisplayMode(1, 123, 45, 16, 1), 0);
  EXPECT_EQ(Log().find("d3dlib:"), std::string::npos);
  EXPECT_NE(Log().find("ddlib: Change display mode failed."), std::string::npos);
  // The old device is gone even though the new mode failed, so until a later change succeeds the
  // wrappers behave as if there were no hardware.
  EXPECT_EQ(d3d_->device, nullptr);
  ResetLogForTest();
  EXPECT_EQ(D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 0), 0);
  EXPECT_EQ(Log(), "d3dlib:D3D_SetRenderState: There is no 3D hardware present.\r\n");

  ASSERT_EQ(D3D_ChangeDisplayMode(0, 640, 480, 0, 1), 0);
  EXPECT_NE(d3d_->device, nullptr);
  // The table now follows the 32-bit depth of the windowed display, not the 16 bits of the earlier
  // full-screen mode.
  EXPECT_EQ(formats[D3D_TextureFormatTable().default_index].dwRGBBitCount, 32u);
}
