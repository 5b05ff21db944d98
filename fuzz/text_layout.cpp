// Lines of the message window laid out from script text: every line moves on or ends its text,
// never reads outside the bytes, and draws within its own line.
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "game/scenario/text_layout.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return -1;
  // The first byte chooses a name and a face; the rest is the script text, in a block of its
  // own size so that a read past it is seen.
  const uint8_t choice = size ? data[0] : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  const std::string name = (choice & 1) ? std::string("\x83\x86\x83\x45(a/b)", 8) : std::string();
  LineInput in;
  in.line = (choice & 4) ? -1 : 1;
  in.speaker = name.c_str();
  in.face = (choice & 2) != 0;
  in.script = reinterpret_cast<const uint8_t*>(bytes.data());
  in.size = bytes.size();
  for (size_t lines = 0;; ++lines) {
    Expect(lines <= bytes.size() + 2, "every line moves the text on");
    const LineLayout out = LayoutLine(in);
    Expect(out.position >= in.position && out.position <= bytes.size(), "the position stays within the text");
    Expect(out.line >= 1 && out.line <= (in.line < 0 ? 0 : in.line) + 2, "the line counter moves by a line");
    for (const TextCall& call : out.calls) {
      Expect(call.size == 26 || call.size == 10, "text and ruby sizes");
      Expect(call.y == 13 + 38 * (out.line - 1) || call.y == 13 + 38 * (out.line - 1) - 11, "drawn on its line");
      // The source and at most the indent (3 bytes in this build, whose own texts stay UTF-8).
      Expect(call.text.size() <= bytes.size() + 3 + name.size(), "drawn text comes from the source");
    }
    if (!out.in_text) break;
    const bool name_line = in.line <= 0 && !name.empty();
    Expect(out.position > in.position || name_line, "a line that takes nothing is the name line");
    in.position = out.position;
    in.line = out.line;
  }
  return 0;
}
