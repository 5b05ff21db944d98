// Textures: surfaces in a texture format the device offers, loaded from ".bmp" files or bitmap
// resources ("#n"), shared by name through the global surface list and reloaded after the
// display loses them; and the du/dv bump map the water is drawn with.
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// The number of set bits of a mask.
int CountBits(win::DWORD mask);

// An existing surface of that name (without regard to case) comes back with one more reference.
// Otherwise a new surface is loaded. A failed load returns its (negative) result with the new,
// empty surface in out, which the caller releases; that surface carries no name, so no later
// load finds it.
win::HRESULT D3D_LoadTexture(const char* name, IDDSurface** out);
// Creates the texture's DirectDraw surface in the nearest format and loads the picture.
win::HRESULT LoadTextureSurface(IDDSurface* surface, const char* name);
// Loads the surface again by its name; always 1.
int TextureRestoreCallback(IDDSurface* surface, uintptr_t argument);
// A du/dv texture of the named picture's size: du = h(x, y) - h(x + 1, y) and
// dv = h(x, y) - h(x, y + 1), h being the lowest byte of each source pixel. A failed load of the
// picture returns its negative result; any later failure is logged and 0, with out null.
win::HRESULT D3D_LoadEnvBump(const char* name, IDDSurface** out);

// The device's texture-format enumeration: fills the table and chooses the default format.
// context points to the display's bits per pixel (int). Always continues.
win::HRESULT EnumTextureFormatCallback(win::LPDDPIXELFORMAT format, win::LPVOID context);
// The index in the format table of the format for a picture of that many bits per pixel: the
// nearest alpha-free RGB format, else the default (-1 while none).
int NearestTextureFormat(int picture_bits);
