/*
 * Draws bordered panels from the tiles of one shared image and tracks the registered ones in a
 * fixed slot table. Register enters a frame in the table, DrawAllFrames walks it on the back
 * buffer, and Render draws each frame before handing over to its callback. The image is loaded by
 * the first Draw and released by the destructor that finds the table empty. A frame also owns a
 * darkened copy of its background, which Register and SetVisible drop so that the next Draw copies
 * afresh.
 */
#include "engine/frames/frames.h"

#include <cstdarg>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "platform/kernel/format.h"
#include "platform/win/using.h"

namespace {

// The table does not own its frames: each destructor clears its own entry through the frame's slot
// pointer.
IFrame* g_slots[kFrameSlots] = {};
IDDSurface* g_image = nullptr;
bool g_skip_backgrounds = false;

bool AnySlotUsed() {
  for (IFrame* f : g_slots)
    if (f) return true;
  return false;
}

void ReleaseSnapshot(IFrame* frame) {
  if (frame->snapshot) {
    frame->snapshot->Release();
    frame->snapshot = nullptr;
  }
}

// Black parts of the tile are keyed out. Column 1, row 2, the bottom edge, is the source cell (20,
// 48) to (40, 72).
void PutTile(IDDSurface* target, int x, int y, int column, int row) {
  RECT cell = {column * kFrameTileWidth, row * kFrameTileHeight, (column + 1) * kFrameTileWidth,
               (row + 1) * kFrameTileHeight};
  target->BltFast(x, y, g_image, &cell, DDBLTFAST_SRCCOLORKEY);
}

}  // namespace

const LOGFONTA GameFont = {0, 0, 0, 0, 400, 0, 0, 0, 128, 0, 0, 4, 0, "ＭＳ ゴシック"};

IFrame::IFrame() = default;

IFrame::~IFrame() {
  ReleaseSnapshot(this);
  // The entry is cleared before the table is searched, so that this frame no longer counts as a
  // user of the image.
  if (slot) {
    *slot = nullptr;
    slot = nullptr;
  }
  // The image lives only while some frame may draw.
  if (g_image && !AnySlotUsed()) {
    g_image->Release();
    g_image = nullptr;
  }
}

int IFrame::Register(int x_pos, int y_pos, int tiles, int row_count) {
  // A frame registered again keeps its slot: a second slot would outlive the frame.
  IFrame** free_slot = slot;
  for (IFrame*& entry : g_slots) {
    if (free_slot) break;
    if (!entry) free_slot = &entry;
  }
  if (free_slot) {
    *free_slot = this;
    slot = free_slot;
    // The old copy was taken for the old position and size.
    ReleaseSnapshot(this);
    flags = kFrameVisible;
    x = x_pos;
    y = y_pos;
    width = tiles;
    rows = row_count;
    snapshot = nullptr;
    // Registering resets the tint, so a caller's own SetTint has to come afterwards; the draw
    // callback and its value are left as they were.
    SetTint(kFrameDefaultTint);
    return 1;
  }
  return 0;
}

void IFrame::SetVisible(bool visible) {
  if (visible)
    flags |= kFrameVisible;
  else
    flags &= ~kFrameVisible;
  ReleaseSnapshot(this);
}

void IFrame::SetDrawCallback(FrameDrawCallback callback, uintptr_t user_value) {
  draw_callback = callback;
  user = user_value;
}

HRESULT IFrame::Draw(IDDSurface* target) {
  if (!target) return E_FAIL;
  if (!g_image) {
    HRESULT hr = DD_LoadBitmap(GetPath(PATH_BMP, "frame"), 0, &g_image);
    if (FAILED(hr)) {
      WriteLog("%s:Draw: %s", "IFrame:", GetErrorText(hr));
      return hr;
    }
    g_image->SetColorKey(0);
  }
  // The default tint 0xC08080 is held as its complement 0x3F7F7F, which is the amount subtracted
  // from the copied background.
  if (tint_complement != 0 && !g_skip_backgrounds) {
    // A frame of 5 tiles by 2 rows covers 140 by 96 pixels with its border; its background is 128
    // by 64, placed at (4, 16) inside it.
    const int inner_width = width * kFrameTileWidth + 28;
    const int inner_height = rows * kFrameTileHeight + 16;
    if (!snapshot) {
      // Taken once: later changes behind the frame do not show through.
      if (SUCCEEDED(DD_CreateSurface(inner_width, inner_height, 0, &snapshot))) {
        RECT behind = {x + 4, y + 16, x + 4 + inner_width, y + 16 + inner_height};
        snapshot->BltFast(0, 0, target, &behind, DDBLTFAST_WAIT);
        snapshot->FillSub(nullptr, tint_complement);
      }
    }
    // Without a snapshot surface the border is still drawn, only with nothing darkened behind it.
    if (snapshot) target->BltFast(x + 4, y + 16, snapshot, nullptr, DDBLTFAST_WAIT);
  }
  const int right = x + (width + 1) * kFrameTileWidth;
  const int bottom = y + (rows + 1) * kFrameTileHeight;
  PutTile(target, x, y, 0, 0);
  for (int i = 0; i < width; ++i) PutTile(target, x + (i + 1) * kFrameTileWidth, y, 1, 0);
  PutTile(target, right, y, 2, 0);
  for (int i = 0; i < rows; ++i) {
    PutTile(target, x, y + (i + 1) * kFrameTileHeight, 0, 1);
    PutTile(target, right, y + (i + 1) * kFrameTileHeight, 2, 1);
  }
  PutTile(target, x, bottom, 0, 2);
  for (int i = 0; i < width; ++i) PutTile(target, x + (i + 1) * kFrameTileWidth, bottom, 1, 2);
  PutTile(target, right, bottom, 2, 2);
  return 0;
}

HRESULT IFrame::Render(IDDSurface* target, DWORD elapsed) {
  HRESULT hr = 0;
  if ((flags & kFrameVisible) && !(flags & kFrameHidden)) hr = Draw(target);
  if (draw_callback) draw_callback(this, target, elapsed, user);
  return hr;
}

void DrawAllFrames(DWORD elapsed) {
  // With no back buffer nothing is drawn, yet the request to skip backgrounds is still used up. A
  // frame that a callback registers in a later slot is drawn in this same pass, one in an earlier
  // slot in the next.
  IDDSurface* back = DD_GetBackBuffer();
  // By index: a callback may remove its own frame or others, or register new ones.
  for (int i = 0; back && i < kFrameSlots; ++i)
    if (g_slots[i]) g_slots[i]->Render(back, elapsed);
  g_skip_backgrounds = false;
}

void SkipFrameBackgrounds() { g_skip_backgrounds = true; }

IDDSurface* GetFrameImage() { return g_image; }

HRESULT DrawTextShadow(int x, int y, IDDSurface* target, const LOGFONTA* font, int height, COLORREF colour,
                       const char* format, ...) {
  if (!target || !font || !format) return E_FAIL;
  char text[WSPRINTF_LIMIT];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  target->SetTextMode(TRANSPARENT);
  target->SetFont(font, height);
  target->SetTextColor(0x101010);
  // The finished text goes through "%s" so that a percent sign in it is not taken as a format
  // again.
  DrawText(target, x + 2, y + 2, "%s", text);
  target->SetTextColor(colour);
  DrawText(target, x, y, "%s", text);
  return target->ReleaseFont();
}
