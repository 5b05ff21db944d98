// The sample game's folder as the build makes it (<build>/sample-game), copies of it for a test,
// and its pictures read back to compare frames with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sample_test {

inline std::string GameFolder() {
  const char* env = std::getenv("VTRL_BINARY_DIR");
  return std::string(env && *env ? env : VTRL_BINARY_DIR) + "/sample-game";
}

inline bool HasScripts() { return std::filesystem::exists(GameFolder() + "/script/start.scr"); }

// Everything but the program itself, which the copy does not need (the tests run the game in
// their own process, or start the build's copy in the folder).
inline void CopyGame(const std::filesystem::path& to, bool with_program = false) {
  for (const auto& entry : std::filesystem::directory_iterator(GameFolder())) {
    if (entry.path().filename() == "vtrl") {
      std::error_code ec;
      if (with_program) std::filesystem::create_hard_link(entry.path(), to / "vtrl", ec);
      if (!with_program || !ec) continue;
    }
    std::filesystem::copy(entry.path(), to / entry.path().filename(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
}

// A save of the automatic slot (save20.dat) made at the festival's save point (chapter 1, 20
// o'clock). first_road is variable 40, the road chosen first (1 the forest, 2 the lake); cleared
// is Clr_Flag, set in a game begun after the ending.
inline std::string FestivalSave(int first_road, int cleared) {
  std::string save(1040, '\0');
  auto put16 = [&](size_t at, int v) {
    save[at] = static_cast<char>(v & 0xFF);
    save[at + 1] = static_cast<char>(v >> 8);
  };
  put16(0, 1040);
  put16(4, 1);
  put16(8, 7);
  put16(16 + 2 * 0, cleared);
  put16(16 + 2 * 15, 7);
  put16(16 + 2 * 16, 1);
  put16(16 + 2 * 40, first_road);
  return save;
}

// The same in a game begun after the ending: Clr_Flag is set.
inline std::string ClearedGameSave(int first_road) { return FestivalSave(first_road, 1); }

// A 24-bit picture of the game (as the picture tool writes them), 0x00RRGGBB from the top.
struct GamePicture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

inline GamePicture LoadGamePicture(const std::string& relative) {
  GamePicture p;
  std::ifstream in(GameFolder() + "/" + relative, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
                                 (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24));
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (static_cast<uint8_t>(b[28]) != 24)) return p;
  const uint32_t offset = u32(10);
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
  if (w <= 0 || h <= 0) return p;
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  if (offset + stride * static_cast<size_t>(h) > b.size()) return p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = offset + stride * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * 3;
      p.rgb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16);
    }
  return p;
}

}  // namespace sample_test
