// The script variables: 512 numbered 16-bit words, all 0 at start, read as unsigned values and
// stored with their low 16 bits. A few have a use in the program itself (below); the first 264
// have names, which only the variable list window shows. Numbers outside 0-511 are refused: a
// read gives 0 and a write is ignored, each with a log line.
#pragma once

#include <cstdint>

constexpr int kScriptVarCount = 512;
constexpr int kNamedScriptVars = 264;

// The block itself, as save files carry it.
extern uint16_t ScriptVars[kScriptVarCount];

// The variables the program uses by number.
enum ScriptVarNumber : int {
  VarClrFlag = 0,
  VarMoney = 6,
  VarSelect = 7,
  VarMusicNo = 8,
  VarSync = 9,
  VarNoRender = 10,
  VarPerson = 12,
  VarPlace = 13,
  VarTime = 15,
  VarChapter = 16,
  VarGenWorking = 18,
  VarGenService = 19,
  VarJobStates = 20,      // 20-34: jobs 0-14
  VarMonsterInfo = 35,    // 35-39: 80 bits
};
constexpr int kMoneyCap = 32000;

// The value of a variable (0-65535); 0 with a log line for a number outside 0-511.
uint16_t GetScriptVar(int n);
// Stores the low 16 bits and refreshes the open variable list window; a number outside 0-511
// is ignored with a log line.
void SetScriptVar(int n, int value);
// All 512 become 0 from the number on (the window refreshed).
void ClearScriptVars(int from);
// The name of a variable 0-263 (empty for the others).
const char* ScriptVarName(int n);
