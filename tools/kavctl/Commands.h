// Carrying out a parsed command against the controllers, and what the
// command files share: exit statuses, the refusal message, output streams.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/kavctl/CommandLine.h"
#include "tools/kavctl/Controllers.h"

namespace kavctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;  // the controller or the library refused
inline constexpr int kExitUsage = 2;    // bad command line (also: no --yes without a terminal)
inline constexpr int kExitNoController = 3;
inline constexpr int kExitNotAnswering = 4;  // a controller did not answer within --timeout

using Json = nlohmann::ordered_json;

class Deadline;

// Where a command writes, and how it asks; main() gives the real ones, tests
// their own.
struct Io {
  FILE* out = stdout;
  FILE* err = stderr;
  bool terminal = false;                     // standard input is a terminal
  bool out_terminal = false;                 // standard output is a terminal (progress bars)
  bool err_terminal = false;                 // standard error is a terminal (notes while waiting)
  std::function<std::string()> read_answer;  // one line from the terminal
  const Deadline* deadline = nullptr;  // the command's bound on waiting (RunCommandLine sets it)
};

// Runs the command: help, version, or the command on the selected controllers.
int RunCommandLine(const ParsedCommand& command, Io& io);

// "status 72: not available on this controller"
std::string StatusMessage(int status);

// The controllers a command acts on: --port, --controller, else all (reading
// commands) or the only one (changing commands), opened but not attached
// (RunOnEach attaches each on its own thread, Deadline.h). Prints why there
// is none and sets *exit_status.
Controllers SelectControllers(const ParsedCommand& command, Io& io, int* exit_status);

// Command families (ReadCommands.cc, ConfigCommands.cc, ParamCommands.cc).
int RunList(const ParsedCommand& command, Controllers& controllers, Io& io);
int RunStatus(const ParsedCommand& command, Controllers& controllers, Io& io);
int RunEvents(const ParsedCommand& command, Controllers& controllers, Io& io);
int RunMonitor(const ParsedCommand& command, Controllers& controllers, Io& io);
int RunParamGet(const ParsedCommand& command, Controllers& controllers, Io& io);
// The monitoring plugin (CheckCommand.cc): one line, exit status 0 to 3.
int RunCheck(const ParsedCommand& command, Io& io);

// A command that changes a controller: one library operation, described for
// the confirmation question and --dry-run, then carried out.
struct Change {
  std::string operation;  // the library's name: "CreateRaidSetEx"
  Json arguments = Json::object();
  std::string question;  // "Delete raid set 1"
  std::function<int(Controller&)> run;
  // Looks up on the controller what the command names by number (disks),
  // before the question is asked. Returns kExitDone, or the exit status
  // with *error: kExitUsage for a number the controller has not,
  // kExitRefused when the controller did not answer the look-up.
  std::function<int(Controller&, Change&, std::string* error)> resolve;
  // Checks on the controller what would make it refuse the command (a disk
  // in use, no such set, not enough capacity), also for --dry-run. Returns 0,
  // or the status the controller would answer with *why in words; a status
  // of the look-up itself (not answering) is returned as it is.
  std::function<int(Controller&, std::string* why)> check;
  // What now exists, after the command was carried out:
  // "created volume set 2 \"Scratch\" (100.0 GB) on raid set 1". Empty: the
  // operation's name and "done".
  std::function<std::string(Controller&)> done;
};
// The change a changing command makes (ConfigCommands.cc, ParamCommands.cc).
Change DescribeChange(const ParsedCommand& command);
Change DescribeParamChange(const ParsedCommand& command);

// The community the agent sends to the controllers' engines (KavSnmp.ini),
// or --community.
std::string CommunityOf(const ParsedCommand& command);

// JSON as text; bytes that are not UTF-8 (a controller's names need not be)
// become U+FFFD instead of stopping the program. indent -1: one line.
std::string Dump(const Json& value, int indent = -1);

// Writes the JSON document (pretty, with a final line feed).
void PrintJson(Io& io, const Json& document);

}  // namespace kavctl
