// The SNMP utility and management functions over the platform allocator.
#include "platform/snmp.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oid_text.h"

namespace {

bool IsOctetLike(BYTE type) {
  switch (type) {
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" LPVOID SnmpUtilMemAlloc(UINT bytes) { return calloc(1, bytes ? bytes : 1); }

extern "C" void SnmpUtilMemFree(LPVOID memory) { free(memory); }

extern "C" void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
  if (oid == nullptr) return;
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

extern "C" SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* dst, AsnObjectIdentifier* src) {
  if (dst == nullptr || src == nullptr) return SNMPAPI_ERROR;
  dst->idLength = 0;
  dst->ids = nullptr;
  if (src->idLength == 0 || src->ids == nullptr) return SNMPAPI_NOERROR;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(src->idLength * static_cast<UINT>(sizeof(UINT))));
  if (ids == nullptr) return SNMPAPI_ERROR;
  memcpy(ids, src->ids, src->idLength * sizeof(UINT));
  dst->ids = ids;
  dst->idLength = src->idLength;
  return SNMPAPI_NOERROR;
}

extern "C" void SnmpUtilVarBindFree(SnmpVarBind* binding) {
  if (binding == nullptr) return;
  SnmpUtilOidFree(&binding->name);
  if (IsOctetLike(binding->value.asnType)) {
    if (binding->value.asnValue.string.dynamic)
      SnmpUtilMemFree(binding->value.asnValue.string.stream);
  } else if (binding->value.asnType == ASN_OBJECTIDENTIFIER) {
    SnmpUtilOidFree(&binding->value.asnValue.object);
  }
  memset(&binding->value, 0, sizeof binding->value);
  binding->value.asnType = ASN_NULL;
}

extern "C" void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
  if (list == nullptr) return;
  for (UINT i = 0; list->list != nullptr && i < list->len; ++i) SnmpUtilVarBindFree(&list->list[i]);
  SnmpUtilMemFree(list->list);
  list->list = nullptr;
  list->len = 0;
}

extern "C" LPSTR SnmpUtilIdsToA(UINT* ids, UINT length) {
  thread_local std::string text;
  text = ids == nullptr || length == 0 ? "<null oid>" : kav::DottedOid(ids, length);
  return text.data();
}

extern "C" LPSTR SnmpUtilOidToA(AsnObjectIdentifier* oid) {
  return oid == nullptr ? SnmpUtilIdsToA(nullptr, 0) : SnmpUtilIdsToA(oid->ids, oid->idLength);
}

extern "C" BOOL SnmpMgrStrToOid(LPSTR text, AsnObjectIdentifier* oid) {
  if (oid == nullptr) return FALSE;
  oid->idLength = 0;
  oid->ids = nullptr;
  std::vector<uint32_t> ids;
  if (!kav::ParseManagerOidText(text, &ids)) return FALSE;
  auto* copy = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(ids.size() * sizeof(UINT))));
  if (copy == nullptr) return FALSE;
  memcpy(copy, ids.data(), ids.size() * sizeof(UINT));
  oid->ids = copy;
  oid->idLength = static_cast<UINT>(ids.size());
  return TRUE;
}
