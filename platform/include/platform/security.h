// Security descriptors, as far as the system builds them: a "present but NULL"
// discretionary access list meaning "everyone may open the object".
//
// Linux has no DACLs, and these functions only validate and record what the
// caller asked for. Named mutexes are not opened to everyone, whatever the
// descriptor says: only to root and the accounts that drive controllers
// (see sync.h), since any holder of a port's mutex can stall that controller.
#pragma once

#include "platform/win_types.h"

// On Windows: <windows.h> (advapi32), real descriptors. A present but NULL
// access list really opens an object to everyone there, so the objects that
// programs of several accounts share get KavSetSharedObjectDacl's list.
#ifndef _WIN32

#define SECURITY_DESCRIPTOR_REVISION 1
// The size of a descriptor in the layout the system allocates (20 bytes).
#define SECURITY_DESCRIPTOR_MIN_LENGTH 20

typedef void* PSECURITY_DESCRIPTOR;
typedef void* PACL;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

KAV_BEGIN_C

// Fills the 20 bytes at descriptor with an empty descriptor of that revision.
// Fails (FALSE, ERROR_INVALID_PARAMETER) for a null descriptor or a revision
// other than 1.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);

// Records the access list in an initialised descriptor. Fails for a null or
// uninitialised descriptor.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL dacl_present, PACL dacl,
                               BOOL dacl_defaulted);

KAV_END_C

#endif  // _WIN32

KAV_BEGIN_C

// Not in Windows: gives an initialised descriptor the access list of the
// objects that the programs driving controllers share (a port's mutex, the
// agent's events), so that only they can hold or signal one.
// - Linux: SetSecurityDescriptorDacl(descriptor, TRUE, NULL, FALSE); who may
//   open a named mutex is decided by the lock folder and its group (sync.h).
// - Windows: an access list of two entries, full access for Administrators
//   (services running as LocalSystem among them) and for the members of the
//   local group "kavor" when the machine has it. Not a NULL list, which there
//   would let any account take a port's mutex and stall the controller.
//   The list is built once and lives as long as the program.
// FALSE with the last error set when the descriptor cannot take the list.
BOOL KavSetSharedObjectDacl(PSECURITY_DESCRIPTOR descriptor);

KAV_END_C
