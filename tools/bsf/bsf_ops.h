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
    {"bg", "B"},          {"stand", "s"},         {"fadein_black", "w"},  {"fadeout_black", "w"},
    {"fadein_white", "w"}, {"fadeout_white", "w"}, {"wait", "w"},          {"return", "s"},
    {"jump", "s"},        {"jump_eq", "s"},       {"jump_ne", "s"},       {"jump_lt", "s"},
    {"jump_ge", "s"},     {"call", "ss"},         {"choice", "L"},        {"set", "ww"},
    {"copy", "ww"},       {"add", "ww"},          {"sub", "ww"},          {"cmp", "ww"},
    {"cmp_var", "ww"},    {"switch", "L"},        {"chain", "ss"},        {"transition", "T"},
    {"music", "ww"},      {"music_stop", ""},     {"se", "s"},            {"se_wait", "w"},
    {"clear_bg", "w"},    {"music_volume", "ww"}, {"reg_read", "s"},      {"reg_write", "sw"},
    {"random", "w"},      {"voice", "s"},         {"stand_now", "s"},     {"movie", "sww"},
    {"movie_close", ""},  {"idle", ""},           {"keep_bg", ""},        {"restore_bg", ""},
    {"music_keep", ""},   {"music_resume", "w"},  {"add_var", "ww"},      {"sub_var", "ww"},
};

// Shorter names the text form takes as well.
struct ScriptOpAlias {
  const char* name;
  int opcode;
};
inline constexpr ScriptOpAlias kScriptOpAliases[] = {
    {"fadein", 6},     {"fadeout", 7},    {"jeq", 13},        {"jne", 14},       {"jlt", 15},
    {"jge", 16},       {"cmpvar", 24},    {"musicstop", 29},  {"sound", 30},     {"soundwait", 31},
    {"clearbg", 32},   {"musicvolume", 33}, {"regread", 34},  {"regwrite", 35},  {"standnow", 38},
    {"movieclose", 40}, {"keepbg", 42},   {"restorebg", 43},  {"musickeep", 44}, {"musicresume", 45},
    {"addvar", 46},    {"subvar", 47},
};

// System commands 0-64 (null names: unused numbers, which read nothing more).
inline constexpr ScriptOp kSystemCommands[65] = {
    {"opening", "i"},      {"opening_end", ""},   {"capture_bg", ""},    {"logo", ""},
    {"clear_vars", "i"},   {"save_point", "i"},   {nullptr, ""},         {"replay_seen", "ii"},
    {"menu_flag", "F"},    {"title", "i"},        {"place_map", ""},     {"add_place", "iiis"},
    {"place_face", "ii"},  {"shop_special", ""},  {"shop", ""},          {"growth", ""},
    {"party_status", ""},  {"formation", ""},     {"credits", "i"},      {"equipment", ""},
    {"field", "sii"},      {"map_label", ""},     {"event_mark", "iiii"}, {"clear_marks", "i"},
    {"leave_field", "i"},  {"encounter", "iis"},  {"step_back", ""},     {"item_mark", "iiii"},
    {"shatter", ""},       {"notice", "s"},       {"battle", "is"},      {"init_party", "i"},
    {"recover", ""},       {"vary_party", "ii"},  {"party_slots", "iii"}, {"learn", "i"},
    {"item_count", "i"},   {"item_set", "ii"},    {"item_add", "ii"},    {"cg_record", "i"},
    {"job_board", ""},     {"job_day", ""},       {"money", "i"},        {"item_get", "i"},
    {"item_use", ""},      {"capture_fade", "ii"}, {"field_yaw", "i"},    {"return_to", "s"},
    {"turn_yaw", "i"},     {"field_sprite", "iis"}, {nullptr, ""},       {"staff_roll", "i"},
    {"no_skip", ""},       {"to_title", ""},      {"darken", ""},        {"skip_ok", ""},
    {"flower", "iisi"},    {"drop_flower", "i"},  {"arrow", "ii"},       {nullptr, ""},
    {"info_sale", "i"},    {"monster_book", ""},  {"monster_met", "i"},  {"has_item", "i"},
    {"clear_text", ""},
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
