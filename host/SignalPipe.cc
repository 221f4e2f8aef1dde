// The self-pipe behind kavsnmpd's signals (stop, test notification).
#include "host/SignalPipe.h"

#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavhost {
namespace {

// The pipe each signal wakes; set before the handler is installed and cleared
// after it is gone, so the handler only reads it.
SignalPipe* volatile g_pipe_of[NSIG] = {};

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals, sighandler_t disposition)
    : signals_(signals), disposition_(disposition) {}

SignalPipe::~SignalPipe() {
  Unwatch();
  for (int number : signals_) {
    signal(number, disposition_);
    if (g_pipe_of[number] == this) g_pipe_of[number] = nullptr;
  }
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool SignalPipe::Install(int sa_flags, const char* what, std::string* error) {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot create the ") + what + ": " + strerror(errno);
    return false;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = sa_flags;
  for (int number : signals_) {
    g_pipe_of[number] = this;
    sigaction(number, &action, nullptr);
  }
  return true;
}

void SignalPipe::Watch(std::function<void()> on_wake) {
  on_wake_ = std::move(on_wake);
  if (!watched_ && fds_[0] >= 0 && register_readfd(fds_[0], OnReadable, this) == FD_REGISTERED_OK)
    watched_ = true;
}

void SignalPipe::Unwatch() {
  if (watched_) unregister_readfd(fds_[0]);
  watched_ = false;
}

void SignalPipe::OnSignal(int number) {
  SignalPipe* pipe = g_pipe_of[number];
  if (pipe == nullptr) return;
  pipe->last_signal_ = number;
  int saved = errno;
  char byte = 1;
  // A full pipe already holds a wake-up; signals caught meanwhile are one.
  if (write(pipe->fds_[1], &byte, 1) < 0) {
  }
  errno = saved;
}

void SignalPipe::OnReadable(int fd, void* data) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  auto* pipe = static_cast<SignalPipe*>(data);
  if (pipe->on_wake_) pipe->on_wake_();
}

}  // namespace kavhost
