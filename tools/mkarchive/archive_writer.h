// Writes the game's archives "game%02d.dat": a u32 index size, the index entries (u16 entry
// size, u16 archive number 0, u32 offset from the start of the file, u32 size, the member's
// path relative to the program folder in code page 932 with its zero, padding to 4 bytes), then
// the members' bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools {

struct ArchiveMember {
  std::string name;  // code page 932, backslashes, such as "script\start.scr"
  std::string data;
};

std::string BuildArchive(const std::vector<ArchiveMember>& members);

// Every file under folder, named by its path below it (UTF-8 names turned into code page 932),
// in a stable order. False with a message for a name code page 932 cannot spell.
bool CollectFolder(const std::filesystem::path& folder, std::vector<ArchiveMember>& members, std::string& error);

}  // namespace tools
