// Compiled scenario scripts: the magic "BSF1", a table of labels, each a zero-ended name and the
// u32 offset of its first command from the start of the file, ended by an empty name; then the
// code up to the end of the file. Numbers are little-endian, text is code page 932.
//
// Code is read item by item: a u16 of 0-47 is an opcode followed by its operands; a u16 above 47
// begins inline text, which runs from that position up to its zero (both bytes of a double-byte
// character read as a value above 47).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kScriptMagicSize = 4;
// Opcodes are 0 to kScriptLastOpcode; a larger first word is inline text.
constexpr uint16_t kScriptLastOpcode = 47;

// Whether the bytes begin with the magic.
bool IsScriptFile(const uint8_t* data, size_t size);

enum class LabelLookup {
  kFound,    // position is the label's first command (at most the file's size)
  kMissing,  // position is the zero byte that ends the table
  kBroken,   // the table runs past the file, or the label's offset lies past it
};
struct LabelResult {
  LabelLookup result;
  uint32_t position;
};
// Looks the label up in the table, with the ASCII letters matched regardless of case.
LabelResult FindLabelInScript(const uint8_t* data, size_t size, const char* label);

struct ScriptLabel {
  std::string name;
  uint32_t offset;
};
// The whole label table in file order, and where the code begins behind it; false when the
// file is no script or its table runs past its end.
bool ReadScriptLabels(const uint8_t* data, size_t size, std::vector<ScriptLabel>* labels, size_t* code_start);
