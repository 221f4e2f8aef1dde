// Test hooks of the platform layer: faults and a fixed clock that tests switch
// on in-process. Product code never calls these.
#pragma once

#ifdef _WIN32
// Not in the Windows build: the fault hooks reach into the Linux stand-ins; the Windows build uses
// the system's own functions.
#error "Linux only"
#endif

#include <stdint.h>

#include "platform/win_types.h"

KAV_BEGIN_C

// Shell folder faults (modules.h, shell_folder.h).
enum KavShellFault {
  KAV_SHELL_OK = 0,
  KAV_SHELL_LOAD_FAILS = 1,    // LoadLibraryA("shfolder.dll") returns NULL
  KAV_SHELL_PROC_MISSING = 2,  // GetProcAddress(..., "SHGetFolderPathA") returns NULL
  KAV_SHELL_LOOKUP_FAILS = 3,  // SHGetFolderPathA returns E_FAIL
};
void KavTestSetShellFault(enum KavShellFault fault);

// Resource faults (threads.h, sync.h, memory.h): the k-th call, counted from 1
// when the fault is armed, of the named function fails as it does when the
// system runs out of resources (NULL, ERROR_NOT_ENOUGH_MEMORY). Only that one
// call fails; the calls before and after it succeed. k 0 disarms. Calls from
// every thread of the process count.
enum KavCallFault {
  KAV_FAULT_CREATE_EVENT = 0,   // CreateEventA
  KAV_FAULT_CREATE_THREAD = 1,  // CreateThread
  KAV_FAULT_LOCAL_ALLOC = 2,    // LocalAlloc
};
void KavTestFailCall(enum KavCallFault call, int k);
// TRUE while the armed fault still waits for its call (fewer than k calls
// made); FALSE once that call has failed, or when nothing is armed.
BOOL KavTestCallFaultArmed(enum KavCallFault call);

// Makes GetLocalTime and GetSystemTime report the given moment (seconds since
// the epoch, UTC) instead of the real clock; local time follows TZ. A negative
// value restores the real clock.
void KavTestSetClock(int64_t epoch_seconds);

// Makes a profile rewrite (WritePrivateProfileStringA, KavWritePrivateProfileKeys)
// fail with errno error_number just before its new file would be renamed into
// place, leaving the file as it was and no temporary file behind: the first
// rewrites_before_fault rewrites from now succeed, the next one fails, later
// ones succeed again. A negative count switches the fault off.
void KavTestSetProfileWriteFault(int rewrites_before_fault, int error_number);

// Makes the next profile rewrite try <file><suffix> as its temporary file's
// name first, as if its random name had come out so. NULL or "": random
// names only.
void KavTestSetProfileTempSuffix(const char* suffix);

// How many times the profile readers have looked at a file by its name (a
// stat or an open), in every thread of the process: a read of an unchanged
// file, or of a missing one, looks once.
unsigned long KavTestProfileFileChecks(void);

// Makes the IPC directory that named mutexes use when KAV_IPC_DIR is not set
// (normally /run/kavor/ipc, made when missing) the given path instead, so that
// its creation can be watched in a scratch folder. NULL restores the default.
void KavTestSetDefaultIpcDir(const char* dir);

KAV_END_C
