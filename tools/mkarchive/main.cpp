// mkarchive [--szdd] FOLDER OUT: packs every file under FOLDER into the archive OUT, named by its
// path below FOLDER; --szdd stores the whole archive compressed.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/mkarchive/archive_writer.h"
#include "tools/szdd/szdd_writer.h"

int main(int argc, char** argv) {
  bool compress = false;
  int arg = 1;
  if (arg < argc && std::string(argv[arg]) == "--szdd") {
    compress = true;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: mkarchive [--szdd] FOLDER OUT\n");
    return 2;
  }
  std::vector<tools::ArchiveMember> members;
  std::string error;
  if (!tools::CollectFolder(argv[arg], members, error)) {
    std::fprintf(stderr, "mkarchive: %s\n", error.c_str());
    return 1;
  }
  std::string image = tools::BuildArchive(members);
  if (compress) {
    auto packed = szdd::Compress(image, '\0');
    if (!packed) {
      std::fprintf(stderr, "mkarchive: archive too large to compress\n");
      return 1;
    }
    image = *packed;
  }
  std::ofstream out(argv[arg + 1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "mkarchive: cannot write %s\n", argv[arg + 1]);
    return 1;
  }
  return 0;
}
