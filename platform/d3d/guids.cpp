// The interface and device identifiers, and the hook that gives a DirectDraw object its
// IDirect3D7. The hook is installed here because every program that asks for Direct3D names
// IID_IDirect3D7, and so links this file.
#include "platform/d3d/d3d.h"
#include "platform/d3d/internal.h"

namespace win {

const GUID IID_IDirect3D7 = {0xF5049E77, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
const GUID IID_IDirect3DTnLHalDevice = {0xF5049E78, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
const GUID IID_IDirect3DDevice7 = {0xF5049E79, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
const GUID IID_IDirect3DVertexBuffer7 = {0xF5049E7D, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
const GUID IID_IDirect3DRGBDevice = {0xA4665C60, 0x2673, 0x11CF, {0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
const GUID IID_IDirect3DHALDevice = {0x84E63DE0, 0x46AA, 0x11CF, {0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E}};

}  // namespace win

namespace win::d3d {
namespace {

struct Installer {
  Installer() { ddraw::SetDirectDrawQueryHook(&QueryDirect3D); }
};
const Installer g_installer;

TestSettings g_settings;

}  // namespace

void SetTestSettings(const TestSettings& settings) { g_settings = settings; }
const TestSettings& GetTestSettings() { return g_settings; }

}  // namespace win::d3d
