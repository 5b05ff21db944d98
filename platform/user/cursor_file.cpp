// Reading the program's cursor files.
#include "platform/user/cursor_file.h"

#include <sstream>
#include <vector>

namespace win::user::detail {

namespace {

// Both sides are held to this: a row of 64 characters passes and one of 65 is refused, and so is a
// 65th row.
constexpr size_t kLargestSide = 64;

struct ShapeName {
  const char* name;
  platform::CursorShape shape;
};
const ShapeName kShapes[] = {
    {"arrow", platform::CursorShape::Arrow}, {"hand", platform::CursorShape::Hand},
    {"wait", platform::CursorShape::Wait},   {"ibeam", platform::CursorShape::IBeam},
    {"cross", platform::CursorShape::Cross}, {"none", platform::CursorShape::None},
};

// The constant false lets a caller report and give up in one return statement. error is written
// without a check, so it must not be null.
bool Fail(std::string* error, int line, const std::string& why) {
  *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

// Reads line by line, first as directives and, after "picture", as rows. The fields of out are
// filled on the way, so after a false return it may be half written.
bool ParseCursorFile(const std::string& text, Cursor* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool has_shape = false, has_hot = false, in_picture = false;
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    ++number;
    // A file with CRLF line ends leaves the '\r' on each line, and a picture row would then fail
    // the character check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_picture) {
      if (line.empty()) continue;
      if (line.find_first_not_of(".Xo") != std::string::npos)
        return Fail(error, number, "a picture row holds only '.', 'X' and 'o'");
      // The first row sets the width for the rest.
      if (!rows.empty() && line.size() != rows[0].size()) return Fail(error, number, "the rows differ in length");
      if (line.size() > kLargestSide || rows.size() == kLargestSide)
        return Fail(error, number, "the picture is larger than 64 x 64");
      rows.push_back(line);
      continue;
    }
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "shape") {
      std::string name;
      words >> name;
      bool known = false;
      for (const ShapeName& s : kShapes)
        if (name == s.name) {
          out->shape = s.shape;
          known = true;
        }
      if (!known) return Fail(error, number, "no cursor shape \"" + name + "\"");
      has_shape = true;
    } else if (word == "hotspot") {
      if (!(words >> out->hot_x >> out->hot_y)) return Fail(error, number, "hotspot wants two numbers");
      has_hot = true;
    } else if (word == "picture") {
      // Nothing leaves this mode, so a hotspot line has to come before the picture, and a '#' line
      // below it is an error instead of a comment.
      in_picture = true;
    } else {
      return Fail(error, number, "unknown word \"" + word + "\"");
    }
    std::string rest;
    if (words >> rest) return Fail(error, number, "unexpected \"" + rest + "\"");
  }
  // The two flags are equal when both or neither are set, so this one test refuses a file with
  // both and a file with none.
  if (has_shape == in_picture) return Fail(error, number, "a cursor is either a shape or a picture");
  if (has_shape) return true;
  if (rows.empty()) return Fail(error, number, "the picture has no rows");
  const int width = static_cast<int>(rows[0].size()), height = static_cast<int>(rows.size());
  if (!has_hot || out->hot_x < 0 || out->hot_y < 0 || out->hot_x >= width || out->hot_y >= height)
    return Fail(error, number, "the hot spot must lie on the picture");
  out->image = platform::PixelImage(width, height, platform::PixelFormat::Argb8888());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const char c = rows[y][x];
      // 'X' is opaque black, 'o' opaque white and '.' has zero alpha, so it is transparent.
      out->image.view().WriteArgb(x, y, c == 'X' ? 0xFF000000u : c == 'o' ? 0xFFFFFFFFu : 0x00000000u);
    }
  out->has_image = true;
  return true;
}

}  // namespace win::user::detail
