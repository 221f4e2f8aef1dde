// Parameters by id (param get, param set, param write-file) and the clock.
// `param get` reads the controller's parameter block once and finds each
// parameter through the library's parameter table; `param set` calls the
// setter of the operation table that writes that parameter, with its checks.
#include <cstring>

#include "library/commands/ParameterProtocol.h"
#include "library/commands/ParameterTable.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/ParamForms.h"
#include "tools/kavctl/TextTable.h"

namespace kavctl {
namespace {

// The switch runs on the row's slot, not its id. Each case calls the setter named in the matching
// row of kSetters. Number-form values are converted once with ParamNumber; other forms get 0 as
// the number and the text as given. A slot without a case returns KAV_INVALID_ARGUMENT and calls
// nothing.
int CallSetter(CKavlib& l, const ParamSetter& s, const std::string& value) {
  const uint32_t n = s.form == ParamForm::kNumber ? ParamNumber(value) : 0;
  const int i = static_cast<int>(n);
  const char* text = value.c_str();
  switch (s.slot) {
    case 61:
      return l.SetParam73(i);
    case 62:
      return l.SetParam38(i);
    case 63:
      return l.SetParam75(i);
    case 64:
      return l.SetParam50(i);
    case 65:
      return l.SetParam41(i);
    case 66:
      return l.SetParam51(i);
    case 67:
      return l.SetParam76(i);
    case 68:
      return l.SetParam77(i);
    case 69:
      return l.SetParam57(i);
    case 70:
      return l.SetParam79(i);
    case 71:
      return l.SetParam78(i);
    case 72:
      return l.SetParam59(i);
    case 79:
      return l.SetParam39(text);
    case 82:
      return l.SetParam36(n);
    case 83:
      return l.SetParam37(static_cast<int32_t>(n));
    // Indexed rows share one setter, and the row's index picks the parameter. For example, id 44
    // becomes SetParam43To45(1, text).
    case 85:
      return l.SetParam43To45(s.index, text);
    case 86:
      return l.SetParam46To48(s.index, i);
    case 87:
      return l.SetParam68(text);
    case 88:
      return l.SetParam69(text);
    case 89:
      return l.SetParam71(text);
    case 90:
      return l.SetParam70(text);
    case 91:
      return l.SetParam49(n);
    case 92:
      return l.SetParam86(i);
    case 93:
      return l.SetParam87(i);
    case 94:
      return l.SetParam88To89(s.index, text);
    case 96:
      return l.SetParam26(text);
    case 97:
      return l.SetParam17(text);
    default:
      return KAV_INVALID_ARGUMENT;
  }
}

// This is the name written as "form" in `param get`'s JSON. A value outside the enum is named
// "bytes".
const char* FormName(ParamForm form) {
  switch (form) {
    case ParamForm::kNumber:
      return "number";
    case ParamForm::kAddress:
      return "address";
    case ParamForm::kText:
      return "text";
    case ParamForm::kBytes:
      return "bytes";
  }
  return "bytes";
}

// Each byte becomes two lowercase hex digits, separated by spaces. For example, {0x0A, 0xFF} gives
// "0a ff", and size 0 gives "".
std::string Hex(const uint8_t* bytes, int size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// The decoded value in the form its setter writes, or null for raw bytes.
Json Decoded(ParamForm form, const uint8_t* bytes, int size) {
  switch (form) {
    case ParamForm::kNumber: {
      // More than four bytes cannot be a 32-bit number, so the value is left null.
      if (size > 4) return nullptr;
      uint32_t value = 0;
      // The bytes are read little-endian, last byte first: {0x10, 0x27} gives 0x2710, which is
      // 10000.
      for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
      return value;
    }
    case ParamForm::kAddress:
      if (size != 4) return nullptr;
      return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
             std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    case ParamForm::kText:
      // The text ends at the first zero byte, or at the parameter's size when there is none.
      return std::string(reinterpret_cast<const char*>(bytes),
                         strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)));
    case ParamForm::kBytes:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

// The change is described without talking to the controller. The run lambdas capture by value, so
// they outlive `command`. Any command name other than "param set" or "param write-file" is taken
// as the clock command.
Change DescribeParamChange(const ParsedCommand& command) {
  const std::string name = command.spec->name;
  Change change;
  if (name == "param set") {
    const uint32_t id = static_cast<uint32_t>(command.positionals[0].number);
    const std::string value = command.positionals[1].text;
    // Dereferencing without a check relies on the parser having refused ids without a setter.
    const ParamSetter setter = *FindParamSetter(id);  // the parser made sure there is one
    change.operation = setter.operation;
    change.arguments = {{"id", id}};
    if (setter.indexed) change.arguments["index"] = setter.index;
    // The recorded arguments hold the converted number for number forms, so "0x10" is recorded as
    // 16. Other forms are recorded as the text given.
    change.arguments["value"] =
        setter.form == ParamForm::kNumber ? Json(ParamNumber(value)) : Json(value);
    change.question = "Set parameter " + std::to_string(id) + " to " + value;
    change.run = [setter, value](Controller& c) { return CallSetter(*c.library, setter, value); };
  } else if (name == "param write-file") {
    const std::string path = command.positionals[0].text;
    change.operation = "WriteParameterFile";
    change.arguments = {{"path", path}};
    change.question = "Send the parameter file " + path;
    change.run = [path](Controller& c) { return c.library->WriteParameterFile(path.c_str()); };
  } else {
    const bool utc = command.Has("--utc");
    change.operation = "SetControllerTime";
    change.arguments = {{"utc", utc}};
    change.question =
        std::string("Set the clock to this machine's ") + (utc ? "UTC" : "local") + " time";
    // The library takes the flag as 1 for UTC and 0 for local time.
    change.run = [utc](Controller& c) { return c.library->SetControllerTime(utc ? 1 : 0); };
  }
  return change;
}

// Each controller gets one JSON entry. A failure goes to standard error and to that controller's
// entry, makes the exit status kExitRefused, and does not stop the other controllers.
int RunParamGet(const ParsedCommand& command, Controllers& controllers, Io& io) {
  int exit_status = kExitDone;
  Json document = Json::array();
  const Value& wanted = command.positionals[0];
  for (auto& c : controllers) {
    Json j;
    // Controller number 0 is written as null.
    j["controller"] = c->number == 0 ? Json(nullptr) : Json(c->number);
    j["port"] = c->port;
    // The block is zero-filled, and `received` tells how many of its bytes the controller actually
    // sent.
    std::vector<uint8_t> block(kavcmd::kParameterBlockBuffer, 0);
    int received = 0;
    int status = kavcmd::ReadParameterBlock(*c->library, block.data(),
                                            static_cast<int>(block.size()), &received);
    // The layout is asked for only after a good read. A negative layout turns the read into
    // KAV_NOT_AVAILABLE.
    const int layout = status == KAV_OK ? kavcmd::GetParameterLayout(*c->library) : -1;
    if (status == KAV_OK && layout < 0) status = KAV_NOT_AVAILABLE;
    Json parameters = Json::array();
    // The loop runs only while the status is good. For a single wanted id, every other id is
    // skipped.
    for (uint32_t id = 0; status == KAV_OK && id < kavcmd::kParameterIds; ++id) {
      if (!wanted.all && id != wanted.number) continue;
      const auto place = kavcmd::FindParameter(static_cast<uint8_t>(layout), id);
      // A parameter whose bytes lie past `received` counts as absent. With "all" it is silently
      // skipped; for a single id it fails that controller.
      if (!place || !place->Exists() || place->offset + place->size > received) {
        if (!wanted.all) status = KAV_NOT_AVAILABLE;  // not in this controller's layout
        continue;
      }
      const uint8_t* bytes = block.data() + place->offset;
      const ParamForm form = FormOfParam(id);
      Json p;
      p["id"] = id;
      p["offset"] = place->offset;
      p["size"] = place->size;
      p["bytes"] = Hex(bytes, place->size);
      p["form"] = FormName(form);
      // The value is null for bytes-form parameters and for sizes that do not fit the form.
      p["value"] = Decoded(form, bytes, place->size);
      parameters.push_back(p);
    }
    if (status != KAV_OK) {
      std::fprintf(io.err, "kavctl: %s: parameter %s: %s\n", c->Describe().c_str(),
                   wanted.all ? "block" : std::to_string(wanted.number).c_str(),
                   StatusMessage(status).c_str());
      j["status"] = status;
      j["error"] = StatusMessage(status);
      // The exit status stays kExitRefused even when a later controller succeeds.
      exit_status = kExitRefused;
      document.push_back(j);
      continue;
    }
    j["layout"] = layout;
    j["parameters"] = parameters;
    document.push_back(j);
    if (!command.json) {
      std::string heading = c->Describe();
      // The first character of the description is capitalised for the heading.
      heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
      TextTable table({"id", "size", "value", "bytes"});
      table.AlignRight(0);
      table.AlignRight(1);
      for (const Json& p : parameters) {
        const Json& v = p["value"];
        // The value cell is empty for null, unquoted for text, and the JSON dump for a number.
        table.AddRow({Dump(p["id"]), Dump(p["size"]),
                      v.is_null()     ? ""
                      : v.is_string() ? v.get<std::string>()
                                      : Dump(v),
                      p["bytes"].get<std::string>()});
      }
      std::fprintf(io.out, "%s, parameter layout %d\n%s", heading.c_str(), layout,
                   table.Render(2).c_str());
    }
  }
  // The JSON is printed once, after every controller, and includes the entries of those that
  // failed.
  if (command.json) PrintJson(io, document);
  return exit_status;
}

}  // namespace kavctl
