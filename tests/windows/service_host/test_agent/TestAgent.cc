// A small extension agent for testing the service host alone: a view of
// nine objects under 1.3.6.1.4.1.47319.99, one of each value type the host
// carries, and traps on demand. A GET of the trigger object queues two traps
// and signals the trap event, so a test sees the host ask until FALSE.
// It says "no object" all three ways an agent may: a GET of an unknown object
// fails with noSuchName, a GET of the silent object and a GETNEXT past the
// last object leave the binding as it came.
// KAV_TEST_AGENT_FAIL_INIT=1 makes SnmpExtensionInit return FALSE.
#include <windows.h>
#include <snmp.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// The view given to the host in SnmpExtensionInit stops one part short of the objects' prefix;
// both arrays are handed out as pointers into these static arrays, not as allocated copies.
UINT g_view_ids[] = {1, 3, 6, 1, 4, 1, 47319};
UINT g_enterprise_ids[] = {1, 3, 6, 1, 4, 1, 47319, 99};
constexpr UINT kObjectLength = 10;  // 1.3.6.1.4.1.47319.99.N.0
// Both numbers lie outside 1 to kObjectCount, so GETNEXT, which walks only those, never lands on
// the trigger or the silent object.
constexpr UINT kTriggerObject = 100;
constexpr UINT kSilentObject = 60;
constexpr int kObjectCount = 9;

HANDLE g_trap_event = nullptr;
DWORD g_uptime_reference = 0;
// Trap numbers queued by GETs of the trigger and taken one by one by SnmpExtensionTrap, always
// under g_lock.
std::deque<int> g_pending_traps;
CRITICAL_SECTION g_lock;
// Lets a second SnmpExtensionInit skip initializing the critical section again.
bool g_lock_ready = false;

std::vector<UINT> ObjectName(UINT n) { return {1, 3, 6, 1, 4, 1, 47319, 99, n, 0}; }

int Compare(const AsnObjectIdentifier& a, const std::vector<UINT>& b) {
  for (size_t i = 0; i < a.idLength && i < b.size(); ++i) {
    if (a.ids[i] != b[i]) return a.ids[i] < b[i] ? -1 : 1;
  }
  if (a.idLength == b.size()) return 0;
  return a.idLength < b.size() ? -1 : 1;
}

// Frees the name the binding held before copying into it; false when SnmpUtilOidCpy fails.
bool SetName(AsnObjectIdentifier* name, const std::vector<UINT>& ids) {
  SnmpUtilOidFree(name);
  AsnObjectIdentifier source = {static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
  return SnmpUtilOidCpy(name, &source) == SNMPAPI_NOERROR;
}

void SetOctets(AsnAny* value, BYTE type, const void* bytes, UINT length) {
  value->asnType = type;
  value->asnValue.string.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(length));
  std::memcpy(value->asnValue.string.stream, bytes, length);
  value->asnValue.string.length = length;
  value->asnValue.string.dynamic = TRUE;
}

// Object n's value (1 <= n <= kObjectCount).
void SetValue(AsnAny* value, UINT n) {
  // Releases the previous value first, so strings and identifiers the binding carried in are freed
  // before being replaced.
  SnmpUtilAsnAnyFree(value);
  switch (n) {
    case 1:
      value->asnType = ASN_INTEGER;
      value->asnValue.number = -129;
      break;
    case 2:
      SetOctets(value, ASN_OCTETSTRING, "test agent", 10);
      break;
    case 3: {
      // The identifier value is copied by SnmpUtilOidCpy into memory the SNMP utilities allocate,
      // not left pointing at this local array.
      UINT ids[] = {1, 3, 6, 1, 4, 1, 47319, 99, 200, 4294967295u};
      AsnObjectIdentifier source = {10, ids};
      value->asnType = ASN_OBJECTIDENTIFIER;
      SnmpUtilOidCpy(&value->asnValue.object, &source);
      break;
    }
    case 4:
      SetOctets(value, ASN_IPADDRESS, "\xC0\x00\x02\x0A", 4);
      break;
    case 5:
      value->asnType = ASN_COUNTER32;
      value->asnValue.counter = 4000000000u;
      break;
    case 6:
      value->asnType = ASN_GAUGE32;
      value->asnValue.gauge = 128;
      break;
    case 7:
      value->asnType = ASN_TIMETICKS;
      value->asnValue.ticks = 360000;
      break;
    case 8:
      SetOctets(value, ASN_OPAQUE, "\x9F\x78\x04\x3F\x80\x00\x00", 7);
      break;
    case 9:
      value->asnType = ASN_COUNTER64;
      value->asnValue.counter64.QuadPart = 0x123456789ABCDEFull;
      break;
  }
}

BOOL Answer(BYTE type, SnmpVarBind* binding) {
  // A GET of the trigger queues traps 1 and 2, answers INTEGER 2 and signals the trap event after
  // the queue is filled.
  if (type == SNMP_PDU_GET) {
    if (Compare(binding->name, ObjectName(kTriggerObject)) == 0) {
      EnterCriticalSection(&g_lock);
      g_pending_traps.push_back(1);
      g_pending_traps.push_back(2);
      LeaveCriticalSection(&g_lock);
      SnmpUtilAsnAnyFree(&binding->value);
      binding->value.asnType = ASN_INTEGER;
      binding->value.asnValue.number = 2;
      SetEvent(g_trap_event);
      return TRUE;
    }
    // The silent object succeeds with its binding untouched, the second way of saying "no object".
    if (Compare(binding->name, ObjectName(kSilentObject)) == 0) return TRUE;
    for (UINT n = 1; n <= kObjectCount; ++n) {
      if (Compare(binding->name, ObjectName(n)) == 0) {
        SetValue(&binding->value, n);
        return TRUE;
      }
    }
    // An unknown name fails the GET; SnmpExtensionQuery turns this into noSuchName at that
    // binding.
    return FALSE;
  }
  // GETNEXT answers the first object whose name sorts after the one asked: for ...47319.99.3
  // without the .0, objects 1 and 2 sort lower and 99.3.0 is longer with the same prefix, so
  // object 3 is the answer.
  for (UINT n = 1; n <= kObjectCount; ++n) {
    if (Compare(binding->name, ObjectName(n)) < 0) {
      if (!SetName(&binding->name, ObjectName(n))) return FALSE;
      SetValue(&binding->value, n);
      return TRUE;
    }
  }
  // Past object 9 the binding comes back unchanged with success, the third way of saying "no
  // object".
  return TRUE;  // past the last object: left as it came
}

}  // namespace

extern "C" {

BOOL WINAPI SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                              AsnObjectIdentifier* view) {
  // Checked before the lock or the event is created, so a failed init leaves nothing behind.
  const char* fail = std::getenv("KAV_TEST_AGENT_FAIL_INIT");
  if (fail != nullptr && std::strcmp(fail, "1") == 0) return FALSE;
  if (!g_lock_ready) {
    InitializeCriticalSection(&g_lock);
    g_lock_ready = true;
  }
  g_uptime_reference = uptime_reference;
  // An auto-reset event: each signal wakes one wait and then clears, so the two queued traps come
  // out only because the host asks until FALSE.
  g_trap_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  *trap_event = g_trap_event;
  view->idLength = sizeof g_view_ids / sizeof g_view_ids[0];
  view->ids = g_view_ids;
  return TRUE;
}

BOOL WINAPI SnmpExtensionQuery(BYTE type, SnmpVarBindList* list, AsnInteger32* error_status,
                               AsnInteger32* error_index) {
  *error_status = SNMP_ERRORSTATUS_NOERROR;
  *error_index = 0;
  // Any other PDU type, SET included, fails at binding 1.
  if (type != SNMP_PDU_GET && type != SNMP_PDU_GETNEXT) {
    *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *error_index = 1;
    return TRUE;
  }
  // Stops at the first failing binding, with the bindings before it already answered; the index is
  // 1-based, so a failure at i = 2 reports 3.
  for (UINT i = 0; i < list->len; ++i) {
    if (!Answer(type, &list->list[i])) {
      *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *error_index = static_cast<AsnInteger32>(i + 1);
      return TRUE;
    }
  }
  return TRUE;
}

BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic,
                              AsnInteger32* specific, AsnTimeticks* time_stamp,
                              SnmpVarBindList* list) {
  EnterCriticalSection(&g_lock);
  // FALSE on an empty queue is what ends the host's asking for one signal.
  if (g_pending_traps.empty()) {
    LeaveCriticalSection(&g_lock);
    return FALSE;
  }
  const int number = g_pending_traps.front();
  g_pending_traps.pop_front();
  LeaveCriticalSection(&g_lock);

  // The enterprise points into the static array, not into allocated memory.
  enterprise->idLength = sizeof g_enterprise_ids / sizeof g_enterprise_ids[0];
  enterprise->ids = g_enterprise_ids;
  *generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
  *specific = number;
  *time_stamp = GetTickCount() / 10 - g_uptime_reference;
  // The list is allocated by SnmpUtilMemAlloc and zeroed before SetName and SetValue, because both
  // start by freeing what the binding holds and must find empty fields there.
  list->list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  list->len = 1;
  std::memset(list->list, 0, sizeof(SnmpVarBind));
  // Each trap carries one binding, object 2's name and value.
  SetName(&list->list[0].name, ObjectName(2));
  SetValue(&list->list[0].value, 2);
  return TRUE;
}

}  // extern "C"
