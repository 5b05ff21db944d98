// The script call stack: up to 40 running scripts, each a whole file in memory with its
// position and the frame mode of whoever pushed it. The top level is the running script; the
// interpreter reads its operands through the readers below, which never read past the file: an
// operand cut off by the end of the file, or a string without its zero, ends the level with a
// log line and reads as 0 (or as an empty string).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kScriptLevels = 40;
constexpr int kScriptPathSize = 260;

struct ScriptLevel {
  char path[kScriptPathSize];
  uint8_t* buffer;  // the file, owned by the level and freed when it is popped
  uint32_t size;
  uint32_t position;
  int caller_mode;  // the frame mode that was current when the level was pushed
};

struct ScriptStack {
  int count;  // 0 when no script runs; the top level is levels[count - 1]
  ScriptLevel levels[kScriptLevels];
};
ScriptStack& Scripts();
// The running level, null when none.
ScriptLevel* TopScriptLevel();

// Pushes the script at the label and switches to the scenario mode; a null path opens the
// running script's file again as a new level. 1 when the script runs at the label, else 0 with
// the stack and the frame mode as they were.
int ExecScript(const char* path, const char* label);
// Moves the running level to a label of its file: 1 when found. 0 when the label is missing
// (the position is left on the end of the label table) or the table is broken (logged; the
// level is at its end).
int FindScriptLabel(const char* label);

// The next operand of the running level: u16, i32 and a zero-ended string (a pointer into the
// level's buffer, valid while the level lives).
uint16_t ReadScriptWord();
int32_t ReadScriptInt();
const char* ReadScriptString();
// Whether a read ran past the end since the last call, which clears it: the command that was
// reading does nothing more.
int ScriptReadFailed();

// Pops the running level, freeing its file; restore_mode 1 gives the frame mode back to the
// level's caller. Nothing else changes (the screens that leave the scenario pop this way).
void PopScriptLevel(int restore_mode);
// The end of the running level, as at the end of its file or a return: it is popped, its
// caller's frame mode comes back, and the message window and the mascot are hidden. When no level
// is left, the waiting for a click ends and the main window is told to be destroyed, which ends
// the program.
void EndScriptLevel();
// Pops every level without restoring modes and without ending the program.
void PopAllScriptLevels();
