// Movies: the video stream of an AVI file decoded one frame at a time (AVIFile) and drawn onto a
// surface (DrawDib). Which frame to show when is the caller's business.
#pragma once

#include "engine/graphics/surface.h"
#include "platform/gdi/gdi.h"
#include "platform/vfw/vfw.h"
#include "platform/win/types.h"

// One open movie; the caller owns the record. stream is null while closed.
struct AVIMovie {
  win::PAVISTREAM stream;
  win::BITMAPINFOHEADER source_format;
  win::BITMAPINFOHEADER dest_format;
  win::HDRAWDIB draw_dib;
  win::AVISTREAMINFO info;  // rate and length pace the movie
  int frame_count;
  int owns_surface;
  IDDSurface* surface;
  win::PGETFRAME get_frame;
};

void AVI_Init();
void AVI_Exit();
// Draws onto surface, or onto an off-screen surface of the movie's size when surface is null.
// 0 on success; else the AVIFile error (or 1), with the record left closed.
int AVI_Open(const char* path, IDDSurface* surface, AVIMovie* movie);
// Frame n, clamped to the movie's frames. 1 when a lost surface cannot be made again, else 0.
int AVI_DrawFrame(AVIMovie* movie, int n);
int AVI_Close(AVIMovie* movie);
