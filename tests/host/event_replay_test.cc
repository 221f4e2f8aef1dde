// Which events kavsnmpd sends for the time it was stopped, across the ring's
// laps and wraps, and the record it keeps of them on disk: its text form, and
// a folder and file reached without following links and kept by this account.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/EventReplay.h"
#include "host/EventStateFile.h"
#include "tests/support/TempDir.h"

namespace kavhost {
namespace {

// An event record told apart by its serial number n (never all zero).
EventRecord Record(uint32_t n) {
  EventRecord r{};
  r[0] = 2;
  r[4] = static_cast<uint8_t>(n);
  r[5] = static_cast<uint8_t>(n >> 8);
  r[6] = 1;
  return r;
}

// A ring of `slots` after `logged` events 1, 2, ...: index 0 is the newest;
// slots never written stay empty.
std::vector<EventRecord> Ring(uint32_t slots, uint32_t logged) {
  std::vector<EventRecord> ring(slots);
  for (uint32_t i = 0; i < slots && i < logged; ++i) ring[i] = Record(logged - i);
  return ring;
}

// The event numbers a plan sends, in its order.
std::vector<uint32_t> Sent(const ReplayPlan& plan, uint32_t logged) {
  std::vector<uint32_t> numbers;
  for (int index : plan.indices) numbers.push_back(logged - static_cast<uint32_t>(index));
  return numbers;
}

TEST(EventReplay, SendsWhatWasLoggedBetweenTheSavedMarkAndTheAgentsStart) {
  struct Case {
    const char* what;
    uint32_t slots;
    uint32_t saved_at;    // events logged when the mark was saved
    uint32_t started_at;  // ... when the agent started
    uint32_t read_at;     // ... when kavsnmpd read the log
    ReplayOutcome outcome;
    std::vector<uint32_t> sent;
  } cases[] = {
      {"three while stopped", 128, 4, 7, 7, ReplayOutcome::kInOrder, {5, 6, 7}},
      {"none while stopped", 128, 4, 4, 4, ReplayOutcome::kInOrder, {}},
      {"later ones are the agent's", 128, 4, 7, 9, ReplayOutcome::kInOrder, {5, 6, 7}},
      {"across the pointer's wrap",
       128,
       126,
       130,
       131,
       ReplayOutcome::kInOrder,
       {127, 128, 129, 130}},
      {"all but one slot",
       16,
       10,
       25,
       25,
       ReplayOutcome::kInOrder,
       {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      {"exactly one lap: the pointer shows none",
       16,
       10,
       26,
       26,
       ReplayOutcome::kCameRound,
       {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
      {"a lap and three",
       16,
       10,
       29,
       29,
       ReplayOutcome::kCameRound,
       {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
      {"a lap, some of it the agent's",
       16,
       10,
       27,
       29,
       ReplayOutcome::kCameRound,
       {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
      {"nothing was logged before the mark", 64, 0, 2, 2, ReplayOutcome::kInOrder, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedEventMark saved{c.slots, c.saved_at % c.slots,
                         c.saved_at == 0 ? EventRecord{} : Record(c.saved_at)};
    const ReplayPlan plan =
        PlanReplay(saved, c.started_at % c.slots, c.read_at % c.slots, Ring(c.slots, c.read_at));
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_EQ(Sent(plan, c.read_at), c.sent);
  }
}

TEST(EventReplay, ALogThatStartedAnewOrARingOfAnotherSize) {
  // The controller restarted with two events in a new log; the saved mark
  // was at event 40 of the old one.
  const SavedEventMark saved{128, 40, Record(40)};
  std::vector<EventRecord> fresh(128);
  fresh[0] = Record(1002);
  fresh[1] = Record(1001);
  ReplayPlan plan = PlanReplay(saved, 2, 2, fresh);
  EXPECT_EQ(plan.outcome, ReplayOutcome::kStartedAnew);
  EXPECT_EQ(plan.indices, (std::vector<int>{1, 0}));

  plan = PlanReplay(saved, 2, 2, Ring(256, 50));
  EXPECT_EQ(plan.outcome, ReplayOutcome::kOtherRing);
  EXPECT_TRUE(plan.indices.empty());
  EXPECT_EQ(PlanReplay(saved, 0, 0, {}).outcome, ReplayOutcome::kOtherRing);
}

TEST(EventStateFileText, RoundTripsAndLeavesOutWhatDoesNotParse) {
  SavedEventMarks marks = {{"K2026000201", {128, 17, Record(17)}}, {"K3", {16, 0, EventRecord{}}}};
  SavedEventMarks read;
  std::string problems;
  ASSERT_TRUE(ParseEventMarks(FormatEventMarks(marks), &read, &problems)) << problems;
  EXPECT_EQ(read, marks);

  const std::string hex(64, '0');
  const std::string text = "# comment\n\nK1 128 5 " + hex + "\n" + "K2 128 256 " + hex + "\n" +
                           "K3 0 5 " + hex + "\n" + "K4 128 5 " + hex.substr(1) + "\n" +
                           "K5 128 5 " + hex + " extra\n" + "K#6 128 5 " + hex + "\n" + "K7 128\n";
  EXPECT_FALSE(ParseEventMarks(text, &read, &problems));
  EXPECT_EQ(read.size(), 1u);
  EXPECT_EQ(read.count("K1"), 1u);
  EXPECT_EQ(problems,
            "line 4: bad event pointer; line 5: bad ring size; line 6: bad record (64 hex digits); "
            "line 7: more than four fields; line 8: not a serial number; line 9: expected SERIAL "
            "SLOTS POINTER NEWEST");
}

class EventStateFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }
  kavtest::TempDir temp_{"kav-state-test"};
  const std::string root_ = temp_.path();
};

TEST_F(EventStateFolder, MakesTheFolderAndRewritesTheFileWhole) {
  const std::string folder = root_ + "/kavor";
  EventStateFile file;
  std::string error;
  ASSERT_TRUE(file.Open(folder, &error)) << error;
  SavedEventMarks marks;
  ASSERT_TRUE(file.Load(&marks, &error)) << error;
  EXPECT_TRUE(marks.empty());
  marks["K1"] = {128, 9, Record(9)};
  ASSERT_TRUE(file.Save(marks, &error)) << error;
  marks["K1"].pointer = 10;
  ASSERT_TRUE(file.Save(marks, &error)) << error;
  SavedEventMarks read;
  ASSERT_TRUE(file.Load(&read, &error)) << error;
  EXPECT_EQ(read, marks);
  // Nothing but the file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kavsnmpd-events"});
  struct stat about {};
  ASSERT_EQ(stat(folder.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 0777, 0750u);
}

TEST_F(EventStateFolder, LinksAndFoldersOthersWriteToAreNotUsed) {
  std::string error;
  // A link in place of the folder.
  std::filesystem::create_directory(root_ + "/elsewhere");
  ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (root_ + "/linked").c_str()), 0);
  EXPECT_FALSE(EventStateFile().Open(root_ + "/linked", &error));
  EXPECT_NE(error.find("it is a link or not a folder"), std::string::npos) << error;

  // A folder anyone may write to.
  const std::string open_folder = root_ + "/open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open_folder.c_str(), 01777), 0);
  EXPECT_FALSE(EventStateFile().Open(open_folder, &error));
  EXPECT_NE(error.find("others may write to it"), std::string::npos) << error;

  // A link in place of the file: not read, and replaced by the next save,
  // never written through.
  const std::string folder = root_ + "/kavor";
  EventStateFile file;
  ASSERT_TRUE(file.Open(folder, &error)) << error;
  const std::string target = root_ + "/elsewhere/target";
  std::ofstream(target) << "K1 128 5 " << std::string(64, '0') << "\n";
  ASSERT_EQ(symlink(target.c_str(), (folder + "/kavsnmpd-events").c_str()), 0);
  SavedEventMarks marks;
  EXPECT_FALSE(file.Load(&marks, &error));
  EXPECT_NE(error.find("it is a link"), std::string::npos) << error;
  EXPECT_TRUE(marks.empty());
  ASSERT_TRUE(file.Save({{"K2", {16, 1, Record(1)}}}, &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(folder + "/kavsnmpd-events"));
  std::ifstream untouched(target);
  std::string line;
  std::getline(untouched, line);
  EXPECT_EQ(line.rfind("K1 128 5 ", 0), 0u);
}

TEST_F(EventStateFolder, AFileOfAnotherAccountIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const std::string folder = root_ + "/kavor";
  EventStateFile file;
  std::string error;
  ASSERT_TRUE(file.Open(folder, &error)) << error;
  ASSERT_TRUE(file.Save({{"K1", {16, 1, Record(1)}}}, &error)) << error;
  ASSERT_EQ(chown((folder + "/kavsnmpd-events").c_str(), 65534, 65534), 0);
  SavedEventMarks marks;
  EXPECT_FALSE(file.Load(&marks, &error));
  EXPECT_NE(error.find("not a file of this account"), std::string::npos) << error;
  EXPECT_TRUE(marks.empty());
}

}  // namespace
}  // namespace kavhost
