// Discovery of the controllers and their workers; see Controllers.h.
#include "httpd/Controllers.h"

#include <chrono>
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

}  // namespace

Controller::Controller(ControllerInfo info, CKavlib* library, int max_in_flight)
    : info_(std::move(info)), library_(library), max_in_flight_(static_cast<size_t>(max_in_flight)) {
  worker_ = std::thread([this] { Run(); });
}

Controller::~Controller() {
  Stop(-1);
  FreeCKavlib(library_);
}

bool Controller::Submit(std::shared_ptr<Exchange> exchange) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ || taken_ >= max_in_flight_) return false;
    queue_.push_back(std::move(exchange));
    ++taken_;
  }
  wake_.notify_one();
  return true;
}

bool Controller::Stop(int wait_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  wake_.notify_one();
  auto done = [&] { return finished_; };
  if (wait_ms < 0) {
    idle_.wait(hold, done);
  } else if (!idle_.wait_for(hold, std::chrono::milliseconds(wait_ms), done)) {
    return false;
  }
  hold.unlock();
  if (worker_.joinable()) worker_.join();
  return true;
}

void Controller::Run() {
  // The firmware's response can be as long as one exchange's receive buffer.
  std::vector<uint8_t> response(static_cast<size_t>(kWebResponseCapacity));
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::shared_ptr<Exchange> exchange = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    if (exchange->wanted()) {
      const std::string& request = exchange->request();
      int length = 0;
      int status = library_->WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                            static_cast<int>(request.size()), response.data(),
                                            &length);
      exchange->Finish(status, response.data(), status == KAV_OK ? length : 0);
    }
    exchange.reset();
    hold.lock();
    --taken_;
  }
  finished_ = true;
  idle_.notify_all();
}

std::vector<std::unique_ptr<Controller>> DiscoverControllers(int max_in_flight) {
  std::vector<std::unique_ptr<Controller>> found;
  for (int port = 0; port <= kLastScsiPort && found.size() < kMaxControllers; ++port) {
    auto* transport = new (std::nothrow) WinIoctlInterface();
    if (transport == nullptr) break;
    if (!transport->OpenPort(port)) {
      delete transport;
      continue;
    }
    // A port that answers the probe takes the next number whether or not
    // Attach succeeds, so the numbers match the agent's.
    CKavlib* library = AllocateCKavlib();
    if (library == nullptr) {
      delete transport;
      break;
    }
    ControllerInfo info;
    info.number = static_cast<int>(found.size()) + 1;
    info.port = port;
    info.attach_status = library->Attach(transport);  // takes ownership of the transport
    const uint8_t* sys = library->CachedSystemInfo();
    info.model = Field(sys, kSysInfoModel, kTextSize);
    info.serial = Field(sys, kSysInfoSerial, kTextSize);
    info.firmware = Field(sys, kSysInfoFirmwareVersion, kTextSize);
    if (info.attach_status != KAV_OK) {
      LogError("controller #%d on port %d not attached (library status %d); its pages are not served",
               info.number, port, info.attach_status);
    }
    found.push_back(std::make_unique<Controller>(std::move(info), library, max_in_flight));
  }
  return found;
}

}  // namespace kavhttpd
