/*
 * Holds the script variables and guards access by number. Reads and writes pass through InRange; a
 * write or a clear then refreshes the variable list window, so an open window follows the scripts.
 * Code that touches ScriptVars directly gets neither the range check nor the refresh.
 */
#include "game/scenario/variables.h"

#include <cstdio>

#include "engine/files/log.h"
#include "game/scenario/variable_window.h"

uint16_t ScriptVars[kScriptVarCount];

namespace {

bool InRange(int n, const char* what) {
  if (n >= 0 && n < kScriptVarCount) return true;
  WriteLog("script:%s: variable %d is not one of 0-%d.", what, n, kScriptVarCount - 1);
  return false;
}

// Names of the first 264 variables (game data of the scenario): those the program uses by name,
// the job states, the monster-information words, the general and temporary flags, and numbered
// names for the rest of the scenario's own.
struct NameTable {
  char names[kNamedScriptVars][24];
  // Numbered names go in first for every entry, then the specific ones overwrite theirs, so no
  // entry is left without a name.
  NameTable() {
    for (int n = 0; n < kNamedScriptVars; ++n) std::snprintf(names[n], sizeof names[n], "Var%03d", n);
    auto set = [this](int n, const char* name) { std::snprintf(names[n], sizeof names[n], "%s", name); };
    set(VarClrFlag, "Clr_Flag");
    set(VarMoney, "Money");
    set(VarSelect, "Select");
    set(VarMusicNo, "MusicNo");
    set(VarSync, "Sync");
    set(VarNoRender, "NoRender");
    set(VarPerson, "Person");
    set(VarPlace, "Place");
    set(VarTime, "Time");
    set(VarChapter, "Chapter");
    set(VarGenWorking, "Gen_Working");
    set(VarGenService, "Gen_Service");
    for (int job = 0; job < 15; ++job) std::snprintf(names[VarJobStates + job], sizeof names[0], "Gen_Job%02d", job);
    for (int word = 0; word < 5; ++word) std::snprintf(names[VarMonsterInfo + word], sizeof names[0], "Monster_Info%d", word);
    for (int flag = 0; flag < 10; ++flag) std::snprintf(names[40 + flag], sizeof names[0], "Flag%d", flag);
    // Counted from 1, unlike the groups above: variable 90 is "Tempflag1", while variable 40 is
    // "Flag0".
    for (int flag = 0; flag < 3; ++flag) std::snprintf(names[90 + flag], sizeof names[0], "Tempflag%d", flag + 1);
  }
};

}  // namespace

uint16_t GetScriptVar(int n) {
  if (!InRange(n, "GetScriptVar")) return 0;
  return ScriptVars[n];
}

void SetScriptVar(int n, int value) {
  if (!InRange(n, "SetScriptVar")) return;
  // Values wrap and are not clamped: -1 is stored as 65535 and 65536 as 0.
  ScriptVars[n] = static_cast<uint16_t>(value & 0xFFFF);
  RefreshVariableWindow();
}

void ClearScriptVars(int from) {
  // A negative start clears from 0; a start of 512 or more clears nothing.
  for (int n = from < 0 ? 0 : from; n < kScriptVarCount; ++n) ScriptVars[n] = 0;
  RefreshVariableWindow();
}

const char* ScriptVarName(int n) {
  // Built on the first call and kept, so the returned pointers stay valid while the program runs.
  static const NameTable table;
  return n >= 0 && n < kNamedScriptVars ? table.names[n] : "";
}
