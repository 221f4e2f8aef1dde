// An SNMP extension agent whose answers come from a fuzzer's bytes: the values
// and names it puts into the bindings, their types (known or not), lengths,
// missing buffers, a replaced or resized binding list, error statuses, and
// traps with arbitrary enterprises and bindings. Everything it hands over is
// allocated as the platform's rules say, so whatever goes wrong is on the side
// that takes the answers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/snmp.h"
#include "platform/sync.h"
#include "platform/windows.h"

#define FUZZ_AGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

UINT kView[] = {1, 3, 6, 1, 4, 1, 47319};

std::vector<uint8_t> g_bytes;
size_t g_at = 0;
HANDLE g_trap_event = nullptr;

uint8_t Take() { return g_at < g_bytes.size() ? g_bytes[g_at++] : 0; }
uint32_t Take32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{Take()} << (8 * i);
  return v;
}

// An OID: a length byte (up to 255, past what SNMP allows), then that many
// sub-identifiers of one byte, or of four when the length byte's top bit says so.
void MakeOid(AsnObjectIdentifier* oid) {
  const uint8_t head = Take();
  const UINT length = head & 0x7F ? head & 0x7F : (head & 0x80 ? 140 : 0);
  oid->idLength = length;
  oid->ids = nullptr;
  if (length == 0) return;
  const uint8_t form = Take();
  if (form == 0xFF) return;  // a length without ids
  oid->ids = static_cast<UINT*>(SnmpUtilMemAlloc(length * sizeof(UINT)));
  if (oid->ids == nullptr) {
    oid->idLength = 0;
    return;
  }
  for (UINT i = 0; i < length; ++i) oid->ids[i] = form & 1 ? Take32() : Take();
}

void MakeValue(AsnAny* value) {
  value->asnType = Take();
  switch (value->asnType) {
    case ASN_OCTETSTRING:
    case ASN_OPAQUE:
    case ASN_BITS:
    case ASN_IPADDRESS: {
      const uint8_t form = Take();
      UINT length = Take();
      if (form & 1) length |= UINT{Take()} << 8;
      if (form & 2) length = 70000;  // larger than any message
      AsnOctetString& s = value->asnValue.string;
      s.length = length;
      s.dynamic = TRUE;
      s.stream = nullptr;
      if (form & 4) return;  // a length without bytes
      s.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(length == 0 ? 1 : length));
      if (s.stream == nullptr) {
        s.length = 0;
        return;
      }
      for (UINT i = 0; i < length && i < 64; ++i) s.stream[i] = Take();
      return;
    }
    case ASN_OBJECTIDENTIFIER:
      MakeOid(&value->asnValue.object);
      return;
    case ASN_COUNTER64:
      value->asnValue.counter64.lowpart = Take32();
      value->asnValue.counter64.highpart = Take32();
      return;
    default:
      value->asnValue.number = static_cast<AsnInteger32>(Take32());
      return;
  }
}

void FreeOid(AsnObjectIdentifier* oid) {
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

void FreeBinding(SnmpVarBind* binding) {
  FreeOid(&binding->name);
  const BYTE t = binding->value.asnType;
  if (t == ASN_OCTETSTRING || t == ASN_OPAQUE || t == ASN_BITS || t == ASN_IPADDRESS) {
    if (binding->value.asnValue.string.dynamic)
      SnmpUtilMemFree(binding->value.asnValue.string.stream);
  } else if (t == ASN_OBJECTIDENTIFIER) {
    FreeOid(&binding->value.asnValue.object);
  }
  binding->value.asnType = ASN_NULL;
}

SnmpVarBind* MakeList(UINT count) {
  if (count == 0) return nullptr;
  auto* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(count * sizeof(SnmpVarBind)));
  if (list == nullptr) return nullptr;
  for (UINT i = 0; i < count; ++i) {
    MakeOid(&list[i].name);
    MakeValue(&list[i].value);
  }
  return list;
}

}  // namespace

// The bytes the following calls take their answers from.
FUZZ_AGENT_EXPORT void FuzzAgentFeed(const uint8_t* data, size_t size) {
  g_bytes.assign(data, data + size);
  g_at = 0;
}

FUZZ_AGENT_EXPORT BOOL SnmpExtensionInit(DWORD, HANDLE* trap_event, AsnObjectIdentifier* view) {
  if (g_trap_event == nullptr) g_trap_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  *trap_event = g_trap_event;
  view->idLength = 7;
  view->ids = kView;
  return TRUE;
}

FUZZ_AGENT_EXPORT BOOL SnmpExtensionQuery(BYTE, RFC1157VarBindList* bindings,
                                          AsnInteger32* error_status, AsnInteger32* error_index) {
  const uint8_t how = Take();
  if (how & 1) {
    // A new list in place of the request's, of any length.
    for (UINT i = 0; i < bindings->len; ++i) FreeBinding(&bindings->list[i]);
    SnmpUtilMemFree(bindings->list);
    const UINT count = Take() % 9;
    bindings->list = MakeList(count);
    bindings->len = count;
    if (bindings->list == nullptr && how & 2) bindings->len = 2;  // bindings promised, none there
  } else {
    for (UINT i = 0; i < bindings->len; ++i) {
      const uint8_t what = Take();
      if (what & 1) {
        FreeOid(&bindings->list[i].name);
        MakeOid(&bindings->list[i].name);
      }
      if (what & 2) {
        FreeBinding(&bindings->list[i]);
        MakeOid(&bindings->list[i].name);
        MakeValue(&bindings->list[i].value);
      } else if (what & 4) {
        MakeValue(&bindings->list[i].value);
      }
    }
    if (how & 4) bindings->len = bindings->len > 0 ? bindings->len - 1 : 0;  // fewer answered
  }
  *error_status = static_cast<AsnInteger32>(Take() % 20);
  *error_index = static_cast<AsnInteger32>(static_cast<int8_t>(Take()));
  return how & 8 ? FALSE : TRUE;
}

FUZZ_AGENT_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic,
                                         AsnInteger32* specific, AsnTimeticks* timestamp,
                                         RFC1157VarBindList* bindings) {
  const uint8_t how = Take();
  if ((how & 3) == 0) return FALSE;
  MakeOid(enterprise);
  *generic = static_cast<AsnInteger32>(Take() % 8);
  *specific = static_cast<AsnInteger32>(Take32());
  *timestamp = Take32();
  const UINT count = Take() % 9;
  bindings->list = MakeList(count);
  bindings->len = bindings->list == nullptr ? 0 : count;
  if (how & 4 && bindings->list == nullptr) bindings->len = 3;  // bindings promised, none there
  return TRUE;
}
