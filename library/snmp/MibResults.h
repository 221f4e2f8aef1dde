// The MIB proxy's result storage and OidToText. QueryMib hands out pointers
// into this storage; they stay valid until the calling thread's next QueryMib
// call on any library object, so callers copy the value out before their next
// query. Each thread has its own set: a host that queries different
// controllers from different threads never sees one query overwrite another's
// answer, and a single-threaded caller sees exactly one shared set.
#pragma once

#include <cstdint>

inline constexpr int kOidTextSize = 64;     // 63 characters and the terminator
inline constexpr int kValueTextSize = 256;  // 255 characters and the terminator

struct MibResultStorage {
  char oid_text[kOidTextSize];
  char value_text[kValueTextSize];
  int32_t value_integer;
};

// The calling thread's result storage, shared by every library object.
MibResultStorage& ThreadMibResults();

// Writes ids as dotted decimal ("%d" each, so a component of 2^31 or above
// prints negative) into the OID text area and returns it. This is the text the
// firmware's SNMP command takes, so it is not the platform's SnmpUtilIdsToA
// (unsigned, unbounded) nor the services' printing of names for people. Returns null, with
// the area zeroed, when ids or count is null, the count is not above 0, or the
// text would not fit the area's 63 characters.
char* OidToText(const uint32_t* ids, const int32_t* count);
