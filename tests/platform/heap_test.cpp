/*
 * Checks the Win32 local heap calls by their return values, the last error and the bytes in the
 * blocks. Fixed blocks are reached directly through LocalPtr, while moveable ones are reached
 * through LocalLock, which counts. The tests follow blocks through allocation, resizing and
 * freeing, then turn to refused handles, sizes that are too large or zero, and several threads at
 * once. Where a call can return the same value for different reasons, the last error tells them
 * apart, so it is often set to a known value beforehand.
 */
#include "platform/kernel/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace win;

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(LocalHeap, FixedBlockIsItsAddress) {
  HLOCAL h = LocalAlloc(LPTR, 64);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(AllZero(LocalPtr(h), 64));
  EXPECT_EQ(LocalLock(h), LocalPtr(h));
  EXPECT_EQ(LocalSize(h), 64u);
  // A fixed block has no lock count.
  SetLastError(0);
  EXPECT_FALSE(LocalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(LocalFree(h), nullptr);
}

TEST(LocalHeap, MoveableBlockCountsLocks) {
  HLOCAL h = LocalAlloc(LHND, 32);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(LocalLock(h));
  ASSERT_NE(p, nullptr);
  // A moveable handle is not the address of its data, so the data must be reached through the
  // lock.
  EXPECT_NE(static_cast<void*>(p), static_cast<void*>(h));
  EXPECT_TRUE(AllZero(p, 32));
  EXPECT_EQ(LocalLock(h), p);

  EXPECT_TRUE(LocalUnlock(h));  // still locked once
  // Two locks are held, so the first unlock returns TRUE and the second FALSE. The stale error
  // planted here proves that the second one clears it, which is how a caller tells the last unlock
  // from a failed one.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(LocalUnlock(h));  // now unlocked: FALSE without an error
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(LocalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(LocalFree(h), nullptr);
}

TEST(LocalHeap, ReAllocMoveableKeepsHandleAndZeroesTheGrownPart) {
  HLOCAL h = LocalAlloc(LMEM_MOVEABLE, 16);
  ASSERT_NE(h, nullptr);
  std::memset(LocalLock(h), 0xAB, 16);
  // The lock is given back because the next call passes no LMEM_MOVEABLE, and a locked block would
  // then be refused a move.
  LocalUnlock(h);

  EXPECT_EQ(LocalReAlloc(h, 100000, LMEM_ZEROINIT), h);
  EXPECT_EQ(LocalSize(h), 100000u);
  // This lock stays held on purpose: the refusal below depends on it.
  auto* p = static_cast<unsigned char*>(LocalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], 0xAB);
  EXPECT_TRUE(AllZero(p + 16, 100000 - 16));

  // Locked, it may not move unless the caller says so; then the handle still stays.
  EXPECT_EQ(LocalReAlloc(h, 400000, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LocalSize(h), 100000u);
  EXPECT_EQ(LocalReAlloc(h, 400000, LMEM_MOVEABLE), h);
  EXPECT_EQ(static_cast<unsigned char*>(LocalLock(h))[0], 0xAB);
  // Neither of the last two locks was undone, and freeing still succeeds.
  EXPECT_EQ(LocalFree(h), nullptr);
}

TEST(LocalHeap, ReAllocFixedMovesOnlyWhenAllowed) {
  HLOCAL h = LocalAlloc(LMEM_FIXED, 64);
  ASSERT_NE(h, nullptr);
  std::memset(LocalPtr(h), 0x5A, 64);

  // Shrinking and growing back within the block stay in place; the grown part is zeroed.
  EXPECT_EQ(LocalReAlloc(h, 8, 0), h);
  EXPECT_EQ(LocalSize(h), 8u);
  EXPECT_EQ(LocalReAlloc(h, 64, LMEM_ZEROINIT), h);
  // Byte 7 is the last one kept by the shrink to 8. Bytes 8 to 63 held 0x5A before it, so finding
  // them zero shows that growing clears from the current size, not from the block's first size.
  EXPECT_EQ(LocalPtr<unsigned char>(h)[7], 0x5A);
  EXPECT_TRUE(AllZero(LocalPtr<unsigned char>(h) + 8, 56));

  EXPECT_EQ(LocalReAlloc(h, 1 << 20, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LocalSize(h), 64u);  // the block is untouched

  HLOCAL moved = LocalReAlloc(h, 1 << 20, LMEM_MOVEABLE | LMEM_ZEROINIT);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(LocalSize(moved), static_cast<SIZE_T>(1 << 20));
  EXPECT_EQ(LocalPtr<unsigned char>(moved)[7], 0x5A);
  EXPECT_TRUE(AllZero(LocalPtr<unsigned char>(moved) + 64, (1 << 20) - 64));
  // The block may also grow in place, and then h is still the live handle and must not be freed
  // here.
  if (moved != h) {
    EXPECT_EQ(LocalFree(h), h);  // the old address is no block any more
  }
  EXPECT_EQ(LocalFree(moved), nullptr);
}

TEST(LocalHeap, BadHandlesAreRefused) {
  HLOCAL h = LocalAlloc(LMEM_MOVEABLE, 8);
  HLOCAL f = LocalAlloc(LMEM_FIXED, 8);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(LocalFree(h), nullptr);
  ASSERT_EQ(LocalFree(f), nullptr);

  int on_stack = 0;
  // An address that the heap never handed out, next to two handles that were valid once.
  HLOCAL inside = reinterpret_cast<HLOCAL>(reinterpret_cast<uintptr_t>(&on_stack));
  for (HLOCAL bad : {h, f, inside}) {
    EXPECT_EQ(LocalFree(bad), bad);  // also the double free
    SetLastError(0);
    EXPECT_EQ(LocalLock(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(LocalUnlock(bad));
    EXPECT_EQ(LocalSize(bad), 0u);
    EXPECT_EQ(LocalReAlloc(bad, 16, LMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LocalHeap, TooLargeFailsWithoutACrash) {
  // Adding even one byte to SIZE_MAX wraps to 0, so a size sum made without a check would ask for
  // a tiny block and succeed.
  for (SIZE_T size : {SIZE_T{0x80000000u}, SIZE_MAX, SIZE_MAX / 2}) {
    SetLastError(0);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, size), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LocalAlloc(LHND, size), nullptr);
  }
  HLOCAL h = LocalAlloc(LHND, 4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LocalReAlloc(h, SIZE_MAX, LMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // A failed resize leaves the old block valid with its old size, and the caller still has to free
  // it.
  EXPECT_EQ(LocalSize(h), 4u);
  EXPECT_EQ(LocalFree(h), nullptr);
}

TEST(LocalHeap, ZeroSizeBlocksAreDistinct) {
  HLOCAL a = LocalAlloc(LMEM_FIXED, 0);
  HLOCAL b = LocalAlloc(LMEM_FIXED, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both blocks are alive here, so each needs an address of its own even though it holds no bytes.
  EXPECT_NE(a, b);
  EXPECT_EQ(LocalSize(a), 0u);
  EXPECT_EQ(LocalFree(a), nullptr);
  EXPECT_EQ(LocalFree(b), nullptr);
}

TEST(LocalHeap, ThreadsShareTheRegistry) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock, and they are read after
  // the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        // Odd rounds take moveable blocks and even rounds fixed ones, of 16 to 79 bytes, so the
        // resize to 200 is always a growth.
        HLOCAL h = LocalAlloc((i & 1) ? LHND : LPTR, 16 + i % 64);
        auto* p = static_cast<unsigned char*>(LocalLock(h));
        if (p == nullptr) {
          ++failures[t];
          continue;
        }
        p[0] = static_cast<unsigned char>(t);
        // The block is still locked, so LMEM_MOVEABLE is needed to let it move. A fixed block may
        // come back under a new handle, which is why h and p are both taken again.
        h = LocalReAlloc(h, 200, LMEM_MOVEABLE);
        p = static_cast<unsigned char*>(LocalLock(h));
        if (p == nullptr || p[0] != t) ++failures[t];
        if (LocalFree(h) != nullptr) ++failures[t];
        // Moveable handles are never given out again; a fixed address may be, by another thread.
        if ((i & 1) && LocalFree(h) != h) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
