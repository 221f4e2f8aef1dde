// Parameter forms and setters; see ParamForms.h.
#include "tools/kavctl/ParamForms.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace kavctl {
namespace {

// There is one row per settable id, and each id appears once. Rows that share a slot and operation
// are told apart by their index and have `indexed` set. FindParamSetter returns the row with the
// matching id.
constexpr ParamSetter kSetters[] = {
    {73, ParamForm::kNumber, "SetParam73", 61, 0, false},
    {38, ParamForm::kNumber, "SetParam38", 62, 0, false},
    {75, ParamForm::kNumber, "SetParam75", 63, 0, false},
    {50, ParamForm::kNumber, "SetParam50", 64, 0, false},
    {41, ParamForm::kNumber, "SetParam41", 65, 0, false},
    {51, ParamForm::kNumber, "SetParam51", 66, 0, false},
    {76, ParamForm::kNumber, "SetParam76", 67, 0, false},
    {77, ParamForm::kNumber, "SetParam77", 68, 0, false},
    {57, ParamForm::kNumber, "SetParam57", 69, 0, false},
    {79, ParamForm::kNumber, "SetParam79", 70, 0, false},
    {78, ParamForm::kNumber, "SetParam78", 71, 0, false},
    {59, ParamForm::kNumber, "SetParam59", 72, 0, false},
    {39, ParamForm::kAddress, "SetParam39", 79, 0, false},
    {36, ParamForm::kNumber, "SetParam36", 82, 0, false},
    {37, ParamForm::kNumber, "SetParam37", 83, 0, false},
    {43, ParamForm::kAddress, "SetParam43To45", 85, 0, true},
    {44, ParamForm::kAddress, "SetParam43To45", 85, 1, true},
    {45, ParamForm::kAddress, "SetParam43To45", 85, 2, true},
    {46, ParamForm::kNumber, "SetParam46To48", 86, 0, true},
    {47, ParamForm::kNumber, "SetParam46To48", 86, 1, true},
    {48, ParamForm::kNumber, "SetParam46To48", 86, 2, true},
    {68, ParamForm::kText, "SetParam68", 87, 0, false},
    {69, ParamForm::kText, "SetParam69", 88, 0, false},
    {71, ParamForm::kText, "SetParam71", 89, 0, false},
    {70, ParamForm::kText, "SetParam70", 90, 0, false},
    {49, ParamForm::kNumber, "SetParam49", 91, 0, false},
    {86, ParamForm::kNumber, "SetParam86", 92, 0, false},
    {87, ParamForm::kNumber, "SetParam87", 93, 0, false},
    {88, ParamForm::kAddress, "SetParam88To89", 94, 0, true},
    {89, ParamForm::kAddress, "SetParam88To89", 94, 1, true},
    {26, ParamForm::kAddress, "SetParam26", 96, 0, false},
    {17, ParamForm::kAddress, "SetParam17", 97, 0, false},
};

// Parameters shown in a form although no setter writes them alone: the two
// texts that SetParams40And67 writes together.
constexpr uint32_t kTextsWithoutSetter[] = {40, 67};

// At most 12 characters are accepted, which holds "0x" with ten hex digits or any decimal up to
// ten digits. A leading sign or space is refused here, because strtoull would accept it.
bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  const int base =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  if (text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  // The whole text must parse and fit in 32 bits. "12abc" fails, and so does "4294967296".
  return end != nullptr && *end == '\0' && value <= 0xFFFFFFFFull;
}

}  // namespace

// This is a linear scan of kSetters.
std::optional<ParamSetter> FindParamSetter(uint32_t id) {
  for (const ParamSetter& setter : kSetters) {
    if (setter.id == id) return setter;
  }
  return std::nullopt;
}

// A setter's form comes first. Then ids 40 and 67 decode as text, and any other id is raw bytes.
ParamForm FormOfParam(uint32_t id) {
  if (auto setter = FindParamSetter(id)) return setter->form;
  for (uint32_t text_id : kTextsWithoutSetter) {
    if (text_id == id) return ParamForm::kText;
  }
  return ParamForm::kBytes;
}

// Numbers must pass IsNumber. Addresses must be four dotted decimal parts, which is what inet_pton
// with AF_INET accepts, so "10.0.0" is refused. Text and bytes forms accept any value.
std::string CheckParamValue(const ParamSetter& setter, const std::string& value) {
  switch (setter.form) {
    case ParamForm::kNumber:
      if (!IsNumber(value)) return "'" + value + "' is not a number from 0 to 4294967295";
      return "";
    case ParamForm::kAddress: {
      in_addr address{};
      if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
        return "'" + value + "' is not an IPv4 address such as 192.168.0.10";
      }
      return "";
    }
    case ParamForm::kText:
    case ParamForm::kBytes:
      return "";
  }
  return "";
}

// The base is chosen as IsNumber chooses it, with no checking of its own: "0x1F" gives 31, and
// "100" gives 100.
uint32_t ParamNumber(const std::string& value) {
  const int base =
      value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') ? 16 : 10;
  return static_cast<uint32_t>(std::strtoull(value.c_str(), nullptr, base));
}

}  // namespace kavctl
