// The names of the script opcodes and system commands in the assembler's text form, with the
// operands each reads, in order: w a u16, i an i32, s a zero-ended string; and the forms whose
// operands depend on an earlier one: B (a picture name s, then i x and i y when the name begins
// with "+" or "*"), L (a count w and that many strings s), T (w kind, w tenths, then i
// direction when the kind is 4), F (i which, then i value when which is 0, 1 or 2).
#pragma once

#include <cstdint>

namespace tools {

struct ScriptOp {
  const char* name;
  const char* operands;
};

// Opcodes 0-47; opcode 0 is the system command, whose sub-opcode selects the entry below.
inline constexpr ScriptOp kScriptOps[48] = {
    {"sys", ""},          {"face", "s"},          {"name", "s"},          {"click", ""},
    {"bg", "B"},          {"stand", "s"},         {"fadein", "w"},  {"fadeout", "w"},
    {"fadein_white", "w"}, {"fadeout_white", "w"}, {"wait", "w"},          {"return", "s"},
    {"jump", "s"},        {"jeq", "s"},       {"jne", "s"},       {"jlt", "s"},
    {"jge", "s"},     {"call", "ss"},         {"choice", "L"},        {"set", "ww"},
    {"copy", "ww"},       {"add", "ww"},          {"sub", "ww"},          {"cmp", "ww"},
    {"cmpvar", "ww"},    {"switch", "L"},        {"chain", "ss"},        {"transition", "T"},
    {"music", "ww"},      {"musicstop", ""},     {"sound", "s"},            {"soundwait", "w"},
    {"clearbg", "w"},    {"musicvolume", "ww"}, {"regread", "s"},      {"regwrite", "sw"},
    {"random", "w"},      {"voice", "s"},         {"standnow", "s"},     {"movie", "sww"},
    {"movieclose", ""},  {"idle", ""},           {"keepbg", ""},        {"restorebg", ""},
    {"musickeep", ""},   {"musicresume", "w"},  {"addvar", "ww"},      {"subvar", "ww"},
};

// System commands 0-64 (null names: unused numbers, which read nothing more).
inline constexpr ScriptOp kSystemCommands[65] = {
    {"opening", "i"},      {"openingend", ""},   {"capturebg", ""},    {"logo", ""},
    {"clearvars", "i"},   {"savepoint", "i"},   {nullptr, ""},         {"replayseen", "ii"},
    {"menuflag", "F"},    {"title", "i"},        {"placemap", ""},     {"addplace", "iiis"},
    {"placeface", "ii"},  {"shopspecial", ""},  {"shop", ""},          {"growth", ""},
    {"partystatus", ""},  {"formation", ""},     {"credits", "i"},      {"equipment", ""},
    {"field", "sii"},      {"maplabel", ""},     {"eventmark", "iiii"}, {"clearmarks", "i"},
    {"leavefield", "i"},  {"encounter", "iis"},  {"stepback", ""},     {"itemmark", "iiii"},
    {"shatter", ""},       {"notice", "s"},       {"battle", "is"},      {"initparty", "i"},
    {"recover", ""},       {"varyparty", "ii"},  {"partyslots", "iii"}, {"learn", "i"},
    {"itemcount", "i"},   {"itemset", "ii"},    {"itemadd", "ii"},    {"cgrecord", "i"},
    {"jobboard", ""},     {"jobday", ""},       {"money", "i"},        {"itemget", "i"},
    {"itemuse", ""},      {"capturefade", "ii"}, {"fieldyaw", "i"},    {"returnto", "s"},
    {"turnyaw", "i"},     {"fieldsprite", "iis"}, {nullptr, ""},       {"staffroll", "i"},
    {"noskip", ""},       {"totitle", ""},      {"darken", ""},        {"skipok", ""},
    {"flower", "iisi"},    {"dropflower", "i"},  {"arrow", "ii"},       {nullptr, ""},
    {"infosale", "i"},    {"monsterbook", ""},  {"monstermet", "i"},  {"hasitem", "i"},
    {"cleartext", ""},
};

// The variables the program uses by name, which operands may name in place of their numbers.
struct ScriptVarName {
  const char* name;
  int number;
};
inline constexpr ScriptVarName kScriptVarNames[] = {
    {"Clr_Flag", 0},    {"Money", 6},        {"Select", 7},       {"MusicNo", 8},      {"Sync", 9},
    {"NoRender", 10},   {"Person", 12},      {"Place", 13},       {"Time", 15},        {"Chapter", 16},
    {"Gen_Working", 18}, {"Gen_Service", 19}, {"Flag0", 40},       {"Flag1", 41},       {"Flag2", 42},
    {"Flag3", 43},      {"Flag4", 44},       {"Flag5", 45},       {"Flag6", 46},       {"Flag7", 47},
    {"Flag8", 48},      {"Flag9", 49},       {"Tempflag1", 90},   {"Tempflag2", 91},   {"Tempflag3", 92},
};

}  // namespace tools
