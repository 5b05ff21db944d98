// How Windows paths reach Linux files. Not a Windows interface: the other platform modules use it.
//
// Drive Z: is the Linux root; other drive letters exist only where a mapping says so (the
// environment variable WIN_DRIVES, as "D=/mnt/data;E=/srv/cd", or MapDrive). Backslash and slash
// both separate. Each component is matched against the disk without regard to ASCII case; names
// are code page 932 here and UTF-8 on disk. A path without a drive is relative to the working
// folder, one that starts with a separator is on drive Z:.
#pragma once

#include <cstdint>
#include <string>

namespace win::paths {

struct Resolved {
  bool ok = false;           // false: the path is malformed or names a drive that does not exist
  std::string linux_path;    // UTF-8; existing components take their on-disk spelling
  bool exists = false;       // the whole path exists on disk
  bool parent_exists = false;  // every component but the last exists (and is a folder)
};

// Resolves a code page 932 Windows path. Wildcards are not interpreted.
Resolved Resolve(const char* windows_path);

// The folder that a drive letter stands for ("/" for Z), or empty when the drive does not exist.
std::string DriveFolder(char letter);
// Bit n set: drive 'A' + n exists.
uint32_t DriveMask();
// Maps (or, with an empty folder, unmaps) a drive letter; Z: cannot be unmapped.
void MapDrive(char letter, const std::string& linux_folder);

// A Linux path (UTF-8) as a Windows path (code page 932): Z:\ followed by the path with backslashes,
// or under a mapped drive when it lies in one. Characters that code page 932 lacks become '?'.
std::string ToWindowsPath(const std::string& linux_path);

// The Linux folder of the running program (where its resources/ lie); "." when it cannot be told.
std::string ProgramFolder();

// Splits a code page 932 path into components at '\' and '/', never inside a double-byte character.
bool IsSeparator(unsigned char c);

}  // namespace win::paths
