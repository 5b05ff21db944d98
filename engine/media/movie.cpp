/*
 * Plays the video stream of an AVI file onto a DirectDraw surface, with Video for Windows decoding
 * and DrawDib drawing. AVI_Init must come before AVI_Open, which fills the caller's AVIMovie
 * record; AVI_DrawFrame then shows a frame by its number, and AVI_Close gives the handles back.
 * The record carries the state of one movie, while g_ready is shared by them all.
 */
#include "engine/media/movie.h"

#include <cstdlib>
#include <cstring>

#include "engine/files/log.h"
#include "engine/graphics/display.h"
#include "platform/win/dxerrors.h"
#include "platform/win/using.h"

namespace {

bool g_ready = false;

const char* ErrorName(HRESULT error) {
  struct Name {
    uint32_t number;
    const char* name;
  };
  static const Name kNames[] = {
      {101, "UNSUPPORTED"}, {102, "BADFORMAT"},  {103, "MEMORY"},         {104, "INTERNAL"},
      {105, "BADFLAGS"},    {106, "BADPARAM"},   {107, "BADSIZE"},        {108, "BADHANDLE"},
      {109, "FILEREAD"},    {110, "FILEWRITE"},  {111, "FILEOPEN"},       {112, "COMPRESSOR"},
      {113, "NOCOMPRESSOR"}, {114, "READONLY"},  {115, "NODATA"},         {116, "BUFFERTOOSMALL"},
      {117, "CANTCOMPRESS"}, {198, "USERABORT"},
  };
  // The numbers are compared as complete AVIERR codes; an error of another origin falls through to
  // the plain "ERROR".
  for (const Name& n : kNames)
    if (MAKE_AVIERR(n.number) == error) return n.name;
  return "ERROR";
}

// The destination format follows the surface's pixel format (it changes with the display mode).
void TakeSurfaceFormat(AVIMovie* movie) {
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  WORD bits = 0;
  if (SUCCEEDED(movie->surface->GetSurfaceDesc(&desc))) bits = static_cast<WORD>(desc.ddpfPixelFormat.dwRGBBitCount);
  BITMAPINFOHEADER& d = movie->dest_format;
  d.biBitCount = bits;
  d.biCompression = 0;
  // Bytes of the picture without row padding: 320 x 240 at 16 bits gives 153600. When the surface
  // cannot be described, bits and the size are both 0.
  d.biSizeImage = static_cast<DWORD>(d.biWidth) * static_cast<DWORD>(std::abs(d.biHeight)) * (bits / 8u);
}

int OpenFailed(const char* path, AVIMovie* movie, HRESULT error) {
  // AVI_Open clears the record first, so AVI_Close finds null in whatever was not yet opened and
  // releases only the rest. The result is never 0, which would mean success.
  if (movie->stream) AVI_Close(movie);
  WriteLog("AVI open error: %s -> AVIERR_%s", path, ErrorName(error));
  return error ? static_cast<int>(error) : 1;
}

}  // namespace

void AVI_Init() {
  AVIFileInit();
  g_ready = true;
}

void AVI_Exit() {
  AVIFileExit();
  g_ready = false;
}

int AVI_Open(const char* path, IDDSurface* surface, AVIMovie* movie) {
  if (!g_ready) {
    WriteLog("AVI library is not initialized.");
    return 1;
  }
  // Wipes the record without releasing anything, so a movie still open in it must be closed first.
  std::memset(movie, 0, sizeof *movie);
  HRESULT hr = AVIStreamOpenFromFile(&movie->stream, path, streamtypeVIDEO, 0, OF_SHARE_EXCLUSIVE, nullptr);
  if (FAILED(hr)) {
    movie->stream = nullptr;
    return OpenFailed(path, movie, hr);
  }
  // The record holds the bare 40-byte header: a longer format (a colour table) is cut to it,
  // which is enough, as frames come decoded with their own header; a shorter one is no video.
  LONG size = 0;
  hr = AVIStreamReadFormat(movie->stream, 0, nullptr, &size);
  if (FAILED(hr)) return OpenFailed(path, movie, hr);
  if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return OpenFailed(path, movie, AVIERR_BADFORMAT);
  size = sizeof(BITMAPINFOHEADER);
  hr = AVIStreamReadFormat(movie->stream, 0, &movie->source_format, &size);
  // Cutting a longer format is reported as AVIERR_BUFFERTOOSMALL although the header has been
  // copied, so that error is accepted.
  if (FAILED(hr) && hr != AVIERR_BUFFERTOOSMALL) return OpenFailed(path, movie, hr);
  hr = AVIStreamInfo(movie->stream, &movie->info, sizeof movie->info);
  if (FAILED(hr)) return OpenFailed(path, movie, hr);

  movie->dest_format = movie->source_format;
  if (surface) {
    // A surface passed in is borrowed: no reference is added here, so the caller must keep it
    // alive until AVI_Close.
    movie->surface = surface;
    movie->owns_surface = 0;
  } else {
    IDDSurface* made = nullptr;
    hr = DD_CreateSurface(movie->source_format.biWidth, std::abs(movie->source_format.biHeight),
                          DDSCAPS_OFFSCREENPLAIN, &made);
    if (FAILED(hr) || !made) return OpenFailed(path, movie, AVIERR_ERROR);
    movie->surface = made;
    movie->owns_surface = 1;
  }
  TakeSurfaceFormat(movie);

  movie->get_frame = AVIStreamGetFrameOpen(movie->stream, nullptr);
  if (!movie->get_frame) return OpenFailed(path, movie, AVIERR_ERROR);
  movie->frame_count = AVIStreamLength(movie->stream);
  movie->draw_dib = DrawDibOpen();
  if (!movie->draw_dib) return OpenFailed(path, movie, AVIERR_ERROR);
  return 0;
}

int AVI_DrawFrame(AVIMovie* movie, int n) {
  // A closed record, or a stream without frames, has nothing to show.
  if (!movie->stream || !movie->get_frame || !movie->surface || movie->frame_count <= 0) return 0;
  // With 100 frames, 250 shows frame 99 and -3 shows frame 0.
  if (n >= movie->frame_count) n = movie->frame_count - 1;
  if (n < 0) n = 0;
  auto* frame = static_cast<LPBITMAPINFOHEADER>(AVIStreamGetFrame(movie->get_frame, n));

  HDC dc = nullptr;
  HRESULT hr = movie->surface->GetDC(&dc);
  if (hr == DDERR_SURFACELOST) {
    // An owned surface can be made anew, as the coming frame fills it. A borrowed one stays the
    // same object; only its format is read again before the second GetDC.
    if (movie->owns_surface) {
      int width = movie->surface->GetWidth(), height = movie->surface->GetHeight();
      movie->surface->Release();
      movie->surface = nullptr;
      IDDSurface* made = nullptr;
      if (FAILED(DD_CreateSurface(width, height, DDSCAPS_OFFSCREENPLAIN, &made)) || !made) {
        // With surface null and nothing owned, later draws return at the top and AVI_Close has no
        // surface to release.
        movie->owns_surface = 0;
        return 1;
      }
      movie->surface = made;
    }
    TakeSurfaceFormat(movie);
    dc = nullptr;
    hr = movie->surface->GetDC(&dc);
  }
  if (FAILED(hr) || !dc) return 0;
  // Without a decoded frame nothing is drawn, but the DC still has to be given back.
  if (frame)
    DrawDibDraw(movie->draw_dib, dc, 0, 0, movie->dest_format.biWidth, std::abs(movie->dest_format.biHeight), frame,
                nullptr, 0, 0, movie->source_format.biWidth, std::abs(movie->source_format.biHeight), 0);
  movie->surface->ReleaseDC(dc);
  return 0;
}

// Handles are nulled as they go, so a second close does nothing. get_frame was opened on the
// stream and is therefore closed before the stream is released.
int AVI_Close(AVIMovie* movie) {
  if (movie->owns_surface && movie->surface) movie->surface->Release();
  movie->surface = nullptr;
  movie->owns_surface = 0;
  if (movie->get_frame) AVIStreamGetFrameClose(movie->get_frame);
  movie->get_frame = nullptr;
  if (movie->draw_dib) DrawDibClose(movie->draw_dib);
  movie->draw_dib = nullptr;
  if (movie->stream) AVIStreamRelease(movie->stream);
  movie->stream = nullptr;
  return 1;
}
