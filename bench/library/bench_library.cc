// What the controller library adds to a bare miniport exchange: commands per
// second and allocations per command for command 35 and a web pass-through,
// through the library and as the bare control calls, in interleaved rounds
// against the in-process simulated controller (bench/Interleaved.h); the
// library's own time per command 35 over a transport that answers at once; what
// one read of the settings file's keys costs, as the agent reads them for every
// query, with the file there and without it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "platform/profile.h"
#include "platform/windows.h"
#include "sim/Simulator.h"
#include "bench/Interleaved.h"
#include "bench/OneCpu.h"

// ---- allocation counting (only where no sanitizer owns malloc) ---------------
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAV_BENCH_NO_COUNTING 1
#endif
#endif

namespace {
__attribute__((tls_model("initial-exec"))) thread_local long t_allocations = 0;
}  // namespace

#ifndef KAV_BENCH_NO_COUNTING
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
  ++t_allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  ++t_allocations;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  ++t_allocations;
  return __libc_realloc(p, size);
}
#endif

namespace {

const char* const kScenario = R"({
  "name": "benchmark controller",
  "controllers": [{"port": 4, "kind": 1, "event_slots": 128}]
})";

const std::string kWebRequest = "GET / HTTP/1.0\r\nHost: controller\r\n\r\n";

struct ControlBlock {
  SRB_IO_CONTROL header;
  uint8_t data[kMiniportWindow];
};

void Header(ControlBlock& block, uint32_t code, uint32_t length) {
  std::memset(&block.header, 0, sizeof(block.header));
  block.header.HeaderLength = kMiniportHeaderLength;
  std::memcpy(block.header.Signature, "KAVMSR", 6);
  block.header.Timeout = kMiniportTimeout;
  block.header.ControlCode = code;
  block.header.Length = length;
}

// The exchange without the library: the same control calls, stack blocks, one
// reply buffer of exactly what the controller sends.
int BareExchange(HANDLE device, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  ControlBlock block;
  DWORD returned = 0;
  Header(block, kControlPrepareFirst, kMiniportMaxChunk);
  DeviceIoControl(device, IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block, sizeof(block),
                  &returned, nullptr);
  Header(block, kControlPrepareSecond, kMiniportMaxChunk);
  DeviceIoControl(device, IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block, sizeof(block),
                  &returned, nullptr);
  for (size_t offset = 0; offset < request.size();) {
    const size_t chunk = std::min<size_t>(request.size() - offset, kMiniportMaxChunk);
    Header(block, kControlWrite, static_cast<uint32_t>(chunk));
    std::memcpy(block.data, request.data() + offset, chunk);
    if (!DeviceIoControl(device, IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block, sizeof(block),
                         &returned, nullptr) ||
        block.header.ReturnCode != kWriteAccepted) {
      return -8;
    }
    offset += chunk;
  }
  size_t received = 0;
  int expected = -1;
  ControlBlock in;
  Header(in, kControlRead, kMiniportMaxChunk);
  for (int polls = 0; polls < 1000; ++polls) {
    if (!DeviceIoControl(device, IOCTL_SCSI_MINIPORT, &in, sizeof(in), &block, sizeof(block),
                         &returned, nullptr)) {
      return -2;
    }
    const size_t n = std::min<size_t>(block.header.Length, kMiniportWindow);
    if (n == 0) {
      Sleep(10);
      continue;
    }
    if (reply.size() < received + n) reply.resize(received + n);
    std::memcpy(reply.data() + received, block.data, n);
    received += n;
    if (expected < 0) expected = FrameLength(reply.data(), static_cast<int>(received));
    if (expected >= 0 && received >= static_cast<size_t>(expected))
      return static_cast<int>(received);
  }
  return -7;
}

std::vector<uint8_t> CommandFrame(uint8_t code) {
  return {0x5E, 0x01, 0x61, 0x01, 0x00, code, static_cast<uint8_t>(1 + code)};
}

std::vector<uint8_t> WebStream() {
  std::vector<uint8_t> frame = {0x5E,
                                0x01,
                                0x61,
                                static_cast<uint8_t>(kWebRequest.size() + 1),
                                static_cast<uint8_t>((kWebRequest.size() + 1) >> 8),
                                22};
  frame.insert(frame.end(), kWebRequest.begin(), kWebRequest.end());
  frame.push_back(0);
  frame.back() = FrameChecksum(frame.data(), static_cast<int>(frame.size()));
  return frame;
}

// One side of a round: n runs of one(), timed; the allocations per run are
// added up in *allocations when counting is possible.
double TimeRuns(int n, const std::function<bool()>& one, double* allocations = nullptr) {
  const long before = t_allocations;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (!one()) {
      std::fprintf(stderr, "bench_library: an exchange failed\n");
      std::exit(1);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (allocations != nullptr) *allocations = static_cast<double>(t_allocations - before) / n;
  return seconds;
}

// Library against bare exchange: the time ratio per round (median, min, max),
// the rates as medians of the rounds, and the allocations per command.
void Compare(const char* name, int rounds, int per_round, const std::function<bool()>& library,
             const std::function<bool()>& bare) {
  double library_allocations = 0, bare_allocations = 0;
  std::vector<double> library_times, bare_times;
  const kavbench::Spread ratio = kavbench::Interleave(
      rounds, 3, [&] { return TimeRuns(per_round, library, &library_allocations); },
      [&] { return TimeRuns(per_round, bare, &bare_allocations); }, &library_times, &bare_times);
  std::vector<double> library_rates, bare_rates;
  for (double t : library_times) library_rates.push_back(per_round / t);
  for (double t : bare_times) bare_rates.push_back(per_round / t);
  std::printf("%s_library: %.0f commands/s\n", name, kavbench::SpreadOf(library_rates).median);
  std::printf("%s_library_per_command: %.2f us\n", name,
              1e6 / kavbench::SpreadOf(library_rates).median);
  std::printf("%s_bare: %.0f commands/s\n", name, kavbench::SpreadOf(bare_rates).median);
  kavbench::Print((std::string(name) + "_time_ratio").c_str(), ratio, "library/bare");
#ifndef KAV_BENCH_NO_COUNTING
  std::printf("%s_library_allocations: %.2f allocations/command\n", name, library_allocations);
  std::printf("%s_bare_allocations: %.2f allocations/command\n", name, bare_allocations);
#else
  (void)library_allocations;
  (void)bare_allocations;
#endif
}

// A transport that answers every exchange at once with the same reply, so that
// only the library's own work is timed.
class CannedTransport : public KavInterface {
 public:
  explicit CannedTransport(std::vector<uint8_t> reply) : reply_(std::move(reply)) {}
  int Write(TransferRequest&) override { return 0; }
  int Read(TransferRequest&) override { return 0; }
  int Transact(TransferRequest& request) override {
    const int n = static_cast<int>(reply_.size());
    if (request.reply == nullptr || request.reply_capacity < n) return 0;
    std::memcpy(request.reply, reply_.data(), reply_.size());
    return n;
  }
  int GetMaxChunk() override { return kMiniportMaxChunk; }
  HANDLE GetHandle() override { return nullptr; }

 private:
  std::vector<uint8_t> reply_;
};

// Microseconds per command 35 through the library over CannedTransport, as
// the median of rounds of `per_round` commands.
double LibraryOnlyUs(int rounds, int per_round) {
  std::vector<uint8_t> frame = {0x5E, 0x01, 0x61, 0x00, 0x01};  // a 256-byte body
  frame.resize(5 + kSystemInfoSize, 0);
  frame.push_back(0);
  frame.back() = FrameChecksum(frame.data(), static_cast<int>(frame.size()));
  CKavlib library;
  library.Attach(new CannedTransport(frame));
  uint8_t info[kSystemInfoSize];
  std::vector<double> us;
  for (int round = 0; round < rounds; ++round) {
    us.push_back(TimeRuns(per_round, [&] { return library.GetSystemInfo(info) == KAV_OK; }) * 1e6 /
                 per_round);
  }
  return kavbench::SpreadOf(us).median;
}

// Microseconds per read of the three keys the agent reads for every query
// (one read of the file), as the median of rounds of `per_round` reads.
double SettingsReadUs(const std::string& path, int rounds, int per_round) {
  std::vector<double> us;
  for (int round = 0; round < rounds; ++round) {
    char community[128];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_round; ++i) {
      KavProfileValue values[] = {
          {"HTTPPROXY", "Port", nullptr, 0, 81, 0, FALSE},
          {"SNMP", "NoLevel", nullptr, 0, 0, 0, FALSE},
          {"SNMP", "Community", community, sizeof community, 0, 0, FALSE},
      };
      BOOL settled = FALSE;
      KavGetPrivateProfileValues(path.c_str(), values, 3, &settled);
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count() /
                 per_round);
  }
  return kavbench::SpreadOf(us).median;
}

}  // namespace

int main(int argc, char** argv) {
  // The simulated controller's server thread and this one share one CPU.
  kavbench::OneCpu pinned;
  std::printf("pinned_to_cpu: %d\n", pinned.cpu());
  // Commands per side and round (web pass-throughs: half as many).
  const int per_round = argc > 1 ? std::atoi(argv[1]) : 1000;
  char pattern[] = "/tmp/kavlib-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/dev");
  std::filesystem::create_directories(dir + "/ipc");
  setenv("KAV_DEVICE_DIR", (dir + "/dev").c_str(), 1);
  setenv("KAV_IPC_DIR", (dir + "/ipc").c_str(), 1);
  // Written now, so that it has been left alone for well over a second (and is
  // read from the readers' parsed copy) when the settings are measured last.
  const std::string settings = dir + "/KavSnmp.ini";
  {
    FILE* file = std::fopen(settings.c_str(), "w");
    if (file == nullptr) return 1;
    std::fputs("[SNMP]\nNoLevel=3\nCommunity=public\n[HTTPPROXY]\nPort=81\n", file);
    std::fclose(file);
  }

  std::string error;
  auto sim = kavsim::Simulator::LoadText(kScenario, &error);
  if (!sim) {
    std::fprintf(stderr, "bench_library: %s\n", error.c_str());
    return 1;
  }
  auto server = std::make_unique<kavsim::DeviceServer>(*sim, dir + "/dev");
  if (!server->Start(&error)) {
    std::fprintf(stderr, "bench_library: %s\n", error.c_str());
    return 1;
  }

  int status = 0;
  {
    auto* transport = new WinIoctlInterface();
    CKavlib library;
    if (!transport->OpenPort(4) || library.Attach(transport) != KAV_OK) {
      std::fprintf(stderr, "bench_library: cannot attach to the simulated controller\n");
      delete transport;
      return 1;
    }
    HANDLE device =
        CreateFileA("\\\\.\\scsi4:", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

    uint8_t info[kSystemInfoSize];
    const auto frame35 = CommandFrame(35);
    std::vector<uint8_t> reply;
    reply.reserve(0x30000);
    std::vector<uint8_t> transact_reply(0x30000);
    KavInterface* attached = library.GetTransport();
    // Many short rounds rather than a few long ones: the median then stands
    // for the machine as it usually is, whatever else runs meanwhile.
    const int rounds = 81;
    Compare(
        "cmd35", rounds, per_round, [&] { return library.GetSystemInfo(info) == KAV_OK; },
        [&] { return BareExchange(device, frame35, reply) == 262; });
    std::vector<double> transport_rates;
    for (int round = 0; round < rounds; ++round) {
      const double t = TimeRuns(per_round, [&] {
        TransferRequest r;
        r.timeout = 3000;
        r.request = frame35.data();
        r.request_length = static_cast<int>(frame35.size());
        r.reply = transact_reply.data();
        r.reply_capacity = static_cast<int>(transact_reply.size());
        r.frame_length = &FrameLength;
        r.checksum = &FrameChecksum;
        return attached->Transact(r) == 262;
      });
      transport_rates.push_back(per_round / t);
    }
    std::printf("cmd35_transport_only: %.0f commands/s\n",
                kavbench::SpreadOf(transport_rates).median);

    std::vector<uint8_t> response(kWebResponseCapacity);
    const auto stream = WebStream();
    Compare(
        "web", rounds, per_round / 2,
        [&] {
          int length = 0;
          return library.WebPassThrough(reinterpret_cast<const uint8_t*>(kWebRequest.data()),
                                        static_cast<int>(kWebRequest.size()), response.data(),
                                        &length) == KAV_OK &&
                 std::memcmp(response.data(), "HTTP", 4) == 0;
        },
        [&] { return BareExchange(device, stream, reply) > 6; });
    CloseHandle(device);
  }
  server->Stop();
  std::printf("cmd35_library_only_per_command: %.2f us\n", LibraryOnlyUs(41, 2000));
  std::printf("settings_read_settled_file: %.2f us\n", SettingsReadUs(settings, 21, 2000));
  std::printf("settings_read_missing_file: %.2f us\n",
              SettingsReadUs(dir + "/absent.ini", 21, 2000));
  std::filesystem::remove_all(dir);
  return status;
}
