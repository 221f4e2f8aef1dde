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

extern "C" BOOL WINAPI SnmpMgrStrToOid(LPSTR text, AsnObjectIdentifier* oid) {
  if (oid == nullptr) return FALSE;
  oid->idLength = 0;
  oid->ids = nullptr;
  if (text == nullptr) return FALSE;
  std::vector<UINT> ids;
  const char* p = text;
  if (*p == '.') {
    ++p;
  } else {
    ids = {1, 3, 6, 1, 2, 1};
  }
  for (;;) {
    if (*p < '0' || *p > '9') return FALSE;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint64_t>(*p++ - '0');
      if (value > 0xFFFFFFFFull) return FALSE;
    }
    ids.push_back(static_cast<UINT>(value));
    if (*p == '\0') break;
    if (*p++ != '.') return FALSE;
  }
  auto* copy = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(ids.size() * sizeof(UINT))));
  if (copy == nullptr) return FALSE;
  for (size_t i = 0; i < ids.size(); ++i) copy[i] = ids[i];
  oid->ids = copy;
  oid->idLength = static_cast<UINT>(ids.size());
  return TRUE;
}
