// Writes "BSF1" script files: labels and code items appended in order; Finish() lays the label
// table in front of the code and gives each label the offset of the code that followed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

class ScriptWriter {
 public:
  // A label at the current end of the code.
  ScriptWriter& Label(const std::string& name);
  ScriptWriter& Word(uint16_t value);
  ScriptWriter& Int(int32_t value);
  // A zero-ended string operand.
  ScriptWriter& String(const std::string& text);
  // Inline text: the bytes and their zero (the first two bytes must read as a value above 47).
  ScriptWriter& Text(const std::string& text) { return String(text); }
  // Raw bytes, for broken files in tests.
  ScriptWriter& Bytes(const std::string& bytes);
  // Shorthands: an opcode and a system command with its sub-opcode.
  ScriptWriter& Op(uint16_t opcode) { return Word(opcode); }
  ScriptWriter& System(uint16_t sub) { return Word(0).Word(sub); }

  // The code written so far.
  size_t CodeSize() const { return code_.size(); }
  // The whole file.
  std::string Finish() const;

 private:
  struct Entry {
    std::string name;
    size_t code_offset;
  };
  std::vector<Entry> labels_;
  std::string code_;
};

}  // namespace tools
