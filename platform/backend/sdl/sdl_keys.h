// SDL key codes and Windows virtual-key codes. Plain integers here, so that no SDL header is
// needed to include this.
#pragma once

#include <cstdint>

namespace platform {

// The virtual-key code of an SDL key code with the modifier state at the time of the key
// (number lock turns the keypad into digits); 0 for keys the program has no code for.
uint32_t VirtualKeyFromSdl(int32_t sdl_key, uint16_t sdl_mod);

// The SDL key codes that make a virtual key down (both shift keys for VK_SHIFT, the keypad's
// Enter for VK_RETURN, ...); writes at most max of them and returns how many.
int SdlKeysOfVirtualKey(uint32_t virtual_key, int32_t* keys, int max);

}  // namespace platform
