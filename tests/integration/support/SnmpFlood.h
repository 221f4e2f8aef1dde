// SNMP datagrams for flooding kavsnmpd: well-formed requests with many
// bindings, built byte by byte, and malformed variants of them, sent from a
// UDP socket of their own that never reads its answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavit {

using Oid = std::vector<uint32_t>;

// A community-based request (version 0 for SNMPv1, 1 for v2c) of the given
// PDU type (0xA0 GET, 0xA1 GETNEXT, 0xA5 GETBULK with non-repeaters 0 and
// max-repetitions `bulk_repetitions`), one NULL binding per name.
std::string EncodeRequest(int version, const std::string& community, int32_t request_id,
                          uint8_t pdu_type, const std::vector<Oid>& names,
                          int32_t bulk_repetitions = 0);

// `count` datagrams derived from the well-formed ones: cut short, bytes
// changed, lengths made huge, tags changed, names made deep or wide. The
// same seed gives the same datagrams.
std::vector<std::string> MalformedVariants(const std::vector<std::string>& well_formed,
                                           size_t count, uint32_t seed);

// A UDP socket bound to `local_address` (any port) that sends to
// 127.0.0.1:port and drops whatever comes back.
class UdpFlooder {
 public:
  UdpFlooder(const std::string& local_address, int port);
  ~UdpFlooder();
  UdpFlooder(const UdpFlooder&) = delete;
  UdpFlooder& operator=(const UdpFlooder&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Sends each datagram once; the number the kernel took.
  size_t Send(const std::vector<std::string>& datagrams);

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kavit
