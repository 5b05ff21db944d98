// Whole-file reads into one local-heap block, from disk or from the game archives "game%02d.dat",
// always through LZ expansion; and whole-file writes.
#pragma once

#include "platform/win/types.h"

// Returns a zero-filled LocalAlloc block with the file (the caller frees it with LocalFree), or
// null. limit 0 reads the whole file, otherwise at most limit bytes.
win::BYTE* LoadFile(const char* path, win::DWORD* size, win::DWORD limit);
int BuildArchiveIndex();
// 1 when the whole block replaced the file. The block is written beside it first and then takes
// its place, so a failed write leaves the old file as it was.
int SaveFile(const char* path, const void* data, win::DWORD size);
// Drops the archive index, so that the next lookup reads the archives again (tests).
void FreeArchiveIndex();
