// The command transaction: framing, one transport exchange, reply validation
// and the mapping of transport results and controller status letters to
// library status codes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "library/transport/ScratchBuffer.h"
#include "platform/little_endian.h"
#include "platform/threads.h"

namespace kavcmd {

bool AllowedOnJbod(uint8_t code) {
  switch (code) {
    case kCmdPrefixedText16:
    case kCmdKeyedText17:
    case kCmdKeyedText18:
    case kCmdSubsystemInfo:
    case kCmd21:
    case kCmdKeyedValue23:
    case kCmdSystemInfo:
    case kCmdName50:
    case kCmdPassThrough:
    case kCmd239:
      return true;
    default:
      return false;
  }
}

int StatusForTransportResult(int result) {
  switch (result) {
    case kTransportNotWritten:
      return KAV_WRITE_TIMEOUT;
    case kTransportNoReply:
      return KAV_REPLY_TIMEOUT;
    case kTransportResult3:
    case kTransportResult5:
      return KAV_TRANSPORT_FAILED;
    case kTransportReadFailed:
      return KAV_READ_FAILED;
    case kTransportResult9:
      return KAV_TRANSPORT_RESULT_9;
    default:
      return KAV_TRANSPORT_OTHER;
  }
}

int StatusForLetter(uint8_t letter) {
  if (letter == 'A') return KAV_OK;
  if (letter == 'M') return KAV_STATUS_M;
  return letter;  // 'H' is 72, "not available"; the others keep their character code
}

void BuildFrame(uint8_t code, const uint8_t* payload, int payload_length, uint8_t* frame) {
  const int frame_length = payload_length + kFrameOverhead;
  frame[0] = kFrameLead0;
  frame[1] = kFrameLead1;
  frame[2] = kFrameLead2;
  kav::WriteLe16(frame + 3, static_cast<uint16_t>(payload_length + 1));
  frame[5] = code;
  if (payload != nullptr && payload_length != 0) {
    std::memcpy(frame + 6, payload, static_cast<size_t>(payload_length));
  } else {
    std::memset(frame + 6, 0, static_cast<size_t>(payload_length));
  }
  frame[frame_length - 1] = FrameChecksum(frame, frame_length);
}

}  // namespace kavcmd

using namespace kavcmd;

static_assert(kReplyBufferSize == static_cast<int>(ScratchBuffer::kSize));

namespace {

// Frames up to the largest any operation builds (a 2005-byte data block) are
// built on the stack.
constexpr int kSmallFrame = 2048 + kFrameOverhead;

// Between repeats of an exchange the transport asked for (-4); the miniport
// transport polls a controller at the same pace.
constexpr DWORD kRetryPauseMs = 10;

uint32_t TimeoutFor(uint8_t code) {
  if (code == kCmdSystemInfo || code == kCmd48) return kShortTimeoutMs;
  if (code == kCmd54) return 0;
  return kDefaultTimeoutMs;
}

// What a framed command sends and where its reply comes back: the request
// needs no more room than its frame, and the reply goes into scratch memory
// of the exchange.
class FramedRequest {
 public:
  FramedRequest() = default;
  FramedRequest(const FramedRequest&) = delete;
  FramedRequest& operator=(const FramedRequest&) = delete;

  // Points `request` at the command's frame and at the zero-filled reply
  // area: when the transport gives up on a reply it reports a count without
  // copying, and the zeros are what is checked then. Zero-filling clears only
  // as far as earlier exchanges wrote the area (see Received).
  int Prepare(uint8_t code, const uint8_t* payload, int payload_length, TransferRequest* request) {
    const int frame_length = payload_length + kFrameOverhead;
    uint8_t* frame = small_frame_;
    if (frame_length > kSmallFrame) {
      large_frame_.resize(static_cast<size_t>(frame_length));
      frame = large_frame_.data();
    }
    reply_.emplace();
    if (!*reply_) return KAV_NO_REPLY_BUFFER;
    BuildFrame(code, payload, payload_length, frame);
    request->request = frame;
    request->request_length = frame_length;
    request->reply = reply_->ZeroFilled();
    request->reply_capacity = kReplyBufferSize;
    return KAV_OK;
  }

  // The exchange ended with `result` after one attempt (repeated: after
  // several). A transport writes a reply only into the bytes it reports, so
  // past those the area is still zero. After a failure, or when earlier
  // attempts may have written more than the last one reports, the area is
  // left marked as written throughout.
  void Received(int result, bool repeated) {
    if (result > 0 && !repeated) reply_->Wrote(static_cast<size_t>(result));
  }

  const uint8_t* reply() const { return reply_->get(); }

 private:
  uint8_t small_frame_[kSmallFrame];
  std::vector<uint8_t> large_frame_;
  std::optional<ScratchBuffer> reply_;
};

// The status of a framed reply of `count` bytes, and its body copied to the
// caller's buffer when it is an answer that fits.
int InterpretReply(uint8_t code, const uint8_t* frame, int count, uint8_t* reply, int capacity,
                   int* reply_length) {
  if (count < 6) return KAV_READ_FAILED;
  if (!ValidateFrame(frame, count)) return code == kCmd54 ? KAV_OK : KAV_BAD_FRAME;
  // A reply of one letter is the controller's status, except for the event
  // pointer, whose one byte may be any value.
  if (count == 7 && code != kCmdEventPointer && frame[5] >= 'A' && frame[5] <= 'T') {
    return StatusForLetter(frame[5]);
  }
  const int body = count - 6;
  *reply_length = body;
  if (body > capacity || (body > 0 && reply == nullptr)) return KAV_REPLY_TOO_LARGE;
  if (body > 0) std::memcpy(reply, frame + kFrameHeader, static_cast<size_t>(body));
  return KAV_OK;
}

}  // namespace

uint8_t FrameChecksum(const uint8_t* frame, int length) {
  unsigned sum = 0;
  if (frame == nullptr) return 0;
  for (int i = 3; i <= length - 2; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

int FrameLength(uint8_t* received, int count) {
  if (count < 6 || received == nullptr) return -1;
  if (!HasFrameLead(received)) return -2;
  if (received[3] == 0xFF && received[4] == 0xFF) {
    // Extended form: the 24-bit length sits in bytes 5 to 7, so nothing can be
    // told before they are in. The "HTTP" marker then goes over bytes 5 to 8,
    // and the transport calls this function only until it has a length: were
    // the marker written while byte 8 is still to come, the read that brings
    // byte 8 would put the reply's own byte over the 'P'. So byte 8 is waited
    // for too, unless the whole reply ends before it.
    if (count < 8) return -1;
    const int length = received[5] | (received[6] << 8) | (received[7] << 16);
    if (count < 9 && length + 6 > count) return -1;
    static constexpr uint8_t kMarker[4] = {'H', 'T', 'T', 'P'};
    for (int i = 0; i < 4 && 5 + i < count; ++i) received[5 + i] = kMarker[i];
    return length + 6;
  }
  return kav::ReadLe16(received + 3) + 6;
}

bool ValidateFrame(const uint8_t* reply, int count) {
  if (reply == nullptr || count < 6) return false;
  if (!HasFrameLead(reply)) return false;
  const int length = kav::ReadLe16(reply + 3);
  if (length > count - 6) return false;
  unsigned sum = 0;
  for (int i = 3; i <= length + 4; ++i) sum += reply[i];
  return static_cast<uint8_t>(sum) == reply[length + 5];
}

int CKavlib::CheckRequest(uint8_t code, const uint8_t* payload, int payload_length) const {
  if (m_pTransport == nullptr) return KAV_NO_TRANSPORT;
  if (m_nJbod != 0 && !AllowedOnJbod(code)) return KAV_NOT_AVAILABLE;
  // The request must fit the request buffer, with its framing unless it goes unframed.
  const int limit =
      code == kCmdPassThrough ? kRequestBufferSize : kRequestBufferSize - kFrameOverhead;
  if (payload_length < 0 || payload_length > limit) return KAV_INVALID_ARGUMENT;
  if (code == kCmdPassThrough && payload == nullptr && payload_length > 0) {
    return KAV_INVALID_ARGUMENT;
  }
  return KAV_OK;
}

int CKavlib::Exchange(TransferRequest& request, bool* repeated) {
  // A transport answers -4 when the exchange is to be started again. The
  // repeats share the exchange's time-out, so a transport that never stops
  // answering -4 ends like a controller that never answers: status 20. A short
  // pause between them keeps such a transport from spinning the caller.
  const DWORD started = GetTickCount();
  *repeated = false;
  for (;;) {
    const int result = m_pTransport->Transact(request);
    if (result != kTransportRetry) return result;
    *repeated = true;
    if (GetTickCount() - started >= request.timeout) return kTransportNoReply;
    Sleep(kRetryPauseMs);
  }
}

int CKavlib::SendCommand(uint8_t code, const uint8_t* payload, int payload_length, uint8_t* reply,
                         int capacity, int* reply_length) {
  int ignored_length = 0;
  if (reply_length == nullptr) reply_length = &ignored_length;
  const int refusal = CheckRequest(code, payload, payload_length);
  if (refusal != KAV_OK) return refusal;

  TransferRequest request;
  request.timeout = TimeoutFor(code);
  if (code == kCmdWebFrame) request.flags |= kFlagWebFrame;
  if (AddressesByUnit()) request.flags |= kFlagKind3;
  request.frame_length = &FrameLength;
  request.checksum = &FrameChecksum;
  *reply_length = 0;

  // The pass-through command goes unframed: the caller's bytes out, the
  // controller's straight into the caller's buffer.
  const bool framed = code != kCmdPassThrough;
  FramedRequest frame;
  if (framed) {
    const int status = frame.Prepare(code, payload, payload_length, &request);
    if (status != KAV_OK) return status;
  } else {
    request.request = payload;
    request.request_length = payload_length;
    request.reply = reply;
    request.reply_capacity = reply == nullptr ? 0 : std::max(capacity, 0);
  }

  bool repeated = false;
  const int result = Exchange(request, &repeated);
  if (framed) frame.Received(result, repeated);
  if (result < 0) return StatusForTransportResult(result);
  // A transport that claims more bytes than the reply buffer holds has broken the exchange.
  if (result > request.reply_capacity) return KAV_TRANSPORT_OTHER;
  if (!framed) {
    *reply_length = result;
    return KAV_OK;
  }
  return InterpretReply(code, frame.reply(), result, reply, capacity, reply_length);
}
