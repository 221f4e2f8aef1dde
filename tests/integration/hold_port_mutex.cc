// hold_port_mutex PORT: takes the port mutex of SCSI port PORT, the one every
// exchange with that controller waits for, says "held PORT" on stdout and
// keeps it until killed. Tests stop it (SIGSTOP) to play a program that hangs
// while it holds a controller, or kill it to leave the mutex abandoned.
// KAV_IPC_DIR is honoured like everywhere else.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "library/transport/WinIoctlInterface.h"
#include "platform/windows.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  errno = 0;
  const long port = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || end == argv[1] || *end != '\0' || errno != 0 || port < 0 || port > 9999) {
    std::fprintf(stderr, "usage: hold_port_mutex PORT\n");
    return 2;
  }
  // The name WinIoctlInterface::OpenPort gives the port's mutex.
  char name[64];
  std::snprintf(name, sizeof name, "%s%d", kPortMutexPrefix, static_cast<int>(port));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) {
    std::fprintf(stderr, "hold_port_mutex: cannot open the mutex of port %ld (error %u)\n", port,
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  const DWORD wait = WaitForSingleObject(mutex, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    std::fprintf(stderr, "hold_port_mutex: cannot take the mutex of port %ld\n", port);
    return 1;
  }
  std::printf("held %ld\n", port);
  std::fflush(stdout);
  for (;;) pause();
}
