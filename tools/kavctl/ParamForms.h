// How kavctl reads and writes a parameter by id: the form of its value
// (number, address, text) and the library setter that writes it. The rows
// follow the setters of the operation table; ids without a row are shown as
// raw bytes and cannot be set alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavctl {

enum class ParamForm { kBytes, kNumber, kAddress, kText };

struct ParamSetter {
  uint32_t id;
  ParamForm form;
  const char* operation;  // the library's name of the setter
  int slot;               // its slot in the operation table
  uint32_t index;         // the index argument of the setters that take one
  bool indexed;
};

// The setter of parameter `id`, or nothing when no setter writes it alone.
std::optional<ParamSetter> FindParamSetter(uint32_t id);

// The form in which `param get` decodes parameter `id`.
ParamForm FormOfParam(uint32_t id);

// Checks a value for `param set` against the parameter's form: numbers are
// decimal or 0x, from 0 to 2^32 - 1; addresses are dotted IPv4 addresses;
// texts are taken as they are. Returns an error text, empty when fine.
std::string CheckParamValue(const ParamSetter& setter, const std::string& value);

// The value as the setter's number argument (after CheckParamValue).
uint32_t ParamNumber(const std::string& value);

}  // namespace kavctl
