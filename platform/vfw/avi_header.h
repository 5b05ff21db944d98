// The header list of an AVI file (RIFF "AVI ", LIST "hdrl"): each stream's header, format and
// name exactly as the file states them. Not a public interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win::vfw {

struct AviStreamHeader {
  DWORD fccType = 0;
  DWORD fccHandler = 0;
  DWORD dwFlags = 0;
  WORD wPriority = 0;
  WORD wLanguage = 0;
  DWORD dwInitialFrames = 0;
  DWORD dwScale = 0;
  DWORD dwRate = 0;
  DWORD dwStart = 0;
  DWORD dwLength = 0;
  DWORD dwSuggestedBufferSize = 0;
  DWORD dwQuality = 0;
  DWORD dwSampleSize = 0;
  int16_t rcFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom
  std::vector<uint8_t> format;        // the "strf" chunk
  std::string name;                   // the "strn" chunk, when there is one
};

// Reads the stream headers; AVIERR_OK, AVIERR_BADFORMAT (not an AVI file, or broken headers) or
// AVIERR_FILEREAD (the headers run past the end of the file).
HRESULT ReadAviHeaders(std::FILE* file, std::vector<AviStreamHeader>& streams);

}  // namespace win::vfw
