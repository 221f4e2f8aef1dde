// Paths as this system shows them in messages.
//
// The system's code builds file paths the Windows way, with backslashes
// ("%s\\%s"), and the platform's file functions take each backslash as '/'.
// A message that shows such a path shows it as those functions use it, with
// '/' throughout, so an operator can copy it into a shell. On Windows the
// same call would leave the path as it is, and so does the Windows build's.
#pragma once

#include "platform/win_types.h"

KAV_BEGIN_C

// Not on Windows: copies `path` into buffer with every backslash shown as
// '/', at most size - 1 characters and a NUL. Returns the number of
// characters copied; 0 (and an empty buffer when there is one) for a NULL
// path, a NULL buffer or size 0.
DWORD KavDisplayPathA(LPCSTR path, LPSTR buffer, DWORD size);

KAV_END_C
