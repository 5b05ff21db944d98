// The layout of one line of the message window, as a list of text draws: line n at
// y = 13 + 38 × n, 26-pixel characters (13 pixels a byte), 21 double-byte characters a line
// from x 0, or 15 from x 156 beside a face; the speaker name on line 0; ruby readings in size 10
// centred above their base; the rules of what may not begin a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

constexpr win::COLORREF kMessageTextColour = 0xFFFFFF;
constexpr win::COLORREF kSpeakerNameColour = 0xFFFF80;

struct TextCall {
  int x = 0;
  int y = 0;
  int size = 0;  // font height in pixels
  win::COLORREF colour = 0;
  std::string text;  // code page 932
  bool operator==(const TextCall&) const = default;
};

struct LineInput {
  int line = 0;                  // the message line counter
  const char* speaker = nullptr;  // null or empty: no name
  bool face = false;             // a face is shown
  const uint8_t* script = nullptr;
  size_t size = 0;
  size_t position = 0;
};

struct LineLayout {
  bool clear = false;      // the text surface is cleared first (a fresh window)
  int line = 0;            // the line counter afterwards
  size_t position = 0;     // the script position afterwards
  bool in_text = false;    // the next item at position is the rest of this text
  std::vector<TextCall> calls;  // in drawing order (readings before their line)
};

LineLayout LayoutLine(const LineInput& input);

// Character classes of code page 932 text.
bool IsOpeningBracket(const char* character);
bool IsNoLineStart(const char* character);
