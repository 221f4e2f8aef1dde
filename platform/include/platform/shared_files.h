// Files that a process (often root) makes in a folder other accounts may
// write to: the lock folder's mutex and instance-lock files. Opening one
// never follows a link, never takes anything but a plain regular file with a
// single name, and checks whose it is, so that a name planted in the folder
// cannot turn the opener's truncation or mode change against another file.
// Also the group of the accounts that drive controllers, which such files
// and the controllers' endpoints are open to.
#pragma once

#ifdef _WIN32
// Not in the Windows build: the lock folder and its files are the Linux stand-in for named kernel
// objects; on Windows the objects carry their own access list (security.h, KavSetSharedObjectDacl).
#error "Linux only"
#endif

#include <sys/types.h>

#include <string>

namespace kav::platform {

// Whose an existing file may be.
enum class SharedFileOwner {
  // Anyone's, as long as no account but root or ours left it writable for
  // everyone (a named mutex's files, made by any member of the group).
  kAnyUnlessWritableByAll,
  // Ours or root's only (a file only one program ever makes).
  kOursOrRoot,
};

// Opens path for reading and writing, creating it with exactly `mode` (past
// the umask) when missing. An existing file of ours with more permissions
// than `mode` is narrowed to `mode`. Returns the descriptor (close-on-exec),
// or -1 with errno set and *refusal empty when the file cannot be opened, or
// -1 with *refusal saying why an existing name was not taken ("is a symbolic
// link", "is not a regular file", ...); errno is then EPERM.
int OpenSharedFile(const std::string& path, mode_t mode, SharedFileOwner owner,
                   std::string* refusal);

// The group of the accounts that drive controllers ("kavor"); false when the
// machine has no such group.
bool DriversGroup(gid_t* gid);

}  // namespace kav::platform
