// SnmpExtensionQuery: relays each binding to the controller its name
// addresses and writes the controller engine's answer back into it.
//
// Names under 1.3.6.1.4.1.47319.1.N belong to controller N (position 9). Each
// controller's engine serves its objects as controller 1, so position 9 is
// rewritten to 1 on the way in and back to N on the way out. A GETNEXT that
// runs off the end of one controller's objects continues with the next
// controller, so a walk of the view visits every controller in turn.
//
// The library takes names whose dotted text has at most 63 characters. A
// GETNEXT of a longer name asks with the longest prefix that fits, which
// passes over nothing, and steps on until the answer follows the name asked.
// Only GET and GETNEXT are answered: the agent writes nothing, so any other
// request (a SET) is refused with noSuchName and never reaches a controller.
//
// A host that runs each controller's queries on a thread of its own calls
// KavSnmpExtensionQueryController instead: the same relay confined to one
// controller, which also says whether an exchange failed, so the host can
// answer a broken controller's requests as failures instead of "no object".
//
// A host may call from several threads at once. Exchanges are serialised per
// controller (each table entry's lock, then the port's lock), never across
// controllers, and QueryMib's answer lives in the calling thread's storage,
// so a query to one controller never waits behind an exchange with another.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "library/agent_api/KavSnmpAgent.h"
#include "platform/snmp.h"
#include "win32/KavSnmpAgent/AgentState.h"

namespace {

// 1.3.6.1.4.1.47319.1: the controllers' common prefix; position 9 follows.
constexpr UINT kControllersPrefix[] = {1, 3, 6, 1, 4, 1, 47319, 1};
constexpr UINT kPrefixLength = 8;
constexpr UINT kControllerPosition = 8;  // 0-based index of position 9
// 1.3.6.1.4.1.47319.1.1: where every engine's objects start.
const std::vector<UINT> kEngineSubtree = {1, 3, 6, 1, 4, 1, 47319, 1, 1};

// Room for the answer's name; the library refuses longer ones.
constexpr int kResultRoom = kQueryMibMaxIds;
// Objects of a type the relay cannot carry that a GETNEXT passes over on one
// controller before it gives that controller up.
constexpr int kMaxPassOver = 64;
// Objects a GETNEXT asked with a shortened name steps over before it reaches
// the name asked.
constexpr int kMaxSteps = 256;
// The longest dotted text of a name the library sends (each sub-identifier
// printed as a signed 32-bit number).
constexpr size_t kMaxRequestText = 63;

constexpr const char* kRequestTypeNames[2] = {"SNMP_PDU_GET", "SNMP_PDU_GETNEXT"};

using Oid = std::vector<UINT>;

int Compare(const Oid& a, const Oid& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsWith(const Oid& oid, const UINT* prefix, size_t length) {
  if (oid.size() < length) return false;
  return std::equal(prefix, prefix + length, oid.begin());
}

std::string DottedText(const Oid& oid) {
  std::string text;
  for (size_t i = 0; i < oid.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(oid[i]);
  }
  return text;
}

// The longest prefix of `name` whose dotted text the library takes.
Oid AskableName(const Oid& name) {
  size_t length = 0;
  size_t count = 0;
  for (; count < name.size(); ++count) {
    char piece[16];
    int digits = std::snprintf(piece, sizeof piece, "%d", static_cast<int32_t>(name[count]));
    size_t needed = static_cast<size_t>(digits) + (count == 0 ? 0 : 1);
    if (digits < 0 || length + needed > kMaxRequestText) break;
    length += needed;
  }
  return Oid(name.begin(), name.begin() + static_cast<long>(count));
}

// The controller number a name addresses, or 0 when it addresses none of
// the discovered controllers.
int AddressedController(const Oid& name) {
  if (name.size() <= kControllerPosition || !StartsWith(name, kControllersPrefix, kPrefixLength)) {
    return 0;
  }
  UINT number = name[kControllerPosition];
  const UINT count = static_cast<UINT>(Agent().nControllerCount);
  return number >= 1 && number <= count ? static_cast<int>(number) : 0;
}

struct Answer {
  Oid name;  // as the engine answered it (controller 1)
  uint8_t type = 0;
  int32_t number = 0;
  std::string bytes;
};

// kNoAnswer: the engine has no such object (or the request was not sent);
// kExchangeFailed: no reply, a broken one, a status letter, or an answer that
// cannot be read.
enum class Outcome { kAnswered, kNoAnswer, kExchangeFailed, kUnsupportedType };

// What a query is confined to, and what it learnt about its exchanges.
struct RelayScope {
  int only = 0;  // 0: every controller; otherwise that controller alone
  bool exchange_failed = false;
};

// Statuses that say nothing against the controller: the engine's "no such
// object", a request the library would not send, a JBOD subsystem.
bool ExchangeFailed(int status) {
  return status != KAV_OK && status != KAV_ANSWER_REFUSED && status != KAV_INVALID_ARGUMENT &&
         status != KAV_NOT_AVAILABLE;
}

// One QueryMib on controller `number` for `request` (position 9 already 1).
Outcome AskController(int number, const Oid& request, bool get, const char* community,
                      Answer* answer) {
  const int index = number - 1;
  Agent().Debug.Trace("Current Ctrl = %d\r\n", index);
  Agent().Debug.Trace("Call MibFunc: %s\r\n", DottedText(request).c_str());
  Agent().Debug.Trace("Community = [%s]\r\n", community);
  uint32_t result[kResultRoom] = {};
  int count = static_cast<int>(request.size());
  uint8_t type = 0;
  void* value = nullptr;
  int value_length = 0;
  int status;
  bool unreadable = false;  // an answer whose name or value cannot be taken
  {
    ControllerEntry& entry = Agent().Controllers[index];
    kav::MutexLock hold(&entry.Lock);
    // The value lives in this thread's storage, which its next QueryMib overwrites.
    status = entry.Library.QueryMib(request.data(), &count, community, result, &type, &value,
                                    &value_length, get ? 1 : 0);
    // Copied out now, before this thread's next query.
    if (status == KAV_OK) {
      if (count < 1 || count > kResultRoom) {
        unreadable = true;
      } else if (type == ASN_INTEGER) {
        unreadable = value == nullptr || value_length != 4;
        if (!unreadable) std::memcpy(&answer->number, value, sizeof answer->number);
      } else if (type == ASN_OCTETSTRING) {
        unreadable = value_length < 0 || (value_length > 0 && value == nullptr);
        if (!unreadable) {
          answer->bytes.assign(static_cast<const char*>(value), static_cast<size_t>(value_length));
        }
      }
    }
  }
  if (unreadable) {
    Agent().Debug.Trace("Unreadable answer from Ctrl %d\r\n", index);
    return Outcome::kExchangeFailed;
  }
  if (status != KAV_OK) {
    Agent().Debug.Trace("Failed to KavSnmp, state = 0x%X\r\n", static_cast<unsigned>(status));
    return ExchangeFailed(status) ? Outcome::kExchangeFailed : Outcome::kNoAnswer;
  }
  answer->name.assign(result, result + count);
  answer->type = type;
  if (type != ASN_INTEGER && type != ASN_OCTETSTRING) {
    // Only the type of such a value comes back, never the value itself.
    Agent().Debug.Trace("Invalid tag[%d].\r\n", type);
    return Outcome::kUnsupportedType;
  }
  return Outcome::kAnswered;
}

// Frees what the binding's old value owns before it is replaced.
void ReleaseValue(AsnAny* value) {
  switch (value->asnType) {
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      if (value->asnValue.string.dynamic) SnmpUtilMemFree(value->asnValue.string.stream);
      break;
    case ASN_OBJECTIDENTIFIER:
      SnmpUtilOidFree(&value->asnValue.object);
      break;
    default:
      break;
  }
  std::memset(value, 0, sizeof *value);
  value->asnType = ASN_NULL;
}

// Writes the answer into the binding, naming controller `number`. Returns the
// SNMP error status; -1 when the answer's name could not be built (the binding
// is then untouched).
int WriteAnswer(RFC1157VarBind* binding, const Answer& answer, int number) {
  Oid ids = answer.name;
  std::string text = ".";
  text += SnmpUtilIdsToA(ids.data(), static_cast<UINT>(ids.size()));
  Agent().Debug.Trace("ret_oid [%s].\r\n", text.c_str() + 1);
  Agent().Debug.Trace("tmpStrOid [%s].\r\n", text.c_str());
  AsnObjectIdentifier name = {0, nullptr};
  BOOL parsed = SnmpMgrStrToOid(text.data(), &name);
  Agent().Debug.Trace("SnmpMgrStrToOid returned [%d], src[%s].\r\n", parsed, SnmpUtilOidToA(&name));
  if (!parsed || name.idLength != ids.size() || name.idLength <= kControllerPosition) {
    SnmpUtilOidFree(&name);
    return -1;
  }
  Agent().Debug.Trace("tag = %d.\r\n", answer.type);
  name.ids[kControllerPosition] = static_cast<UINT>(number);
  SnmpUtilOidFree(&binding->name);
  binding->name = name;
  ReleaseValue(&binding->value);
  binding->value.asnType = answer.type;
  if (answer.type == ASN_INTEGER) {
    binding->value.asnValue.number = answer.number;
    Agent().Debug.Trace("var = %d.\r\n", static_cast<int>(answer.number & 0xFF));
    Agent().Debug.Trace("var_len = %d.\r\n", 4);
    Agent().Debug.Trace("MIB_get_func: %d\r\n", static_cast<int>(answer.number));
    return SNMP_ERRORSTATUS_NOERROR;
  }
  UINT length = static_cast<UINT>(answer.bytes.size());
  BYTE* bytes = length == 0 ? nullptr : static_cast<BYTE*>(SnmpUtilMemAlloc(length));
  if (length != 0 && bytes == nullptr) {
    // Answered as genErr; the binding carries an empty string, never a
    // length without bytes.
    return SNMP_ERRORSTATUS_GENERR;
  }
  if (length != 0) std::memcpy(bytes, answer.bytes.data(), length);
  binding->value.asnValue.string.stream = bytes;
  binding->value.asnValue.string.length = length;
  binding->value.asnValue.string.dynamic = bytes != nullptr ? TRUE : FALSE;
  Agent().Debug.Trace("MIB_get_func: %.*s, %d\r\n", static_cast<int>(length), answer.bytes.c_str(),
                      static_cast<int>(length));
  return SNMP_ERRORSTATUS_NOERROR;
}

int RelayGet(RFC1157VarBind* binding, const Oid& name, const char* community, RelayScope* scope) {
  int number = AddressedController(name);
  if (scope->only != 0 && number != scope->only) number = 0;
  if (number == 0) {
    Agent().Debug.Trace("No controller for %s\r\n", DottedText(name).c_str());
    return SNMP_ERRORSTATUS_NOERROR;
  }
  if (!Agent().ControllerUsable(number - 1)) {
    Agent().Debug.Trace("Controller#%d not attached.\r\n", number);
    return SNMP_ERRORSTATUS_NOERROR;
  }
  Oid request = name;
  request[kControllerPosition] = 1;
  Answer answer;
  const Outcome outcome = AskController(number, request, true, community, &answer);
  if (outcome == Outcome::kExchangeFailed) scope->exchange_failed = true;
  if (outcome != Outcome::kAnswered || answer.name.size() <= kControllerPosition) {
    return SNMP_ERRORSTATUS_NOERROR;
  }
  int status = WriteAnswer(binding, answer, number);
  return status < 0 ? SNMP_ERRORSTATUS_NOERROR : status;
}

// Controller `number`'s first object after `after` (position 9 already 1)
// whose value the relay can carry. False when there is none, or when the
// controller cannot be asked (then scope->exchange_failed says whether an
// exchange failed).
bool FirstObjectAfter(int number, Oid after, const char* community, RelayScope* scope,
                      Answer* out) {
  Oid ask = AskableName(after);
  int passed_over = 0;
  int steps = 0;
  for (;;) {
    Answer answer;
    Outcome outcome = AskController(number, ask, false, community, &answer);
    if (outcome == Outcome::kExchangeFailed) scope->exchange_failed = true;
    // An answer outside the engine's objects, or not after what was asked,
    // ends this controller's part of the walk.
    if (outcome == Outcome::kNoAnswer || outcome == Outcome::kExchangeFailed ||
        !StartsWith(answer.name, kEngineSubtree.data(), kEngineSubtree.size()) ||
        Compare(answer.name, ask) <= 0) {
      return false;
    }
    if (Compare(answer.name, after) <= 0) {
      // Asked with a shortened name: the answer lies between it and the name
      // asked. Step on from the answer, as long as that moves forward.
      Oid next = AskableName(answer.name);
      if (++steps > kMaxSteps || Compare(next, ask) <= 0) {
        Agent().Debug.Trace("Cannot step past %s\r\n", DottedText(answer.name).c_str());
        return false;
      }
      ask = next;
      continue;
    }
    if (outcome == Outcome::kAnswered) {
      *out = std::move(answer);
      return true;
    }
    if (++passed_over > kMaxPassOver) return false;
    after = answer.name;  // pass over a value the relay cannot carry
    ask = AskableName(after);
  }
}

int RelayGetNext(RFC1157VarBind* binding, const Oid& name, const char* community,
                 RelayScope* scope) {
  int number = AddressedController(name);
  Oid after;
  int last = Agent().nControllerCount;
  if (scope->only != 0) {
    // Confined to one controller: from before its objects, its first one;
    // past them, or for another controller, nothing.
    Oid start(kControllersPrefix, kControllersPrefix + kPrefixLength);
    start.push_back(static_cast<UINT>(scope->only));
    if (number != scope->only && Compare(name, start) >= 0) {
      Agent().Debug.Trace("Not for Controller#%d: %s\r\n", scope->only, DottedText(name).c_str());
      return SNMP_ERRORSTATUS_NOERROR;
    }
    after = kEngineSubtree;
    if (number == scope->only) {
      after = name;
      after[kControllerPosition] = 1;
    }
    number = scope->only;
    last = scope->only <= Agent().nControllerCount ? scope->only : 0;
  } else if (number != 0) {
    after = name;
    after[kControllerPosition] = 1;
  } else if (Compare(name, kEngineSubtree) < 0) {
    number = 1;
    after = kEngineSubtree;
  } else {
    Agent().Debug.Trace("No controller for %s\r\n", DottedText(name).c_str());
    return SNMP_ERRORSTATUS_NOERROR;
  }
  for (; number <= last; ++number, after = kEngineSubtree) {
    if (!Agent().ControllerUsable(number - 1)) {
      Agent().Debug.Trace("Controller#%d not attached.\r\n", number);
      continue;
    }
    Answer answer;
    if (FirstObjectAfter(number, after, community, scope, &answer)) {
      int status = WriteAnswer(binding, answer, number);
      return status < 0 ? SNMP_ERRORSTATUS_NOERROR : status;
    }
  }
  return SNMP_ERRORSTATUS_NOERROR;
}

int RelayBinding(RFC1157VarBind* binding, BYTE request_type, const char* community,
                 RelayScope* scope) {
  const AsnObjectIdentifier& name = binding->name;
  Oid ids;
  if (name.ids != nullptr) ids.assign(name.ids, name.ids + name.idLength);
  int status = request_type == SNMP_PDU_GET ? RelayGet(binding, ids, community, scope)
                                            : RelayGetNext(binding, ids, community, scope);
  Agent().Debug.Trace("ErrStat = 0x%X\r\n", static_cast<unsigned>(status));
  return status;
}

BOOL RelayQuery(BYTE request_type, RFC1157VarBindList* bindings, AsnInteger32* error_status,
                AsnInteger32* error_index, RelayScope* scope) {
  AgentSettings& settings_file = Agent().Settings;
  settings_file.Read();
  const KavSettings settings = settings_file.Current();
  if (bindings == nullptr || (bindings->list == nullptr && bindings->len != 0)) {
    Agent().Debug.Trace("variableBindings missing\r\n");
    return TRUE;
  }
  Agent().Debug.Trace("variableBindings len = %d\r\n", static_cast<int>(bindings->len));
  if (request_type != SNMP_PDU_GET && request_type != SNMP_PDU_GETNEXT) {
    Agent().Debug.Trace("Request type 0x%X refused: only GET and GETNEXT are answered.\r\n",
                        static_cast<unsigned>(request_type));
    if (bindings->len != 0) {
      if (error_status != nullptr) *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
      if (error_index != nullptr) *error_index = 1;
    }
    return TRUE;
  }
  for (UINT i = 0; i < bindings->len; ++i) {
    RFC1157VarBind* binding = &bindings->list[i];
    AsnObjectIdentifier shown = binding->name;
    if (shown.ids == nullptr) shown.idLength = 0;
    Agent().Debug.Trace("type = %s : %s\r\n", kRequestTypeNames[request_type & 1],
                        SnmpUtilOidToA(&shown));
    int status = RelayBinding(binding, request_type, settings.Community, scope);
    if (error_status != nullptr) *error_status = status;
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      if (error_index != nullptr) *error_index = static_cast<AsnInteger32>(i + 1);
      break;
    }
    // Confined to one controller whose exchange failed: the host fails the
    // whole request, so the other bindings are not asked for. A controller
    // that stopped answering would otherwise hold the caller for one
    // exchange time-out per binding.
    if (scope->only != 0 && scope->exchange_failed) {
      Agent().Debug.Trace("Controller#%d failed; %u bindings not asked\r\n", scope->only,
                          bindings->len - i - 1);
      break;
    }
  }
  return TRUE;
}

}  // namespace

BOOL SnmpExtensionQuery(BYTE request_type, RFC1157VarBindList* bindings, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  RelayScope every;
  return RelayQuery(request_type, bindings, error_status, error_index, &every);
}

BOOL KavSnmpExtensionQueryController(BYTE request_type, UINT controller,
                                     RFC1157VarBindList* bindings, AsnInteger32* error_status,
                                     AsnInteger32* error_index, BOOL* exchange_failed) {
  if (exchange_failed != nullptr) *exchange_failed = FALSE;
  if (controller < 1 || controller > static_cast<UINT>(kMaxControllers)) {
    Agent().Debug.Trace("No controller %u\r\n", controller);
    return TRUE;
  }
  RelayScope one;
  one.only = static_cast<int>(controller);
  BOOL answered = RelayQuery(request_type, bindings, error_status, error_index, &one);
  if (exchange_failed != nullptr && one.exchange_failed) *exchange_failed = TRUE;
  return answered;
}

BOOL KavSnmpExtensionControllerAttached(UINT controller) {
  if (controller < 1 || controller > static_cast<UINT>(kMaxControllers)) return FALSE;
  return Agent().ControllerUsable(static_cast<int>(controller) - 1) ? TRUE : FALSE;
}
