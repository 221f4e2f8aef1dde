// SNMP messages of the service host: the GET and GETNEXT requests it reads
// (SNMPv1 and v2c), the responses it writes, and the SNMPv1 Trap-PDU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ber.h"

namespace svchost {

// Tags of the message layer and of the values the host carries.
namespace tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctets = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kIpAddress = 0x40;
inline constexpr uint8_t kCounter32 = 0x41;
inline constexpr uint8_t kGauge32 = 0x42;
inline constexpr uint8_t kTimeTicks = 0x43;
inline constexpr uint8_t kOpaque = 0x44;
inline constexpr uint8_t kCounter64 = 0x46;
inline constexpr uint8_t kNoSuchObject = 0x80;
inline constexpr uint8_t kNoSuchInstance = 0x81;
inline constexpr uint8_t kEndOfMibView = 0x82;
inline constexpr uint8_t kGet = 0xA0;
inline constexpr uint8_t kGetNext = 0xA1;
inline constexpr uint8_t kResponse = 0xA2;
inline constexpr uint8_t kTrapV1 = 0xA4;
}  // namespace tag

inline constexpr int32_t kVersion1 = 0;
inline constexpr int32_t kVersion2c = 1;

inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kNoSuchName = 2;
inline constexpr int32_t kGenErr = 5;

// One value as it goes on the wire: the tag picks which field counts.
struct Value {
  uint8_t type = tag::kNull;
  int64_t number = 0;  // INTEGER; Counter32, Gauge32, TimeTicks; Counter64
  std::string bytes;   // OCTET STRING, IpAddress, Opaque
  Oid ids;             // OBJECT IDENTIFIER
};

struct VarBind {
  Oid name;
  Value value;
};

struct Request {
  int32_t version = kVersion1;
  std::string community;
  uint8_t pdu_type = 0;  // tag::kGet or tag::kGetNext
  int32_t request_id = 0;
  std::vector<Oid> names;  // the bindings' names; their values are ignored
};

// The request in a datagram, or nothing when it is not a well-formed SNMPv1
// or v2c GET or GETNEXT.
std::optional<Request> DecodeRequest(std::string_view datagram);

// The Response-PDU for `request` with these bindings and error fields.
std::string EncodeResponse(const Request& request, int32_t error_status, int32_t error_index,
                           const std::vector<VarBind>& bindings);

struct TrapV1 {
  std::string community;
  Oid enterprise;
  uint32_t agent_address = 0x7F000001;  // 127.0.0.1
  int32_t generic = 0;
  int32_t specific = 0;
  uint32_t time_stamp = 0;
  std::vector<VarBind> bindings;
};

// The SNMPv1 trap message; nothing when the enterprise cannot be encoded.
std::optional<std::string> EncodeTrap(const TrapV1& trap);

}  // namespace svchost
