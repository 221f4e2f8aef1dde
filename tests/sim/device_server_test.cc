// The device server: endpoints scsiN reached through the platform's CreateFileA
// and DeviceIoControl, several clients at once, faults at the connection level,
// who may connect to the endpoints, and the same controllers on loopback TCP.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DeviceLinks.h"
#include "DriverHost.h"
#include "SnmpTestClient.h"
#include "tests/support/TempDir.h"
#include "platform/windows.h"
#include "sim/server/ConnectionPool.h"
#include "sim/server/ControlChannel.h"
#include "sim/server/TcpSocket.h"
#include "sim/server/UnixSocket.h"

namespace kavsim::testing {
namespace {

// Serves ports 2 and 9, where 9 has 32 event slots, from a dev folder in a temporary directory.
// The variables point the platform calls at that folder with a 2000 ms time-out.
class DeviceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(R"({"controllers": [{"port": 2}, {"port": 9, "event_slots": 32}]})",
                               &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<DeviceServer>(*sim_, dir_.path() + "/dev");
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("KAV_DEVICE_DIR", (dir_.path() + "/dev").c_str(), 1);
    setenv("KAV_DEVICE_TIMEOUT_MS", "2000", 1);
  }

  static HANDLE Open(int port) {
    // Port 2 gives \\.\scsi2: as the device name.
    std::string path = "\\\\.\\scsi" + std::to_string(port) + ":";
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  static bool Call(HANDLE h, std::vector<uint8_t>& block, std::vector<uint8_t>* out = nullptr) {
    DWORD returned = 0;
    // Without out, the answer overwrites the request block in place. Command relies on this when
    // it reads the write's ReturnCode at offset 20.
    uint8_t* o = out != nullptr ? out->data() : block.data();
    DWORD osize = static_cast<DWORD>(out != nullptr ? out->size() : block.size());
    return DeviceIoControl(h, IOCTL_SCSI_MINIPORT, block.data(), static_cast<DWORD>(block.size()),
                           o, osize, &returned, nullptr) != FALSE;
  }

  // One command through the platform, the way the host transport does it.
  static std::vector<uint8_t> Command(HANDLE h, uint8_t code,
                                      const std::vector<uint8_t>& payload = {}) {
    // One prepare and a single write of the whole frame, with no 1031-byte chunking, then at most
    // 200 polled reads until the length is reached.
    auto frame = BuildRequestFrame(code, payload);
    auto prep = Block(miniport::kPrepareFirst, miniport::kWindow);
    if (!Call(h, prep)) return {};
    auto write = Block(miniport::kWrite, static_cast<uint32_t>(frame.size()), frame.data());
    if (!Call(h, write) || Get32(write.data() + 20) != 1) return {};
    std::vector<uint8_t> reply;
    for (int polls = 0; polls < 200; ++polls) {
      auto read = Block(miniport::kRead, miniport::kWindow);
      std::vector<uint8_t> out(miniport::kBlockSize);
      if (!Call(h, read, &out)) return {};
      uint32_t n = Get32(out.data() + 24);
      reply.insert(reply.end(), out.begin() + 28, out.begin() + 28 + n);
      // The expected length is bytes 3 and 4 as a little-endian count plus 6. A 256-byte count
      // gives the 262-byte info reply checked below.
      if (reply.size() >= 6 && reply.size() >= size_t{reply[3]} + 256u * reply[4] + 6) break;
    }
    return reply;
  }

  kavtest::TempDir dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<DeviceServer> server_;
};

TEST_F(DeviceServerTest, PlatformDeviceCallsReachTheController) {
  HANDLE h = Open(2);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A bare 28-byte block with no payload, answered in place with ReturnCode 63.
  auto probe = Block(miniport::kProbe, 0, nullptr, 28);
  ASSERT_TRUE(Call(h, probe));
  EXPECT_EQ(Get32(probe.data() + 20), 63u);
  auto info = Command(h, 35);
  ASSERT_EQ(info.size(), 262u);
  EXPECT_TRUE(ValidReply(info));
  // The body starts at frame byte 5. The field at body offset 148 is 128 here and 32 on port 9,
  // which has event_slots 32.
  EXPECT_EQ(Get32(info.data() + 5 + 148), 128u);
  CloseHandle(h);

  h = Open(9);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Get32(Command(h, 35).data() + 5 + 148), 32u) << "each port is its own controller";
  CloseHandle(h);
  // Port 3 has no controller and so no endpoint to open.
  EXPECT_EQ(Open(3), INVALID_HANDLE_VALUE) << "no endpoint without a controller";
}

TEST_F(DeviceServerTest, OtherIoctlCodesAndFailingControlCallsFail) {
  HANDLE h = Open(2);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto probe = Block(miniport::kProbe, 0, nullptr, 28);
  DWORD returned = 0;
  // A code other than IOCTL_SCSI_MINIPORT fails even with a valid probe block.
  EXPECT_FALSE(
      DeviceIoControl(h, 0x2D1400, probe.data(), 28, probe.data(), 28, &returned, nullptr));
  sim_->At(2)->SetFault(Fault::kFailControl, true);
  EXPECT_FALSE(Call(h, probe));
  sim_->At(2)->SetFault(Fault::kFailControl, false);
  EXPECT_TRUE(Call(h, probe)) << "the connection survives a failed call";
  CloseHandle(h);
}

TEST_F(DeviceServerTest, DropConnectionFailsCallsUntilSwitchedOff) {
  HANDLE h = Open(2);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  sim_->At(2)->SetFault(Fault::kDropConnection, true);
  auto probe = Block(miniport::kProbe, 0, nullptr, 28);
  // The 1500 ms bound is below the 2000 ms device time-out set in SetUp, so a failure detected
  // only by the time-out cannot pass.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Call(h, probe));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
      << "a hang-up is seen at once, not after the device time-out";
  sim_->At(2)->SetFault(Fault::kDropConnection, false);
  EXPECT_TRUE(Call(h, probe)) << "the platform reconnects";
  CloseHandle(h);
}

// Four threads, two per port, each run 20 exchanges alternating command 19, which has a 70-byte
// reply, and command 30 carrying an SNMP GETNEXT. All 80 must be valid.
TEST_F(DeviceServerTest, ClientsOnSeveralPortsAtOnce) {
  // Two clients per port, each exchange under a per-port lock as the host
  // holds its port mutex, while events are logged meanwhile.
  std::mutex port_locks[2];
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Built once: the engines on both ports decode at the same time.
  const auto snmp = BuildSnmpRequest(SNMP_MSG_GETNEXT, {{1, 3, 6, 1, 4, 1, 47319}});
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int slot = t % 2;
      int port = slot == 0 ? 2 : 9;
      HANDLE h = Open(port);
      if (h == INVALID_HANDLE_VALUE) return;
      for (int i = 0; i < 20; ++i) {
        // Logged outside the lock, so events land while the other thread's exchange on that port
        // is running.
        sim_->At(port)->AppendEvent(4, 0, 0, "");
        // The two clients of a port share one controller, and an exchange spans several calls that
        // must not interleave.
        std::lock_guard<std::mutex> lock(port_locks[slot]);
        if (i % 2 == 0) {
          auto r = Command(h, 19);
          if (ValidReply(r) && r.size() == 70) ++good;
        } else {
          auto r = Command(h, 30, snmp);
          if (ValidReply(r) && r.size() > 30) ++good;
        }
      }
      CloseHandle(h);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
  // Each port gets 2 × 20 = 40 events and the pointer wraps at the slot count. 40 % 128 = 40 on
  // port 2, and 40 % 32 = 8 on port 9.
  EXPECT_EQ(sim_->At(2)->EventPointer(), 40 % 128);
  EXPECT_EQ(sim_->At(9)->EventPointer(), 40 % 32);
}

// The fixture's server already serves this folder, so a second one must fail with "already
// served". Stop must remove the socket files.
TEST_F(DeviceServerTest, StopRemovesEndpointsAndASecondServerIsRefused) {
  std::string error;
  DeviceServer second(*sim_, dir_.path() + "/dev");
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("already served"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/dev/scsi2"));
  server_->Stop();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/dev/scsi2"));
  EXPECT_EQ(Open(2), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceServerTest, TcpBaseServesEachControllerOnLoopbackToo) {
  server_->Stop();
  // Ports base + 2 and base + 9 were free when probed.
  const int base = FreeTcpBase({2, 9});
  ASSERT_GT(base, 0);
  server_ = std::make_unique<DeviceServer>(*sim_, dir_.path() + "/dev");
  server_->SetTcpBase(base);
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  // The system information record, which discovery reads first: the same
  // controller's over both links.
  for (int port : {2, 9}) {
    // Both links reach the same controller, so the bodies of command 35 must be equal and match
    // SystemInfo.
    Socket unix_link(ConnectUnix(dir_.path() + "/dev/scsi" + std::to_string(port)));
    Socket tcp_link(ConnectLoopbackTcp(base + port));
    ASSERT_GE(unix_link.get(), 0);
    ASSERT_GE(tcp_link.get(), 0);
    const auto over_unix = DriverHost(unix_link.get()).Body(35);
    EXPECT_EQ(over_unix, sim_->At(port)->SystemInfo()) << port;
    EXPECT_EQ(DriverHost(tcp_link.get()).Body(35), over_unix) << port;
  }
  EXPECT_EQ(ConnectLoopbackTcp(base + 3), -1) << "no listener without a controller";
  // Bound to 127.0.0.1 alone: another loopback address finds nothing.
  Socket other(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(base + 2));
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  EXPECT_NE(connect(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  server_->Stop();
  EXPECT_EQ(ConnectLoopbackTcp(base + 2), -1) << "Stop closes the TCP ports";
}

// Both cases must fail Start with the exact message, leave no scsi2 endpoint and no listener on
// base + 2. The first fails because 65535 + 9 = 65544, which allows a base of at most 65535 - 9 =
// 65526. The second fails because base + 9 is held by the socket below.
TEST_F(DeviceServerTest, ATcpBaseThatCannotBeServedFailsStartAndLeavesNothing) {
  server_->Stop();
  const int base = FreeTcpBase({2, 9});
  ASSERT_GT(base, 0);
  std::string error;
  // Holds base + 9 for the whole test, so the second case is refused on that port alone.
  Socket taken(ListenLoopbackTcp(base + 9, &error));
  ASSERT_GE(taken.get(), 0) << error;
  struct Case {
    int base;
    std::string message;
  } cases[] = {
      {65535, "TCP port 65544 for scsi9 is above 65535: choose a --tcp-base of at most 65526"},
      {base, "cannot serve scsi9 over TCP: 127.0.0.1:" + std::to_string(base + 9) +
                 " is already in use; stop what listens there or choose another --tcp-base"},
  };
  for (const Case& c : cases) {
    DeviceServer server(*sim_, dir_.path() + "/dev");
    server.SetTcpBase(c.base);
    error.clear();
    EXPECT_FALSE(server.Start(&error));
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/dev/scsi2")) << c.base;
    EXPECT_EQ(ConnectLoopbackTcp(base + 2), -1) << c.base;
  }
}

// Each device exchange is a small request and answer: accepted TCP
// connections do not hold them back for coalescing.
TEST(ConnectionPoolTest, AcceptedTcpConnectionsSendWithoutDelay) {
  // With offset 0, the base itself is the port.
  const int port = FreeTcpBase({0});
  ASSERT_GT(port, 0);
  std::atomic<int> nodelay{-1};
  // Called with each accepted descriptor, and records whether TCP_NODELAY is set on it.
  ConnectionPool pool([&nodelay](int, int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0) nodelay = value;
  });
  std::string error;
  const int listener = ListenLoopbackTcp(port, &error);
  ASSERT_GE(listener, 0) << error;
  pool.AddListener(0, listener);
  ASSERT_TRUE(pool.Start(&error)) << error;
  Socket client(ConnectLoopbackTcp(port));
  ASSERT_GE(client.get(), 0);
  char byte = 0;
  // A read of 0 bytes means the pool closed the connection, which comes after the callback, so
  // nodelay is set before it is checked.
  EXPECT_EQ(recv(client.get(), &byte, 1, 0), 0) << "served and closed";
  EXPECT_GT(nodelay.load(), 0);
  pool.Stop();
}

// Who may connect to an endpoint: its owner and one group. The machine may or
// may not have the group kavor; the expected group follows.
class EndpointAccessTest : public ::testing::Test {
 protected:
  // The conventional ids of nobody and nogroup.
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;

  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(R"({"controllers": [{"port": 2}, {"port": 9}]})", &error);
    ASSERT_TRUE(sim_) << error;
  }
  bool Serve(std::string* error) {
    server_ = std::make_unique<DeviceServer>(*sim_, Devices());
    return server_->Start(error);
  }
  std::string Devices() const { return dir_.path() + "/dev"; }
  std::string Endpoint(int port) const { return Devices() + "/scsi" + std::to_string(port); }
  // The group an endpoint in a plain folder gets: kavor when the machine has
  // it and we may give it (root may), otherwise ours.
  static gid_t PlainFolderGroup() {
    // Root can give the kavor group when the machine has it. Otherwise the endpoint keeps our
    // effective group.
    const group* drivers = getgrnam("kavor");
    return drivers != nullptr && geteuid() == 0 ? drivers->gr_gid : getegid();
  }
  static struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Connects to path in a child running as nobody with these supplementary
  // groups; the child's status is 0 when it connected, else the errno.
  static int ConnectAsNobody(const std::string& path, const std::vector<gid_t>& groups) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminator, and a path that does not fit returns -1
    // before forking.
    if (path.size() >= sizeof address.sun_path) return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    pid_t child = fork();
    // Groups and gid change before uid, because once the child runs as nobody it can no longer
    // change them. Exits 100 and 101 mark setup failures rather than a connect errno.
    if (child == 0) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNogroup) != 0 ||
          setuid(kNobody) != 0) {
        _exit(100);
      }
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) _exit(101);
      _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    // -1 when the fork or the wait fails, or the child did not exit normally.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  kavtest::TempDir dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<DeviceServer> server_;
};

// The control channel, which can stall any controller, is its owner's only.
TEST_F(EndpointAccessTest, EndpointsAreOpenToOwnerAndOneGroupWhateverTheUmask) {
  // Under each umask, endpoints must be 0660 sockets in the expected group and the control socket
  // 0600.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The umask is restored before the assertion, so a failure does not leave it changed for later
    // tests.
    const mode_t before = umask(mask);
    std::string error;
    const bool started = Serve(&error);
    ControlServer control(*sim_, Devices());
    // The control server starts only when the device server did, so error holds the first failure.
    const bool control_started = started && control.Start(&error);
    umask(before);
    ASSERT_TRUE(control_started) << error;
    EXPECT_EQ(StatOf(ControlSocketPath(Devices())).st_mode & 07777, 0600u);
    for (int port : {2, 9}) {
      const struct stat st = StatOf(Endpoint(port));
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0660u) << Endpoint(port);
      EXPECT_EQ(st.st_gid, PlainFolderGroup()) << Endpoint(port);
    }
    // Stopped in each round, because a second server on the same folder is refused.
    server_->Stop();
  }
}

// The folder has the setgid bit (02750) and group nogroup, so the endpoint created in it takes
// nogroup.
TEST_F(EndpointAccessTest, ASetGroupIdDeviceFolderGivesItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root";
  ASSERT_EQ(mkdir(Devices().c_str(), 0755), 0);
  ASSERT_EQ(chown(Devices().c_str(), 0, kNogroup), 0);
  ASSERT_EQ(chmod(Devices().c_str(), 02750), 0);
  std::string error;
  ASSERT_TRUE(Serve(&error)) << error;
  const struct stat st = StatOf(Endpoint(2));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, kNogroup);
}

TEST_F(EndpointAccessTest, AnAccountOutsideTheGroupCannotConnectAMemberCan) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  // Anyone may reach the endpoints: only their own mode keeps nobody out.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  std::string error;
  ASSERT_TRUE(Serve(&error)) << error;
  // Opened after Serve, so only the endpoint's own 0660 mode decides who may connect.
  ASSERT_EQ(chmod(Devices().c_str(), 0755), 0);
  const gid_t group = StatOf(Endpoint(2)).st_gid;
  ASSERT_NE(group, kNogroup) << "nobody's own group would let it in";
  // Nobody without the endpoint's group gets EACCES, and succeeds once that group is added.
  EXPECT_EQ(ConnectAsNobody(Endpoint(2), {}), EACCES);
  EXPECT_EQ(ConnectAsNobody(Endpoint(2), {group}), 0) << "a member of the endpoint's group";
  const int own = ConnectUnix(Endpoint(2));
  EXPECT_GE(own, 0) << "its owner";
  if (own >= 0) close(own);
}

}  // namespace
}  // namespace kavsim::testing
