#include "platform/acm/acm.h"

#include <cstdio>

namespace win {

namespace {
MMRESULT NotYet(const char* what) {
  std::fprintf(stderr, "acm: %s is not implemented yet\n", what);
  return MMSYSERR_NOTSUPPORTED;
}
}  // namespace

DWORD acmGetVersion() { return 0x04000000; }
MMRESULT acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD) { return NotYet("acmFormatSuggest"); }
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR, DWORD_PTR,
                       DWORD) {
  if (phas) *phas = nullptr;
  return NotYet("acmStreamOpen");
}
MMRESULT acmStreamSize(HACMSTREAM, DWORD, LPDWORD, DWORD) { return NotYet("acmStreamSize"); }
MMRESULT acmStreamPrepareHeader(HACMSTREAM, LPACMSTREAMHEADER, DWORD) { return NotYet("acmStreamPrepareHeader"); }
MMRESULT acmStreamConvert(HACMSTREAM, LPACMSTREAMHEADER, DWORD) { return NotYet("acmStreamConvert"); }
MMRESULT acmStreamUnprepareHeader(HACMSTREAM, LPACMSTREAMHEADER, DWORD) { return NotYet("acmStreamUnprepareHeader"); }
MMRESULT acmStreamClose(HACMSTREAM, DWORD) { return NotYet("acmStreamClose"); }

}  // namespace win
