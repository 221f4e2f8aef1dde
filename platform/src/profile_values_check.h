// The argument rules of KavGetPrivateProfileValues, shared by the Linux and
// the Windows implementations: a path, values when a count is given, and for
// each value a section, a key and a text buffer given exactly with its size.
#pragma once

#include "platform/handles.h"
#include "platform/profile.h"

namespace kav::platform {

// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER, then also the last error, when
// the arguments break these rules.
inline DWORD CheckProfileValues(LPCSTR path, const KavProfileValue* values, DWORD count) {
  bool valid = path != nullptr && (values != nullptr || count == 0);
  for (DWORD i = 0; valid && i < count; ++i) {
    const KavProfileValue& v = values[i];
    valid = v.section != nullptr && v.key != nullptr && (v.text == nullptr) == (v.size == 0);
  }
  if (valid) return ERROR_SUCCESS;
  SetLastError(ERROR_INVALID_PARAMETER);
  return ERROR_INVALID_PARAMETER;
}

}  // namespace kav::platform
