#include "game/scenario/script_file.h"

#include <cstring>

#include "engine/objects/nocase.h"
#include "platform/bytes/byte_reader.h"

namespace {

// One entry of the table at the reader's position: false when the table is over (the empty
// name, left unread) or broken (the reader failed).
bool NextLabel(platform::ByteReader& reader, const char** name, uint32_t* offset) {
  if (!reader.Has(1) || *reader.here() == 0) return false;
  *name = reader.CString();
  *offset = reader.U32();
  return reader.ok();
}

}  // namespace

bool IsScriptFile(const uint8_t* data, size_t size) {
  return data && size >= kScriptMagicSize && std::memcmp(data, "BSF1", kScriptMagicSize) == 0;
}

LabelResult FindLabelInScript(const uint8_t* data, size_t size, const char* label) {
  platform::ByteReader reader(data, size);
  if (!IsScriptFile(data, size) || !reader.Skip(kScriptMagicSize)) return {LabelLookup::kBroken, 0};
  const char* name = nullptr;
  uint32_t offset = 0;
  bool found = false;
  uint32_t at = 0;
  // The whole table is read: one without its ending zero byte is broken wherever the label is.
  while (NextLabel(reader, &name, &offset)) {
    if (found || CompareNoCase(name, label ? label : "") != 0) continue;
    found = true;
    at = offset;
  }
  if (!reader.Has(1)) return {LabelLookup::kBroken, 0};
  if (!found) return {LabelLookup::kMissing, static_cast<uint32_t>(reader.position())};
  if (at > size) return {LabelLookup::kBroken, 0};
  return {LabelLookup::kFound, at};
}

bool ReadScriptLabels(const uint8_t* data, size_t size, std::vector<ScriptLabel>* labels, size_t* code_start) {
  platform::ByteReader reader(data, size);
  if (!IsScriptFile(data, size) || !reader.Skip(kScriptMagicSize)) return false;
  const char* name = nullptr;
  uint32_t offset = 0;
  while (NextLabel(reader, &name, &offset)) labels->push_back({name, offset});
  if (!reader.Has(1)) return false;
  *code_start = reader.position() + 1;
  return true;
}
