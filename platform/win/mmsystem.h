// The multimedia types shared by the Audio Compression Manager, DirectSound, MCI and the AVI
// layer: MMRESULT with its MMSYSERR numbers, and WAVEFORMATEX.
//
// WAVEFORMATEX is byte-packed as Windows declares it (18 bytes), because format records are
// passed around as a WAVEFORMATEX followed by cbSize bytes of codec data (MPEGLAYER3WAVEFORMAT
// is one), and the codec reads those bytes right behind the 18.
#pragma once

#include "platform/win/types.h"

namespace win {

using MMRESULT = UINT;

constexpr MMRESULT MMSYSERR_BASE = 0;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;         // unspecified error
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;   // device ID out of range
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;    // driver failed enable
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;     // device already allocated
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;   // device handle is invalid
constexpr MMRESULT MMSYSERR_NODRIVER = 6;      // no device driver present
constexpr MMRESULT MMSYSERR_NOMEM = 7;         // memory allocation error
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;  // function isn't supported
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;     // error value out of range
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;    // invalid flag passed
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;   // invalid parameter passed
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;   // handle being used
constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
constexpr MMRESULT MMSYSERR_BADDB = 14;
constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
constexpr MMRESULT MMSYSERR_READERROR = 16;
constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
constexpr MMRESULT MMSYSERR_LASTERROR = 20;

constexpr WORD WAVE_FORMAT_PCM = 1;

// Four-character codes of RIFF files (AVI stream types, chunk names): the first character in
// the low byte.
using FOURCC = DWORD;
constexpr FOURCC mmioFOURCC(char c0, char c1, char c2, char c3) {
  return static_cast<FOURCC>(static_cast<BYTE>(c0)) | (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24);
}

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format data that follow this record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

}  // namespace win
