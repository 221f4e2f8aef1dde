// With --json a failed command still leaves scripts a JSON document on
// standard output: {"error": ..., "controller": ..., "port": ...,
// "exit_status": N}, while the message goes to standard error as always.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kavctl/Commands.h"

namespace kavctl {

// The error document for `message` (a "kavctl: ..." line or its text);
// the controller and port are the ones given, else those the message names.
Json ErrorJson(const std::string& message, std::optional<int> controller, std::optional<int> port,
               int exit_status);

// Whether a command line, even one that does not parse, asks for JSON.
bool AsksForJson(const std::vector<std::string>& args);

// Runs the command (RunCommandLine), with --quiet's silence for a change
// done. With --json, a command that fails
// without having printed anything on standard output then prints the error
// document of its last message.
int RunWithJsonErrors(const ParsedCommand& command, Io& io);

}  // namespace kavctl
