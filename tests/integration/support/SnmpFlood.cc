// Flood datagrams and their sender; see SnmpFlood.h.
#include "tests/integration/support/SnmpFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace kavit {
namespace {

std::string Length(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  while (n != 0) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string Tlv(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + Length(content.size()) + content;
}

std::string Integer(int32_t value) {
  std::string bytes;
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 3; i >= 0; --i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  // Shortest two's-complement form.
  while (bytes.size() > 1 &&
         ((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == '\xFF' && (bytes[1] & 0x80)))) {
    bytes.erase(0, 1);
  }
  return Tlv(0x02, bytes);
}

std::string ObjectId(const Oid& name) {
  std::string bytes;
  if (name.size() >= 2) bytes += static_cast<char>(name[0] * 40 + name[1]);
  for (size_t i = 2; i < name.size(); ++i) {
    std::string part(1, static_cast<char>(name[i] & 0x7F));
    for (uint32_t v = name[i] >> 7; v != 0; v >>= 7)
      part.insert(part.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    bytes += part;
  }
  return Tlv(0x06, bytes);
}

}  // namespace

std::string EncodeRequest(int version, const std::string& community, int32_t request_id,
                          uint8_t pdu_type, const std::vector<Oid>& names,
                          int32_t bulk_repetitions) {
  std::string bindings;
  for (const Oid& name : names) bindings += Tlv(0x30, ObjectId(name) + Tlv(0x05, ""));
  const bool bulk = pdu_type == 0xA5;
  std::string pdu =
      Integer(request_id) + Integer(0) + Integer(bulk ? bulk_repetitions : 0) + Tlv(0x30, bindings);
  return Tlv(0x30, Integer(version) + Tlv(0x04, community) + Tlv(pdu_type, pdu));
}

std::vector<std::string> MalformedVariants(const std::vector<std::string>& well_formed,
                                           size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count && !well_formed.empty(); ++i) {
    std::string d = well_formed[random() % well_formed.size()];
    switch (random() % 6) {
      case 0:  // cut short
        d.resize(random() % d.size());
        break;
      case 1:  // some bytes changed
        for (int n = 0; n < 4; ++n) d[random() % d.size()] = static_cast<char>(random());
        break;
      case 2:  // a length made huge
        if (d.size() > 2) d[1] = static_cast<char>(0x84), d.insert(2, "\x7F\xFF\xFF\xFF", 4);
        break;
      case 3:  // the PDU's tag changed (SET, TRAP, RESPONSE, unknown)
        for (size_t p = 0; p + 1 < d.size(); ++p) {
          if (static_cast<uint8_t>(d[p]) >= 0xA0 && static_cast<uint8_t>(d[p]) <= 0xA5) {
            const char tags[] = {'\xA2', '\xA3', '\xA4', '\xA7', '\xBF'};
            d[p] = tags[random() % sizeof tags];
            break;
          }
        }
        break;
      case 4: {  // one very deep name
        Oid deep = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
        while (deep.size() < 128) deep.push_back(random());
        d = EncodeRequest(1, "public", static_cast<int32_t>(random()), 0xA1, {deep});
        break;
      }
      default:  // garbage
        for (char& c : d) c = static_cast<char>(random());
        break;
    }
    out.push_back(std::move(d));
  }
  return out;
}

UdpFlooder::UdpFlooder(const std::string& local_address, int port) : port_(port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, local_address.c_str(), &local.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // The answers are not read: a small receive buffer keeps them from
  // costing this process anything.
  int small = 4096;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

UdpFlooder::~UdpFlooder() {
  if (fd_ >= 0) close(fd_);
}

size_t UdpFlooder::Send(const std::vector<std::string>& datagrams) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t sent = 0;
  for (const std::string& d : datagrams) {
    if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(d.size())) {
      ++sent;
    }
  }
  return sent;
}

}  // namespace kavit
