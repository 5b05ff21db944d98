/*
 * Packs a folder in two steps: CollectFolder turns its files into named members in sorted order,
 * and BuildArchive writes the index followed by the members' data. The index is sized before
 * anything is written, because its own length and each data offset depend on it.
 */
#include "tools/mkarchive/archive_writer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "platform/codepage/codepage.h"
#include "tools/bytes/byte_writer.h"

namespace tools {

namespace {
// Twelve fixed bytes, the name and its zero, rounded up to a multiple of 4: a 16-byte name gives
// 29, so 32.
size_t EntrySize(const ArchiveMember& m) { return (12 + m.name.size() + 1 + 3) & ~size_t{3}; }
}  // namespace

std::string BuildArchive(const std::vector<ArchiveMember>& members) {
  size_t index_size = 0;
  for (const ArchiveMember& m : members) index_size += EntrySize(m);
  ByteWriter out;
  out.U32(static_cast<uint32_t>(index_size));
  // Data starts after the size word and the index; the offsets hold only while the last loop
  // writes members in this same order.
  size_t offset = 4 + index_size;
  for (const ArchiveMember& m : members) {
    size_t entry = EntrySize(m);
    out.U16(static_cast<uint32_t>(entry)).U16(0).U32(static_cast<uint32_t>(offset)).U32(static_cast<uint32_t>(m.data.size()));
    out.Field(m.name, entry - 12);
    offset += m.data.size();
  }
  for (const ArchiveMember& m : members) out.Bytes(m.data);
  return out.Take();
}

bool CollectFolder(const std::filesystem::path& folder, std::vector<ArchiveMember>& members, std::string& error) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    error = "cannot read " + folder.string() + ": " + ec.message();
    return false;
  }
  // Directory iteration has no specified order; sorting makes the member order repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string relative = std::filesystem::relative(file, folder).generic_string();
    bool ok = false;
    std::string name = win::codepage::Utf8ToCp932(relative, &ok);
    if (!ok) {
      error = "name not in code page 932: " + relative;
      return false;
    }
    for (char& c : name)
      if (c == '/') c = '\\';  // generic_string() separates with '/', never a trail byte here
    if (12 + name.size() + 1 > 0xFFFF) {
      error = "name too long: " + relative;
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    members.push_back({name, data});
  }
  return true;
}

}  // namespace tools
