// Movies: any file as an AVI opens (drawing onto a surface of its own or the caller's) and draws
// its first, middle, last and out-of-range frames, or fails to open and stays closed.
#include <algorithm>
#include <cstdint>

#include "engine/media/movie.h"
#include "fuzz/support/fuzz_support.h"

using namespace win;
using fuzz_support::Expect;

namespace {
IDDSurface* g_target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDisplay);
  AVI_Init();
  Expect(DD_CreateSurface(16, 12, 0, &g_target) == 0 && g_target, "a surface to draw into");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("movie/input.avi", data, size);
  AVIMovie movie{};
  if (AVI_Open(path.c_str(), size % 2 ? g_target : nullptr, &movie) != 0) {
    Expect(movie.stream == nullptr, "a movie that fails to open stays closed");
    return 0;
  }
  Expect(movie.stream != nullptr && movie.surface != nullptr, "an open movie has its stream and surface");
  // A header may claim any count: the frames asked for are worked out wide and kept to an int.
  const int64_t count = movie.frame_count;
  for (int64_t n : {int64_t{0}, count / 2, count - 1, count + 5, int64_t{-1}})
    AVI_DrawFrame(&movie, static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)));
  AVI_Close(&movie);
  return 0;
}
