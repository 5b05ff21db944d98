// Script files: any file either runs (its labels pushed and interpreted for some frames, with
// clicks and choices answered) or is refused, and the stack is empty afterwards; a file the
// disassembler writes out assembles back to the same bytes.
#include <string>
#include <vector>

#include "engine/sprites/sprite.h"
#include "fuzz/support/fuzz_support.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/script_file.h"
#include "game/scenario/script_stack.h"
#include "game/shell/shell.h"
#include "platform/user/dialog.h"
#include "tools/bsf/bsf_text.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDisplay);
  win::user::SetMessageBoxPolicy([](const win::user::MessageBoxRequest&) { return win::IDOK; });
  TheShell().main_window = fuzz_support::Window();
  InitSpritePool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("script/input.scr", data, size);
  std::vector<ScriptLabel> labels;
  size_t code = 0;
  const bool table = ReadScriptLabels(data, size, &labels, &code);
  // The first labels of the table, and one that no file holds.
  std::vector<std::string> names = {"nothing"};
  for (size_t i = 0; i < labels.size() && i < 2; ++i) names.push_back(labels[i].name);
  for (const std::string& label : names) {
    FrameMode = ModeNone;
    const int ran = ExecScript(path.c_str(), label.c_str());
    Expect(!ran || table, "only a file with a whole label table runs");
    for (int frame = 0; ran && frame < 12 && Scripts().count > 0; ++frame) {
      RunScript(40);
      // A click for every wait, the first entry of every list.
      Scenario().waiting = 0;
      if (Scenario().list_window) ChoiceProc(Scenario().list_window, 3, 0, 0);
    }
    ResetScene();
    Expect(Scripts().count == 0, "the reset empties the stack");
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text, error, again;
  if (tools::DisassembleScript(bytes, &text, &error)) {
    Expect(tools::AssembleScript(text, &again, &error), "the text form assembles");
    Expect(again == bytes, "the text form gives the same bytes back");
  }
  return 0;
}
