// Reading requests and writing responses and traps.
#include "SnmpMessage.h"

namespace svchost {
namespace {

// SNMP names have at most 128 parts and a request some bindings; more is
// not a request a manager sends.
constexpr size_t kMaxBindings = 256;

// Picks the encoding from value.type alone, so only the field that tag selects is read; Counter32,
// Gauge32 and TimeTicks keep the low 32 bits of number, so a number of 4294967296 goes out as 0.
void AddValue(const Value& value, BerWriter* out) {
  switch (value.type) {
    case tag::kInteger:
      out->AddInteger(value.number);
      return;
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
      out->AddUnsigned(static_cast<uint32_t>(value.number), value.type);
      return;
    case tag::kCounter64:
      out->AddUnsigned(static_cast<uint64_t>(value.number), value.type);
      return;
    case tag::kOctets:
    case tag::kIpAddress:
    case tag::kOpaque:
      out->AddBytes(value.type, value.bytes);
      return;
    // AddOid reports false for an identifier it cannot encode; the fallback still adds a value, so
    // every binding given keeps a value in the output.
    case tag::kOid:
      if (out->AddOid(value.ids)) return;
      // An identifier BER cannot carry goes out as 0.0, the null identifier.
      out->AddOid({0, 0});
      return;
    default:
      // NULL and the v2c exceptions have no content.
      out->AddNull(value.type);
      return;
  }
}

// The bindings' sequence; a name that cannot be encoded goes out as 0.0.
BerWriter EncodeBindings(const std::vector<VarBind>& bindings) {
  // Each binding becomes its own SEQUENCE of name then value; the caller wraps this list in the
  // outer SEQUENCE.
  BerWriter list;
  for (const VarBind& binding : bindings) {
    BerWriter one;
    // The name gets its fallback here and an identifier value gets one in AddValue, so one bad
    // identifier never drops a binding.
    if (!one.AddOid(binding.name)) one.AddOid({0, 0});
    AddValue(binding.value, &one);
    list.AddConstructed(tag::kSequence, one);
  }
  return list;
}

}  // namespace

// Reads the layers in order (outer SEQUENCE, version, community, PDU, bindings) and returns
// nothing at the first element that is missing, has the wrong tag or is out of range.
std::optional<Request> DecodeRequest(std::string_view datagram) {
  BerReader top(datagram);
  BerReader message(std::string_view{});
  if (!top.ReadConstructed(tag::kSequence, &message)) return std::nullopt;

  Request request;
  int64_t version = -1;
  // Only 0 (SNMPv1) and 1 (SNMPv2c) pass; a message with version 3 is dropped here.
  if (!message.ReadInteger(&version) || (version != kVersion1 && version != kVersion2c)) {
    return std::nullopt;
  }
  request.version = static_cast<int32_t>(version);
  if (!message.ReadBytes(tag::kOctets, &request.community)) return std::nullopt;

  uint8_t pdu_type = 0;
  // PeekTag leaves the tag in place, so ReadConstructed below reads the same element with the tag
  // it expects; any PDU other than GET or GETNEXT ends decoding here.
  if (!message.PeekTag(&pdu_type) || (pdu_type != tag::kGet && pdu_type != tag::kGetNext)) {
    return std::nullopt;
  }
  request.pdu_type = pdu_type;
  BerReader pdu(std::string_view{});
  int64_t request_id = 0, error_status = 0, error_index = 0;
  BerReader list(std::string_view{});
  // The request's error fields are read only to step over them; their values are not kept.
  if (!message.ReadConstructed(pdu_type, &pdu) || !pdu.ReadInteger(&request_id) ||
      !pdu.ReadInteger(&error_status) || !pdu.ReadInteger(&error_index) ||
      !pdu.ReadConstructed(tag::kSequence, &list)) {
    return std::nullopt;
  }
  // ReadInteger yields 64 bits, but the response carries the id as int32_t; an id of 2147483648
  // drops the request instead of being echoed as another number.
  if (request_id < INT32_MIN || request_id > INT32_MAX) return std::nullopt;
  request.request_id = static_cast<int32_t>(request_id);

  // Each binding must hold exactly a name and one further element of any tag; that value is
  // skipped, and a missing value or a third element drops the whole request.
  while (!list.AtEnd()) {
    BerReader binding(std::string_view{});
    Oid name;
    uint8_t ignored_tag;
    std::string_view ignored_value;
    // The count is checked first, so the 257th binding stops decoding before it is read.
    if (request.names.size() >= kMaxBindings || !list.ReadConstructed(tag::kSequence, &binding) ||
        !binding.ReadOid(&name) || !binding.ReadElement(&ignored_tag, &ignored_value) ||
        !binding.AtEnd()) {
      return std::nullopt;
    }
    request.names.push_back(std::move(name));
  }
  return request;
}

// Builds inside out: the PDU body, then the message wrapping it under the Response tag, then the
// outer SEQUENCE; the request id, version and community are echoed from the request.
std::string EncodeResponse(const Request& request, int32_t error_status, int32_t error_index,
                           const std::vector<VarBind>& bindings) {
  BerWriter pdu;
  pdu.AddInteger(request.request_id);
  pdu.AddInteger(error_status);
  pdu.AddInteger(error_index);
  pdu.AddConstructed(tag::kSequence, EncodeBindings(bindings));

  BerWriter message;
  message.AddInteger(request.version);
  message.AddBytes(tag::kOctets, request.community);
  message.AddConstructed(tag::kResponse, pdu);
  BerWriter top;
  top.AddConstructed(tag::kSequence, message);
  return top.bytes();
}

// Only the enterprise can make this fail, because binding names and values fall back to 0.0 in
// EncodeBindings.
std::optional<std::string> EncodeTrap(const TrapV1& trap) {
  BerWriter pdu;
  if (!pdu.AddOid(trap.enterprise)) return std::nullopt;
  // The address goes out most significant byte first: the default 0x7F000001 becomes 7F 00 00 01,
  // which is 127.0.0.1.
  const char address[4] = {
      static_cast<char>(trap.agent_address >> 24), static_cast<char>(trap.agent_address >> 16),
      static_cast<char>(trap.agent_address >> 8), static_cast<char>(trap.agent_address)};
  pdu.AddBytes(tag::kIpAddress, std::string_view(address, 4));
  pdu.AddInteger(trap.generic);
  pdu.AddInteger(trap.specific);
  pdu.AddUnsigned(trap.time_stamp, tag::kTimeTicks);
  pdu.AddConstructed(tag::kSequence, EncodeBindings(trap.bindings));

  BerWriter message;
  // The version is fixed at SNMPv1 whatever version the requests use.
  message.AddInteger(kVersion1);
  message.AddBytes(tag::kOctets, trap.community);
  message.AddConstructed(tag::kTrapV1, pdu);
  BerWriter top;
  top.AddConstructed(tag::kSequence, message);
  return top.bytes();
}

}  // namespace svchost
