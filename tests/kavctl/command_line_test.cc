// The command-line parser: command lines it takes, with what it makes of
// them, and the ones it refuses, with the reason it gives.
#include <sstream>

#include <gtest/gtest.h>

#include "tools/kavctl/CommandLine.h"

namespace kavctl {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

ParsedCommand Parse(const std::string& line) {
  ParseResult r = ParseCommandLine(Words(line));
  EXPECT_TRUE(r.command.has_value()) << line << ": " << r.error;
  return r.command.value_or(ParsedCommand{});
}

TEST(CommandLine, SharedOptionsGoAnywhere) {
  ParsedCommand c = Parse("--port 9 status --json");
  ASSERT_NE(c.spec, nullptr);
  EXPECT_STREQ(c.spec->name, "status");
  EXPECT_EQ(c.port, 9);
  EXPECT_TRUE(c.json);
  EXPECT_FALSE(c.controller.has_value());

  c = Parse("events --controller=2 --count 5 --follow");
  EXPECT_STREQ(c.spec->name, "events");
  EXPECT_EQ(c.controller, 2);
  EXPECT_EQ(c.Option("--count").number, 5u);
  EXPECT_TRUE(c.Has("--follow"));
}

TEST(CommandLine, TwoWordCommandsWinOverTheirFirstWord) {
  EXPECT_STREQ(Parse("events clear --yes").spec->name, "events clear");
  EXPECT_TRUE(Parse("events clear --yes").yes);
  EXPECT_STREQ(Parse("events").spec->name, "events");
}

TEST(CommandLine, DiskListsWithRanges) {
  ParsedCommand c = Parse("raidset create --disks 1,3-5 --name Data");
  EXPECT_EQ(c.Option("--disks").numbers, (std::vector<uint64_t>{1, 3, 4, 5}));
  EXPECT_EQ(c.Option("--name").text, "Data");

  c = Parse("raidset expand 16 --disks 7");
  EXPECT_EQ(c.Option("--disks").numbers, (std::vector<uint64_t>{7}));
  EXPECT_EQ(c.positionals.at(0).number, 16u);
  EXPECT_EQ(Parse("passthrough create --disk 255").Option("--disk").number, 255u);
}

TEST(CommandLine, VolumeOptionsAreChecked) {
  ParsedCommand c = Parse(
      "--dry-run volume create --raidset 1 --name V1 --capacity 1.5TiB --stripe 128 --level 6");
  EXPECT_TRUE(c.dry_run);
  EXPECT_EQ(c.Option("--capacity").number, 1649267441664ull);
  EXPECT_EQ(c.Option("--stripe").number, 128u);
  c = Parse("volume create --raidsets 1,16 --name V --capacity 10GB --params 1,2,3,4,5");
  EXPECT_EQ(c.Option("--raidsets").numbers, (std::vector<uint64_t>{1, 16}));
  EXPECT_EQ(c.Option("--params").numbers.size(), 5u);
  EXPECT_EQ(Parse("volume modify 1 --name New").positionals.at(0).number, 1u);
}

TEST(CommandLine, ParametersAndFirmwareCommands) {
  EXPECT_TRUE(Parse("param get all").positionals.at(0).all);
  EXPECT_EQ(Parse("param get 0x49").positionals.at(0).number, 73u);
  EXPECT_EQ(Parse("param set 39 10.0.0.1").positionals.at(1).text, "10.0.0.1");
  EXPECT_EQ(Parse("param set 68 rack-a").positionals.at(1).text, "rack-a");
  EXPECT_STREQ(Parse("RunCommand67Ex 1 2 3").spec->name, "RunCommand67Ex");
  EXPECT_TRUE(Parse("clock sync --utc").Has("--utc"));
}

TEST(CommandLine, HelpAndVersionNeedNoCommand) {
  EXPECT_TRUE(Parse("--help").help);
  EXPECT_EQ(Parse("--help").spec, nullptr);
  EXPECT_TRUE(Parse("--version").version);
  ParsedCommand c = Parse("raidset create --help");
  EXPECT_TRUE(c.help);
  ASSERT_NE(c.spec, nullptr);
  EXPECT_STREQ(c.spec->name, "raidset create");
  // Every command's help names it and its options.
  for (const CommandSpec& spec : CommandTable()) {
    const std::string help = CommandHelp(spec);
    EXPECT_NE(help.find(spec.name), std::string::npos) << help;
    for (const ArgumentSpec& o : spec.options)
      EXPECT_NE(help.find(o.name), std::string::npos) << help;
    EXPECT_NE(ToolHelp().find(spec.name), std::string::npos) << spec.name;
  }
}

TEST(CommandLine, HelpHasThreeSpellings) {
  struct Case {
    const char* line;
    const char* command;  // null: the tool's help
  };
  const Case cases[] = {
      {"-h", nullptr},
      {"help", nullptr},
      {"--json help", nullptr},
      {"-h volume create", "volume create"},
      {"volume create -h", "volume create"},
      {"help volume create", "volume create"},
      {"help list", "list"},
      {"help events", "events"},
      {"help events clear", "events clear"},
  };
  for (const Case& c : cases) {
    const ParsedCommand parsed = Parse(c.line);
    EXPECT_TRUE(parsed.help) << c.line;
    if (c.command == nullptr) {
      EXPECT_EQ(parsed.spec, nullptr) << c.line;
    } else {
      ASSERT_NE(parsed.spec, nullptr) << c.line;
      EXPECT_STREQ(parsed.spec->name, c.command) << c.line;
    }
  }
}

// Every help text fits a terminal of 80 columns.
TEST(CommandLine, HelpLinesFitEightyColumns) {
  std::vector<std::string> texts = {ToolHelp()};
  for (const CommandSpec& spec : CommandTable()) texts.push_back(CommandHelp(spec));
  for (const std::string& text : texts) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
      EXPECT_LE(line.size(), 80u) << "'" << line << "' in\n" << text;
  }
}

// The commands known only by their code say so, rather than leave a reader
// to guess what they do.
TEST(CommandLine, CommandsKnownOnlyByTheirCodeSaySo) {
  for (const CommandSpec& spec : CommandTable()) {
    const bool by_code = std::string(spec.name).rfind("RunCommand", 0) == 0;
    EXPECT_EQ(CommandHelp(spec).find("not documented") != std::string::npos, by_code) << spec.name;
  }
}

// The short options mean what their long spellings mean.
TEST(CommandLine, ShortOptionsAreTheLongOnes) {
  struct Case {
    const char* short_line;
    const char* long_line;
  };
  const Case cases[] = {
      {"-p 9 status -j", "--port 9 status --json"},
      {"-p9 status", "--port 9 status"},
      {"-c 2 events -t 5", "--controller 2 events --timeout 5"},
      {"-c2 -t5 events", "--controller 2 --timeout 5 events"},
      {"-p 2 -y -n -q events clear", "--port 2 --yes --dry-run --quiet events clear"},
      {"-p 2 -ynq events clear", "--port 2 --yes --dry-run --quiet events clear"},
      {"-jy -p 2 events clear", "--json --yes --port 2 events clear"},
      {"raidset create --disks 1 --name -x-", "raidset create --disks 1 --name -x-"},
  };
  for (const Case& c : cases) {
    const ParsedCommand a = Parse(c.short_line);
    const ParsedCommand b = Parse(c.long_line);
    ASSERT_NE(a.spec, nullptr) << c.short_line;
    EXPECT_EQ(a.spec, b.spec) << c.short_line;
    EXPECT_EQ(a.port, b.port) << c.short_line;
    EXPECT_EQ(a.controller, b.controller) << c.short_line;
    EXPECT_EQ(a.timeout, b.timeout) << c.short_line;
    EXPECT_EQ(a.json, b.json) << c.short_line;
    EXPECT_EQ(a.yes, b.yes) << c.short_line;
    EXPECT_EQ(a.dry_run, b.dry_run) << c.short_line;
    EXPECT_EQ(a.quiet, b.quiet) << c.short_line;
    EXPECT_EQ(a.positionals.size(), b.positionals.size()) << c.short_line;
    EXPECT_EQ(a.options.size(), b.options.size()) << c.short_line;
  }
  EXPECT_TRUE(Parse("-q -p 2 --yes events clear").quiet);
  EXPECT_FALSE(Parse("-p 2 --yes events clear").quiet);
}

TEST(CommandLine, RefusesWithTheReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"raidset", "did you mean one of: raidset create, raidset expand, raidset delete"},
      {"raidset grow 1", "'raidset grow' is not a command"},
      {"--port 16 list", "--port: '16' is not a port from 0 to 15"},
      {"--port x list", "--port: 'x' is not a port"},
      {"--controller 0 list", "not a controller number from 1 to 4"},
      {"--controller 5 list", "not a controller number from 1 to 4"},
      {"--port 2 --controller 1 list", "give --port or --controller, not both"},
      {"--port 2 --port 3 list", "--port given twice"},
      {"--port", "--port needs a value"},
      {"--json=1 list", "--json takes no value"},
      {"list extra", "list: unexpected argument 'extra'"},
      {"list --count 3", "list: unknown option '--count'"},
      {"events --count", "events: --count needs a value"},
      {"events --count -1", "'-1' is not a number"},
      {"events --follow=yes", "--follow takes no value"},
      {"raidset create --name X", "missing --disks"},
      {"raidset create --disks 1 --name ABCDEFGHIJKLMNOPQ", "longer than 16 characters"},
      {"raidset create --disks 1,1 --name X", "disk 1 named twice"},
      {"raidset create --disks 3-1 --name X", "not a disk number or range"},
      {"raidset create --disks 256 --name X", "not a disk number or range"},
      {"raidset create --disks 1, --name X", "not a disk number or range"},
      {"raidset create --disks 0,1 --name X",
       "'0' is not a disk number: disks are numbered from 1"},
      {"raidset create --devices 0,1 --name X", "--devices is gone: name disks by their number"},
      {"raidset expand 1 --disks 1:2", "not a disk number or range"},
      {"raidset delete", "raidset delete: missing N"},
      {"raidset delete 0", "'0' is not a raid set number: raid sets are numbered 1 to 16"},
      {"raidset delete 17", "'17' is not a raid set number: raid sets are numbered 1 to 16"},
      {"volume delete 0", "'0' is not a volume set number: volume sets are numbered 1 to 16"},
      {"RunCommand99 17", "volume sets are numbered 1 to 16"},
      {"volume create --raidsets 1,0 --name V --capacity 1GB", "raid sets are numbered 1 to 16"},
      {"raidset delete 99999999999999999999999", "not a raid set number"},
      {"volume create --name V --capacity 1GB", "give either --raidset or --raidsets"},
      {"volume create --raidset 1 --raidsets 1 --name V --capacity 1GB",
       "give either --raidset or --raidsets"},
      {"volume create --raidset 1 --name V --capacity 100", "needs a unit"},
      {"volume create --raidset 1 --name V --capacity 1XB", "unknown unit"},
      {"volume create --raidset 1 --name V --capacity 1GB --stripe 48",
       "is not 8, 16, 32, 64, 128 or 256"},
      {"volume create --raidset 1 --name V --capacity 1GB --params 1,2", "give five numbers"},
      {"volume create --raidsets 1,2,3,4,5,6,7,8,9 --name V --capacity 1GB", "give 1 to 8 numbers"},
      {"volume modify 1", "nothing to change"},
      {"passthrough create", "missing --disk"},
      {"passthrough create --device 4 --unit 0", "--device is gone"},
      {"passthrough create --disk 0", "disks are numbered from 1"},
      {"passthrough modify --disk 1 --params 1,2,3", "give six numbers"},
      {"param get 90", "not a parameter id from 0 to 89"},
      {"param set 40 x", "parameter 40 has no setter of its own"},
      {"param set 73 five", "'five' is not a number"},
      {"param set 39 10.0.0", "not an IPv4 address"},
      {"RunCommand67Ex 3 0 0", "not a number from 0 to 2"},
      {"--help extra", "unknown command 'extra'"},
      {"help frobnicate", "help: no command 'frobnicate'"},
      {"-p 16 list", "--port: '16' is not a port from 0 to 15"},
      {"-p", "--port (-p) needs a value"},
      {"-c 5 list", "not a controller number from 1 to 4"},
      {"-t0 list", "--timeout: '0' is not a number of seconds"},
      {"-p 1 -c 1 list", "give --port or --controller, not both"},
      {"-x list", "unknown option '-x'"},
      {"-jx list", "unknown option '-jx'"},
      {"list -z", "list: unknown option '-z'"},
      {"--quiet=1 list", "--quiet takes no value"},
      {"help list extra", "help: no command 'list extra'"},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseCommandLine(Words(c.line));
    EXPECT_FALSE(r.command.has_value()) << c.line;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.line << " -> " << r.error;
  }
}

TEST(CommandLine, ValuesMayLookLikeOptionsOrBeEmptyOnlyWhereAllowed) {
  // A name is the next word whatever it looks like; an empty one is refused.
  EXPECT_EQ(Parse("raidset create --disks 1 --name -x-").Option("--name").text, "-x-");
  ParseResult r = ParseCommandLine({"raidset", "create", "--disks", "1", "--name", ""});
  EXPECT_FALSE(r.command.has_value());
  EXPECT_NE(r.error.find("--name: empty"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace kavctl
