// Discovery of the controllers and their workers; see Controllers.h.
#include "httpd/Controllers.h"

#include <algorithm>
#include <new>
#include <vector>

#include "httpd/HttpdLog.h"
#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"

namespace kavhttpd {
namespace {

// A blank- or NUL-padded text field of the system information.
std::string Field(const uint8_t* info, int offset, int size) {
  std::string out;
  for (int i = 0; i < size && info[offset + i] != 0; ++i) {
    unsigned char c = info[offset + i];
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

constexpr int kSysInfoModel = 0;
constexpr int kSysInfoSerial = 16;
constexpr int kTextSize = 16;

// The statuses of an exchange the controller never answered.
bool Unanswered(int status) { return status == KAV_WRITE_TIMEOUT || status == KAV_REPLY_TIMEOUT; }

}  // namespace

Controller::Controller(int number, int port, CKavlib* library, KavInterface* transport,
                       int max_in_flight, int stall_after_s)
    : number_(number),
      port_(port),
      library_(library),
      transport_(transport),
      max_in_flight_(static_cast<size_t>(max_in_flight)),
      stall_after_(std::chrono::seconds(std::max(stall_after_s, 1))) {
  info_.number = number;
  info_.port = port;
  worker_ = std::thread([this] { Run(); });
}

Controller::~Controller() {
  Stop(-1);
  if (!transport_handed_over_) delete transport_;
  FreeCKavlib(library_);
}

ControllerInfo Controller::info() const {
  kav::MutexLock hold(&mutex_);
  return info_;
}

bool Controller::Submit(std::shared_ptr<Exchange> exchange) {
  {
    kav::MutexLock hold(&mutex_);
    if (stopping_ || info_.attachment != Attachment::kAttached || taken_ >= max_in_flight_)
      return false;
    queue_.push_back(std::move(exchange));
    ++taken_;
  }
  wake_.notify_one();
  return true;
}

bool Controller::Stop(int wait_ms) {
  {
    kav::MutexLock hold(&mutex_);
    stopping_ = true;
    wake_.notify_one();
    if (wait_ms < 0) {
      while (!finished_) idle_.wait(mutex_);
    } else {
      const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
      while (!finished_) {
        if (idle_.wait_until(mutex_, until) == std::cv_status::timeout) break;
      }
      if (!finished_) return false;
    }
  }
  if (worker_.joinable()) worker_.join();
  return true;
}

void Controller::CheckStall() {
  kav::MutexLock hold(&mutex_);
  if (!info_.answering || !call_started_ || Clock::now() - *call_started_ < stall_after_) return;
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *call_started_);
  LogStallLocked("no answer for " + std::to_string(waited.count()) + " s");
}

void Controller::LogStallLocked(const std::string& why) {
  info_.answering = false;
  if (info_.attachment == Attachment::kAttached) {
    LogError(
        "controller #%d (SCSI port %d): not answering (%s); its requests time out until it "
        "answers again",
        number_, port_, why.c_str());
    return;
  }
  info_.attachment = Attachment::kNotAnswering;
  LogError(
      "controller #%d (SCSI port %d): not answering (%s); not attached yet, its pages answer "
      "503 meanwhile and attaching is tried again",
      number_, port_, why.c_str());
}

void Controller::BeginCallLocked() { call_started_ = Clock::now(); }

void Controller::EndCallLocked(bool answered, int status) {
  call_started_.reset();
  if (!answered && info_.answering) LogStallLocked("library status " + std::to_string(status));
  if (answered && !info_.answering) {
    info_.answering = true;
    LogInfo("controller #%d answers again", number_);
  }
}

bool Controller::AttachUntilDone() {
  kav::MutexLock hold(&mutex_);
  int retry_s = kFirstAttachRetryS;
  while (!stopping_) {
    BeginCallLocked();
    mutex_.unlock();
    // The first Attach takes the transport over, whatever it returns; later
    // ones hand the same transport over again, which keeps it.
    const int status = library_->Attach(transport_);
    mutex_.lock();
    transport_handed_over_ = true;
    if (status == KAV_OK) {
      const uint8_t* sys = library_->CachedSystemInfo();
      info_.model = Field(sys, kSysInfoModel, kTextSize);
      info_.serial = Field(sys, kSysInfoSerial, kTextSize);
      info_.firmware = Field(sys, kSysInfoFirmwareVersion, kTextSize);
      info_.attach_status = 0;
      info_.attachment = Attachment::kAttached;
      EndCallLocked(true, status);
      LogInfo("controller #%d (SCSI port %d) attached: %s, serial %s, firmware %s", number_, port_,
              info_.model.c_str(), info_.serial.c_str(), info_.firmware.c_str());
      return true;
    }
    // Whatever kept Attach from succeeding, the controller is tried again:
    // a stalled firmware or a port held by another program recovers.
    info_.attach_status = status;
    info_.retry_s = retry_s;
    EndCallLocked(false, status);
    LogInfo("controller #%d: attaching failed (library status %d); trying again in %d s", number_,
            status, retry_s);
    const auto until = Clock::now() + std::chrono::seconds(retry_s);
    while (!stopping_) {
      if (wake_.wait_until(mutex_, until) == std::cv_status::timeout) break;
    }
    retry_s = std::min(retry_s * 2, kLastAttachRetryS);
  }
  return false;
}

void Controller::Run() {
  // The firmware's response can be as long as one exchange's receive buffer.
  std::vector<uint8_t> response(static_cast<size_t>(kWebResponseCapacity));
  const bool attached = AttachUntilDone();
  kav::MutexLock hold(&mutex_);
  while (attached) {
    while (!stopping_ && queue_.empty()) wake_.wait(mutex_);
    if (stopping_) break;
    std::shared_ptr<Exchange> exchange = std::move(queue_.front());
    queue_.pop_front();
    if (exchange->wanted()) {
      const std::string& request = exchange->request();
      BeginCallLocked();
      mutex_.unlock();
      int length = 0;
      int status =
          library_->WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                   static_cast<int>(request.size()), response.data(), &length);
      exchange->Finish(status, response.data(), status == KAV_OK ? length : 0);
      mutex_.lock();
      EndCallLocked(!Unanswered(status), status);
    }
    mutex_.unlock();
    exchange.reset();
    mutex_.lock();
    --taken_;
  }
  finished_ = true;
  idle_.notify_all();
}

std::vector<std::unique_ptr<Controller>> DiscoverControllers(int max_in_flight, int stall_after_s) {
  std::vector<std::unique_ptr<Controller>> found;
  for (int port = 0; port <= kLastScsiPort && found.size() < kMaxControllers; ++port) {
    auto* transport = new (std::nothrow) WinIoctlInterface();
    if (transport == nullptr) break;
    if (!transport->OpenPort(port)) {
      delete transport;
      continue;
    }
    // A port that answers the probe takes the next number whether or not it
    // attaches, so the numbers match the agent's.
    CKavlib* library = AllocateCKavlib();
    if (library == nullptr) {
      delete transport;
      break;
    }
    const int number = static_cast<int>(found.size()) + 1;
    found.push_back(std::make_unique<Controller>(number, port, library, transport, max_in_flight,
                                                 stall_after_s));
  }
  return found;
}

}  // namespace kavhttpd
