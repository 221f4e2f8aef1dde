// libFuzzer target for kavctl's command-line parser: the input is split into
// words at NUL bytes. A command the parser accepts must be one its commands
// can describe without finding anything missing (the descriptions index the
// arguments the parser guarantees), and every help text must render.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kavctl/Commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  const kavctl::ParseResult result = kavctl::ParseCommandLine(words);
  if (!result.command) {
    if (result.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  const kavctl::ParsedCommand& c = *result.command;
  if (c.spec == nullptr) {
    if (!c.help && !c.version) __builtin_trap();
    return 0;
  }
  (void)kavctl::CommandHelp(*c.spec);
  const std::string name = c.spec->name;
  if (c.help || !c.spec->changes_state || name == "events clear") return 0;
  const kavctl::Change change = name.rfind("param", 0) == 0 || name == "clock sync"
                                    ? kavctl::DescribeParamChange(c)
                                    : kavctl::DescribeChange(c);
  if (change.operation.empty() || !change.run) __builtin_trap();
  (void)kavctl::Dump(change.arguments);
  return 0;
}
