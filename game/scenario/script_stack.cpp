/*
 * Keeps the running scripts as a stack: ExecScript loads a file into the next free level, finds
 * the label and switches the frame mode, the readers take operands from the top level, and the
 * pops free it again. Each operand reader seeks a fresh byte reader to the level's position and
 * stores the new position only after a good read. A read past the end moves the level to its end
 * and raises one flag shared by the whole stack, which ScriptReadFailed hands over and clears.
 */
#include "game/scenario/script_stack.h"

#include <cstring>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/script_file.h"
#include "game/shell/shell.h"
#include "platform/bytes/byte_reader.h"
#include "platform/kernel/heap.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// Not kept per level, so a failure stays raised even after the level that caused it is popped.
int g_read_failed = 0;

// A read of the running level ran past its file: the level ends, and the command reading stops.
void ReadPastEnd(ScriptLevel* level, const char* what) {
  WriteLog("script:%s: %s at %u runs past the end of %s.", what, "operand", level->position, level->path);
  // With the position at the end, the command's remaining reads fail as well and yield zeros or
  // empty strings. The log line comes first because it reports where the failed operand began.
  level->position = level->size;
  g_read_failed = 1;
}

platform::ByteReader ReaderOf(const ScriptLevel* level) {
  platform::ByteReader reader(level->buffer, level->size);
  reader.Seek(level->position);
  return reader;
}

// The zeroed level has a null buffer, so freeing it a second time does nothing.
void FreeLevel(ScriptLevel* level) {
  if (level->buffer) LocalFree(reinterpret_cast<HLOCAL>(level->buffer));
  std::memset(level, 0, sizeof *level);
}

}  // namespace

ScriptStack& Scripts() {
  static ScriptStack stack;
  return stack;
}

ScriptLevel* TopScriptLevel() {
  ScriptStack& stack = Scripts();
  return stack.count > 0 ? &stack.levels[stack.count - 1] : nullptr;
}

int ExecScript(const char* path, const char* label) {
  ScriptStack& stack = Scripts();
  // A null path opens the running script's file again; the copy outlives a pop.
  char full[kScriptPathSize];
  if (!path) {
    if (stack.count == 0) return 0;
    std::memcpy(full, TopScriptLevel()->path, sizeof full);
  } else {
    // The comparison leaves room for the ending zero: 259 characters are the longest path that
    // fits.
    if (std::strlen(path) >= sizeof full) {
      WriteLog("%s%s: %s is too long a path.", "script", ":ExecScript:", path);
      return 0;
    }
    std::strcpy(full, path);
  }
  // Checked before loading, so a full stack leaves no file buffer to free.
  if (stack.count >= kScriptLevels) return 0;
  DWORD size = 0;
  BYTE* buffer = LoadFile(full, &size, 0);
  if (!buffer) {
    WriteLog("%s%s: %s is not found.", "script", ":ExecScript:", full);
    return 0;
  }
  if (!IsScriptFile(buffer, size)) {
    WriteLog("%s%s: Illegual file.", "script", ":ExecScript:");
    LocalFree(reinterpret_cast<HLOCAL>(buffer));
    return 0;
  }
  ScriptLevel& level = stack.levels[stack.count];
  std::memcpy(level.path, full, sizeof full);
  level.buffer = buffer;
  level.size = size;
  level.position = static_cast<uint32_t>(kScriptMagicSize);
  // Has to be stored before FrameMode changes below, or the pop could only give back the scenario
  // mode.
  level.caller_mode = FrameMode;
  ++stack.count;
  // FindScriptLabel works on the top level, so the count is raised first. A failed search pops the
  // new level without restoring a mode, since FrameMode is still untouched here.
  if (!FindScriptLabel(label)) {
    PopScriptLevel(0);
    return 0;
  }
  ScenarioState& s = Scenario();
  s.line = 0;
  s.in_text = 0;
  // The mascot is made again whenever a reset released it.
  EnsureMascot();
  s.waiting = 0;
  Flags().text_skip = 0;
  FrameMode = ModeScenario;
  // No capture of the previous screen stays active.
  SetCapture(TheShell().main_window);
  ReleaseCapture();
  return 1;
}

// The search begins at the file's label table whatever the current position is, so it works in the
// middle of a script too.
int FindScriptLabel(const char* label) {
  ScriptLevel* level = TopScriptLevel();
  if (!level) return 0;
  const LabelResult found = FindLabelInScript(level->buffer, level->size, label);
  switch (found.result) {
    case LabelLookup::kFound:
      level->position = found.position;
      Scenario().in_text = 0;
      return 1;
    case LabelLookup::kMissing:
      level->position = found.position;
      return 0;
    case LabelLookup::kBroken:
      break;
  }
  WriteLog("script:FindScriptLabel: the label table of %s is broken.", level->path);
  level->position = level->size;
  return 0;
}

uint16_t ReadScriptWord() {
  ScriptLevel* level = TopScriptLevel();
  if (!level) return 0;
  platform::ByteReader reader = ReaderOf(level);
  const uint16_t value = reader.U16();
  if (!reader.ok()) {
    ReadPastEnd(level, "ReadScriptWord");
    return 0;
  }
  level->position = static_cast<uint32_t>(reader.position());
  return value;
}

int32_t ReadScriptInt() {
  ScriptLevel* level = TopScriptLevel();
  if (!level) return 0;
  platform::ByteReader reader = ReaderOf(level);
  const int32_t value = reader.I32();
  if (!reader.ok()) {
    ReadPastEnd(level, "ReadScriptInt");
    return 0;
  }
  level->position = static_cast<uint32_t>(reader.position());
  return value;
}

const char* ReadScriptString() {
  ScriptLevel* level = TopScriptLevel();
  if (!level) return "";
  platform::ByteReader reader = ReaderOf(level);
  const char* text = reader.CString();
  if (!reader.ok() || !text) {
    ReadPastEnd(level, "ReadScriptString");
    return "";
  }
  level->position = static_cast<uint32_t>(reader.position());
  return text;
}

int ScriptReadFailed() {
  const int failed = g_read_failed;
  g_read_failed = 0;
  return failed;
}

void PopScriptLevel(int restore_mode) {
  ScriptStack& stack = Scripts();
  if (stack.count == 0) return;
  ScriptLevel& level = stack.levels[stack.count - 1];
  // Copied out first, because FreeLevel zeroes the level.
  const int caller = level.caller_mode;
  FreeLevel(&level);
  --stack.count;
  Scenario().in_text = 0;
  if (restore_mode) FrameMode = caller;
}

void EndScriptLevel() {
  PopScriptLevel(1);
  HideMessageWindow();
  if (Scripts().count == 0) {
    Scenario().waiting = 0;
    // SendMessage returns only after the window has handled the message, so the shutdown runs
    // inside this call.
    SendMessageA(TheShell().main_window, WM_DESTROY, 0, 0);
  }
}

void PopAllScriptLevels() {
  while (Scripts().count > 0) PopScriptLevel(0);
}
