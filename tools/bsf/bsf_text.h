// The readable text form of scenario scripts, assembled into "BSF1" files and written back from
// them. The text is UTF-8; strings and texts become code page 932.
//
// One item a line; blank lines are skipped, and '#' outside a string begins a comment that runs
// to the end of the line (in command lines; a text line keeps every character).
//
//   NAME:   or   :NAME    a label here
//   > TEXT                inline text: the rest of the line after "> " as it stands, with the
//                         ruby markup "(base/reading)" written in the text itself
//   SPEAKER> TEXT         the speaker's name (opcode "name") and then the text
//   text "TEXT"           inline text as a quoted string (for texts the form above cannot hold)
//   OPCODE OPERAND ...    an opcode by its name or a shorter alias (tools/bsf/bsf_ops.h) and its
//                         operands
//   sys COMMAND OPERAND ...  a system command by its name or number
//
// Operands are separated by blanks. A string operand is a bare word (`bg village`, `return *`,
// `name ミナ`) or a quoted string with the escapes \" \\ \n \t and \xHH (a raw byte, not
// converted). A number operand is a decimal number with an optional sign, a 0x hexadecimal
// number, or the name of a variable the program uses (`Select`, `Time`, `Chapter`, `Flag0`...;
// bsf_ops.h). A u16 operand takes -32768 to 65535. The operands whose count depends on an
// earlier one are written as they stand: `choice "yes" "no"` and `switch a * c` (the count is
// implied), `bg +pic 10 20` (the position only for a pasted picture), `transition 4 5 1` (the
// direction only for kind 4), `sys menu_flag 1 1` (the value only for which 0-2). Unused system
// command numbers are written by number (`sys 6`) and read no operands.
//
// Example:
//   start:
//       bg room
//       music 1 1                 # the first theme, looping
//       アリス> こんにちは。(空/そら)がきれいですね。
//       click
//       choice "はい" "いいえ"
//       cmp Select 1
//       jeq yes
//       sys save_point 1
//       return *
//
// Disassembling writes this form back; assembling what it writes gives the same bytes.
#pragma once

#include <string>

namespace tools {

// Assembles the text into a script file; false with "line N: what" in error.
bool AssembleScript(const std::string& text, std::string* file, std::string* error);
// Writes the text form of a script file; false with what is wrong in error (a broken label
// table, an operand cut off, a label that points inside an item).
bool DisassembleScript(const std::string& file, std::string* text, std::string* error);

}  // namespace tools
