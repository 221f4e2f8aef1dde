// kavctl's command line: the table of commands with their arguments and
// options, and the parser that turns the words of a command line into one
// checked command or a clear error. The parser is pure (no controller, no
// output), so it can be tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavctl {

inline constexpr int kDefaultTimeoutSeconds = 10;
inline constexpr int kMaxTimeoutSeconds = 3600;

enum class ValueKind {
  kFlag,        // an option without a value
  kNumber,      // a decimal or 0x number from `min` to `max`
  kSize,        // a size with a unit (SizeUnits.h)
  kText,        // any text of at most `max` characters (0: no limit)
  kDisks,       // disk numbers: "1,2,5-7", each from `min` to `max`
  kNumberList,  // "1,2,3", each from `min` to `max`, at most `max_items`
  kParamId,     // a parameter id 0 to 89 or "all"
};

struct ArgumentSpec {
  const char* name;  // "--devices", or the placeholder of a positional ("N")
  ValueKind kind;
  bool required;
  uint64_t min;
  uint64_t max;
  int max_items;  // kNumberList only
  const char* help;
  // What the numbers count ("raid set"), for the message that names the
  // valid range; null for plain numbers.
  const char* noun = nullptr;
};

struct CommandSpec {
  const char* name;  // one or two words: "list", "raidset create"
  std::vector<ArgumentSpec> positionals;
  std::vector<ArgumentSpec> options;
  bool changes_state;  // asks for confirmation; needs one controller
  const char* summary;
};

// Every command kavctl knows, in the order its help lists them.
const std::vector<CommandSpec>& CommandTable();

struct Device {
  int unit = 0;
  int device = 0;
  bool operator==(const Device&) const = default;
};

// One checked argument value; the member its kind fills is set.
struct Value {
  std::string text;               // as given
  uint64_t number = 0;            // kNumber, kSize (bytes), kParamId
  bool all = false;               // kParamId "all"
  std::vector<uint64_t> numbers;  // kNumberList, kDisks
};

struct ParsedCommand {
  // Options that every command takes.
  std::optional<int> port;        // --port P
  std::optional<int> controller;  // --controller N
  bool json = false;
  bool yes = false;
  bool dry_run = false;
  bool quiet = false;  // --quiet: a change prints no line when it is done, only errors
  std::optional<std::string> community;  // --community; else the settings file's
  int timeout = kDefaultTimeoutSeconds;  // --timeout: longest wait for the controllers, in seconds
  bool help = false;     // --help: the tool's help, or the command's when one is named
  bool version = false;  // --version

  const CommandSpec* spec = nullptr;  // null only with help or version
  std::vector<Value> positionals;
  std::map<std::string, Value> options;

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  const Value& Option(const std::string& option) const { return options.at(option); }
};

struct ParseResult {
  std::optional<ParsedCommand> command;
  std::string error;  // set when command is empty
};

// `args` are the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Help texts: the tool's (commands and shared options) and one command's;
// no line is longer than kHelpWidth columns.
inline constexpr size_t kHelpWidth = 80;
std::string ToolHelp();
std::string CommandHelp(const CommandSpec& spec);

}  // namespace kavctl
