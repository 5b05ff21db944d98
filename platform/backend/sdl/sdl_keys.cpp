/*
 * Translates between SDL keycodes and Windows virtual-key codes, in both directions. Contiguous
 * runs (letters, digits, function keys) are worked out by offset, and the rest comes from two
 * constant tables that both functions scan linearly. The mapping is many-to-one, so the reverse
 * direction returns a list of keys. Nothing here changes shared state or calls into SDL; only its
 * constants are used.
 */
#include "platform/backend/sdl/sdl_keys.h"

#include <SDL.h>

namespace platform {

namespace {

// Several rows may share a vk, but each sdl value appears once, so a forward lookup does not
// depend on row order.
struct KeyPair {
  SDL_Keycode sdl;
  uint32_t vk;
};

// Keys with one fixed virtual-key code. Letters, digits and function keys are ranges below.
constexpr KeyPair kKeys[] = {
    {SDLK_BACKSPACE, 0x08},   {SDLK_TAB, 0x09},         {SDLK_RETURN, 0x0D},       {SDLK_KP_ENTER, 0x0D},
    {SDLK_LSHIFT, 0x10},      {SDLK_RSHIFT, 0x10},      {SDLK_LCTRL, 0x11},        {SDLK_RCTRL, 0x11},
    {SDLK_LALT, 0x12},        {SDLK_RALT, 0x12},        {SDLK_PAUSE, 0x13},        {SDLK_CAPSLOCK, 0x14},
    {SDLK_ESCAPE, 0x1B},      {SDLK_SPACE, 0x20},       {SDLK_PAGEUP, 0x21},       {SDLK_PAGEDOWN, 0x22},
    {SDLK_END, 0x23},         {SDLK_HOME, 0x24},        {SDLK_LEFT, 0x25},         {SDLK_UP, 0x26},
    {SDLK_RIGHT, 0x27},       {SDLK_DOWN, 0x28},        {SDLK_PRINTSCREEN, 0x2C},  {SDLK_INSERT, 0x2D},
    {SDLK_DELETE, 0x2E},      {SDLK_LGUI, 0x5B},        {SDLK_RGUI, 0x5C},         {SDLK_APPLICATION, 0x5D},
    {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_PLUS, 0x6B},     {SDLK_KP_MINUS, 0x6D},     {SDLK_KP_DIVIDE, 0x6F},
    {SDLK_NUMLOCKCLEAR, 0x90}, {SDLK_SCROLLLOCK, 0x91},
    // Punctuation: the US layout's VK_OEM_ codes, and the Japanese keyboard's own keys.
    {SDLK_SEMICOLON, 0xBA},   {SDLK_COLON, 0xBA},       {SDLK_EQUALS, 0xBB},       {SDLK_PLUS, 0xBB},
    {SDLK_COMMA, 0xBC},       {SDLK_MINUS, 0xBD},       {SDLK_PERIOD, 0xBE},       {SDLK_SLASH, 0xBF},
    {SDLK_BACKQUOTE, 0xC0},   {SDLK_AT, 0xC0},          {SDLK_LEFTBRACKET, 0xDB},  {SDLK_BACKSLASH, 0xDC},
    {SDLK_RIGHTBRACKET, 0xDD}, {SDLK_QUOTE, 0xDE},      {SDLK_CARET, 0xDE},        {SDLK_LESS, 0xE2},
};

// The keypad's digits and point, and what they are while number lock is off.
struct PadKey {
  SDL_Keycode sdl;
  uint32_t with_numlock;
  uint32_t without;
};
constexpr PadKey kPad[] = {
    {SDLK_KP_0, 0x60, 0x2D}, {SDLK_KP_1, 0x61, 0x23}, {SDLK_KP_2, 0x62, 0x28}, {SDLK_KP_3, 0x63, 0x22},
    {SDLK_KP_4, 0x64, 0x25}, {SDLK_KP_5, 0x65, 0x0C}, {SDLK_KP_6, 0x66, 0x27}, {SDLK_KP_7, 0x67, 0x24},
    {SDLK_KP_8, 0x68, 0x26}, {SDLK_KP_9, 0x69, 0x21}, {SDLK_KP_PERIOD, 0x6E, 0x2E},
};

}  // namespace

// Number lock matters only for the keypad: SDLK_KP_1 gives 0x61 with KMOD_NUM set and 0x23, the
// code of SDLK_END, without it. A key found nowhere gives 0.
uint32_t VirtualKeyFromSdl(int32_t sdl_key, uint16_t sdl_mod) {
  if (sdl_key >= SDLK_a && sdl_key <= SDLK_z) return 0x41 + static_cast<uint32_t>(sdl_key - SDLK_a);
  if (sdl_key >= SDLK_0 && sdl_key <= SDLK_9) return 0x30 + static_cast<uint32_t>(sdl_key - SDLK_0);
  if (sdl_key >= SDLK_F1 && sdl_key <= SDLK_F12) return 0x70 + static_cast<uint32_t>(sdl_key - SDLK_F1);
  // SDL's keycodes jump between F12 and F13 although the virtual-key codes run on from 0x7B to
  // 0x7C, so F13 to F24 need their own range.
  if (sdl_key >= SDLK_F13 && sdl_key <= SDLK_F24) return 0x7C + static_cast<uint32_t>(sdl_key - SDLK_F13);
  for (const PadKey& k : kPad)
    if (k.sdl == sdl_key) return (sdl_mod & KMOD_NUM) ? k.with_numlock : k.without;
  for (const KeyPair& k : kKeys)
    if (k.sdl == sdl_key) return k.vk;
  return 0;
}

// Writes at most max keycodes to keys and returns how many were written, 0 for an unknown code. No
// code yields more than two: 0x10 gives SDLK_LSHIFT and SDLK_RSHIFT.
int SdlKeysOfVirtualKey(uint32_t vk, int32_t* keys, int max) {
  int n = 0;
  auto add = [&](SDL_Keycode key) {
    // Keys beyond max are dropped silently, which keeps writes inside the caller's array.
    if (n < max) keys[n++] = key;
  };
  if (vk >= 0x41 && vk <= 0x5A) {
    add(SDLK_a + static_cast<SDL_Keycode>(vk - 0x41));
    return n;
  }
  if (vk >= 0x30 && vk <= 0x39) {
    add(SDLK_0 + static_cast<SDL_Keycode>(vk - 0x30));
    return n;
  }
  if (vk >= 0x70 && vk <= 0x7B) {
    add(SDLK_F1 + static_cast<SDL_Keycode>(vk - 0x70));
    return n;
  }
  if (vk >= 0x7C && vk <= 0x87) {
    add(SDLK_F13 + static_cast<SDL_Keycode>(vk - 0x7C));
    return n;
  }
  // The left and right modifier keys on their own.
  switch (vk) {
    // VirtualKeyFromSdl never produces these sided codes; it reports 0x10, 0x11 or 0x12 for either
    // side.
    case 0xA0: add(SDLK_LSHIFT); return n;
    case 0xA1: add(SDLK_RSHIFT); return n;
    case 0xA2: add(SDLK_LCTRL); return n;
    case 0xA3: add(SDLK_RCTRL); return n;
    case 0xA4: add(SDLK_LALT); return n;
    case 0xA5: add(SDLK_RALT); return n;
    default: break;
  }
  // Asked as a digit of the keypad, the key is down whatever number lock says.
  for (const PadKey& k : kPad)
    if (k.with_numlock == vk) add(k.sdl);
  // Scans to the end instead of stopping at a match, so 0x0D collects both SDLK_RETURN and
  // SDLK_KP_ENTER.
  for (const KeyPair& k : kKeys)
    if (k.vk == vk) add(k.sdl);
  return n;
}

}  // namespace platform
