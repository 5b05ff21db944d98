#include "platform/kernel/heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace win {

namespace {

// The game ran as a 32-bit process: no block could ever pass 2 GiB. Larger requests fail as
// they did there, rather than asking the allocator for absurd sizes.
constexpr SIZE_T kLargestBlock = 0x7FFFFFFF;

constexpr UINT kKnownFlags = LMEM_MOVEABLE | LMEM_NOCOMPACT | LMEM_NODISCARD | LMEM_ZEROINIT;

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;      // what the caller asked for
  SIZE_T capacity = 0;  // what the allocation holds; a fixed block grows in place up to this
  bool moveable = false;
  UINT locks = 0;
};

// Every live block by its handle. Fixed handles are the data addresses (malloc gives 16-byte
// alignment); moveable handles are made-up values with bit 2 set, so the two never meet, and a
// moveable handle used as an address faults at once instead of scribbling on a neighbour.
struct Heap {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t next_moveable = 0x10004;
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // never destroyed: blocks may be freed during exit
  return *heap;
}

uintptr_t Key(HLOCAL h) { return reinterpret_cast<uintptr_t>(h); }
HLOCAL Handle(uintptr_t key) { return reinterpret_cast<HLOCAL>(key); }

// malloc(0) may give null; a block always has at least one byte so its address is unique.
void* Allocate(SIZE_T bytes, bool zero) {
  SIZE_T n = bytes == 0 ? 1 : bytes;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

Block* Find(Heap& heap, HLOCAL h) {
  auto it = heap.blocks.find(Key(h));
  return it == heap.blocks.end() ? nullptr : &it->second;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if ((uFlags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (uBytes > kLargestBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = Allocate(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block block{data, uBytes, uBytes == 0 ? 1 : uBytes, (uFlags & LMEM_MOVEABLE) != 0, 0};

  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  uintptr_t key;
  if (block.moveable) {
    key = heap.next_moveable;
    heap.next_moveable += 8;
  } else {
    key = reinterpret_cast<uintptr_t>(data);
  }
  heap.blocks.emplace(key, block);
  return Handle(key);
}

HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  if ((uFlags & ~(kKnownFlags | LMEM_MODIFY)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  Block* block = Find(heap, hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((uFlags & LMEM_MODIFY) != 0) {
    // Only discardability could change, and this heap never discards. Turning a fixed block
    // into a moveable one would change its handle under the caller: nothing asks for that.
    if ((uFlags & LMEM_MOVEABLE) != 0 && !block->moveable) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return hMem;
  }
  if (uBytes > kLargestBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  const bool zero = (uFlags & LMEM_ZEROINIT) != 0;
  if (uBytes <= block->capacity) {
    if (zero && uBytes > block->size) {
      std::memset(static_cast<char*>(block->data) + block->size, 0, uBytes - block->size);
    }
    block->size = uBytes;
    return hMem;
  }

  // A fixed block, or a locked moveable one whose address the caller holds, moves only when the
  // caller allows it.
  const bool may_move =
      (uFlags & LMEM_MOVEABLE) != 0 || (block->moveable && block->locks == 0);
  if (!may_move) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = std::realloc(block->data, uBytes);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (zero) std::memset(static_cast<char*>(data) + block->size, 0, uBytes - block->size);
  Block moved = *block;
  moved.data = data;
  moved.size = uBytes;
  moved.capacity = uBytes;
  if (moved.moveable) {
    *block = moved;
    return hMem;
  }
  // A fixed block's handle is its address: it changes with the data.
  heap.blocks.erase(Key(hMem));
  uintptr_t key = reinterpret_cast<uintptr_t>(data);
  heap.blocks.emplace(key, moved);
  return Handle(key);
}

LPVOID LocalLock(HLOCAL hMem) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  Block* block = Find(heap, hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks keep a lock count of zero.
  if (block->moveable) ++block->locks;
  return block->data;
}

BOOL LocalUnlock(HLOCAL hMem) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  Block* block = Find(heap, hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --block->locks;
  if (block->locks == 0) {
    // FALSE with no error: the block has just become unlocked.
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

SIZE_T LocalSize(HLOCAL hMem) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  Block* block = Find(heap, hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->size;
}

HLOCAL LocalFree(HLOCAL hMem) {
  if (hMem == nullptr) return nullptr;
  void* data;
  {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    auto it = heap.blocks.find(Key(hMem));
    if (it == heap.blocks.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    // A locked block is freed all the same, as Windows does.
    data = it->second.data;
    heap.blocks.erase(it);
  }
  std::free(data);
  return nullptr;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return GlobalFromLocal(LocalAlloc(uFlags & ~GMEM_DDESHARE, dwBytes));
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return GlobalFromLocal(LocalReAlloc(LocalFromGlobal(hMem), dwBytes, uFlags & ~GMEM_DDESHARE));
}

LPVOID GlobalLock(HGLOBAL hMem) { return LocalLock(LocalFromGlobal(hMem)); }
BOOL GlobalUnlock(HGLOBAL hMem) { return LocalUnlock(LocalFromGlobal(hMem)); }
SIZE_T GlobalSize(HGLOBAL hMem) { return LocalSize(LocalFromGlobal(hMem)); }
HGLOBAL GlobalFree(HGLOBAL hMem) { return GlobalFromLocal(LocalFree(LocalFromGlobal(hMem))); }

}  // namespace win
