#include "engine/files/loader.h"

#include <cstring>
#include <mutex>
#include <string>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "platform/bytes/byte_reader.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/lz/lz.h"
#include "platform/win/using.h"

namespace {

constexpr DWORD kEntryHeader = 12;  // size, archive number, offset, size; the name follows

HLOCAL g_index = nullptr;     // moveable block: every archive's index, then zero bytes
DWORD g_index_bytes = 0;      // bytes of entries in the block
bool g_index_tried = false;   // built once per run, also when no archive exists
std::mutex g_index_lock;      // the music thread loads files too

using platform::ByteReader;

// Case-insensitive comparison of code page 932 text: only single-byte letters fold, so the trail
// byte of a double-byte character is compared exactly.
bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (IsDBCSLeadByte(x)) {
      if (x != y || i + 1 >= n || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The bytes of well-formed entries at the start of an archive's index: the walk stops at an
// entry size of 0, at an entry too short for its header and name or running past the index,
// and at a name without its terminating zero.
DWORD ValidEntryBytes(const BYTE* index, DWORD n) {
  ByteReader entries(index, n);
  DWORD valid = 0;
  while (entries.remaining() >= 2) {
    const DWORD entry = ByteReader(entries).U16();  // read from a copy: the entry starts with it
    if (entry < kEntryHeader + 1) break;  // 0 ends the index
    ByteReader record = entries.Sub(entry);
    if (!record.Skip(kEntryHeader) || !record.CString()) break;
    valid = static_cast<DWORD>(entries.position());
  }
  return valid;
}

void FreeIndexLocked() {
  if (g_index) LocalFree(g_index);
  g_index = nullptr;
  g_index_bytes = 0;
}

int BuildIndexLocked() {
  FreeIndexLocked();
  g_index_tried = true;
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 16);
  if (!block) return 0;
  DWORD total = 0;
  int opened = 0;
  for (int number = 0; number < 100; ++number) {
    OFSTRUCT of;
    INT archive = LZOpenFileA(GetPath(PATH_ARCHIVE, number), &of, OF_READ);
    if (archive < 0) break;
    ++opened;
    BYTE head[4];
    LONG length = LZSeek(archive, 0, 2);
    LZSeek(archive, 0, 0);
    DWORD n = 0;
    if (length < 4 || LZRead(archive, reinterpret_cast<LPSTR>(head), 4) != 4 ||
        (n = ByteReader(head, sizeof head).U32()) > static_cast<DWORD>(length) - 4) {
      WriteLog("Broken archive index: game%02d.dat", number);
      LZClose(archive);
      continue;
    }
    HLOCAL grown = LocalReAlloc(block, static_cast<SIZE_T>(total) + n + 16, LMEM_MOVEABLE | LMEM_ZEROINIT);
    if (!grown) {
      LZClose(archive);
      LocalFree(block);
      return 0;
    }
    block = grown;
    BYTE* base = static_cast<BYTE*>(LocalLock(block));
    BYTE* tail = base + total;
    INT got = n ? LZRead(archive, reinterpret_cast<LPSTR>(tail), static_cast<INT>(n)) : 0;
    DWORD valid = got > 0 ? ValidEntryBytes(tail, static_cast<DWORD>(got)) : 0;
    if (valid != n) WriteLog("Broken archive index: game%02d.dat", number);
    // Each entry keeps the number of its archive in place of the word after its size.
    for (ByteReader entries(tail, valid); entries.remaining();) {
      BYTE* entry = tail + entries.position();
      entries.Skip(entries.U16() - 2);
      entry[2] = static_cast<BYTE>(number);
      entry[3] = 0;
    }
    std::memset(tail + valid, 0, n - valid + 16);
    total += valid;
    LocalUnlock(block);
    LZClose(archive);
  }
  if (!opened) {
    LocalFree(block);
    return 1;
  }
  g_index = block;
  g_index_bytes = total;
  return 1;
}

struct Member {
  int archive;
  DWORD offset;
  DWORD size;
};

// Looks the rest of a path (after the program folder) up in the archives.
bool FindMember(const char* name, Member& member) {
  std::lock_guard<std::mutex> lock(g_index_lock);
  if (!g_index_tried) BuildIndexLocked();
  if (!g_index) return false;
  const BYTE* base = static_cast<const BYTE*>(LocalLock(g_index));
  size_t name_len = std::strlen(name);
  bool found = false;
  for (ByteReader entries(base, g_index_bytes); entries.remaining() > kEntryHeader;) {
    const DWORD entry = ByteReader(entries).U16();  // read from a copy: the entry starts with it
    if (entry == 0) break;
    ByteReader record = entries.Sub(entry);
    record.Skip(2);
    const WORD archive = record.U16();
    const DWORD offset = record.U32();
    const DWORD size = record.U32();
    const char* entry_name = record.CString();
    if (entry_name && std::strlen(entry_name) == name_len && EqualNoCase(entry_name, name, name_len)) {
      member.archive = archive;
      member.offset = offset;
      member.size = size;
      found = true;
      break;
    }
  }
  LocalUnlock(g_index);
  return found;
}

}  // namespace

BYTE* LoadFile(const char* path, DWORD* size_out, DWORD limit) {
  if (!path) return nullptr;
  std::string root = GetPath(PATH_ROOT, "");
  INT file = -1;
  DWORD size = 0;
  bool from_archive = false;

  if (std::strlen(path) >= root.size() && EqualNoCase(path, root.c_str(), root.size())) {
    DWORD attributes = GetFileAttributesA(path);
    Member member;
    if ((attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) &&
        FindMember(path + root.size(), member)) {
      OFSTRUCT of;
      file = LZOpenFileA(GetPath(PATH_ARCHIVE, member.archive), &of, OF_READ);
      if (file < 0) return nullptr;
      // The member must lie inside the archive.
      LONG length = LZSeek(file, 0, 2);
      if (length < 0 || member.offset > static_cast<DWORD>(length) ||
          member.size > static_cast<DWORD>(length) - member.offset || LZSeek(file, static_cast<LONG>(member.offset), 0) < 0) {
        LZClose(file);
        return nullptr;
      }
      size = member.size;
      from_archive = true;
    }
  }
  if (!from_archive) {
    OFSTRUCT of;
    file = LZOpenFileA(const_cast<LPSTR>(path), &of, OF_READ);
    if (file < 0) return nullptr;
    LONG length = LZSeek(file, 0, 2);
    if (length < 0 || LZSeek(file, 0, 0) < 0) {
      LZClose(file);
      return nullptr;
    }
    size = static_cast<DWORD>(length);
  }

  if (limit != 0 && size > limit) size = limit;
  if (size > 0x7FFFFFFFu) {
    LZClose(file);
    return nullptr;
  }
  HLOCAL block = LocalAlloc(LPTR, size);
  if (!block) {
    LZClose(file);
    return nullptr;
  }
  BYTE* data = LocalPtr<BYTE>(block);
  INT got = size ? LZRead(file, reinterpret_cast<LPSTR>(data), static_cast<INT>(size)) : 0;
  LZClose(file);
  if (got < 0 || static_cast<DWORD>(got) != size) {
    LocalFree(block);
    return nullptr;
  }
  if (size_out) *size_out = size;
  return data;
}

int BuildArchiveIndex() {
  std::lock_guard<std::mutex> lock(g_index_lock);
  return BuildIndexLocked();
}

void FreeArchiveIndex() {
  std::lock_guard<std::mutex> lock(g_index_lock);
  FreeIndexLocked();
  g_index_tried = false;
}

// The bytes go to a temporary file beside the target, which then replaces it: a write that fails
// half-way leaves the old file whole.
int SaveFile(const char* path, const void* data, DWORD size) {
  if (!path) return 0;
  const std::string temporary = std::string(path) + ".tmp";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  const bool ok = WriteFile(file, data, size, &written, nullptr) && written == size && FlushFileBuffers(file);
  CloseHandle(file);
  if (ok && MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
  DeleteFileA(temporary.c_str());
  return 0;
}
