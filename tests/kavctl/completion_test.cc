// The bash completion shipped for kavctl (packaging/completion/kavctl): it
// knows every command and option the parser knows, and bash-completion's own
// loader finds it and completes with it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tools/kavctl/CommandLine.h"

namespace kavctl {
namespace {

// Path of the shipped completion script in the source tree; KAV_SOURCE_DIR must be defined by the
// build.
const std::string kScript = std::string(KAV_SOURCE_DIR) + "/packaging/completion/kavctl";

// True when word stands as a whole token. Before it must come the text start, whitespace, a quote,
// '(' or '|'. After it must come the end, whitespace, a quote, ')', '|' or ';'. So "--raid" is not
// found inside "--raidset", and "volume" is not found inside "volumes".
bool HasWord(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[\\s\"(|])" + word + "($|[\\s\")|;])"));
}

TEST(Completion, KnowsEveryCommandAndOption) {
  std::ifstream in(kScript);
  std::stringstream script;
  script << in.rdbuf();
  const std::string text = script.str();
  ASSERT_FALSE(text.empty()) << kScript;
  for (const CommandSpec& spec : CommandTable()) {
    // A command name can be several words, such as "events clear"; each word is looked up on its
    // own, since the script offers them at different positions.
    std::istringstream words(spec.name);
    std::string word;
    while (words >> word) EXPECT_TRUE(HasWord(text, word)) << spec.name;
    for (const ArgumentSpec& option : spec.options)
      EXPECT_TRUE(HasWord(text, option.name)) << option.name;
  }
  // Global options are not in CommandTable, so both their short and long spellings are listed here
  // by hand.
  for (const char* option :
       {"-p", "--port", "-c", "--controller", "-j", "--json", "-y", "--yes", "-n", "--dry-run",
        "-q", "--quiet", "--community", "-t", "--timeout", "-h", "--help", "--version"}) {
    EXPECT_TRUE(HasWord(text, option)) << option;
  }
}

// Runs bash with bash-completion loading the script from a completions
// folder, as an installation does, and prints what each line completes to.
TEST(Completion, BashCompletionLoadsItAndCompletes) {
  const char* kLoader = "/usr/share/bash-completion/bash_completion";
  if (access(kLoader, R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
  kavtest::TempDir folder("kavctl-completion");
  ASSERT_FALSE(folder.path().empty());
  const std::string completions = folder.File("completions");
  // Puts the script in <temp>/completions, the folder bash-completion searches when
  // BASH_COMPLETION_USER_DIR, set on the bash command below, names the temp folder.
  ASSERT_EQ(system(("mkdir -p '" + completions + "' && cp '" + kScript + "' '" + completions + "/'")
                       .c_str()),
            0);
  struct Case {
    const char* words;  // the line, the word being completed last ('' when empty)
    const char* expected;
  };
  const Case cases[] = {
      {"kavctl vol", "volume"},
      {"kavctl -p 2 volume ''", "create modify delete"},
      {"kavctl --port ''", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
      {"kavctl -c ''", "1 2 3 4"},
      {"kavctl volume create --raid", "--raidset --raidsets"},
      {"kavctl help rai", "raidset"},
      {"kavctl -j events --f", "--follow"},
      {"kavctl events ''", "clear"},
      {"kavctl param get ''", "all"},
      {"kavctl check --st", "--stalled-critical"},
      {"kavctl list --qu", "--quiet"},
  };
  // try sets COMP_WORDS to its arguments and COMP_CWORD to the last one, then calls _kavctl and
  // prints COMPREPLY joined by spaces; for "try kavctl vol" COMP_CWORD is 1. If loading fails,
  // 'not loaded' adds a line and the line count check below fails.
  std::string script =
      std::string("source ") + kLoader +
      "\n__load_completion kavctl || echo 'not loaded'\n"
      "try() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); "
      "_kavctl; echo \"${COMPREPLY[*]}\"; }\n";
  for (const Case& c : cases) script += std::string("try ") + c.words + "\n";
  const std::string path = folder.File("run.sh");
  std::ofstream(path) << script;
  const std::string command =
      "BASH_COMPLETION_USER_DIR='" + folder.path() + "' bash '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], cases[i].expected) << cases[i].words;
}

}  // namespace
}  // namespace kavctl
