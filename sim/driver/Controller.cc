// The miniport-driver model of one controller: control codes, request frames
// assembled from written chunks, reply bytes handed out read by read, and the
// faults that make it misbehave on purpose.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "sim/Simulator.h"
#include "sim/firmware/DiskFaults.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/Frame.h"
#include "sim/model/Configuration.h"
#include "sim/model/ParameterBlock.h"
#include "sim/model/Records.h"
#include "platform/little_endian.h"

namespace kavsim {
namespace {

// Bytes 4 to 11 of every control block must equal these eight bytes, or the control call fails.
constexpr char kSignature[8] = {'K', 'A', 'V', 'M', 'S', 'R', 0, 0};
constexpr int kDelayedReads = 3;   // empty reads before a delayed reply shows
constexpr size_t kFirstPiece = 3;  // a split reply: too short for the frame length
// After the first piece, each read of a split reply hands out at most this many bytes: a 300-byte
// reply comes out as 3, 97, 97, 97 and 6 bytes.
constexpr size_t kLaterPieces = 97;
constexpr size_t kOversize = 0x30000 + 16;  // more than the host's receive buffer

}  // namespace

// firmware_ is built on *state_ after state_ has taken the pointer; this relies on state_ being
// declared before firmware_, since members are initialised in declaration order.
Controller::Controller(int port, std::unique_ptr<FirmwareState> state)
    : port_(port), state_(std::move(state)), firmware_(std::make_unique<Firmware>(*state_)) {}

Controller::~Controller() = default;

bool Controller::HandleControl(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                               size_t* returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zeroed first, so a call that fails (fail-control, a bad header, an unknown code) reports no
  // bytes returned.
  if (returned != nullptr) *returned = 0;
  return ControlLocked(in, in_size, out, out_size, returned);
}

// The caller holds mutex_. The answer is built in its own buffer and copied to out only at the
// end, so in and out may be the same block.
bool Controller::ControlLocked(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                               size_t* returned) {
  using namespace miniport;
  // Checked before the header, so even a well-formed block fails while this fault is on.
  if (faults_[static_cast<int>(Fault::kFailControl)]) return false;
  if (in == nullptr || out == nullptr || in_size < kHeaderLength || out_size < kHeaderLength) {
    return false;
  }
  // The header's first 32-bit word must be its own length (28); the code sits at offset 16, the
  // payload length at 24, and the result is written at 20.
  if (kav::ReadLe32(in) != kHeaderLength || std::memcmp(in + 4, kSignature, 8) != 0) return false;
  const uint32_t code = kav::ReadLe32(in + 16);
  const uint32_t length = kav::ReadLe32(in + 24);

  // The answer starts as a copy of the request block (in and out may be one block).
  size_t block = std::min(out_size, kBlockSize);
  // Bytes past in_size are zero: in_size 40 and out_size 1060 give 40 copied bytes and 1020 zeros.
  std::vector<uint8_t> answer(in, in + std::min(in_size, block));
  answer.resize(block, 0);
  uint8_t* hdr = answer.data();

  // An unknown code fails the call and leaves out untouched.
  switch (code) {
    // Only the 28-byte header is returned for a probe.
    case kProbe:
      kav::WriteLe32(hdr + 20, kProbeAnswer);
      kav::WriteLe32(hdr + 24, 0);
      block = kHeaderLength;
      break;
    case kWrite: {
      // The length must fit the window and the block must carry those bytes: length 1031 needs
      // in_size of at least 1059. A refused write takes none of its bytes.
      bool fits = length <= kWindow && in_size >= kHeaderLength + length;
      if (!fits || faults_[static_cast<int>(Fault::kRefuseWrites)]) {
        kav::WriteLe32(hdr + 20, 0);
      } else {
        AcceptBytes(in + kHeaderLength, length);
        kav::WriteLe32(hdr + 20, kWriteAccepted);
      }
      break;
    }
    case kRead: {
      // Limited by the room after the header in out: out_size 100 gives at most 72 bytes. The
      // result word is 1 even when no bytes are handed out; offset 24 carries the count.
      size_t capacity = std::min(kWindow, block - kHeaderLength);
      size_t n = TakeReplyBytes(hdr + kHeaderLength, capacity);
      kav::WriteLe32(hdr + 20, 1);
      kav::WriteLe32(hdr + 24, static_cast<uint32_t>(n));
      break;
    }
    case kPrepareFirst:
      // A new exchange begins: what an earlier, abandoned one left is dropped,
      // replies held by the no-answer fault included.
      request_.clear();
      reply_.clear();
      reply_offset_ = 0;
      firmware_->web_request().clear();
      kav::WriteLe32(hdr + 20, 1);
      break;
    // Only acknowledged; nothing in the model or buffers changes.
    case kPrepareSecond:
      kav::WriteLe32(hdr + 20, 1);
      break;
    default:
      return false;
  }
  // 28 bytes for a probe, otherwise min(out_size, 1060).
  std::memcpy(out, answer.data(), block);
  if (returned != nullptr) *returned = block;
  return true;
}

// One chunk may finish several frames, so the loop answers each complete frame in turn and removes
// it; a partial frame stays in request_ until kNeedMore no longer holds.
void Controller::AcceptBytes(const uint8_t* data, size_t size) {
  request_.insert(request_.end(), data, data + size);
  while (!request_.empty()) {
    size_t total = 0;
    FrameCheck check = CheckRequestFrame(request_.data(), request_.size(), &total);
    if (check == FrameCheck::kNeedMore) return;
    if (check == FrameCheck::kBadHeader) {
      // Nothing to resynchronise on: drop what came and tell the host.
      request_.clear();
      QueueReply(StatusReply(letter::kBadPayload));
      return;
    }
    RequestFrame frame = ParseRequestFrame(request_.data(), total);
    request_.erase(request_.begin(), request_.begin() + static_cast<std::ptrdiff_t>(total));
    // A frame with a bad checksum is still consumed, and the frames after it are answered.
    if (!frame.checksum_ok) {
      QueueReply(StatusReply(letter::kBadChecksum));
      continue;
    }
    // Answered without running the firmware, so the model does not change; a bad checksum still
    // takes precedence.
    if (faults_[static_cast<int>(Fault::kStatusLetter)]) {
      QueueReply(StatusReply(fault_letter_));
      continue;
    }
    Answer a = firmware_->Execute(frame.code, frame.payload);
    // The extra event is logged after the firmware built its answer, so that answer does not
    // include it.
    if (frame.code == 26 && faults_[static_cast<int>(Fault::kMoveEventPointer)]) {
      firmware_->LogEvent(5, 39, 0, "");
    }
    switch (a.kind) {
      case Answer::Kind::kData:
        QueueReply(DataReply(a.bytes));
        break;
      case Answer::Kind::kStatus:
        QueueReply(StatusReply(a.status));
        break;
      case Answer::Kind::kFrame:
        QueueReply(std::move(a.bytes));
        break;
      case Answer::Kind::kNothing:
        break;
    }
  }
}

// Oversize replaces the reply first, so bad-checksum and bad-header then corrupt the oversized
// frame too; adding 1 to a last byte of 0xFF gives 0x00.
void Controller::QueueReply(std::vector<uint8_t> reply) {
  if (faults_[static_cast<int>(Fault::kOversizeReply)]) {
    std::string big = "HTTP/1.0 200 OK\r\n\r\n";
    big.resize(kOversize, 'x');
    reply = ExtendedReply(big);
  }
  if (faults_[static_cast<int>(Fault::kBadChecksum)] && !reply.empty()) {
    reply.back() = static_cast<uint8_t>(reply.back() + 1);
  }
  if (faults_[static_cast<int>(Fault::kBadHeader)] && reply.size() > 1) {
    reply[1] = 0x02;
  }
  // When the host has read everything, the buffer restarts and a split reply begins again with a
  // 3-byte piece; otherwise the new reply follows the unread bytes.
  if (reply_offset_ >= reply_.size()) {
    reply_.clear();
    reply_offset_ = 0;
    first_piece_ = true;
  }
  reply_.insert(reply_.end(), reply.begin(), reply.end());
  // Each queued reply restarts the count, so the next three reads return nothing even if earlier
  // bytes were already pending.
  if (faults_[static_cast<int>(Fault::kDelayReply)]) empty_reads_left_ = kDelayedReads;
}

size_t Controller::TakeReplyBytes(uint8_t* window, size_t capacity) {
  // A hung firmware: replies are held, not lost, and show once it resumes.
  if (faults_[static_cast<int>(Fault::kNoAnswer)]) return 0;
  size_t pending = reply_.size() - reply_offset_;
  // With nothing pending, no delayed read is used up.
  if (pending == 0) return 0;
  if (empty_reads_left_ > 0) {
    --empty_reads_left_;
    return 0;
  }
  size_t n = std::min(pending, capacity);
  if (faults_[static_cast<int>(Fault::kSplitReply)]) {
    n = std::min(n, first_piece_ ? kFirstPiece : kLaterPieces);
    first_piece_ = false;
  }
  std::memcpy(window, reply_.data() + reply_offset_, n);
  reply_offset_ += n;
  if (reply_offset_ == reply_.size()) {
    reply_.clear();
    reply_offset_ = 0;
    first_piece_ = true;
  }
  return n;
}

// Brings the model up to the controller's clock; callers hold mutex_.
void Controller::CatchUpLocked() { AdvanceBackgroundWork(*firmware_); }

void Controller::AppendEvent(int type, int code, int byte2, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUpLocked();  // events of work that ended before this one come first
  firmware_->LogEvent(type, code, byte2, name);
}

// A negative value is refused here because the cast below would turn it into a large unsigned
// number; the other limits are checked by kavsim::FailDisk.
bool Controller::FailDisk(int index, int rebuild_seconds, std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rebuild_seconds < 0) {
    *text = "a rebuild takes 1 to " + std::to_string(kMaxRebuildSeconds) + " seconds";
    return false;
  }
  const DiskFaultResult result =
      kavsim::FailDisk(*firmware_, index, static_cast<uint32_t>(rebuild_seconds));
  // Moved on whether the failure was refused or not.
  ++state_->generation;
  *text = result.text;
  return result.ok;
}

// Same checks and order as FailDisk.
bool Controller::ReplaceDisk(int index, int rebuild_seconds, std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rebuild_seconds < 0) {
    *text = "a rebuild takes 1 to " + std::to_string(kMaxRebuildSeconds) + " seconds";
    return false;
  }
  const DiskFaultResult result =
      kavsim::ReplaceDisk(*firmware_, index, static_cast<uint32_t>(rebuild_seconds));
  ++state_->generation;
  *text = result.text;
  return result.ok;
}

// Zero or negative ms is ignored, so the clock never goes back.
void Controller::AdvanceClock(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing derived from the model changes yet: the work the clock moves on
  // shows, and moves the model's generation on, when it is next looked at.
  if (ms > 0) state_->clock_skip_ms += ms;
}

// Checks the name before locking; the other overload takes the lock.
bool Controller::SetFault(const std::string& name, bool on) {
  Fault f;
  if (!ParseFault(name, &f)) return false;
  SetFault(f, on);
  return true;
}

void Controller::SetFault(Fault fault, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[static_cast<int>(fault)] = on;
  // Turning delay-reply off drops the remaining empty reads, so pending bytes show on the next
  // read; other faults' counters, such as first_piece_, stay as they are.
  if (!on && fault == Fault::kDelayReply) empty_reads_left_ = 0;
}

bool Controller::HasFault(Fault fault) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_[static_cast<int>(fault)];
}

bool Controller::SetFaultLetter(char letter) {
  // Checked before locking; a letter outside 'A'..'T' leaves the current one in place.
  if (letter < 'A' || letter > 'T') return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fault_letter_ = letter;
  return true;
}

// Advances the background work first, so the pointer counts events of work that ended by now;
// EventSlots does not need this.
uint8_t Controller::EventPointer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceBackgroundWork(*firmware_);
  return state_->events.Pointer();
}

uint32_t Controller::EventSlots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->events.Slots();
}

std::vector<uint8_t> Controller::EventPage(int page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceBackgroundWork(*firmware_);
  std::vector<uint8_t> out(kEventPageSize, 0);
  // A negative page, or one that Page refuses, gives an empty vector rather than 512 zeros.
  if (page < 0 || !state_->events.Page(static_cast<uint32_t>(page), out.data())) out.clear();
  return out;
}

void Controller::ClearEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUpLocked();  // what ended before the log was cleared is not logged after it
  state_->events.Clear();
  ++state_->generation;
}

// SystemInfo, DataArea and LastText do not catch up, so they show the model as it was last
// advanced.
std::vector<uint8_t> Controller::SystemInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SystemInfoRecord(*state_);
}

std::vector<uint8_t> Controller::DataArea() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->data_area;
}

// An empty string for a command whose text was never set.
std::string Controller::LastText(int command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_->texts.find(command);
  return it == state_->texts.end() ? std::string() : it->second;
}

size_t Controller::PendingReplyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes held by no-answer are counted, since that fault only stops TakeReplyBytes from handing
  // them out.
  return reply_.size() - reply_offset_;
}

std::string Controller::Describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceBackgroundWork(*firmware_);  // what the firmware has done by now shows
  const FirmwareState& s = *state_;
  std::ostringstream o;
  o << "port " << port_ << "\n";
  o << "subsystem: " << SubsystemName(s) << "\n";
  o << "model: " << s.model << "  serial: " << s.serial << "\n";
  o << "firmware: " << s.firmware_version << "  kind: " << s.kind << "\n";
  o << "events: " << s.events.Slots() << " slots, pointer " << int{s.events.Pointer()} << ", "
    << s.events.Logged() << " logged\n";
  o << "raid sets: " << s.raid_sets.size() << "  volume sets: " << s.volumes.size()
    << "  disks: " << s.disks.size() << "\n";
  o << DescribeConfiguration(s);
  o << DescribeParameters(s);
  o << "web settings: name \"" << s.web_settings.name << "\", beeper "
    << (s.web_settings.beeper ? "on" : "off") << ", priority " << s.web_settings.priority << ", "
    << s.web_settings.saves << " saved\n";
  o << "faults:";
  bool any = false;
  // Set faults are listed in the order of Fault, status-letter with its letter, e.g. "faults:
  // split-reply status-letter(E)".
  for (int i = 0; i < kFaultCount; ++i) {
    if (!faults_[i]) continue;
    o << " " << FaultName(static_cast<Fault>(i));
    if (static_cast<Fault>(i) == Fault::kStatusLetter) o << "(" << fault_letter_ << ")";
    any = true;
  }
  o << (any ? "\n" : " none\n");
  return o.str();
}

}  // namespace kavsim
