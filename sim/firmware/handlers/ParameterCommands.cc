// Command 31, the parameter sub-protocol: block reads in 512-byte pieces, the
// write of bytes at an offset of the block, and a data transfer assembled from
// numbered chunks. Firmware without a parameter block (V1.42 or older,
// subsystem numbers 5010 and 6010) does not know the command.
#include <algorithm>
#include <cstring>

#include "sim/firmware/Firmware.h"
#include "sim/model/ParameterBlock.h"

namespace kavsim {
namespace {

constexpr uint8_t kSignature[9] = {8, 'K', 'a', 'V', 'o', 'R', 's', 'Y', 's'};
constexpr size_t kFixedPayload = 1037;  // block read and parameter write
constexpr uint16_t kLastChunk = 0x8000;

Answer BlockRead(ParameterStore& p, Payload payload) {
  if (payload.size() != kFixedPayload || payload[10] != 0)
    return Answer::Status(letter::kBadPayload);
  const size_t at = size_t{payload[11]} * kParameterPiece;
  if (at >= p.block.size()) return Answer::Status(letter::kPastEnd);
  std::vector<uint8_t> piece(kParameterPiece, 0);  // the last piece is padded with zeros
  const size_t n = std::min(kParameterPiece, p.block.size() - at);
  std::memcpy(piece.data(), p.block.data() + at, n);
  return Answer::Data(std::move(piece));
}

Answer ParameterWrite(FirmwareState& s, Payload payload) {
  if (payload.size() != kFixedPayload || payload[10] != 1)
    return Answer::Status(letter::kBadPayload);
  const int offset = payload[11] | payload[12] << 8;
  const int length = payload[13];
  if (length == 0) return Answer::Status(letter::kBadPayload);
  if (static_cast<size_t>(offset + length) > s.parameters.block.size()) {
    return Answer::Status(letter::kPastEnd);
  }
  std::memcpy(s.parameters.block.data() + offset, payload.data() + 14, static_cast<size_t>(length));
  NoteParameterWrite(s, offset, length);
  return Answer::Status(letter::kDone);
}

// Chunk 0 starts a transfer; every later chunk must carry the next number, and
// the chunk with bit 15 set ends it.
Answer DataChunk(ParameterStore& p, Payload payload) {
  if (payload.size() < 15 || payload.size() > 14 + kParameterPiece || payload[10] != 0 ||
      payload.back() != 0) {
    return Answer::Status(letter::kBadPayload);
  }
  const uint16_t field = static_cast<uint16_t>(payload[11] | payload[12] << 8);
  const int number = field & 0x7FFF;
  if (number == 0) {
    p.incoming.clear();
    p.next_chunk = 0;
  } else if (p.next_chunk == 0 || number != p.next_chunk) {
    return Answer::Status(letter::kBadPayload);  // out of order, or after the last chunk
  }
  p.incoming.insert(p.incoming.end(), payload.begin() + 13, payload.end() - 1);
  p.next_chunk = number + 1;
  if (field & kLastChunk) {
    p.last_transfer = std::move(p.incoming);
    p.incoming.clear();
    p.next_chunk = 0;
    ++p.transfers;
  }
  return Answer::Status(letter::kDone);
}

Answer ParameterCommand(Firmware& fw, Payload payload) {
  FirmwareState& s = fw.state();
  if (ParameterLayoutOf(s) < 0) return Answer::Status(letter::kNotAvailable);
  if (payload.size() < 10 || std::memcmp(payload.data(), kSignature, sizeof(kSignature)) != 0) {
    return Answer::Status(letter::kBadKey);
  }
  PrepareParameterBlock(s);
  switch (payload[9]) {
    case 0x40:
      return BlockRead(s.parameters, payload);
    case 0x41:
      return ParameterWrite(s, payload);
    case 0x00:
      return DataChunk(s.parameters, payload);
    default:
      return Answer::Status(letter::kBadPayload);
  }
}

}  // namespace

void RegisterParameterCommands(CommandRegistry& r) { r.Register(31, ParameterCommand); }

}  // namespace kavsim
