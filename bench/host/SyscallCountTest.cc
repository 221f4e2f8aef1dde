// The reading of strace's output that counts the relay's system calls: which
// lines are calls, whose they are, and which are on the device link.
#include <gtest/gtest.h>

#include "bench/host/SyscallCount.h"

namespace kavbench {
namespace {

const char kDevices[] = "/tmp/x/devices";

// kavsim's end of two device connections (accepted sockets 501 and 503,
// whose far ends are 500 and 502), and a listening socket.
const char kSimTrace[] =
    "77 recvfrom(11<UNIX-STREAM:[501->500,\"/tmp/x/devices/scsi2\"]>, \"KDRQ\", 16, 0) = 16\n"
    "78 poll([{fd=12<UNIX-STREAM:[503->502,\"/tmp/x/devices/scsi9\"]>, events=POLLIN}], 1, -1) "
    "= 1\n"
    "79 accept4(3<UNIX-STREAM:[499,\"/tmp/x/devices/scsi2\"]>, NULL, NULL, SOCK_CLOEXEC) = 13\n"
    "80 read(4<UNIX-STREAM:[601->600,\"/tmp/x/devices/kavsim.ctl\"]>, \"\", 1) = 0\n"
    "81 sendto(14<UNIX-STREAM:[700->701,\"/tmp/x/elsewhere\"]>, \"x\", 1, 0, NULL, 0) = 1\n";

TEST(SyscallCountTest, DeviceInodesAreTheAcceptedEndsOfDeviceEndpoints) {
  const std::vector<unsigned long> inodes = DeviceInodes(kSimTrace, kDevices);
  // Not the simulator's control channel beside the endpoints, nor a socket
  // elsewhere.
  EXPECT_EQ(inodes, (std::vector<unsigned long>{501, 503}));
}

TEST(SyscallCountTest, CountsCallsByThreadAndThoseOnTheLink) {
  const std::vector<unsigned long> inodes = {501, 503};
  struct Case {
    const char* line;
    pid_t tid;  // 0: not a call
    bool link;
  };
  const Case cases[] = {
      {"10 sendto(8<UNIX-STREAM:[500->501]>, \"KDRQ\", 1076, MSG_DONTWAIT, NULL, 0) = 1076", 10,
       true},
      {"11 poll([{fd=9<UNIX-STREAM:[502->503]>, events=POLLIN}], 1, 5000 <unfinished ...>", 11,
       true},
      {"11 <... poll resumed>) = 1 ([{fd=9, revents=POLLIN}])", 0, false},
      {"10 recvmsg(24<UDP:[127.0.0.1:19161]>, {msg_name=...}, MSG_DONTWAIT) = 50", 10, false},
      {"12 futex(0x7ffd75093ab0, FUTEX_WAIT_BITSET_PRIVATE, 0, NULL) = 0", 12, false},
      {"12 sendto(5<UNIX-STREAM:[900->901]>, \"x\", 1, 0, NULL, 0) = 1", 12, false},
      {"13 connect(6<UNIX-STREAM:[902]>, {sa_family=AF_UNIX, "
       "sun_path=\"/tmp/x/devices/scsi2\"}, 110) = 0",
       13, true},
      {"10 restart_syscall(<... resuming interrupted read ...>) = 0", 0, false},
      {"10 --- SIGINT {si_signo=SIGINT, si_code=SI_USER} ---", 0, false},
      {"10 +++ exited with 0 +++", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    const std::map<pid_t, CallCount> counts = ParseTrace(c.line, 0, kDevices, inodes);
    SCOPED_TRACE(c.line);
    if (c.tid == 0) {
      EXPECT_TRUE(counts.empty());
      continue;
    }
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(counts.count(c.tid), 1u);
    EXPECT_EQ(counts.at(c.tid).calls, 1);
    EXPECT_EQ(counts.at(c.tid).link, c.link ? 1 : 0);
  }
}

TEST(SyscallCountTest, ASingleThreadsTraceHasNoThreadIdsAndSumsOverLines) {
  const std::string trace =
      "sendto(3<UDP:[127.0.0.1:40000->127.0.0.1:161]>, \"0\", 40, 0, NULL, 0) = 40\n"
      "select(4, [3<UDP:[127.0.0.1:40000->127.0.0.1:161]>], NULL, NULL, {tv_sec=5}) = 1\n"
      "recvfrom(3<UDP:[127.0.0.1:40000->127.0.0.1:161]>, \"0\", 65536, 0, NULL, NULL) = 41\n";
  const std::map<pid_t, CallCount> counts = ParseTrace(trace, 4242, kDevices, {});
  ASSERT_EQ(counts.count(4242), 1u);
  EXPECT_EQ(counts.at(4242).calls, 3);
  EXPECT_EQ(counts.at(4242).link, 0);
}

TEST(SyscallCountTest, TheSimulatorsCallsOnItsEndsOfTheLinkAreLinkCalls) {
  const std::map<pid_t, CallCount> counts =
      ParseTrace(kSimTrace, 0, kDevices, DeviceInodes(kSimTrace, kDevices));
  long calls = 0, link = 0;
  for (const auto& [tid, count] : counts) {
    calls += count.calls;
    link += count.link;
  }
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(link, 3);  // not the control channel, nor the socket elsewhere
}

}  // namespace
}  // namespace kavbench
