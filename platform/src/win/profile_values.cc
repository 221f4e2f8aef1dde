// The profile functions the system adds on Windows, built on kernel32's own:
// several keys read together, and several keys rewritten in one step.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/profile.h"

#include "../profile_values_check.h"

namespace {

// Why the file cannot be read, as the Linux readers report it; ERROR_SUCCESS
// when it can. Kernel32's readers do not tell a missing file from a missing
// key, so the file is opened first.
DWORD FileReadable(LPCSTR path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_BAD_FILE_TYPE;
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  LARGE_INTEGER size{};
  const BOOL sized = GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!sized) return ERROR_READ_FAULT;
  if (size.QuadPart > KAV_PROFILE_MAX_BYTES) return ERROR_FILE_TOO_LARGE;
  return ERROR_SUCCESS;
}

// Two defaults no file holds both of: a key is in the file exactly when both
// reads give the same text.
constexpr char kAbsentA[] = "\x01kav-absent-a\x01";
constexpr char kAbsentB[] = "\x01kav-absent-b\x01";

// `buffer` holds the longest value a file may have; the keys of one read
// share it.
bool ReadKey(LPCSTR path, LPCSTR section, LPCSTR key, std::string& buffer, std::string* value) {
  char second[sizeof kAbsentB + 1];
  const DWORD length = GetPrivateProfileStringA(section, key, kAbsentA, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), path);
  GetPrivateProfileStringA(section, key, kAbsentB, second, sizeof second, path);
  const std::string_view first(buffer.data(), length);
  if (first == kAbsentA && std::string_view(second) == kAbsentB) return false;
  value->assign(first);
  return true;
}

// GetPrivateProfileIntA's reading of a value: a sign and leading digits.
UINT IntegerOf(const std::string& value, INT default_number) {
  if (value.empty()) return static_cast<UINT>(default_number);
  long number = 0;
  std::sscanf(value.c_str(), "%ld", &number);
  return static_cast<UINT>(number);
}

void CopyOut(const std::string& value, LPSTR text, DWORD size) {
  if (text == nullptr || size == 0) return;
  const size_t length = value.size() < size - 1 ? value.size() : size - 1;
  value.copy(text, length);
  text[length] = '\0';
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

// Kernel32 reads the file for every key, so the values come from reads in a
// row; the writers below and the system's own replace or lock the file while
// they write it, so each read sees a whole version.
extern "C" DWORD KavGetPrivateProfileValues(LPCSTR path, KavProfileValue* values, DWORD count,
                                            BOOL* settled) {
  if (settled != nullptr) *settled = FALSE;
  if (const DWORD invalid = kav::platform::CheckProfileValues(path, values, count)) return invalid;
  const DWORD error = FileReadable(path);
  std::string buffer;
  if (error == ERROR_SUCCESS) buffer.resize(KAV_PROFILE_MAX_BYTES);
  for (DWORD i = 0; i < count; ++i) {
    KavProfileValue& v = values[i];
    std::string value;
    const bool found = error == ERROR_SUCCESS && ReadKey(path, v.section, v.key, buffer, &value);
    v.found = found ? TRUE : FALSE;
    v.number = found ? IntegerOf(value, v.default_number) : static_cast<UINT>(v.default_number);
    CopyOut(found ? value : std::string(), v.text, v.size);
  }
  if (settled != nullptr) *settled = error == ERROR_SUCCESS ? TRUE : FALSE;
  SetLastError(error);
  return error;
}

// Every key reaches the file or none does: the keys are written into a copy
// beside the file, which then replaces it in one move.
extern "C" BOOL KavWritePrivateProfileKeys(LPCSTR section, const LPCSTR* keys, const LPCSTR* values,
                                           DWORD count, LPCSTR path, int* error_number) {
  auto fail = [error_number](DWORD error) {
    if (error_number != nullptr) *error_number = ErrnoOf(error);
    SetLastError(error);
    return FALSE;
  };
  if (section == nullptr || path == nullptr || (keys == nullptr && count != 0)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  for (DWORD i = 0; i < count; ++i) {
    if (keys[i] == nullptr) return fail(ERROR_INVALID_PARAMETER);
  }
  // The copy's name is unique to this process and thread.
  char temporary[MAX_PATH + 32];
  const int n = std::snprintf(temporary, sizeof temporary, "%s.%lu.%lu.tmp", path,
                              GetCurrentProcessId(), GetCurrentThreadId());
  if (n <= 0 || n >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  if (!CopyFileA(path, temporary, FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return fail(GetLastError());
  }
  for (DWORD i = 0; i < count; ++i) {
    if (!WritePrivateProfileStringA(section, keys[i], values == nullptr ? nullptr : values[i],
                                    temporary)) {
      const DWORD error = GetLastError();
      DeleteFileA(temporary);
      return fail(error);
    }
  }
  if (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileA(temporary);
    return fail(error);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
