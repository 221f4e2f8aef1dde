// Loading an extension agent and calling its three entry points.
#include "ExtensionAgent.h"

#include <cstring>

namespace svchost {
namespace {

// A copy of `oid` in SnmpUtilMemAlloc memory, as the agent may free or
// replace a binding's name with the SNMP utility functions.
bool ToAsnOid(const Oid& oid, AsnObjectIdentifier* out) {
  // An empty Oid yields a zero-length identifier with null ids, and nothing is allocated.
  out->idLength = 0;
  out->ids = nullptr;
  if (oid.empty()) return true;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(oid.size() * sizeof(UINT))));
  if (ids == nullptr) return false;
  for (size_t i = 0; i < oid.size(); ++i) ids[i] = oid[i];
  out->ids = ids;
  out->idLength = static_cast<UINT>(oid.size());
  return true;
}

std::string FromOctets(const AsnOctetString& s) {
  // A null stream or a zero length both come back as an empty string.
  if (s.stream == nullptr || s.length == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(s.stream), s.length);
}

// An exported function with its real prototype (GetProcAddress returns a
// generic one).
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  // Null when the export is missing. Load checks for that.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

Oid FromAsnOid(const AsnObjectIdentifier& oid) {
  // An identifier with null ids becomes an empty Oid, whatever its idLength says.
  if (oid.ids == nullptr) return Oid();
  return Oid(oid.ids, oid.ids + oid.idLength);
}

Value FromAsnAny(const AsnAny& any) {
  Value value;
  value.type = any.asnType;
  // Only the member that matches asnType is read, so the union is never read through another
  // member.
  switch (any.asnType) {
    case ASN_INTEGER:
      value.number = any.asnValue.number;
      break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
      value.number = any.asnValue.unsigned32;
      break;
    case ASN_UINTEGER32:
      // Unsigned32 of SNMPv1 agents goes out as Gauge32, its SMIv2 form.
      value.type = ASN_GAUGE32;
      value.number = any.asnValue.unsigned32;
      break;
    case ASN_COUNTER64:
      // Counter64 is carried in the signed field, so values above INT64_MAX wrap to negative
      // numbers. The writer reverses this with a cast when it encodes the value.
      value.number = static_cast<int64_t>(any.asnValue.counter64.QuadPart);
      break;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      value.bytes = FromOctets(any.asnValue.string);
      break;
    case ASN_BITS:
      // BITS travels as an OCTET STRING.
      value.type = ASN_OCTETSTRING;
      value.bytes = FromOctets(any.asnValue.bits);
      break;
    case ASN_OBJECTIDENTIFIER:
      value.ids = FromAsnOid(any.asnValue.object);
      break;
    case ASN_NULL:
    case SNMP_EXCEPTION_NOSUCHOBJECT:
    case SNMP_EXCEPTION_NOSUCHINSTANCE:
    case SNMP_EXCEPTION_ENDOFMIBVIEW:
      break;
    default:
      // A type the wire has no use for answers as NULL.
      value.type = ASN_NULL;
      break;
  }
  return value;
}

std::unique_ptr<ExtensionAgent> ExtensionAgent::Load(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // The agent owns the module from here. If an entry point is missing, returning nullptr destroys
  // the agent and frees the library.
  std::unique_ptr<ExtensionAgent> agent(new ExtensionAgent(module));
  agent->init_ = Entry<InitFn>(module, "SnmpExtensionInit");
  agent->query_ = Entry<QueryFn>(module, "SnmpExtensionQuery");
  agent->trap_ = Entry<TrapFn>(module, "SnmpExtensionTrap");
  if (agent->init_ == nullptr || agent->query_ == nullptr || agent->trap_ == nullptr) {
    *error = path + " lacks SnmpExtensionInit, SnmpExtensionQuery or SnmpExtensionTrap";
    return nullptr;
  }
  return agent;
}

ExtensionAgent::~ExtensionAgent() { FreeLibrary(module_); }

bool ExtensionAgent::Init(DWORD uptime_reference) {
  HANDLE event = nullptr;
  AsnObjectIdentifier view = {0, nullptr};
  // On failure, trap_event_ and view_ keep their earlier values.
  if (!init_(uptime_reference, &event, &view)) return false;
  trap_event_ = event;
  // The view stays the agent's: copied, never freed here.
  view_ = FromAsnOid(view);
  return true;
}

QueryResult ExtensionAgent::Query(BYTE pdu_type, const std::vector<Oid>& names) {
  QueryResult result;
  SnmpVarBindList list = {nullptr, 0};
  if (!names.empty()) {
    // The list comes from SnmpUtilMemAlloc because the agent may reallocate it, and it is freed
    // with SnmpUtilVarBindListFree.
    list.list = static_cast<SnmpVarBind*>(
        SnmpUtilMemAlloc(static_cast<UINT>(names.size() * sizeof(SnmpVarBind))));
    if (list.list == nullptr) return result;
    // Zeroing leaves every name null and zero-length, so a partial list frees cleanly.
    std::memset(list.list, 0, names.size() * sizeof(SnmpVarBind));
    for (size_t i = 0; i < names.size(); ++i) {
      // len grows before each name is built, so that on failure only the entries filled so far are
      // freed.
      list.len = static_cast<UINT>(i + 1);
      list.list[i].value.asnType = ASN_NULL;
      if (!ToAsnOid(names[i], &list.list[i].name)) {
        SnmpUtilVarBindListFree(&list);
        return result;
      }
    }
  }
  AsnInteger32 error_status = SNMP_ERRORSTATUS_NOERROR;
  AsnInteger32 error_index = 0;
  // called is set only once the list exists. A Query that returns early keeps it false, with the
  // default error fields.
  result.called = true;
  result.returned = query_(pdu_type, &list, &error_status, &error_index);
  result.error_status = error_status;
  result.error_index = error_index;
  // The bindings are read back as the agent left them, using its len. That count may differ from
  // names.size(), which the Responder checks.
  for (UINT i = 0; list.list != nullptr && i < list.len; ++i) {
    result.bindings.push_back({FromAsnOid(list.list[i].name), FromAsnAny(list.list[i].value)});
  }
  SnmpUtilVarBindListFree(&list);
  return result;
}

bool ExtensionAgent::NextTrap(TrapV1* trap) {
  AsnObjectIdentifier enterprise = {0, nullptr};
  AsnInteger32 generic = 0, specific = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList list = {nullptr, 0};
  // The out-parameters start empty, so a FALSE return frees nothing.
  if (!trap_(&enterprise, &generic, &specific, &time_stamp, &list)) return false;
  // The enterprise stays the agent's; the bindings are the host's to free.
  trap->enterprise = FromAsnOid(enterprise);
  trap->generic = generic;
  trap->specific = specific;
  trap->time_stamp = time_stamp;
  trap->bindings.clear();
  // Any earlier bindings are dropped first, so `trap` holds this trap alone.
  for (UINT i = 0; list.list != nullptr && i < list.len; ++i) {
    trap->bindings.push_back({FromAsnOid(list.list[i].name), FromAsnAny(list.list[i].value)});
  }
  SnmpUtilVarBindListFree(&list);
  return true;
}

}  // namespace svchost
