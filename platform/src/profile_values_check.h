// The argument rules of KavGetPrivateProfileValues, shared by the Linux and
// the Windows implementations: a path, values when a count is given, and for
// each value a section, a key and a text buffer given exactly with its size.
#pragma once

#include "platform/profile.h"

namespace kav::platform {

inline bool ProfileValuesValid(LPCSTR path, const KavProfileValue* values, DWORD count) {
  bool valid = path != nullptr && (values != nullptr || count == 0);
  for (DWORD i = 0; valid && i < count; ++i) {
    const KavProfileValue& v = values[i];
    valid = v.section != nullptr && v.key != nullptr && (v.text == nullptr) == (v.size == 0);
  }
  return valid;
}

}  // namespace kav::platform
