// A Windows test program that loads KavSnmpAgent.dll as other programs do,
// with LoadLibrary and GetProcAddress, and checks what they rely on:
//
//   kav-agent-load DLL no-controller
//     SnmpExtensionInit fails and hands out no trap event when no controller
//     answers; the library factory is there and its objects can be freed.
//   kav-agent-load DLL controller PORT
//     (the test-link DLL, kavsim serving PORT) SnmpExtensionInit succeeds with
//     a trap event; an object from AllocateCKavlib, attached through its raw
//     operation table to a transport made by this program, answers the
//     controller's records, and FreeCKavlib releases it with its transport.
//
// Prints one line per failed check and exits 0 when all pass, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/transport/WinIoctlInterface.h"
#include "platform/snmp.h"

namespace {

using InitFunction = BOOL(WINAPI*)(DWORD, HANDLE*, AsnObjectIdentifier*);
using AllocateFunction = void* (*)();
using FreeFunction = void (*)(void*);

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

template <typename F>
F Export(HMODULE dll, const char* name) {
  F function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (function == nullptr) std::printf("FAILED: %s is not exported\n", name);
  return function;
}

// Slot `slot` of an object's operation table; the object comes first in
// every call, as the table's callers pass it.
template <typename F>
F Slot(void* object, int slot) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<F>(table[slot]);
}

// Counts its own destruction, so that the test sees FreeCKavlib release it.
class CountedTransport : public WinIoctlInterface {
 public:
  explicit CountedTransport(int* destroyed) : destroyed_(destroyed) {}
  ~CountedTransport() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

void NoController(HMODULE dll) {
  auto init = Export<InitFunction>(dll, "SnmpExtensionInit");
  auto allocate = Export<AllocateFunction>(dll, "AllocateCKavlib");
  auto release = Export<FreeFunction>(dll, "FreeCKavlib");
  if (init == nullptr || allocate == nullptr || release == nullptr) {
    ++g_failures;
    return;
  }
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier view{};
  Check(init(GetTickCount(), &trap_event, &view) == FALSE,
        "SnmpExtensionInit succeeds without a controller");
  Check(trap_event == nullptr, "SnmpExtensionInit hands out a trap event without a controller");
  Check(view.idLength == 0 && view.ids == nullptr,
        "SnmpExtensionInit names a view without a controller");

  void* object = allocate();
  Check(object != nullptr, "AllocateCKavlib returns no object");
  if (object == nullptr) return;
  // Slot 0 (GetTransport): a fresh object has none.
  Check(Slot<void* (*)(void*)>(object, 0)(object) == nullptr, "a fresh object has a transport");
  release(object);
}

void Controller(HMODULE dll, int port) {
  auto init = Export<InitFunction>(dll, "SnmpExtensionInit");
  auto allocate = Export<AllocateFunction>(dll, "AllocateCKavlib");
  auto release = Export<FreeFunction>(dll, "FreeCKavlib");
  if (init == nullptr || allocate == nullptr || release == nullptr) {
    ++g_failures;
    return;
  }
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier view{};
  Check(init(GetTickCount(), &trap_event, &view) == TRUE,
        "SnmpExtensionInit fails with a controller");
  Check(trap_event != nullptr, "SnmpExtensionInit hands out no trap event");
  Check(view.idLength > 0, "SnmpExtensionInit names no view");

  int destroyed = 0;
  auto* transport = new CountedTransport(&destroyed);
  if (!transport->OpenPort(port)) {
    Check(false, "the port does not open");
    delete transport;
    return;
  }
  void* object = allocate();
  Check(object != nullptr, "AllocateCKavlib returns no object");
  if (object == nullptr) {
    delete transport;
    return;
  }
  // Slot 1 (Attach) reads the system information; slot 0 gives the transport
  // back; slot 2 (GetSystemInfo) and slot 12 (GetSubsystemInfo) answer.
  const int attached = Slot<int (*)(void*, KavInterface*)>(object, 1)(object, transport);
  Check(attached == 0, "Attach through the table fails");
  Check(Slot<KavInterface* (*)(void*)>(object, 0)(object) == transport,
        "GetTransport does not give the attached transport back");
  uint8_t info[256] = {};
  Check(Slot<int (*)(void*, uint8_t*)>(object, 2)(object, info) == 0,
        "GetSystemInfo through the table fails");
  char serial[17] = {};
  std::memcpy(serial, info + 16, 16);
  Check(serial[0] != '\0', "the system information has no serial number");
  uint8_t subsystem[44] = {};
  Check(Slot<int (*)(void*, uint8_t*)>(object, 12)(object, subsystem) == 0,
        "GetSubsystemInfo through the table fails");
  std::printf("controller on port %d: serial %s\n", port, serial);
  release(object);
  Check(destroyed == 1, "FreeCKavlib does not release the transport");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DLL no-controller | DLL controller PORT\n", argv[0]);
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::printf("FAILED: LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
    return 1;
  }
  if (std::strcmp(argv[2], "no-controller") == 0) {
    NoController(dll);
  } else if (std::strcmp(argv[2], "controller") == 0 && argc == 4) {
    Controller(dll, std::atoi(argv[3]));
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[2]);
    return 2;
  }
  // The agent stops its event thread when it is unloaded; only a DLL whose
  // start-up failed is unloaded here.
  if (std::strcmp(argv[2], "no-controller") == 0) Check(FreeLibrary(dll) != FALSE, "FreeLibrary");
  std::printf("%s\n", g_failures == 0 ? "PASSED" : "FAILED");
  return g_failures == 0 ? 0 : 1;
}
