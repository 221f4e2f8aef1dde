// A set of signals as an event of Net-SNMP's select loop: the handler writes a
// byte into a self-pipe whose read end the loop watches, so a signal is never
// lost between two waits and its work runs on the SNMP thread.
#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kavhost {

class SignalPipe {
 public:
  // `signals` go back to `disposition` (SIG_DFL, SIG_IGN) when the pipe ends.
  SignalPipe(std::initializer_list<int> signals, sighandler_t disposition);
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  ~SignalPipe();

  // Creates the pipe and takes the signals with `sa_flags`; `what` names the
  // pipe in the error ("cannot create the WHAT: ...").
  bool Install(int sa_flags, const char* what, std::string* error);
  // Registers the read end with Net-SNMP's loop (after the library is set
  // up); `on_wake` runs once the pipe is drained. Signals caught before
  // this wait in the pipe.
  void Watch(std::function<void()> on_wake);
  void Unwatch();
  // The signal caught last, 0 before any.
  int last_signal() const { return last_signal_; }

 private:
  static void OnSignal(int number);
  static void OnReadable(int fd, void* data);

  std::vector<int> signals_;
  sighandler_t disposition_;
  int fds_[2] = {-1, -1};
  volatile sig_atomic_t last_signal_ = 0;
  bool watched_ = false;
  std::function<void()> on_wake_;
};

}  // namespace kavhost
