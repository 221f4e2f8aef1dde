// The service host's BER reader and writer.
#include "Ber.h"

namespace svchost {
namespace {

// Longest content a request element may claim; a UDP datagram is smaller.
constexpr uint64_t kMaxLength = 65535;

// Writes `value` as base-128 groups, most significant first, with the top bit set on every group
// but the last. For example, 300 gives the groups 0x2C and 0x02, which are written as 0x82 0x2C.
// Zero still writes one group, because the loop runs at least once.
void AppendBase128(uint32_t value, std::string* out) {
  char groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out->push_back(static_cast<char>(groups[--count] | 0x80));
  out->push_back(groups[0]);
}

}  // namespace

// A length below 0x80 takes the short form of one byte. A longer one takes 0x80 plus the count of
// its big-endian bytes, then those bytes. For example, 300 becomes 0x82 0x01 0x2C.
void BerWriter::AddHeader(uint8_t tag, size_t length) {
  bytes_.push_back(static_cast<char>(tag));
  if (length < 0x80) {
    bytes_.push_back(static_cast<char>(length));
    return;
  }
  // The digits are collected least significant first and pushed back in reverse.
  char digits[sizeof(size_t)];
  int count = 0;
  for (size_t n = length; n != 0; n >>= 8) digits[count++] = static_cast<char>(n & 0xFF);
  bytes_.push_back(static_cast<char>(0x80 | count));
  while (count > 0) bytes_.push_back(digits[--count]);
}

void BerWriter::AddInteger(int64_t value, uint8_t tag) {
  // The fewest bytes that keep the sign: drop a leading byte while it and
  // the next byte's top bit are all zeros or all ones.
  char be[8];
  // The eight big-endian bytes of the two's complement form.
  for (int i = 0; i < 8; ++i)
    be[i] = static_cast<char>(static_cast<uint64_t>(value) >> (56 - 8 * i));
  int start = 0;
  // This stops at the last byte, so at least one content byte remains. For example, 128 keeps 00
  // 80, -1 keeps FF, and -129 keeps FF 7F.
  while (start < 7) {
    const uint8_t b = static_cast<uint8_t>(be[start]);
    const bool next_top = (static_cast<uint8_t>(be[start + 1]) & 0x80) != 0;
    if ((b == 0x00 && !next_top) || (b == 0xFF && next_top)) {
      ++start;
    } else {
      break;
    }
  }
  AddBytes(tag, std::string_view(be + start, static_cast<size_t>(8 - start)));
}

// A zero byte is placed in front so that a value with its top bit set still reads as positive. For
// example, 0x80 becomes 00 80, zero becomes a single 00, and UINT64_MAX uses all nine bytes.
void BerWriter::AddUnsigned(uint64_t value, uint8_t tag) {
  char be[9];
  be[0] = 0;
  for (int i = 0; i < 8; ++i) be[i + 1] = static_cast<char>(value >> (56 - 8 * i));
  int start = 0;
  while (start < 8 && be[start] == 0 && (static_cast<uint8_t>(be[start + 1]) & 0x80) == 0) ++start;
  AddBytes(tag, std::string_view(be + start, static_cast<size_t>(9 - start)));
}

void BerWriter::AddBytes(uint8_t tag, std::string_view bytes) {
  AddHeader(tag, bytes.size());
  bytes_.append(bytes);
}

void BerWriter::AddNull(uint8_t tag) { AddHeader(tag, 0); }

bool BerWriter::AddOid(const Oid& oid) {
  // These checks run before anything is appended, so a rejected identifier leaves the writer
  // unchanged.
  if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] > 39)) return false;
  // This keeps 80 + oid[1] within 32 bits for the combined first group.
  if (oid[0] == 2 && oid[1] > UINT32_MAX - 80) return false;
  std::string content;
  // The first two parts share one group, 40 * first + second. For example, 1.3.6 encodes as the
  // groups 43 and 6.
  AppendBase128(oid[0] * 40 + oid[1], &content);
  for (size_t i = 2; i < oid.size(); ++i) AppendBase128(oid[i], &content);
  AddBytes(0x06, content);
  return true;
}

// Only the inner writer's finished bytes are copied, so it must hold complete elements when this
// is called.
void BerWriter::AddConstructed(uint8_t tag, const BerWriter& inner) { AddBytes(tag, inner.bytes_); }

// Being const, it never marks the reader failed, even at the end.
bool BerReader::PeekTag(uint8_t* tag) const {
  if (failed_ || AtEnd()) return false;
  *tag = static_cast<uint8_t>(data_[pos_]);
  return true;
}

bool BerReader::ReadElement(uint8_t* tag, std::string_view* content) {
  // At least a tag and one length byte must remain. Since pos_ never passes data_.size(), the
  // subtraction cannot wrap.
  if (failed_ || data_.size() - pos_ < 2) return Fail();
  const uint8_t t = static_cast<uint8_t>(data_[pos_]);
  // Multi-byte tags never occur in SNMP.
  if ((t & 0x1F) == 0x1F) return Fail();
  size_t at = pos_ + 1;
  // A first length byte without its top bit is the length itself, from 0 to 127.
  uint64_t length = static_cast<uint8_t>(data_[at++]);
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // 0x80 alone is the indefinite form, which SNMP does not use.
    if (count == 0 || count > 4 || data_.size() - at < count) return Fail();
    length = 0;
    // At most four length bytes are read, so the 64-bit length cannot overflow before the
    // kMaxLength check.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(data_[at++]);
  }
  // Content longer than what remains, or longer than kMaxLength, fails instead of being cut short.
  if (length > kMaxLength || data_.size() - at < length) return Fail();
  *tag = t;
  *content = data_.substr(at, static_cast<size_t>(length));
  // pos_ moves only when an element is read whole. A failed read leaves it where it was.
  pos_ = at + static_cast<size_t>(length);
  return true;
}

bool BerReader::ReadConstructed(uint8_t tag, BerReader* inner) {
  uint8_t t;
  std::string_view content;
  if (!ReadElement(&t, &content)) return false;
  if (t != tag) return Fail();
  *inner = BerReader(content);
  return true;
}

bool BerReader::ReadInteger(int64_t* value, uint8_t tag) {
  uint8_t t;
  std::string_view content;
  if (!ReadElement(&t, &content)) return false;
  if (t != tag || content.empty() || content.size() > 8) return Fail();
  // The value is seeded with all ones when the first content byte is negative, which sign-extends
  // short content. For example, FF 7F reads as -129.
  uint64_t v = (static_cast<uint8_t>(content[0]) & 0x80) ? ~uint64_t{0} : 0;
  for (char c : content) v = (v << 8) | static_cast<uint8_t>(c);
  *value = static_cast<int64_t>(v);
  return true;
}

bool BerReader::ReadBytes(uint8_t tag, std::string* bytes) {
  uint8_t t;
  std::string_view content;
  if (!ReadElement(&t, &content)) return false;
  if (t != tag) return Fail();
  bytes->assign(content);
  return true;
}

bool BerReader::ReadOid(Oid* oid) {
  uint8_t t;
  std::string_view content;
  if (!ReadElement(&t, &content)) return false;
  if (t != 0x06 || !DecodeOidContent(content, oid)) return Fail();
  return true;
}

// Each part is base-128 groups ended by a group without its top bit. Content that ends mid-part,
// or a part above UINT32_MAX, is rejected.
bool DecodeOidContent(std::string_view content, Oid* oid) {
  oid->clear();
  if (content.empty()) return false;
  // At most 128 parts, as SNMP limits names.
  Oid parts;
  uint64_t value = 0;
  bool in_part = false;
  for (char c : content) {
    const uint8_t b = static_cast<uint8_t>(c);
    // 0x80 opening a part would be a redundant leading zero group.
    if (!in_part && b == 0x80) return false;  // a part with a leading zero group
    value = (value << 7) | (b & 0x7F);
    // Checking after every group keeps `value` at or below 2^39, so it never overflows.
    if (value > UINT32_MAX) return false;
    in_part = (b & 0x80) != 0;
    if (!in_part) {
      if (parts.size() >= 128) return false;
      parts.push_back(static_cast<uint32_t>(value));
      value = 0;
    }
  }
  if (in_part) return false;
  // At least one part is present here, since the content was not empty and ended on a finished
  // part.
  const uint32_t first = parts[0];
  // The first part splits back into two. For example, 43 gives 1.3, and 85 gives 2.5, because any
  // value from 80 up belongs under 2.
  oid->push_back(first < 40 ? 0 : first < 80 ? 1 : 2);
  oid->push_back(first < 80 ? first % 40 : first - 80);
  oid->insert(oid->end(), parts.begin() + 1, parts.end());
  return true;
}

// Renders dotted decimal, such as 1.3.6.1. An empty Oid gives an empty string.
std::string OidText(const Oid& oid) {
  std::string text;
  for (size_t i = 0; i < oid.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(oid[i]);
  }
  return text;
}

}  // namespace svchost
