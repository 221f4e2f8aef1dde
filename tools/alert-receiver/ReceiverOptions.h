// The command line of kav-alert-receiver.
#pragma once

#include <string>

namespace kavalert {

struct ReceiverOptions {
  std::string address = "127.0.0.1";  // IPv4 address to listen on
  int port = 0;                       // 0: the kernel picks one (printed at start)
  std::string output;                 // the file notifications are appended to
  size_t max_body = 1 << 20;          // a larger notification is refused with 413
  bool help = false;
  bool version = false;
};

// Fills *options from argv; false with *error saying what is wrong.
bool ParseReceiverOptions(int argc, char** argv, ReceiverOptions* options, std::string* error);

std::string ReceiverUsage();

}  // namespace kavalert
