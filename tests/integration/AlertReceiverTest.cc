// kav-alert-receiver, the drill's webhook receiver, as a process: its command
// line, and what reaches its file for POSTs good and bad (sent with curl).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/support/Processes.h"

namespace {

using namespace kavit;

// Wall-clock seconds since the epoch as a double, so the receiver's arrival stamp can be bracketed
// by the times taken just before and after a request.
double Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Splits at each '\n' and drops the newline. An unterminated last piece is kept with "<no line
// end>" appended, so it fails any equality check visibly. "a\nb" gives "a" and "b<no line end>";
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

class AlertReceiver : public ::testing::Test {
 protected:
  // Each test gets a fresh output file and a receiver started with it. Setup waits up to 10 s for
  // the log to announce the listening address.
  void SetUp() override {
    output_ = dir_.File("notifications");
    ASSERT_TRUE(receiver_.Start({BinDir() + "/kav-alert-receiver", "--output", output_},
                                dir_.File("receiver.log")));
    ASSERT_TRUE(receiver_.WaitForLog("listening on", 10000)) << receiver_.log();
    const std::string log = receiver_.log();
    port_ = std::atoi(log.c_str() + log.find("127.0.0.1:") + 10);
    ASSERT_GT(port_, 0) << log;
  }

  // The status code of a request made with curl's extra arguments.
  int Curl(const std::vector<std::string>& extra, const std::string& path = "/alerts") {
    // -o /dev/null discards the reply body and -w prints only the status code, which atoi turns
    // into the result. A run that prints nothing yields 0.
    std::vector<std::string> argv = {"curl", "-s",        "--max-time", "20",
                                     "-o",   "/dev/null", "-w",         "%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    return std::atoi(RunProgram(argv, {}, 30000).out.c_str());
  }

  TempDir dir_;
  std::string output_;
  Daemon receiver_;
  int port_ = 0;
};

TEST_F(AlertReceiver, EachNotificationIsOneLineWithItsArrivalTime) {
  const std::string first =
      "{\"status\":\"firing\",\n  \"alerts\":[{\"labels\":{\"a\":\"b\\nc\"}}]}\r\n";
  const double before = Now();
  // The body has raw newlines, a CRLF ending and an escaped \n inside a JSON string, to show how
  // each is written to the one-line record.
  ASSERT_EQ(Curl({"--data-binary", first, "-H", "Content-Type: application/json"}), 200);
  const double after = Now();
  ASSERT_EQ(Curl({"--data-binary", "{\"status\":\"resolved\"}"}, "/other/path"), 200);

  std::vector<std::string> lines = Lines(ReadFile(output_));
  ASSERT_EQ(lines.size(), 2u) << ReadFile(output_);
  // The body's line breaks are blanks; an escaped one inside a string stays.
  EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1),
            "{\"status\":\"firing\",   \"alerts\":[{\"labels\":{\"a\":\"b\\nc\"}}]}  ");
  // Each record starts with the arrival time in seconds; atof reads it up to the first space. The
  // 1 ms margin on each side allows for the stamp's printed precision.
  const double arrival = std::atof(lines[0].c_str());
  EXPECT_GE(arrival, before - 0.001);
  EXPECT_LE(arrival, after + 0.001);
  // The second POST went to another path with no Content-Type and is still recorded.
  EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), "{\"status\":\"resolved\"}");
}

TEST_F(AlertReceiver, RefusedRequestsWriteNothing) {
  // Refusals: GET and PUT give 405, a POST without a body gives 400, and an oversized body gives
  // 413.
  EXPECT_EQ(Curl({}), 405);  // GET
  EXPECT_EQ(Curl({"-X", "PUT", "--data-binary", "{}"}), 405);
  EXPECT_EQ(Curl({"-X", "POST"}), 400);  // no body
  const std::string large = dir_.File("large");
  // (1 << 20) + 1 = 1048577 bytes, one byte past 1 MiB.
  WriteFile(large, std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(Curl({"--data-binary", "@" + large}), 413);
  EXPECT_EQ(Curl({}, "/-/ready"), 200);
  // Neither the refused requests nor the readiness probe may have written anything.
  EXPECT_EQ(ReadFile(output_), "");
  // And the receiver still takes the next one.
  EXPECT_EQ(Curl({"--data-binary", "{}"}), 200);
  EXPECT_EQ(Lines(ReadFile(output_)).size(), 1u);
  EXPECT_EQ(receiver_.Stop(SIGTERM), 0);
}

TEST(AlertReceiverCommandLine, BadCommandLinesAndFilesAreRefused) {
  TempDir dir;
  const std::string program = BinDir() + "/kav-alert-receiver";
  RunResult run = RunProgram({program});
  // Exit 2 marks command-line errors, 1 an output file that cannot be opened, and 0 the help text.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--output FILE is required"), std::string::npos) << run.err;
  run = RunProgram({program, "--output", dir.File("n"), "--listen", "localhost:80"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--listen takes IPv4-ADDRESS:PORT"), std::string::npos) << run.err;
  // 70000 is beyond the largest port, 65535, so the address is refused.
  run = RunProgram({program, "--output", dir.File("n"), "--listen", "127.0.0.1:70000"});
  EXPECT_EQ(run.exit_code, 2);
  run = RunProgram({program, "--output", dir.File("missing/n")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot open " + dir.File("missing/n")), std::string::npos) << run.err;
  run = RunProgram({program, "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Usage: kav-alert-receiver"), std::string::npos);
}

}  // namespace
