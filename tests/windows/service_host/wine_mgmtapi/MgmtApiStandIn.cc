// A stand-in for the SNMP manager library (mgmtapi.dll) for the tests under
// Wine, whose own library leaves SnmpMgrStrToOid unimplemented and aborts the
// process that calls it. It has only what the agent imports: SnmpMgrStrToOid
// for dotted numbers, absolute with a leading dot and otherwise relative to
// MIB-2 (1.3.6.1.2.1), the identifier in SnmpUtilMemAlloc memory. The tests
// put it beside the host in a folder of their own and choose it over Wine's
// with WINEDLLOVERRIDES=mgmtapi=n; it never ships.
#include <windows.h>
#include <snmp.h>

#include <cstdint>
#include <vector>

#include "platform/oid_text.h"

extern "C" BOOL WINAPI SnmpMgrStrToOid(LPSTR text, AsnObjectIdentifier* oid) {
  if (oid == nullptr) return FALSE;
  oid->idLength = 0;
  oid->ids = nullptr;
  std::vector<uint32_t> ids;
  if (!kav::ParseManagerOidText(text, &ids)) return FALSE;
  auto* copy = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(ids.size() * sizeof(UINT))));
  if (copy == nullptr) return FALSE;
  for (size_t i = 0; i < ids.size(); ++i) copy[i] = ids[i];
  oid->ids = copy;
  oid->idLength = static_cast<UINT>(ids.size());
  return TRUE;
}
