// The command table and the parser; see CommandLine.h.
#include "tools/kavctl/CommandLine.h"

#include <cctype>
#include <set>
#include <sstream>

#include "tools/kavctl/ParamForms.h"
#include "tools/kavctl/SizeUnits.h"

namespace kavctl {
namespace {

// The bound for values carried as one byte: levels, parameters, selectors and both ends of a disk
// range.
constexpr uint64_t kByteMax = 255;
// Used only by RunCommand67's VALUE, a 32-bit number.
constexpr uint64_t kU32Max = 0xFFFFFFFFull;
constexpr int kMaxDevices = 255;  // a device list's count travels as one byte
// Raid sets, volume sets and disks go by the index SNMP managers see them by
// (kavRaidSetIndex, kavVolumeSetIndex, kavDiskIndex), from 1. The firmware
// numbers raid sets and volume sets 0 to 15, so their indexes are 1 to 16.
constexpr uint64_t kMaxSetNumber = 16;
constexpr uint64_t kMaxDiskNumber = 255;

// Arguments that several commands share.
ArgumentSpec Number(const char* name, bool required, uint64_t max, const char* help) {
  // The minimum is 0 and there is no noun, so OutOfRange gives its generic "is not a number from 0
  // to max" message.
  return {name, ValueKind::kNumber, required, 0, max, 0, help};
}
// The minimum of 1 is checked by ParseDisks; the top of 255 comes from ParseRange's byte bound.
// The noun "disk" makes errors point at `kavctl status` and kavDiskIndex.
ArgumentSpec Disks(bool required) {
  return {"--disks",
          ValueKind::kDisks,
          required,
          1,
          kMaxDiskNumber,
          0,
          "disks by their number in `kavctl status` (1,2,5-7)",
          "disk"};
}
// The noun makes OutOfRange say where raid set numbers are shown, for example "'17' is not a raid
// set number: raid sets are numbered 1 to 16 ...".
ArgumentSpec RaidSet(const char* name, const char* help) {
  return {name, ValueKind::kNumber, true, 1, kMaxSetNumber, 0, help, "raid set"};
}
ArgumentSpec VolumeSet(const char* help) {
  return {"N", ValueKind::kNumber, true, 1, kMaxSetNumber, 0, help, "volume set"};
}
ArgumentSpec Name(bool required, const char* help) {
  // The max field bounds a text's length to 16 characters; ParseValue also refuses an empty name.
  return {"--name", ValueKind::kText, required, 0, 16, 0, help};
}
ArgumentSpec Flag(const char* name, const char* help) {
  return {name, ValueKind::kFlag, false, 0, 0, 0, help};
}
// The min and max fields are not consulted for kSize: ParseSize alone decides what a capacity may
// be.
ArgumentSpec Capacity(bool required) {
  return {"--capacity",
          ValueKind::kSize,
          required,
          0,
          0,
          0,
          "capacity with a unit: 500GB (powers of 1000), 465.7GiB or 465.7G (powers of 1024)"};
}
ArgumentSpec Level() {
  return Number("--level", false, kByteMax, "raid level (volume parameter 1)");
}
// ParseValue only enforces 8 to 256. CheckCombination then allows just the listed sizes, so 100
// passes here and is refused there.
ArgumentSpec Stripe() {
  return {"--stripe",
          ValueKind::kNumber,
          false,
          8,
          256,
          0,
          "stripe size in KB: 8, 16, 32, 64, 128 or 256"};
}
ArgumentSpec PassThroughTarget() {
  return {"--disk",
          ValueKind::kNumber,
          true,
          1,
          kMaxDiskNumber,
          0,
          "the disk's number in `kavctl status`",
          "disk"};
}
// Up to six numbers, each 0 to 255. The exact count each command needs (five for volumes, six for
// pass-through) is checked in CheckCombination.
ArgumentSpec Params(const char* help) {
  return {"--params", ValueKind::kNumberList, false, 0, kByteMax, 6, help};
}

// Each entry gives a name, positionals, options, whether it changes a controller, and a summary.
// No name has more than two words, the most ParseCommandLine joins when looking one up.
// changes_state adds -y, -n and -q to the command's usage and the confirmation note to its help.
std::vector<CommandSpec> BuildTable() {
  return {
      {"list",
       {},
       {},
       false,
       "the controllers found: number, port, subsystem, kind, model, serial, firmware"},
      {"status",
       {},
       {},
       false,
       "controller, hardware monitor, raid sets, volume sets and disks as the firmware's SNMP "
       "engine reports them"},
      {"check",
       {},
       {Flag("--stalled-critical", "a controller not answering is CRITICAL, not UNKNOWN")},
       false,
       "monitoring plugin: one line KAVOR STATE - summary | performance data"},
      {"events",
       {},
       {Number("--count", false, 4096, "only the newest N events"),
        Flag("--follow", "after the log, print new events as they arrive until interrupted")},
       false,
       "the event log, oldest first, with the agent's message texts"},
      {"events clear", {}, {}, true, "empty the event log"},
      {"monitor",
       {},
       {},
       false,
       "the hardware monitor readings (kind 3: each unit's status record)"},
      {"raidset create",
       {},
       {Disks(true), Name(true, "raid set name, at most 16 characters")},
       true,
       "create a raid set of free disks"},
      {"raidset expand",
       {RaidSet("N", "raid set number")},
       {Disks(true)},
       true,
       "add free disks to raid set N"},
      {"raidset delete",
       {RaidSet("N", "raid set number")},
       {},
       true,
       "delete raid set N (it must hold no volume set)"},
      {"volume create",
       {},
       {{"--raidset", ValueKind::kNumber, false, 1, kMaxSetNumber, 0,
         "the raid set to carve the volume set from", "raid set"},
        {"--raidsets", ValueKind::kNumberList, false, 1, kMaxSetNumber, 8,
         "or up to 8 raid sets sharing the volume set: 1,2", "raid set"},
        Name(true, "volume set name, at most 16 characters"),
        Capacity(true),
        Level(),
        Stripe(),
        Params("volume parameters 2 to 6, five numbers"),
        Flag("--option", "set the option flag the library passes on to the firmware")},
       true,
       "create a volume set"},
      {"volume modify",
       {VolumeSet("volume set number")},
       {Name(false, "new name"), Capacity(false), Level(), Stripe(),
        Params("volume parameters 2 to 6, five numbers; 255 keeps a value")},
       true,
       "change a volume set's name, capacity, level, stripe size or parameters"},
      {"volume delete", {VolumeSet("volume set number")}, {}, true, "delete volume set N"},
      {"passthrough create",
       {},
       {PassThroughTarget(), Params("the six pass-through parameters, default 0,0,0,0,0,0")},
       true,
       "make a free disk a pass-through disk"},
      {"passthrough modify",
       {},
       {PassThroughTarget(),
        {"--params", ValueKind::kNumberList, true, 0, kByteMax, 6,
         "the six pass-through parameters; 255 keeps a value"}},
       true,
       "change a pass-through disk's parameters"},
      {"passthrough delete", {}, {PassThroughTarget()}, true, "free a pass-through disk"},
      {"RunCommand83",
       {RaidSet("N", "raid set number")},
       {},
       true,
       "firmware command 83 on raid set N"},
      {"RunCommand84", {}, {Disks(true)}, true, "firmware command 84 on disks"},
      {"RunCommand85", {}, {Disks(true)}, true, "firmware command 85 on disks"},
      {"RunCommand99",
       {VolumeSet("volume set number")},
       {},
       true,
       "firmware command 99 on volume set N"},
      {"RunCommand100", {}, {}, true, "firmware command 100"},
      {"RunCommand67",
       {Number("VALUE", true, kU32Max, "32-bit value")},
       {},
       true,
       "firmware command 67"},
      {"RunCommand67Ex",
       {Number("MODE", true, 2, "mode 0 to 2"), Number("FIRST", true, kByteMax, "first selector"),
        Number("SECOND", true, kByteMax, "second selector")},
       {},
       true,
       "firmware command 67 in its kind-3 form"},
      {"RunCommand54", {}, {}, true, "firmware command 54 (the controller does not answer it)"},
      {"param get",
       {{"ID", ValueKind::kParamId, true, 0, 89, 0, "parameter id 0 to 89, or all"}},
       {},
       false,
       "a parameter's size, raw bytes and value"},
      {"param set",
       {Number("ID", true, 89, "parameter id"),
        {"VALUE", ValueKind::kText, true, 0, 0, 0,
         "a number, an IPv4 address or a text, by parameter"}},
       {},
       true,
       "write one parameter through its library setter"},
      {"param write-file",
       {{"PATH", ValueKind::kText, true, 0, 511, 0, "file to send, at most 16 MiB"}},
       {},
       true,
       "send a parameter file to the controller"},
      {"clock sync",
       {},
       {Flag("--utc", "set the clock in UTC (controllers that accept it)")},
       true,
       "set the controller's clock from this machine's"},
  };
}

// A linear scan for an exact name, so "raidset" alone finds nothing. The returned pointer is into
// the static table.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& spec : CommandTable()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Decimal, or hexadecimal after 0x or 0X: "0x1F" gives 31. There is no sign, so "-5" is refused.
// More than 20 characters is refused before any digit is read; that is the length of UINT64_MAX in
// decimal.
bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  size_t i = 0;
  int base = 10;
  // A lone "0x" has size 2 and stays decimal, so it fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      // Reached only for a-f or A-F, since decimal digits were taken above; tolower makes 'F' and
      // 'f' both 15.
      digit = std::tolower(c) - 'a' + 10;
    } else {
      return false;
    }
    // Refuses before multiplying when value*base+digit would pass UINT64_MAX.
    // "18446744073709551616" is refused at its last digit, while "18446744073709551615" is
    // accepted.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
      return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

// getline drops a trailing empty field, so one is added back: "1,2," gives {"1", "2", ""}. ",1"
// gives {"", "1"}, and "" gives no parts at all.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// "4", "4-6" -> the numbers, each at most 255.
bool ParseRange(const std::string& text, std::vector<int>* out) {
  // Only the first dash splits the text, so "5-" and "-5" fail on their empty side and "1-2-3"
  // fails on "2-3".
  const size_t dash = text.find('-');
  uint64_t first = 0;
  uint64_t last = 0;
  if (dash == std::string::npos) {
    if (!ParseNumber(text, &first)) return false;
    last = first;
  } else if (!ParseNumber(text.substr(0, dash), &first) ||
             !ParseNumber(text.substr(dash + 1), &last)) {
    return false;
  }
  // Both ends must fit one byte and the range must not run backwards, so "7-5" is refused. The
  // loop below then runs at most 256 times.
  if (first > kByteMax || last > kByteMax || last < first) return false;
  for (uint64_t n = first; n <= last; ++n) out->push_back(static_cast<int>(n));
  return true;
}

// The message for a number outside `spec`'s range: the range, and for a
// raid set, volume set or disk where its numbers are shown.
std::string OutOfRange(const ArgumentSpec& spec, const std::string& text) {
  // For example, a Number with max 89 and text "90" gives "'90' is not a number from 0 to 89".
  const std::string range = std::to_string(spec.min) + " to " + std::to_string(spec.max);
  if (spec.noun == nullptr) return "'" + text + "' is not a number from " + range;
  const std::string noun = spec.noun;
  if (noun == "disk") {
    return "'" + text +
           "' is not a disk number: disks are numbered from 1 as kavctl status and SNMP " +
           "(kavDiskIndex) show them, at most " + std::to_string(spec.max);
  }
  return "'" + text + "' is not a " + noun + " number: " + noun + "s are numbered " + range +
         " as kavctl status and SNMP show them";
}

// "1,2,5-7": disk numbers, each once.
std::string ParseDisks(const ArgumentSpec& spec, const std::string& text,
                       std::vector<uint64_t>* disks) {
  // Ranges are expanded in order: "1,2,5-7" gives 1, 2, 5, 6, 7. An item such as "" (from "1,,2")
  // or "a" fails ParseRange.
  if (text.empty()) return "empty";
  std::set<uint64_t> seen;
  for (const std::string& item : Split(text, ',')) {
    std::vector<int> numbers;
    if (!ParseRange(item, &numbers))
      return "'" + item + "' is not a disk number or range such as 5-7";
    for (int disk : numbers) {
      if (disk < static_cast<int>(spec.min)) return OutOfRange(spec, std::to_string(disk));
      // The set catches repeats across items too: "1,1-2" fails with "disk 1 named twice".
      if (!seen.insert(static_cast<uint64_t>(disk)).second)
        return "disk " + std::to_string(disk) + " named twice";
      disks->push_back(static_cast<uint64_t>(disk));
    }
  }
  if (disks->size() > static_cast<size_t>(kMaxDevices)) return "more than 255 disks";
  return "";
}

std::string ParseValue(const ArgumentSpec& spec, const std::string& text, Value* value) {
  // text is set for every kind, so a later check such as param set's can still read the raw word.
  value->text = text;
  const std::string what = std::string(spec.name);
  switch (spec.kind) {
    case ValueKind::kFlag:
      return "";
    case ValueKind::kNumber:
      // A word that is not a number, and one out of range, get the same OutOfRange message.
      if (!ParseNumber(text, &value->number) || value->number < spec.min ||
          value->number > spec.max) {
        return what + ": " + OutOfRange(spec, text);
      }
      return "";
    case ValueKind::kSize: {
      std::string error;
      auto bytes = ParseSize(text, &error);
      if (!bytes) return what + ": " + error;
      value->number = *bytes;
      return "";
    }
    case ValueKind::kText:
      // A max of 0 means no length bound, as for param set's VALUE. The length check comes before
      // the empty check.
      if (spec.max != 0 && text.size() > spec.max) {
        return what + ": '" + text + "' is longer than " + std::to_string(spec.max) + " characters";
      }
      if (text.empty()) return what + ": empty";
      return "";
    case ValueKind::kDisks: {
      const std::string error = ParseDisks(spec, text, &value->numbers);
      return error.empty() ? "" : what + ": " + error;
    }
    case ValueKind::kNumberList: {
      const std::vector<std::string> items = Split(text, ',');
      // Counts items, not numbers: "1,,2" has three items, and the empty one then fails
      // ParseNumber below.
      if (text.empty() || items.size() > static_cast<size_t>(spec.max_items)) {
        return what + ": give 1 to " + std::to_string(spec.max_items) +
               " numbers separated by commas";
      }
      for (const std::string& item : items) {
        uint64_t n = 0;
        if (!ParseNumber(item, &n) || n < spec.min || n > spec.max)
          return what + ": " + OutOfRange(spec, item);
        value->numbers.push_back(n);
      }
      return "";
    }
    case ValueKind::kParamId:
      // "all" is taken before the number parse; a number needs no minimum because ids start at 0.
      if (text == "all") {
        value->all = true;
        return "";
      }
      if (!ParseNumber(text, &value->number) || value->number > spec.max) {
        return what + ": '" + text + "' is not a parameter id from 0 to 89 or 'all'";
      }
      return "";
  }
  return "";
}

// Checks that involve more than one argument.
std::string CheckCombination(const ParsedCommand& c) {
  // This runs after every value has parsed on its own, so the options it reads are known to be
  // well formed.
  const std::string name = c.spec->name;
  if (name == "volume create") {
    // Has returns equal values when both options are given or when neither is, and both cases are
    // refused.
    if (c.Has("--raidset") == c.Has("--raidsets"))
      return "volume create: give either --raidset or --raidsets";
    if (c.Has("--params") && c.Option("--params").numbers.size() != 5) {
      return "--params: give five numbers (volume parameters 2 to 6)";
    }
  }
  if (name == "volume modify") {
    if (!c.Has("--name") && !c.Has("--capacity") && !c.Has("--level") && !c.Has("--stripe") &&
        !c.Has("--params")) {
      return "volume modify: nothing to change (give --name, --capacity, --level, --stripe or "
             "--params)";
    }
    if (c.Has("--params") && c.Option("--params").numbers.size() != 5) {
      return "--params: give five numbers (volume parameters 2 to 6)";
    }
  }
  // This applies to any command that takes --stripe, which is volume create and volume modify.
  if (c.Has("--stripe")) {
    const uint64_t kb = c.Option("--stripe").number;
    if (kb != 8 && kb != 16 && kb != 32 && kb != 64 && kb != 128 && kb != 256) {
      return "--stripe: " + std::to_string(kb) + " is not 8, 16, 32, 64, 128 or 256";
    }
  }
  // The prefix covers both pass-through commands that take --params: it is optional for create,
  // required for modify, and six numbers in either case.
  if (name.rfind("passthrough", 0) == 0 && c.Has("--params") &&
      c.Option("--params").numbers.size() != 6) {
    return "--params: give six numbers";
  }
  if (name == "param set") {
    // Both positionals exist here, because param set's ID and VALUE are required and were parsed
    // before this runs.
    const uint32_t id = static_cast<uint32_t>(c.positionals[0].number);
    auto setter = FindParamSetter(id);
    if (!setter) return "param set: parameter " + std::to_string(id) + " has no setter of its own";
    const std::string error = CheckParamValue(*setter, c.positionals[1].text);
    if (!error.empty()) return "param set " + std::to_string(id) + ": " + error;
  }
  return "";
}

// Returns true when `name` is a shared option, even if *error was set, so the caller reports the
// error and does not pass the word on. Returns false for any other name.
bool TakeGlobal(const std::string& name, const std::vector<std::string>& args, size_t* i,
                ParsedCommand* c, std::string* error, const std::string* inline_value) {
  // The value is the text after "=" when there was one; otherwise it is the next word, and *i is
  // advanced past it.
  auto value = [&](std::string* out) {
    if (inline_value != nullptr) {
      *out = *inline_value;
      return true;
    }
    if (*i + 1 >= args.size()) {
      *error = name + " needs a value";
      return false;
    }
    *out = args[++*i];
    return true;
  };
  std::string text;
  uint64_t n = 0;
  if (name == "--json" || name == "--yes" || name == "--dry-run" || name == "--help" ||
      name == "--version" || name == "--quiet") {
    // For example "--json=1" is refused; returning true makes the caller report the error.
    if (inline_value != nullptr) {
      *error = name + " takes no value";
      return true;
    }
    if (name == "--json") c->json = true;
    if (name == "--yes") c->yes = true;
    if (name == "--dry-run") c->dry_run = true;
    if (name == "--help") c->help = true;
    if (name == "--version") c->version = true;
    if (name == "--quiet") c->quiet = true;
    return true;
  }
  if (name == "--port") {
    // When the value is missing, the lambda has already set the error.
    if (!value(&text)) return true;
    if (!ParseNumber(text, &n) || n > 15) {
      *error = "--port: '" + text + "' is not a port from 0 to 15";
    } else if (c->port) {
      *error = "--port given twice";
    } else {
      c->port = static_cast<int>(n);
    }
    return true;
  }
  if (name == "--controller") {
    if (!value(&text)) return true;
    if (!ParseNumber(text, &n) || n < 1 || n > 4) {
      *error = "--controller: '" + text + "' is not a controller number from 1 to 4";
    } else if (c->controller) {
      *error = "--controller given twice";
    } else {
      c->controller = static_cast<int>(n);
    }
    return true;
  }
  if (name == "--timeout") {
    if (!value(&text)) return true;
    // A repeated --timeout is not refused: the last one given wins.
    if (!ParseNumber(text, &n) || n < 1 || n > static_cast<uint64_t>(kMaxTimeoutSeconds)) {
      *error = "--timeout: '" + text + "' is not a number of seconds from 1 to " +
               std::to_string(kMaxTimeoutSeconds);
    } else {
      c->timeout = static_cast<int>(n);
    }
    return true;
  }
  if (name == "--community") {
    if (!value(&text)) return true;
    // The community is kept as given, with no check beyond its length.
    if (text.empty() || text.size() > 127) {
      *error = "--community: give 1 to 127 characters";
    } else {
      c->community = text;
    }
    return true;
  }
  return false;
}

// The short spellings of the shared options: "-p 9", "-p9", and flags
// together, "-jy". A word whose letters are not all short options is left
// to the command (a name such as "-x-", a negative number).
constexpr const char* kShortFlags = "hjynq";
// p, c and t take a value and are left out of kShortFlags, so they cannot be combined like the
// flags.
const char* ShortName(char letter) {
  switch (letter) {
    case 'h':
      return "--help";
    case 'j':
      return "--json";
    case 'y':
      return "--yes";
    case 'n':
      return "--dry-run";
    case 'q':
      return "--quiet";
    case 'p':
      return "--port";
    case 'c':
      return "--controller";
    case 't':
      return "--timeout";
    default:
      return nullptr;
  }
}

// Returns false for anything that is not a short-option word, such as "-", "--x" or "-jx", so that
// word stays for the command.
bool TakeShort(const std::vector<std::string>& args, size_t* i, ParsedCommand* c,
               std::string* error) {
  const std::string& arg = args[*i];
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  const std::string letters = arg.substr(1);
  // A letter that takes a value uses the rest of the word as the value, so "-p9" is port 9 and
  // "-pc" is an error for the port value "c".
  if (letters[0] == 'p' || letters[0] == 'c' || letters[0] == 't') {
    const std::string name = ShortName(letters[0]);
    if (letters.size() == 1) {
      // This checks for a missing value itself, so the message names the short spelling the user
      // typed.
      if (*i + 1 >= args.size()) {
        *error = name + " (" + arg + ") needs a value";
        return true;
      }
      return TakeGlobal(name, args, i, c, error, nullptr);
    }
    const std::string value = letters.substr(1);
    return TakeGlobal(name, args, i, c, error, &value);
  }
  // Every letter is checked before any is applied, so a word such as "-x-" or "-5" is left whole
  // and never taken in part.
  for (char letter : letters) {
    if (std::string(kShortFlags).find(letter) == std::string::npos) return false;
  }
  // Flags never read a value, so these calls cannot fail and their results are not needed.
  for (char letter : letters) TakeGlobal(ShortName(letter), args, i, c, error, nullptr);
  return true;
}

// The word standing for an option's value in usage lines.
std::string Placeholder(const ArgumentSpec& o) {
  // kDisks and kNumberList both show LIST; --name and --stripe get their own words.
  switch (o.kind) {
    case ValueKind::kSize:
      return "SIZE";
    case ValueKind::kDisks:
      return "LIST";
    case ValueKind::kNumberList:
      return "LIST";
    case ValueKind::kText:
      return std::string(o.name) == "--name" ? "NAME" : "TEXT";
    case ValueKind::kNumber:
      return std::string(o.name) == "--stripe" ? "KB" : "N";
    default:
      return "VALUE";
  }
}

}  // namespace

// The table is built once, on first use, and kept for the life of the program, so the pointers
// FindCommand and ParsedCommand hold stay valid.
const std::vector<CommandSpec>& CommandTable() {
  static const std::vector<CommandSpec> table = BuildTable();
  return table;
}

// Shared options are taken first, from anywhere on the line. Then the leading words name the
// command, the remaining words are checked against that command's spec, and any checks that span
// several arguments run last. The first error ends the parse with only result.error set.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult result;
  ParsedCommand c;
  std::vector<std::string> words;  // command words and positionals, in order
  std::vector<std::pair<std::string, std::string>> options;  // name, value (or "\1" for none)
  const std::string kNoValue(1, '\1');
  auto fail = [&](const std::string& error) {
    result.error = error;
    return result;
  };

  // First pass: shared options anywhere; the command's own options are kept
  // by name until the command is known, since it decides whether they take a value.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    // Short options go first; a word TakeShort declines may still be a long option below or a word
    // for the command.
    if (TakeShort(args, &i, &c, &error)) {
      if (!error.empty()) return fail(error);
      continue;
    }
    // A bare "--" (size 2) falls through to rest, so it can mark the end of options in the second
    // pass. A long option TakeGlobal does not know also goes to rest, for the command to judge.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const std::string inline_value = eq == std::string::npos ? "" : arg.substr(eq + 1);
      std::string error;
      if (TakeGlobal(name, args, &i, &c, &error,
                     eq == std::string::npos ? nullptr : &inline_value)) {
        if (!error.empty()) return fail(error);
        continue;
      }
    }
    rest.push_back(arg);
  }
  if (c.port && c.controller) return fail("give --port or --controller, not both");
  // `kavctl help [COMMAND]` is `kavctl [COMMAND] --help`.
  if (!rest.empty() && rest[0] == "help") {
    c.help = true;
    rest.erase(rest.begin());
    if (rest.empty()) {
      result.command = c;
      return result;
    }
    if (rest.size() == 2 && FindCommand(rest[0] + " " + rest[1]) != nullptr) {
      c.spec = FindCommand(rest[0] + " " + rest[1]);
    } else if (rest.size() == 1 && FindCommand(rest[0]) != nullptr) {
      c.spec = FindCommand(rest[0]);
    } else {
      std::string words;
      for (const std::string& word : rest) words += (words.empty() ? "" : " ") + word;
      return fail("help: no command '" + words + "' (kavctl help lists the commands)");
    }
    result.command = c;
    return result;
  }

  // The command: the longest run of leading words that names one.
  size_t used = 0;
  if (!rest.empty() && (rest[0].empty() || rest[0][0] != '-')) {
    // Two-word names are tried first, so "events clear" is not read as "events" with a stray
    // argument.
    if (rest.size() >= 2 && FindCommand(rest[0] + " " + rest[1]) != nullptr) {
      c.spec = FindCommand(rest[0] + " " + rest[1]);
      used = 2;
    } else if (FindCommand(rest[0]) != nullptr) {
      c.spec = FindCommand(rest[0]);
      used = 1;
    } else {
      // Offers every command starting with the first word: "raidset grow" gives "did you mean one
      // of: raidset create, raidset expand, raidset delete?".
      std::string known;
      for (const CommandSpec& spec : CommandTable()) {
        if (std::string(spec.name).rfind(rest[0] + " ", 0) == 0)
          known += known.empty() ? spec.name : std::string(", ") + spec.name;
      }
      if (!known.empty()) {
        return fail("'" + rest[0] + (rest.size() >= 2 ? " " + rest[1] : std::string()) +
                    "' is not a command; did you mean one of: " + known + "?");
      }
      return fail("unknown command '" + rest[0] + "' (kavctl --help lists the commands)");
    }
  }
  if (c.spec == nullptr) {
    // --help or --version without a command is accepted only if nothing else is left over.
    if (c.help || c.version) {
      if (!rest.empty()) return fail("unexpected '" + rest[0] + "'");
      result.command = c;
      return result;
    }
    if (rest.empty()) return fail("no command given (kavctl --help lists the commands)");
    // Reached when the first leftover word starts with '-', which means it was an unknown option.
    return fail("unknown option '" + rest[0] + "' (kavctl --help lists the options)");
  }
  // A command's help ignores its other arguments, so "raidset create --help" works without --disks
  // or --name.
  if (c.help) {
    result.command = c;
    return result;
  }

  // The command's arguments and options.
  const std::string command = c.spec->name;
  std::vector<std::string> positional_words;
  for (size_t i = used; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const ArgumentSpec* spec = nullptr;
      for (const ArgumentSpec& o : c.spec->options) {
        if (name == o.name) spec = &o;
      }
      // Lookup is per command, so an option that belongs to another command is refused here as
      // unknown.
      if (spec == nullptr && (name == "--devices" || name == "--device" || name == "--unit")) {
        // The options of earlier versions, which took device numbers (slots):
        // refused rather than read as disk numbers, which would name other disks.
        return fail(
            command + ": " + name + " is gone: name disks by their number in kavctl status (" +
            (name == "--devices" ? "--disks 1,2" : "--disk 1") + "), not by slot or device number");
      }
      if (spec == nullptr) return fail(command + ": unknown option '" + name + "'");
      // A command option given twice is refused; a repeated shared --timeout, by contrast, is not.
      if (c.options.count(name) != 0) return fail(command + ": " + name + " given twice");
      Value value;
      if (spec->kind == ValueKind::kFlag) {
        if (eq != std::string::npos) return fail(command + ": " + name + " takes no value");
      } else {
        std::string text;
        if (eq != std::string::npos) {
          text = arg.substr(eq + 1);
        } else if (i + 1 < rest.size()) {
          text = rest[++i];
        } else {
          return fail(command + ": " + name + " needs a value");
        }
        const std::string error = ParseValue(*spec, text, &value);
        if (!error.empty()) return fail(command + ": " + error);
      }
      c.options[name] = value;
    } else if (arg == "--") {
      for (++i; i < rest.size(); ++i) positional_words.push_back(rest[i]);
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      return fail(command + ": unknown option '" + arg + "'");
    } else {
      positional_words.push_back(arg);
    }
  }
  const auto& positionals = c.spec->positionals;
  // Extra words are refused before any of them is parsed, and the message names the first extra
  // one.
  if (positional_words.size() > positionals.size()) {
    return fail(command + ": unexpected argument '" + positional_words[positionals.size()] + "'");
  }
  // Missing optional positionals are skipped, so c.positionals can be shorter than the spec's
  // list.
  for (size_t p = 0; p < positionals.size(); ++p) {
    if (p >= positional_words.size()) {
      if (positionals[p].required) return fail(command + ": missing " + positionals[p].name);
      continue;
    }
    Value value;
    const std::string error = ParseValue(positionals[p], positional_words[p], &value);
    if (!error.empty()) return fail(command + ": " + error);
    c.positionals.push_back(value);
  }
  for (const ArgumentSpec& o : c.spec->options) {
    if (o.required && c.options.count(o.name) == 0) return fail(command + ": missing " + o.name);
  }
  const std::string error = CheckCombination(c);
  if (!error.empty()) return fail(error);
  result.command = c;
  return result;
}

namespace {

// Help lines end by column 80 (a terminal's width): `text` is written after
// `lead`, broken between words, each further line indented by `indent` spaces.
void Wrapped(std::ostringstream& out, const std::string& lead, const std::string& text,
             size_t indent) {
  // The lead counts toward the width. The first word after the lead, or after a break, is always
  // placed, so a word longer than the width runs past it on a line of its own.
  std::string line = lead;
  bool first_word = true;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // The space before a word counts only when it is not the line's first word.
    const bool fits = line.size() + (first_word ? 0 : 1) + word.size() <= kHelpWidth;
    if (!first_word && !fits) {
      out << line << "\n";
      // The indent puts continuation lines under the text's first column, for example 14 under
      // "usage: kavctl ".
      line = std::string(indent, ' ');
      first_word = true;
    }
    if (!first_word) line += ' ';
    line += word;
    first_word = false;
  }
  out << line << "\n";
}

// "  NAME      help", the help starting in column `column`, wrapped.
void Entry(std::ostringstream& out, const std::string& name, const std::string& help,
           size_t column) {
  std::string lead = "  " + name;
  // With column 24, "  list" (6 characters) gets 18 spaces so the help starts at 24. A lead that
  // is already 23 or more characters gets a single space.
  lead += lead.size() + 1 < column ? std::string(column - lead.size(), ' ') : std::string(1, ' ');
  Wrapped(out, lead, help, column);
}

}  // namespace

std::string ToolHelp() {
  std::ostringstream out;
  Wrapped(out, "usage: kavctl ", "[-p P | -c N] [-j] [-y] [-n] [-q] [-t S] COMMAND ...", 14);
  out << "       kavctl help [COMMAND]\n\n"
         "Shows and changes the RAID controllers through the controller library.\n"
         "Controllers are numbered as the SNMP agent numbers them: in the order of\n"
         "their ports (0 to 15), four at most.\n"
         "Raid sets, volume sets and disks are numbered as SNMP managers, the\n"
         "metrics and the alerts number them (kavRaidSetIndex, kavVolumeSetIndex,\n"
         "kavDiskIndex), from 1: raid sets and volume sets 1 to 16, disks by their\n"
         "row in `kavctl status`, whose slot is shown beside it. Changed: earlier\n"
         "versions numbered raid sets and volume sets from 0 and took slots\n"
         "(--devices, --device, --unit).\n\n"
         "options:\n"
         "  -p, --port P         act on the controller on port P (0 to 15)\n"
         "  -c, --controller N   act on controller number N (1 to 4)\n"
         "  -j, --json           one JSON document instead of tables; on failure\n"
         "                       {\"error\": ..., \"exit_status\": N}\n"
         "  -y, --yes            do not ask before changing a controller\n"
         "  -n, --dry-run        print the operation and its arguments, send nothing\n"
         "  -q, --quiet          print no line when a change is done, only errors\n"
         "  --community TEXT     community for the firmware's SNMP engine (default:\n"
         "                       the agent's, from KavSnmp.ini, else public)\n"
         "  -t, --timeout S      give up on a controller that has not answered within\n"
         "                       S seconds (1 to 3600, default 10); on a terminal,\n"
         "                       after a second, say which controller kavctl is\n"
         "                       waiting for\n"
         "  -h, --help           this text, or a command's with the command (also\n"
         "                       kavctl help [COMMAND])\n"
         "  --version            the version\n"
         "Flags go together: -jy is -j -y; -p9 is -p 9.\n\n"
         "commands:\n";
  // Positionals are shown with the name, so "raidset expand N" occupies the name column.
  for (const CommandSpec& spec : CommandTable()) {
    std::string name = spec.name;
    for (const ArgumentSpec& p : spec.positionals) name += std::string(" ") + p.name;
    Entry(out, name, spec.summary, 24);
  }
  out << "\nEnvironment:\n"
         "  KAV_DEVICE_DIR         the controllers' endpoints (default /run/kavor/devices)\n"
         "  KAV_PROGRAM_FILES      the Program Files folder; the settings file is\n"
         "                         KVADM/SNMP/KavSnmp.ini below it (default /opt)\n"
         "  KAV_IPC_DIR            the controller locks (default /run/kavor/ipc)\n"
         "  KAV_DEVICE_TIMEOUT_MS  longest wait for one control call (default 5000)\n";
  out << "\nExit status: 0 done, 1 refused by the controller or the library, 2 bad\n"
         "command line, 3 no controller found, 4 a controller not answering within\n"
         "--timeout. check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. See kavctl(1).\n";
  return out.str();
}

std::string CommandHelp(const CommandSpec& spec) {
  std::ostringstream out;
  // Only commands that change a controller list -y, -n and -q.
  std::string usage = "[-p P | -c N] [-j]";
  if (spec.changes_state) usage += " [-y] [-n] [-q]";
  std::string name = spec.name;
  for (char& ch : name) {
    // In the default C locale 0xA0 is not whitespace to >>, so Wrapped keeps a command's words,
    // and an option with its placeholder, as one unbreakable word.
    if (ch == ' ') ch = '\xA0';
  }
  usage += " " + name;
  for (const ArgumentSpec& p : spec.positionals) usage += std::string(" ") + p.name;
  for (const ArgumentSpec& o : spec.options) {
    std::string option = o.name;
    if (o.kind != ValueKind::kFlag) option += std::string("\xA0") + Placeholder(o);
    usage += ' ';
    usage += o.required ? option : "[" + option + "]";
  }
  // A command's words, and an option with its value, stay on one line: the no-break marks become
  // spaces once the line is broken.
  std::ostringstream usage_lines;
  Wrapped(usage_lines, "usage: kavctl ", usage, 14);
  std::string lines = usage_lines.str();
  for (char& ch : lines) {
    // Once the line is wrapped, the marks turn back into spaces, so the output holds ordinary
    // spaces only.
    if (ch == '\xA0') ch = ' ';
  }
  out << lines;
  std::string summary = spec.summary;
  // This capitalises the summary's first byte, so each summary in the table must be non-empty.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << "\n";
  Wrapped(out, "", summary + ".", 0);
  if (std::string(spec.name).rfind("RunCommand", 0) == 0) {
    // What is known of these commands is their code and arguments: the
    // controllers' documentation does not say what they do.
    out << "\n";
    Wrapped(out, "",
            "What the firmware does with this command is not documented: kavctl sends it "
            "with the arguments below as the library defines them, and kavsim only records "
            "that it came. Send it only when the controller's own instructions say so.",
            0);
  }
  // A blank line separates the text from the argument entries only when there are entries.
  if (!spec.positionals.empty() || !spec.options.empty()) out << "\n";
  for (const ArgumentSpec& a : spec.positionals) Entry(out, a.name, a.help, 16);
  for (const ArgumentSpec& a : spec.options) Entry(out, a.name, a.help, 16);
  if (spec.changes_state) {
    out << "\nAsks for confirmation on a terminal; without one it refuses unless --yes\n"
           "is given.\n";
  }
  return out.str();
}

}  // namespace kavctl
