// The script's system commands: opcode 0 followed by a u16 sub-opcode 0-64. Each reads its
// operands from the running script and then goes on or yields. Commands whose screens are built
// later (the party, item, shop, job-board list and monster-book screens, the title, the place
// map, the field and the battle, the staff roll) read all their operands, so that the script
// goes on in step, and write one log line that they are not available.
#pragma once

#include <cstdint>

#include "engine/tasks/effect_tasks.h"

class ISprite;

// Runs system command sub, whose operands follow in the running script. 1: go on with the next
// item; 0: yield (the frame's interpretation ends). Elapsed is the frame's time left, which some
// commands use up.
int ExecSystemCommand(int sub, uint32_t* elapsed);

// While the screen shatter of command 28 runs, the scenario returns at once every frame.
int IsScreenEffectRunning();
// While set (command 39), the background command marks pictures as seen.
int IsCgRecording();
// The callback put in front of the screen shatter's own: it forwards every message and forgets
// the running effect when the effect is freed.
int ScreenEffectProc(EffectTask* task, int message, win::DWORD ms);
// The flowers' step callback (commands 56 and 57): user is the flower's id.
int FlowerProc(ISprite* sprite, int ms, uintptr_t user);

// Ends the commands' own state (the screen shatter, the flower to drop, CG recording); for a
// reset and for tests.
void ResetSystemCommands();
