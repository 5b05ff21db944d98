// Movies: any file as an AVI opens (drawing onto a surface of its own or the caller's) and draws
// its first, middle, last and out-of-range frames, or fails to open and stays closed.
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
  for (int n : {0, movie.frame_count / 2, movie.frame_count - 1, movie.frame_count + 5, -1}) AVI_DrawFrame(&movie, n);
  AVI_Close(&movie);
  return 0;
}
