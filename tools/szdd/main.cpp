// szdd IN OUT: compresses IN into OUT in the Microsoft COMPRESS format.
#include <cstdio>
#include <string>

#include "tools/szdd/szdd_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: szdd IN OUT\n");
    return 2;
  }
  std::string error;
  if (!szdd::CompressFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "szdd: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
