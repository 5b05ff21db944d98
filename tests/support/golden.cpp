/*
 * Compares a test's picture pixel by pixel with a stored PNG and turns the outcome into a gtest
 * assertion. The name is checked and made into paths, then the golden, if there is one, is read
 * back into a Picture and compared; equality ends the work there. Otherwise the picture either
 * replaces the golden, when the environment asks for that, or is saved for the failure message,
 * with a difference picture if a golden exists. PNG input and output go through libpng's
 * simplified API, and their errors come back as text in *error.
 */
#include "tests/support/golden.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Far above any frame the game shows; keeps a broken file from asking for gigabytes.
constexpr png_uint_32 kLargestSide = 16384;

// The name becomes part of file paths, so it may only lead below the golden folders. Characters
// are checked first, then the parts: "a/../b" is refused for its middle part, while "v1..2" passes
// because no whole part equals "..".
bool ValidName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find("//") != std::string::npos) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || c == '.' || c == '/';
    if (!plain) return false;
  }
  for (const fs::path& part : fs::path(name))
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

// Only the exact value "1" counts; unset, empty or "true" leaves the goldens alone.
bool RewriteRequested() {
  const char* rewrite = std::getenv("VTRL_REWRITE_GOLDEN");
  return rewrite && std::string(rewrite) == "1";
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The picture as the PNG of a golden holds it, alpha kept only where the format has it.
uint32_t GoldenColour(const Picture& p, int x, int y) {
  uint32_t argb = p.Argb(x, y);
  // Without an alpha mask a pixel counts as opaque, so bits the format does not use never make a
  // difference, and such a picture can match an RGB golden.
  return p.format().a_mask ? argb : (argb | 0xFF000000u);
}

struct Comparison {
  long long differing = 0;
  int first_x = -1, first_y = -1;
  Picture diff;
};

// Differing pixels red in a picture the size of both; the others the golden at a quarter.
Comparison Compare(const Picture& actual, const Picture& golden) {
  Comparison c;
  // The larger width and height are walked, and a pixel that only one picture has counts as
  // differing: 4x2 against 3x2 gives 2 differing pixels, the first at (3, 0), if the rest is
  // equal.
  const int w = std::max(actual.width(), golden.width()), h = std::max(actual.height(), golden.height());
  c.diff = Picture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool in_actual = x < actual.width() && y < actual.height();
      const bool in_golden = x < golden.width() && y < golden.height();
      if (in_actual && in_golden && GoldenColour(actual, x, y) == GoldenColour(golden, x, y)) {
        // The mask drops bits shifted in from the neighbouring channel: 0xFF0100 >> 2 is 0x3FC040,
        // and masked it is 0x3F0000.
        c.diff.SetPixel(x, y, (golden.Rgb(x, y) >> 2) & 0x3F3F3F);
        continue;
      }
      c.diff.SetPixel(x, y, 0xFF0000);
      // Rows are walked from the top, so this keeps the topmost differing pixel, the leftmost in
      // its row.
      if (c.differing++ == 0) {
        c.first_x = x;
        c.first_y = y;
      }
    }
  }
  return c;
}

// A file that is not there is no error, and other errors are dropped, so cleaning up never changes
// a test's result.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

GoldenFolders GoldenFolders::Default() {
  return GoldenFolders{std::string(VTRL_SOURCE_DIR) + "/tests/golden", std::string(VTRL_BINARY_DIR) + "/golden-out"};
}

bool WritePng(const Picture& picture, const std::string& path, std::string* error) {
  if (picture.empty()) {
    *error = "an empty picture";
    return false;
  }
  const bool alpha = picture.format().a_mask != 0;
  const size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> bytes(static_cast<size_t>(picture.width()) * static_cast<size_t>(picture.height()) * channels);
  uint8_t* out = bytes.data();
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uint32_t argb = picture.Argb(x, y);
      *out++ = static_cast<uint8_t>(argb >> 16);
      *out++ = static_cast<uint8_t>(argb >> 8);
      *out++ = static_cast<uint8_t>(argb);
      if (alpha) *out++ = static_cast<uint8_t>(argb >> 24);
    }
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width());
  image.height = static_cast<png_uint_32>(picture.height());
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Written beside and renamed, so that a golden is never left half written.
  const std::string temporary = path + ".part";
  // A row stride of 0 tells libpng that the rows are packed without padding, as the loop above
  // laid them out.
  if (!png_image_write_to_file(&image, temporary.c_str(), 0, bytes.data(), 0, nullptr)) {
    *error = "cannot write " + path + ": " + image.message;
    RemoveQuietly(temporary);
    return false;
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    *error = "cannot write " + path + ": " + ec.message();
    RemoveQuietly(temporary);
    return false;
  }
  return true;
}

Picture ReadPng(const std::string& path, std::string* error) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = "cannot read " + path + ": " + image.message;
    return Picture();
  }
  // Checked before the buffer is allocated: at the limit RGBA takes 16384 * 16384 * 4 bytes, which
  // is 1 GiB. Leaving here needs png_image_free, which png_image_finish_read otherwise does
  // itself.
  if (image.width == 0 || image.height == 0 || image.width > kLargestSide || image.height > kLargestSide) {
    *error = path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height);
    png_image_free(&image);
    return Picture();
  }
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Choosing the format makes libpng convert palette, grey or 16-bit files to 8-bit channels. It
  // has to come before PNG_IMAGE_SIZE, which computes from it.
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    *error = "cannot read " + path + ": " + image.message;
    return Picture();
  }
  Picture picture(static_cast<int>(image.width), static_cast<int>(image.height),
                  alpha ? platform::PixelFormat::Argb8888() : platform::PixelFormat::Xrgb8888());
  const uint8_t* in = bytes.data();
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uint32_t rgb = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
      uint32_t a = alpha ? in[3] : 0xFF;
      in += alpha ? 4 : 3;
      picture.SetPixel(x, y, a << 24 | rgb);
    }
  }
  return picture;
}

::testing::AssertionResult MatchesGolden(const Picture& picture, const std::string& name) {
  return MatchesGolden(picture, name, GoldenFolders::Default());
}

::testing::AssertionResult MatchesGolden(const Picture& picture, const std::string& name,
                                         const GoldenFolders& folders) {
  if (!ValidName(name)) return ::testing::AssertionFailure() << "\"" << name << "\" is not a golden picture name";
  if (picture.empty()) return ::testing::AssertionFailure() << "no picture to compare with golden " << name;
  const fs::path golden_path = fs::path(folders.golden) / (name + ".png");
  const fs::path actual_path = fs::path(folders.out) / (name + ".actual.png");
  const fs::path diff_path = fs::path(folders.out) / (name + ".diff.png");

  std::string error;
  Picture golden;
  // A golden that does not exist leaves this picture empty, which the code below takes as "no
  // golden". One that exists but cannot be read fails at once, in rewrite mode too.
  if (fs::exists(golden_path)) {
    golden = ReadPng(golden_path.string(), &error);
    if (golden.empty()) return ::testing::AssertionFailure() << error;
  }
  Comparison c;
  if (!golden.empty()) {
    c = Compare(picture, golden);
    // Pictures of different sizes never reach 0 here. A match also clears files left by an earlier
    // failure, and leaves the golden untouched even when a rewrite is requested.
    if (c.differing == 0) {
      RemoveQuietly(actual_path);
      RemoveQuietly(diff_path);
      return ::testing::AssertionSuccess();
    }
  }

  if (RewriteRequested()) {
    if (!WritePng(picture, golden_path.string(), &error)) return ::testing::AssertionFailure() << error;
    RemoveQuietly(actual_path);
    RemoveQuietly(diff_path);
    std::printf("rewrote golden picture %s\n", golden_path.string().c_str());
    return ::testing::AssertionSuccess();
  }

  if (!WritePng(picture, actual_path.string(), &error)) return ::testing::AssertionFailure() << error;
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (golden.empty()) {
    // A diff left by an earlier run would not belong to this picture.
    RemoveQuietly(diff_path);
    failure << "no golden picture " << golden_path.string() << "; the picture is in " << actual_path.string();
  } else {
    if (!WritePng(c.diff, diff_path.string(), &error)) return ::testing::AssertionFailure() << error;
    failure << "the picture differs from golden " << golden_path.string() << ": " << c.differing << " of "
            << c.diff.width() << "x" << c.diff.height() << " pixels differ";
    if (picture.width() != golden.width() || picture.height() != golden.height())
      failure << " (the picture is " << picture.width() << "x" << picture.height() << ", the golden "
              << golden.width() << "x" << golden.height() << ")";
    failure << ", the first at (" << c.first_x << ", " << c.first_y << ")";
    // With different sizes the first differing pixel may lie outside one picture, where there is
    // no colour to print.
    const bool in_both = c.first_x < picture.width() && c.first_y < picture.height() &&
                         c.first_x < golden.width() && c.first_y < golden.height();
    if (in_both)
      failure << ": " << Hex(GoldenColour(picture, c.first_x, c.first_y)) << " where the golden has "
              << Hex(GoldenColour(golden, c.first_x, c.first_y));
    failure << "; the picture is in " << actual_path.string() << ", the differences in " << diff_path.string();
  }
  return failure << "; VTRL_REWRITE_GOLDEN=1 makes it the golden";
}

}  // namespace testing_support
