// The program's cursor resources: resources/cursor/<n>.cur beside the program, a small text file
// (resources/cursor/README describes it) that names one of the desktop's own cursors or draws a
// picture with its hot spot. Internal to platform/user.
#pragma once

#include <string>

#include "platform/backend/backend.h"
#include "platform/pixels/pixels.h"

namespace win::user::detail {

// What a cursor handle stands for: a desktop cursor of that shape (CursorShape::None is an empty
// cursor) or a picture with its hot spot.
struct Cursor {
  platform::CursorShape shape = platform::CursorShape::Arrow;
  platform::PixelImage image;  // ARGB
  bool has_image = false;
  int hot_x = 0, hot_y = 0;
};

// Reads the text of a cursor file. False with the reason (and its line) when it is not one.
bool ParseCursorFile(const std::string& text, Cursor* out, std::string* error);

}  // namespace win::user::detail
