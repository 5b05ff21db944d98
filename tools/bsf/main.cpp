// bsf asm IN OUT: assembles the text form IN (see bsf_text.h) into the script file OUT.
// bsf dis IN OUT: writes the text form of the script file IN into OUT.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/bsf/bsf_text.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "asm" && mode != "dis") {
    std::fprintf(stderr, "usage: bsf asm TEXT SCRIPT | bsf dis SCRIPT TEXT\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bsf: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::string result, error;
  const bool ok = mode == "asm" ? tools::AssembleScript(source.str(), &result, &error)
                                : tools::DisassembleScript(source.str(), &result, &error);
  if (!ok) {
    std::fprintf(stderr, "bsf: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(result.data(), static_cast<std::streamsize>(result.size()));
  if (!out) {
    std::fprintf(stderr, "bsf: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
