// What DeviceIoControl on a device link reports, the same on the Linux link
// (device_io.cc) and on the Windows test build's TCP link
// (win/device_link.cc): how long one call may wait, and what one exchange of
// the device wire comes to.
#pragma once

#include <cstdlib>
#include <cstring>

#include "device_wire_codec.h"
#include "platform/handles.h"

namespace kav::devwire {

// KAV_DEVICE_TIMEOUT_MS when it holds 1 ms to an hour, otherwise 5000 ms.
inline int DeviceTimeoutMs() {
  const char* value = std::getenv("KAV_DEVICE_TIMEOUT_MS");
  if (value != nullptr && *value != '\0') {
    const long ms = std::strtol(value, nullptr, 10);
    if (ms > 0 && ms < 3600000) return static_cast<int>(ms);
  }
  return 5000;
}

// The call's result after one exchange: an exchange that failed is
// ERROR_SEM_TIMEOUT when the peer was silent and ERROR_GEN_FAILURE otherwise;
// an answer gives its block to out, its count to *returned, and its own
// success or error (ERROR_GEN_FAILURE when it names none).
inline BOOL ReportExchange(Result result, const Answer& answer, void* out, DWORD* returned) {
  DWORD error = ERROR_SUCCESS;
  if (result != Result::kOk) {
    error = result == Result::kTimeout ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE;
  } else {
    if (!answer.out.empty()) std::memcpy(out, answer.out.data(), answer.out.size());
    if (returned != nullptr) *returned = answer.bytes_returned;
    if (!answer.ok) error = answer.error != 0 ? answer.error : ERROR_GEN_FAILURE;
  }
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

}  // namespace kav::devwire
