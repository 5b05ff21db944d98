// kel SOURCE OUT: writes the sprite file OUT (".kel") from the source text SOURCE (see
// kel_writer.h), and the pictures the source makes into OUT's folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/kel/kel_writer.h"

namespace {

// A stream that failed to open ignores the write and stays failed, so the one test at the end
// covers both.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kel SOURCE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kel: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  // An empty source is not an error: it parses to no entries and BuildKel gives a bare 12-byte
  // header.
  text << in.rdbuf();
  kel::Source source;
  std::string error;
  if (!kel::ParseSource(text.str(), source, error)) {
    std::fprintf(stderr, "kel: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string file;
  if (!kel::BuildKel(source, file, error)) {
    std::fprintf(stderr, "kel: %s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path out(argv[2]);
  // Empty when OUT has no folder part; folder / name is then just the name, in the current
  // directory.
  const std::filesystem::path folder = out.parent_path();
  // Nothing is written until the source has parsed and built. The pictures go first, so a failed
  // one ends the run before OUT is opened.
  for (const kel::Picture& picture : source.pictures) {
    if (!WriteFile(folder / picture.name, kel::MakePicture(picture))) {
      std::fprintf(stderr, "kel: cannot write %s\n", (folder / picture.name).string().c_str());
      return 1;
    }
  }
  if (!WriteFile(out, file)) {
    std::fprintf(stderr, "kel: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
