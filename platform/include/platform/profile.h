// Private profile (INI) files.
//
// Behaviour the system relies on, as on Windows:
// - section and key names compare without regard to letter case;
// - a missing file, section or key yields the caller's default;
// - text is cut to the caller's buffer and always NUL-terminated;
// - blanks around keys and values are ignored, and a value in matching double
//   or single quotes loses them;
// - integers are read as an optional sign and leading decimal digits; anything
//   after the digits is ignored ("12abc" reads 12, "abc" reads 0); an empty
//   value gives the default.
// Differences from Windows:
// - paths may use backslashes, which are taken as '/' (so "C:"-style drive
//   letters are not understood, only absolute or relative POSIX paths);
// - WritePrivateProfileStringA replaces the file atomically: it writes a
//   temporary file in the same folder, syncs it and renames it over the old one,
//   so a concurrent reader sees either the old or the new file, never half of
//   one. Writers in different processes are serialised with a lock on the
//   folder, so no update is lost. Every other line, comments included, is kept.
//   The folder must exist; the file is created when missing, with mode 0640
//   (whatever the umask: it may hold a community), owned by the caller.
// - A rewrite keeps the file's owner, group and mode. A caller that may not
//   give a file away (not root) becomes its owner, keeps the group when it
//   belongs to it, and otherwise takes the group's access away rather than
//   hand it to its own group; set-id bits go unless owner and group are kept.
//   Extended attributes and ACLs are not carried over.
// - A rewrite is safe in a folder others may write: the temporary file gets a
//   fresh random name and is created exclusively without following links
//   (anything planted at the name is left alone and another name is tried),
//   and is removed again when the rewrite fails. The file itself is rewritten
//   only when it is a regular file (or missing): a symbolic link at its name
//   is refused (ELOOP) and left as it is, since writing through it would let
//   whoever could place it there direct the caller's write anywhere, and
//   replacing it would silently cut a link an administrator made; a folder
//   (EISDIR), anything else (EINVAL) or a file larger than
//   KAV_PROFILE_MAX_BYTES (EFBIG) is refused too (last error
//   ERROR_BAD_FILE_TYPE or ERROR_FILE_TOO_LARGE), and so is a file that is
//   there but cannot be read, whose other lines would otherwise be lost.
// - Readers keep a parsed copy of a file and reuse it while the file's device,
//   inode, size and modification time (in ns) stay the same and the file had
//   been left alone for a second when it was read; any rewrite, through
//   WritePrivateProfileStringA or in place, is seen at the next read.
// - Enumeration (a NULL section or key in GetPrivateProfileStringA) is not
//   supported: it returns 0 with an empty buffer.
// - Readers take only regular files of at most KAV_PROFILE_MAX_BYTES bytes,
//   opened without blocking: a FIFO, a device, a folder or a larger file at the
//   path counts as a file that cannot be read (the defaults are returned).
// - A file that another program rewrites in place (truncating it, then
//   writing) is never read half-way: a file changed within the last 100 ms is
//   read again until two reads agree, and one that looks unfinished (empty, or
//   its last line without a line end, as a writer that stalls mid-line leaves
//   it) must have been left alone for KAV_PROFILE_SETTLE_MS first. A file that
//   keeps changing (or stays unfinished) for 300 ms counts as unreadable
//   (ERROR_SHARING_VIOLATION). A writer that stalls between two lines leaves a
//   file that looks finished: KavGetPrivateProfileValues tells a caller that
//   knows which keys a complete file sets whether the file had settled.
// - GetPrivateProfileIntA and GetPrivateProfileStringA tell through
//   GetLastError whether the file itself was read: ERROR_SUCCESS when it was
//   (whether or not the key is in it), otherwise ERROR_FILE_NOT_FOUND,
//   ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_FILE_TYPE (not a
//   regular file), ERROR_FILE_TOO_LARGE, ERROR_SHARING_VIOLATION or
//   ERROR_READ_FAULT.
#pragma once

#include "platform/handles.h"
#include "platform/win_types.h"

#define KAV_PROFILE_MAX_BYTES 65536
// How long a file must have been left alone (content, name and mode) to count
// as settled.
#define KAV_PROFILE_SETTLE_MS 1000

// On Windows: <windows.h> (kernel32), whose profile functions behave as
// Windows' do (none of the differences above); the two functions below exist
// there too (platform/src/win/profile_values.cc): the rewrite of several keys
// is atomic there as well (a copy rewritten beside the file, then moved over
// it), and a file counts as settled once read, since a writer holds the file
// while it writes it.
#ifndef _WIN32
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_BAD_FILE_TYPE 222
#define ERROR_FILE_TOO_LARGE 223
#endif

KAV_BEGIN_C

#ifndef _WIN32
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR path);

// Copies the value (or the default; NULL counts as "") into buffer, at most
// size - 1 characters and a NUL. Returns the number of characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR path);

// Sets key=value in section, creating section and file as needed. A NULL value
// deletes the key; a NULL key deletes the whole section. FALSE with the last
// error set when the file cannot be written.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR path);
#endif  // _WIN32

// Not on Windows: sets several keys of one section in a single rewrite, so that
// either every value reaches the file or none does (two calls of
// WritePrivateProfileStringA could leave the first change without the
// second). keys[i] is set to values[i]; a NULL value deletes its key. FALSE
// with the last error set when the file cannot be written, and then, when
// error_number is not NULL, the system's reason as an errno value (for
// strerror). The folder must exist, as for WritePrivateProfileStringA.
BOOL KavWritePrivateProfileKeys(LPCSTR section, const LPCSTR* keys, const LPCSTR* values,
                                DWORD count, LPCSTR path, int* error_number);

// Not on Windows: several keys read from one version of the file, so that
// their values belong together, with what the functions above cannot tell.
typedef struct KavProfileValue {
  LPCSTR section;      // in
  LPCSTR key;          // in
  LPSTR text;          // in, may be NULL: receives the value as GetPrivateProfileStringA
                       // gives it, "" when the key is missing
  DWORD size;          // in: of text (0 when text is NULL)
  INT default_number;  // in
  UINT number;         // out: the value as GetPrivateProfileIntA reads it
  BOOL found;          // out: whether the key is in the file
} KavProfileValue;

// Fills every value from one read of the file. Returns (and sets as the last
// error) what GetPrivateProfileIntA's last error would be: ERROR_SUCCESS when
// the file was read, otherwise why not, every value then missing. *settled
// (when not NULL) is TRUE when the version read had been left alone for
// KAV_PROFILE_SETTLE_MS, so it was no rewrite in place caught while stalled.
DWORD KavGetPrivateProfileValues(LPCSTR path, KavProfileValue* values, DWORD count, BOOL* settled);

KAV_END_C
