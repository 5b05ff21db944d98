/*
 * Collects the code in one string while labels note their position in it; Finish turns those
 * positions into file offsets and leaves the writer unchanged.
 */
#include "tools/bsf/bsf_writer.h"

namespace tools {

namespace {

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

ScriptWriter& ScriptWriter::Label(const std::string& name) {
  labels_.push_back({name, code_.size()});
  return *this;
}

ScriptWriter& ScriptWriter::Word(uint16_t value) {
  PutLittle(code_, value, 2);
  return *this;
}

ScriptWriter& ScriptWriter::Int(int32_t value) {
  PutLittle(code_, static_cast<uint32_t>(value), 4);
  return *this;
}

ScriptWriter& ScriptWriter::String(const std::string& text) {
  code_ += text;
  code_.push_back('\0');
  return *this;
}

ScriptWriter& ScriptWriter::Bytes(const std::string& bytes) {
  code_ += bytes;
  return *this;
}

std::string ScriptWriter::Finish() const {
  // Offsets count from the start of the file, so the table is measured first: a single label "a"
  // at code offset 0 gets 4 + 1 + (1 + 1 + 4) = 11.
  size_t table = 4 + 1;
  for (const Entry& e : labels_) table += e.name.size() + 1 + 4;
  std::string out = "BSF1";
  for (const Entry& e : labels_) {
    out += e.name;
    out.push_back('\0');
    PutLittle(out, table + e.code_offset, 4);
  }
  out.push_back('\0');
  return out + code_;
}

}  // namespace tools
