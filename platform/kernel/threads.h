// Threads, events, mutexes, critical sections and the waits on them. Every time-out runs on the
// backend's clock, so that on the headless test clock a wait of a started thread waits for the
// test to move time and no real time passes (platform/backend/waits.h). Handles are closed with
// CloseHandle (kernel/files.h).
#pragma once

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

// --- Threads -------------------------------------------------------------------------------------
// The stack size is a least size (the system's default when larger). Of the creation flags only
// STACK_SIZE_PARAM_IS_A_RESERVATION is known; others fail with ERROR_NOT_SUPPORTED. The thread's
// handle is signalled when it ends.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Ends the calling thread; its locals are destroyed on the way out.
[[noreturn]] void ExitThread(DWORD dwExitCode);
// A thread cannot be stopped safely from outside here, so it is let go instead: its handle is
// signalled at once with the exit code given (waits and GetExitCodeThread see it ended), while
// the thread itself runs on to its own end. The caller must leave alone what the thread uses.
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);

// --- Waits ---------------------------------------------------------------------------------------
// Waits on threads, events and mutexes: WAIT_OBJECT_0 + n (the first signalled handle, or any
// when waiting for all), WAIT_ABANDONED_0 + n for a mutex whose owner ended without releasing it,
// WAIT_TIMEOUT, or WAIT_FAILED with the reason in GetLastError.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// --- Events --------------------------------------------------------------------------------------
// A name makes the event one of the process: asked for again, the same event comes back with
// ERROR_ALREADY_EXISTS (ERROR_INVALID_HANDLE when a mutex has that name).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// --- Mutexes -------------------------------------------------------------------------------------
// A named mutex is seen by every process of the user: while any process has one of the name
// open, creating it answers the existing one with ERROR_ALREADY_EXISTS (and the initial owner is
// not taken), and its ownership is one across the processes. A process that ends lets go of its
// names and ownerships. Names are compared exactly (case counts) and may hold any character.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

// --- Critical sections -----------------------------------------------------------------------
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

}  // namespace win
