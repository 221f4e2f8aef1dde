// The man page packaging/man/kavctl.1 documents every command and option
// kavctl has, and renders without warnings.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/kavctl/CommandLine.h"

namespace kavctl {
namespace {

// The page in the source tree, read directly; KAV_SOURCE_DIR comes from the build.
const std::string kManPage = std::string(KAV_SOURCE_DIR) + "/packaging/man/kavctl.1";

// As roff spells it: each '-' escaped.
std::string Roff(const std::string& text) {
  // For "--port" this returns "\-\-port", the form the page source must contain for the search
  // below to match.
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(ManPage, NamesEveryCommandAndOption) {
  std::ifstream in(kManPage);
  std::stringstream page;
  page << in.rdbuf();
  const std::string text = page.str();
  ASSERT_FALSE(text.empty()) << kManPage;
  for (const CommandSpec& spec : CommandTable()) {
    // A plain substring search, so a name also counts when found inside a longer one.
    EXPECT_NE(text.find(Roff(spec.name)), std::string::npos) << spec.name;
    for (const ArgumentSpec& option : spec.options) {
      EXPECT_NE(text.find(Roff(option.name)), std::string::npos) << spec.name << " " << option.name;
    }
  }
  // Global options are absent from CommandTable; only their long forms are checked here.
  for (const char* option : {"--port", "--controller", "--json", "--yes", "--dry-run",
                             "--community", "--help", "--version"}) {
    EXPECT_NE(text.find(Roff(option)), std::string::npos) << option;
  }
}

TEST(ManPage, RendersWithoutWarnings) {
  if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  // --warnings asks man to report rendering warnings and MANWIDTH fixes the line length; the
  // redirections send stderr into the pipe and the rendered page to /dev/null, so anything read is
  // a warning.
  const std::string command =
      "MANWIDTH=80 man --warnings -E UTF-8 -l '" + kManPage + "' 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) warnings += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
}  // namespace kavctl
