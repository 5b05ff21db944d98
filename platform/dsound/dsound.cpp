#include "platform/dsound/dsound.h"

#include <cstdio>

namespace win {

HRESULT DirectSoundCreate(const GUID*, LPDIRECTSOUND* sound, IUnknown*) {
  if (sound) *sound = nullptr;
  std::fprintf(stderr, "dsound: DirectSoundCreate is not implemented yet\n");
  return DSERR_NODRIVER;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA, LPVOID) {
  std::fprintf(stderr, "dsound: DirectSoundEnumerateA is not implemented yet\n");
  return E_NOTIMPL;
}

}  // namespace win
