// Runtime disk faults through the real firmware model: sequences of disk
// failures, replacements and time on the controller's clock, each step checked
// in the records of commands 32 to 34, in the firmware's SNMP tables (command
// 30) and in the event log (types, codes, byte 2, names, order); rebuild
// progress on the clock of a controller that does not answer; completion
// events stamped with the moment the rebuild ended, not the moment someone
// looked; and the refusals.
#include <gtest/gtest.h>

#include <ctime>

#include "DriverHost.h"
#include "SnmpTestClient.h"
#include "sim/model/Records.h"

namespace kavsim::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Oid = std::vector<uint32_t>;

// A RAID 5 raid set of four disks without a hot spare, one volume set on it,
// and a free disk.
constexpr const char* kNoSpare = R"({"controllers": [{"port": 1, "rebuild_seconds": 10,
  "raid_sets": [{"name": "Raid Set # 00", "members": [0, 1, 2, 3], "capacity_mb": 4000, "free_mb": 3000}],
  "volumes": [{"name": "Data", "raid_set": 0, "level": 5, "capacity_mb": 1000}],
  "disks": [{"number": 0, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 1, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 2, "state": "member", "raid_set": 0, "capacity_mb": 1000, "serial": "S2"},
            {"number": 3, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 4, "capacity_mb": 1000}]}]})";

// RAID 0 and RAID 6 volume sets on one raid set, two hot spares: the first
// too small for the members.
constexpr const char* kMixed = R"({"controllers": [{"port": 1, "rebuild_seconds": 20,
  "raid_sets": [{"name": "Mixed", "members": [0, 1, 2, 3], "capacity_mb": 4000, "free_mb": 2000}],
  "volumes": [{"name": "Stripe", "raid_set": 0, "level": 0, "capacity_mb": 1000},
              {"name": "Double", "raid_set": 0, "level": 6, "capacity_mb": 1000}],
  "disks": [{"number": 0, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 1, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 2, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 3, "state": "member", "raid_set": 0, "capacity_mb": 1000},
            {"number": 4, "state": "hot-spare", "capacity_mb": 500},
            {"number": 5, "state": "hot-spare", "capacity_mb": 2000}]}]})";

// Short aliases keep each Step in the tables below on a few lines; the enums for raid sets, volume
// sets and disks each have a normal or failed value, so the aliases carry prefixes or other words
// to tell them apart.
constexpr auto kNormal = RaidSetState::kNormal, kRaidDegraded = RaidSetState::kDegraded,
               kRaidRebuilding = RaidSetState::kRebuilding, kRaidFailed = RaidSetState::kFailed;
constexpr auto kOk = VolumeState::kNormal, kDegraded = VolumeState::kDegraded,
               kFailed = VolumeState::kFailed, kRebuilding = VolumeState::kRebuilding;
constexpr auto kFree = DiskState::kFree, kMember = DiskState::kRaidMember,
               kSpare = DiskState::kHotSpare, kDiskFailed = DiskState::kFailed;

// One event-log entry as Newest decodes it from a 32-byte record: type, code and byte 2 come from
// the record's first three bytes and the name from its last 16. The stamp is left out, so expected
// lists compare with the defaulted ==.
struct Event {
  int type, code, byte2;
  std::string name;
  bool operator==(const Event&) const = default;
};
// gtest uses this printer when an Event comparison fails; it shows type/code, byte 2 and the
// quoted name.
std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "(" << e.type << "/" << e.code << " b2=" << e.byte2 << " \"" << e.name << "\")";
}

// Expected state byte and progress byte of one volume set; in every step below, progress is 0
// unless the volume set is rebuilding.
struct Volume {
  VolumeState state;
  int progress;
};

// kWait only advances the controller's clock and has no verdict of its own, so every wait step
// expects accepted to be true.
enum class Action { kFail, kReplace, kWait };

// One action and everything expected right after it: Check reads raid set 0, the listed volume
// sets and the listed disks, and the test compares the events the action logged.
struct Step {
  Action action;
  int disk_or_seconds;  // kavDiskIndex, or seconds on the controller's clock
  int rebuild_seconds;  // 0: the scenario's
  // Whether FailDisk or ReplaceDisk returned true; each refused step expects the records of the
  // step before it and no events.
  bool accepted;
  RaidSetState raid_set;
  // Device numbers of raid set 0 in record order; a hot spare that takes over keeps the failed
  // member's position, so {0, 1, 2, 3} becomes {0, 4, 2, 3} after disk 2 (device 1) fails.
  std::vector<int> members;
  std::vector<Volume> volumes;
  std::vector<DiskState> disks;  // by kavDiskIndex - 1
  std::vector<Event> events;     // logged by the step, oldest first
};

// A named run of steps, each run starting from a freshly loaded scenario.
struct Sequence {
  const char* name;
  const char* scenario;  // JSON, or a shipped scenario's file name
  int port;
  std::vector<Step> steps;
};

// Raid set events of both scenarios whose raid set is named "Raid Set # 00"; in the tables, type 1
// code 4 follows a member's failure and type 1 code 3 the start of a rebuild.
const Event kDegradedRaid{1, 4, 0, "Raid Set # 00"}, kRebuildRaid{1, 3, 0, "Raid Set # 00"};
// byte2 comes last with a default because only the device events (type 3) in these tables set it;
// there it is the slot number minus one, so "SLOT 03" goes with 2.
Event Ev(int type, int code, const std::string& name, int byte2 = 0) {
  return {type, code, byte2, name};
}

// Built once on the first call and then shared by every later use.
const std::vector<Sequence>& Sequences() {
  // Progress is elapsed time over the rebuild length. In the first sequence, 15 s gives 25%, so
  // the scenario's rebuild lasts 60 s, and 45 s gives 75%. In the mixed sequence, the first
  // rebuild of 20 s ends 20 s into the 30 s wait. It logs its completion and starts the queued
  // rebuild, which is 10 of 20 s in by the end of the wait: 50%.
  static const std::vector<Sequence> sequences = {
      {"a hot spare takes over, is rebuilt, and the failed disk is replaced",
       "two-controllers.json",
       2,
       {{Action::kFail,
         2,
         0,
         true,
         kRaidRebuilding,
         {0, 4, 2, 3},
         {{kRebuilding, 0}, {kRebuilding, 0}},
         {kMember, kDiskFailed, kMember, kMember, kMember},
         {Ev(3, 7, "SLOT 02", 1), kDegradedRaid, Ev(2, 11, "Volume#00"), Ev(2, 11, "Volume#01"),
          kRebuildRaid, Ev(2, 1, "Volume#00"), Ev(2, 1, "Volume#01")}},
        {Action::kWait,
         15,
         0,
         true,
         kRaidRebuilding,
         {0, 4, 2, 3},
         {{kRebuilding, 25}, {kRebuilding, 25}},
         {kMember, kDiskFailed, kMember, kMember, kMember},
         {}},
        {Action::kWait,
         30,
         0,
         true,
         kRaidRebuilding,
         {0, 4, 2, 3},
         {{kRebuilding, 75}, {kRebuilding, 75}},
         {kMember, kDiskFailed, kMember, kMember, kMember},
         {}},
        {Action::kWait,
         15,
         0,
         true,
         kNormal,
         {0, 4, 2, 3},
         {{kOk, 0}, {kOk, 0}},
         {kMember, kDiskFailed, kMember, kMember, kMember},
         {Ev(2, 5, "Volume#00"), Ev(2, 5, "Volume#01")}},
        {Action::kReplace,
         2,
         0,
         true,
         kNormal,
         {0, 4, 2, 3},
         {{kOk, 0}, {kOk, 0}},
         {kMember, kFree, kMember, kMember, kMember},
         {Ev(3, 0, "SLOT 02", 1)}}}},

      {"without a spare the raid set stays degraded until the disk is replaced",
       kNoSpare,
       1,
       {{Action::kFail,
         3,
         0,
         true,
         kRaidDegraded,
         {0, 1, 2, 3},
         {{kDegraded, 0}},
         {kMember, kMember, kDiskFailed, kMember, kFree},
         {Ev(3, 7, "SLOT 03", 2), kDegradedRaid, Ev(2, 11, "Data")}},
        {Action::kWait,
         600,
         0,
         true,
         kRaidDegraded,
         {0, 1, 2, 3},
         {{kDegraded, 0}},
         {kMember, kMember, kDiskFailed, kMember, kFree},
         {}},
        {Action::kReplace,
         3,
         20,
         true,
         kRaidRebuilding,
         {0, 1, 2, 3},
         {{kRebuilding, 0}},
         {kMember, kMember, kMember, kMember, kFree},
         {Ev(3, 0, "SLOT 03", 2), kRebuildRaid, Ev(2, 1, "Data")}},
        {Action::kWait,
         10,
         0,
         true,
         kRaidRebuilding,
         {0, 1, 2, 3},
         {{kRebuilding, 50}},
         {kMember, kMember, kMember, kMember, kFree},
         {}},
        {Action::kWait,
         10,
         0,
         true,
         kNormal,
         {0, 1, 2, 3},
         {{kOk, 0}},
         {kMember, kMember, kMember, kMember, kFree},
         {Ev(2, 5, "Data")}}}},

      {"a second disk of a RAID 5 raid set fails while it rebuilds",
       "two-controllers.json",
       2,
       {{Action::kFail,
         1,
         100,
         true,
         kRaidRebuilding,
         {4, 1, 2, 3},
         {{kRebuilding, 0}, {kRebuilding, 0}},
         {kDiskFailed, kMember, kMember, kMember, kMember},
         {Ev(3, 7, "SLOT 01", 0), kDegradedRaid, Ev(2, 11, "Volume#00"), Ev(2, 11, "Volume#01"),
          kRebuildRaid, Ev(2, 1, "Volume#00"), Ev(2, 1, "Volume#01")}},
        {Action::kWait,
         30,
         0,
         true,
         kRaidRebuilding,
         {4, 1, 2, 3},
         {{kRebuilding, 30}, {kRebuilding, 30}},
         {kDiskFailed, kMember, kMember, kMember, kMember},
         {}},
        {Action::kFail,
         3,
         0,
         true,
         kRaidFailed,
         {4, 1, 2, 3},
         {{kFailed, 0}, {kFailed, 0}},
         {kDiskFailed, kMember, kDiskFailed, kMember, kMember},
         {Ev(3, 7, "SLOT 03", 2), Ev(2, 12, "Volume#00"), Ev(2, 12, "Volume#01")}},
        // The rebuild stopped: nothing completes.
        {Action::kWait,
         3600,
         0,
         true,
         kRaidFailed,
         {4, 1, 2, 3},
         {{kFailed, 0}, {kFailed, 0}},
         {kDiskFailed, kMember, kDiskFailed, kMember, kMember},
         {}},
        {Action::kFail,
         3,
         0,
         false,
         kRaidFailed,
         {4, 1, 2, 3},
         {{kFailed, 0}, {kFailed, 0}},
         {kDiskFailed, kMember, kDiskFailed, kMember, kMember},
         {}},
        // A new disk in a failed raid set's place is a member, with nothing to rebuild from.
        {Action::kReplace,
         3,
         0,
         true,
         kRaidFailed,
         {4, 1, 2, 3},
         {{kFailed, 0}, {kFailed, 0}},
         {kDiskFailed, kMember, kMember, kMember, kMember},
         {Ev(3, 0, "SLOT 03", 2)}}}},

      {"a second disk of a degraded RAID 5 raid set fails (the scenario's degraded controller)",
       "two-controllers.json",
       9,
       {{Action::kReplace,
         1,
         0,
         false,
         kRaidDegraded,
         {0, 1, 2},
         {{kDegraded, 0}},
         {kMember, kDiskFailed, kMember},
         {}},
        {Action::kFail,
         3,
         0,
         true,
         kRaidFailed,
         {0, 1, 2},
         {{kFailed, 0}},
         {kMember, kDiskFailed, kDiskFailed},
         {Ev(3, 7, "SLOT 03", 2), Ev(2, 12, "Archive")}}}},

      {"the scenario's degraded controller: the replaced disk is rebuilt",
       "two-controllers.json",
       9,
       {{Action::kReplace,
         2,
         0,
         true,
         kRaidRebuilding,
         {0, 1, 2},
         {{kRebuilding, 0}},
         {kMember, kMember, kMember},
         {Ev(3, 0, "SLOT 02", 1), kRebuildRaid, Ev(2, 1, "Archive")}},
        {Action::kWait,
         60,
         0,
         true,
         kNormal,
         {0, 1, 2},
         {{kOk, 0}},
         {kMember, kMember, kMember},
         {Ev(2, 5, "Archive")}}}},

      {"RAID 0 fails at once, RAID 6 survives two; the rebuild disk fails and the next spare takes "
       "over",
       kMixed,
       1,
       {{Action::kFail,
         1,
         0,
         true,
         kRaidRebuilding,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kRebuilding, 0}},
         {kDiskFailed, kMember, kMember, kMember, kSpare, kMember},
         {Ev(3, 7, "SLOT 01", 0), Ev(1, 4, "Mixed"), Ev(2, 12, "Stripe"), Ev(2, 11, "Double"),
          Ev(1, 3, "Mixed"), Ev(2, 1, "Double")}},
        // The disk being rebuilt fails: degraded again, and no spare is large enough.
        {Action::kFail,
         6,
         0,
         true,
         kRaidDegraded,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kDegraded, 0}},
         {kDiskFailed, kMember, kMember, kMember, kSpare, kDiskFailed},
         {Ev(3, 7, "SLOT 06", 5), Ev(1, 4, "Mixed"), Ev(2, 11, "Double")}},
        // RAID 6 survives a second missing member.
        {Action::kFail,
         2,
         0,
         true,
         kRaidDegraded,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kDegraded, 0}},
         {kDiskFailed, kDiskFailed, kMember, kMember, kSpare, kDiskFailed},
         {Ev(3, 7, "SLOT 02", 1), Ev(1, 4, "Mixed"), Ev(2, 11, "Double")}},
        // Two replacements: one rebuild at a time, the second after the first.
        {Action::kReplace,
         6,
         0,
         true,
         kRaidRebuilding,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kRebuilding, 0}},
         {kDiskFailed, kDiskFailed, kMember, kMember, kSpare, kMember},
         {Ev(3, 0, "SLOT 06", 5), Ev(1, 3, "Mixed"), Ev(2, 1, "Double")}},
        {Action::kReplace,
         2,
         0,
         true,
         kRaidRebuilding,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kRebuilding, 0}},
         {kDiskFailed, kMember, kMember, kMember, kSpare, kMember},
         {Ev(3, 0, "SLOT 02", 1)}},
        {Action::kWait,
         30,
         0,
         true,
         kRaidRebuilding,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kRebuilding, 50}},
         {kDiskFailed, kMember, kMember, kMember, kSpare, kMember},
         {Ev(2, 5, "Double"), Ev(1, 3, "Mixed"), Ev(2, 1, "Double")}},
        {Action::kWait,
         10,
         0,
         true,
         kNormal,
         {5, 1, 2, 3},
         {{kFailed, 0}, {kOk, 0}},
         {kDiskFailed, kMember, kMember, kMember, kSpare, kMember},
         {Ev(2, 5, "Double")}}}},

      {"a free disk fails alone, and its replacement is free",
       kNoSpare,
       1,
       {{Action::kFail,
         5,
         0,
         true,
         kNormal,
         {0, 1, 2, 3},
         {{kOk, 0}},
         {kMember, kMember, kMember, kMember, kDiskFailed},
         {Ev(3, 7, "SLOT 05", 4)}},
        {Action::kReplace,
         5,
         0,
         true,
         kNormal,
         {0, 1, 2, 3},
         {{kOk, 0}},
         {kMember, kMember, kMember, kMember, kFree},
         {Ev(3, 0, "SLOT 05", 4)}}}},
  };
  return sequences;
}

// Prefix of every object queried through command 30; Column appends the table path below it.
const Oid kRoot = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
// Builds kRoot.group.1.1.column.index. The index is 1-based, so volume set 0 is index 1, while
// commands 33 and 34 take 0-based numbers.
Oid Column(uint32_t group, uint32_t column, uint32_t index) {
  Oid o = kRoot;
  o.insert(o.end(), {group, 1, 1, column, index});
  return o;
}

// Holds one Simulator at a time; each Load replaces it, so each sequence or test section starts
// from its scenario's initial state.
class DiskFaults : public ::testing::Test {
 protected:
  // Text starting with '{' is parsed as JSON; anything else is a file name under
  // KAV_SIM_SCENARIO_DIR.
  void Load(const std::string& scenario) {
    std::string error;
    sim_ = scenario.front() == '{'
               ? Simulator::LoadText(scenario, &error)
               : Simulator::LoadFile(std::string(KAV_SIM_SCENARIO_DIR) + "/" + scenario, &error);
    // error holds the loader's message, which is shown when no simulator came back.
    ASSERT_TRUE(sim_) << error;
  }
  Controller& At(int port) { return *sim_->At(port); }
  // Body of the answer to one command, sent through a new DriverHost for each call.
  Bytes Record(int port, uint8_t code, Bytes payload) {
    return DriverHost(At(port)).Body(code, payload);
  }

  // GET of one object through the firmware's SNMP engine (command 30).
  long Get(int port, const Oid& name) {
    DriverHost host(At(port));
    Reply reply = host.Command(30, BuildSnmpRequest(SNMP_MSG_GET, {name}));
    EXPECT_TRUE(reply.ok && ValidReply(reply.frame));
    // A frame of fewer than six bytes has no SNMP message to parse, and -1 then stands for no
    // value.
    if (reply.frame.size() < 6) return -1;
    // The SNMP message lies between the frame's first five bytes and its last byte.
    SnmpAnswer a = ParseSnmpAnswer(Bytes(reply.frame.begin() + 5, reply.frame.end() - 1));
    EXPECT_EQ(a.errstat, 0);
    // Only an answer with exactly one binding yields a value: the integer of that binding, which
    // for state columns is the enum's number.
    return a.bindings.size() == 1 ? a.bindings[0].integer : -1;
  }

  // Running count of events the firmware has logged, read through the controller's state access;
  // tests subtract two readings to count what one action logged.
  uint64_t Logged(int port) {
    uint64_t logged = 0;
    At(port).WithState([&logged](FirmwareState& s) { logged = s.events.Logged(); });
    return logged;
  }

  // The newest `n` (at most 16) events, oldest first, with their stamps.
  std::vector<Event> Newest(int port, uint64_t n, std::vector<uint32_t>* stamps = nullptr) {
    // Page 0 holds 16 records of 32 bytes; the loop takes the last n of them as the newest, in
    // page order.
    Bytes page = At(port).EventPage(0);
    std::vector<Event> out;
    // Starts at record 16 - n: n = 3 reads records 13 to 15, n = 0 reads none, and any n above 16
    // is capped at 16.
    for (uint64_t i = 16 - std::min<uint64_t>(n, 16); i < 16; ++i) {
      const uint8_t* r = page.data() + 32 * i;
      std::string name(reinterpret_cast<const char*>(r + 16), 16);
      // Names fill bytes 16 to 31 and are cut at the first NUL; a name with no NUL keeps all 16
      // bytes.
      name.erase(name.find('\0') == std::string::npos ? 16 : name.find('\0'));
      out.push_back({r[0], r[1], r[2], name});
      // Bytes 4 to 7 hold the stamp, which the clock test decodes into calendar time.
      if (stamps != nullptr) stamps->push_back(Get32(r + 4));
    }
    return out;
  }

  // Checks one step's expectation along two paths, the binary records of commands 32 to 34 and the
  // SNMP columns, so the paths must agree with each other as well as with the step.
  void Check(int port, const Step& step) {
    // Raid set 0: command 32 and kavRaidSetState.1.
    Bytes raid = Record(port, 32, {0});
    // The record must have its full size before fixed layout offsets are read from it.
    ASSERT_EQ(raid.size(), kRaidRecordSize);
    EXPECT_EQ(raid[layout::kRaidState], static_cast<uint8_t>(step.raid_set));
    const auto members = raid.begin() + layout::kRaidMembers;
    // Members are read up to the record's own member count, so a member list of the wrong length
    // fails too.
    EXPECT_EQ(Bytes(members, members + raid[layout::kRaidMemberCount]),
              Bytes(step.members.begin(), step.members.end()));
    // Column(3, 3, 1) is kavRaidSetState of raid set 0, at index 1.
    EXPECT_EQ(Get(port, Column(3, 3, 1)), static_cast<long>(step.raid_set));
    // Volume sets: command 33, kavVolumeSetState and kavVolumeSetProgress.
    for (size_t v = 0; v < step.volumes.size(); ++v) {
      SCOPED_TRACE("volume set " + std::to_string(v));
      Bytes volume = Record(port, 33, {static_cast<uint8_t>(v)});
      // The progress offset must lie inside the record before it is read.
      ASSERT_GT(volume.size(), static_cast<size_t>(layout::kVolProgress));
      EXPECT_EQ(volume[layout::kVolState], static_cast<uint8_t>(step.volumes[v].state));
      EXPECT_EQ(volume[layout::kVolProgress], step.volumes[v].progress);
      // In group 4, column 7 holds the state and column 8 the progress.
      EXPECT_EQ(Get(port, Column(4, 7, static_cast<uint32_t>(v + 1))),
                static_cast<long>(step.volumes[v].state));
      EXPECT_EQ(Get(port, Column(4, 8, static_cast<uint32_t>(v + 1))), step.volumes[v].progress);
    }
    // Disks by kavDiskIndex: command 34 (by device number) and kavDiskState.
    for (size_t i = 0; i < step.disks.size(); ++i) {
      SCOPED_TRACE("disk " + std::to_string(i + 1));
      // The payload is the device number then 0; device i is kavDiskIndex i + 1.
      Bytes device = Record(port, 34, {static_cast<uint8_t>(i), 0});
      ASSERT_EQ(device.size(), kDeviceRecordSize);
      EXPECT_EQ(device[layout::kDevState], static_cast<uint8_t>(step.disks[i]));
      // A member's record must name raid set 0, and a free or hot-spare disk's record must hold
      // 255; a failed disk's raid set byte is not checked.
      const bool member = step.disks[i] == kMember;
      if (member) EXPECT_EQ(device[layout::kDevRaidSet], 0);
      if (step.disks[i] == kFree || step.disks[i] == kSpare)
        EXPECT_EQ(device[layout::kDevRaidSet], 255);
      // Column 8 of group 5 is kavDiskState.
      EXPECT_EQ(Get(port, Column(5, 8, static_cast<uint32_t>(i + 1))),
                static_cast<long>(step.disks[i]));
    }
  }

  std::unique_ptr<Simulator> sim_;
};

// Runs every sequence on its freshly loaded scenario; for each step it acts, then compares the
// logged events, the records and the SNMP tables.
TEST_F(DiskFaults, SequencesThroughRecordsMibAndEventLog) {
  for (const Sequence& sequence : Sequences()) {
    SCOPED_TRACE(sequence.name);
    Load(sequence.scenario);
    const int port = sequence.port;
    for (size_t n = 0; n < sequence.steps.size(); ++n) {
      const Step& step = sequence.steps[n];
      SCOPED_TRACE("step " + std::to_string(n + 1));
      // The count is taken before the action, so only the events the action logs are compared.
      const uint64_t before = Logged(port);
      std::string text;
      // Stays true for a wait, which has no verdict.
      bool accepted = true;
      switch (step.action) {
        case Action::kFail:
          accepted = At(port).FailDisk(step.disk_or_seconds, step.rebuild_seconds, &text);
          break;
        case Action::kReplace:
          accepted = At(port).ReplaceDisk(step.disk_or_seconds, step.rebuild_seconds, &text);
          break;
        case Action::kWait:
          // Seconds become milliseconds, widened to 64 bits before the multiplication.
          At(port).AdvanceClock(int64_t{step.disk_or_seconds} * 1000);
          break;
      }
      EXPECT_EQ(accepted, step.accepted) << text;
      // What the controller logged by now, read before anything else asks it.
      const uint64_t logged = Logged(port) - before;
      EXPECT_EQ(Newest(port, logged), step.events) << text;
      Check(port, step);
      // Confirms that the commands and GETs in Check and Newest added no entries to the log.
      EXPECT_EQ(Logged(port) - before, logged) << "reading logs nothing";
    }
  }
}

// Checks the readable text: FailDisk's reply names the degraded raid set and the spare that took
// over, and Describe reports rebuild progress, members and each disk's state and serial.
TEST_F(DiskFaults, ShowFollowsAtOnce) {
  Load("two-controllers.json");
  std::string text;
  ASSERT_TRUE(At(2).FailDisk(2, 40, &text)) << text;
  EXPECT_NE(text.find("disk 2 (SLOT 02) failed; raid set 1 \"Raid Set # 00\" degraded"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("hot spare disk 5 (SLOT 05) took the place of disk 2 (SLOT 02)"),
            std::string::npos)
      << text;
  // Ten seconds of a 40 s rebuild, so Describe must show 25%.
  At(2).AdvanceClock(10000);
  const std::string shown = At(2).Describe();
  EXPECT_NE(shown.find(
                "raid set 1 \"Raid Set # 00\": rebuilding 25% onto disk 5, 40 s in all, 4 members"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("volume set 1 \"Volume#00\": rebuilding 25%, raid set 1"), std::string::npos)
      << shown;
  // Describe names a disk by its number, with a slot one less: disk 2 is in slot 1.
  EXPECT_NE(shown.find("disk 2 (slot 1): failed, 953869 MB, serial WD0A1002"), std::string::npos)
      << shown;
  EXPECT_NE(
      shown.find("disk 5 (slot 4): member, raid set 1 (being rebuilt), 953869 MB, serial WD0A1005"),
      std::string::npos)
      << shown;
  // The replaced disk comes back free, with "-R1" appended to its serial.
  ASSERT_TRUE(At(2).ReplaceDisk(2, 0, &text)) << text;
  EXPECT_NE(text.find("serial WD0A1002-R1, free"), std::string::npos) << text;
  EXPECT_NE(At(2).Describe().find("disk 2 (slot 1): free, 953869 MB, serial WD0A1002-R1"),
            std::string::npos);
}

TEST_F(DiskFaults, RefusalsNameTheReasonAndChangeNothing) {
  Load("two-controllers.json");
  const std::string before = At(2).Describe();
  const uint64_t logged = Logged(2);
  // One refusal: fail picks FailDisk or ReplaceDisk, seconds is the rebuild length passed in (1 to
  // 3600 are valid, 0 means the scenario's), and message is a fragment the returned text must
  // contain.
  struct Case {
    bool fail;
    int disk;
    int seconds;
    const char* message;
  } cases[] = {
      {true, 0, 0, "no disk 0: the disks are numbered 1 to 5 (kavDiskIndex"},
      {true, 6, 0, "no disk 6: the disks are numbered 1 to 5"},
      {false, -3, 0, "no disk -3"},
      {false, 1, 0,
       "disk 1 (SLOT 01) is a raid set member, not failed: only a failed disk can be replaced"},
      {false, 5, 0, "disk 5 (SLOT 05) is a hot spare, not failed"},
      {true, 1, 3601, "a rebuild takes 1 to 3600 seconds"},
      {true, 1, -1, "a rebuild takes 1 to 3600 seconds"},
  };
  // Every case must return false with its reason in the text.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_FALSE(c.fail ? At(2).FailDisk(c.disk, c.seconds, &text)
                        : At(2).ReplaceDisk(c.disk, c.seconds, &text));
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // After all the refusals, nothing shown or logged may have changed.
  EXPECT_EQ(At(2).Describe(), before);
  EXPECT_EQ(Logged(2), logged);

  std::string text;
  // Port 9's raid set already has disk 2 failed, as in the degraded-controller sequences, so
  // failing disk 1 as well fails the raid set.
  ASSERT_TRUE(At(9).FailDisk(1, 0, &text)) << text;  // a second failure: the raid set fails
  // Failing the same disk a second time is refused.
  EXPECT_FALSE(At(9).FailDisk(1, 0, &text));
  EXPECT_NE(text.find("disk 1 (SLOT 01) has failed already"), std::string::npos) << text;

  // Replaces the simulator: port 0 has no disks, and port 1 is a jbod whose one disk is
  // pass-through.
  Load(
      R"({"controllers": [{"port": 0}, {"port": 1, "subsystem": "jbod", "disks": [{"state": "pass-through"}]}]})");
  EXPECT_FALSE(At(0).FailDisk(1, 0, &text));
  EXPECT_NE(text.find("no disk 1: this controller has no disks"), std::string::npos) << text;
  EXPECT_FALSE(At(1).FailDisk(1, 0, &text));
  EXPECT_NE(text.find("is a pass-through disk"), std::string::npos) << text;
}

// The rebuild runs on the controller's clock: a controller that does not
// answer (fault no-answer) still progresses, answers with the progress of the
// moment once it answers again, and logs the completion at the moment the
// rebuild ended, before what is logged later, even when nobody asked it then.
TEST_F(DiskFaults, RebuildProgressesOnTheClockOfAStalledController) {
  Load("two-controllers.json");
  Controller& c = At(2);
  std::string text;
  // A 100 s rebuild starts; the newest event is volume set 1's rebuild start, and its stamp marks
  // when the rebuild began.
  ASSERT_TRUE(c.FailDisk(3, 100, &text)) << text;
  std::vector<uint32_t> stamps;
  ASSERT_EQ(Newest(2, 1, &stamps), (std::vector<Event>{Ev(2, 1, "Volume#01")}));
  const uint32_t started = stamps[0];

  // While no-answer is set, commands fail, but the clock still runs.
  c.SetFault(Fault::kNoAnswer, true);
  DriverHost host(c);
  EXPECT_FALSE(host.Command(33, {0}).ok) << "the stalled controller does not answer";
  // 40 of 100 s, so the rebuild must be at 40%.
  c.AdvanceClock(40000);
  EXPECT_FALSE(host.Command(33, {0}).ok);
  c.SetFault(Fault::kNoAnswer, false);
  // The first answer after the fault clears already shows the progress of that moment, through
  // both command 33 and the SNMP progress column.
  Bytes volume = host.Body(33, {0});
  ASSERT_GT(volume.size(), static_cast<size_t>(layout::kVolProgress));
  EXPECT_EQ(volume[layout::kVolState], static_cast<uint8_t>(kRebuilding));
  EXPECT_EQ(volume[layout::kVolProgress], 40);
  EXPECT_EQ(Get(2, Column(4, 8, 1)), 40);

  // Past the end while stalled and unasked; an event injected afterwards
  // comes after the completion.
  c.SetFault(Fault::kNoAnswer, true);
  EXPECT_FALSE(host.Command(32, {0}).ok);
  const uint64_t before = Logged(2);
  // 500 s more, 540 s in all: the rebuild ended at 100 s, long before the event injected at 540 s.
  c.AdvanceClock(500000);
  c.AppendEvent(5, 39, 0, "");
  c.SetFault(Fault::kNoAnswer, false);
  stamps.clear();
  // Three entries, in this order: the two volume sets' completions, then the injected event.
  EXPECT_EQ(Logged(2) - before, 3u);
  EXPECT_EQ(Newest(2, 3, &stamps),
            (std::vector<Event>{Ev(2, 5, "Volume#00"), Ev(2, 5, "Volume#01"), Ev(5, 39, "")}));
  // Turns a calendar stamp into seconds since the epoch, reading its fields as UTC through timegm,
  // so two stamps can be subtracted.
  auto seconds = [](uint32_t stamp) {
    CalendarTime t{};
    EXPECT_TRUE(DecodeCalendarStamp(stamp, &t));
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<long>(timegm(&tm));
  };
  // Within one second of 100 s after the start: stamped when the rebuild ended, not when the log
  // was next read.
  EXPECT_NEAR(seconds(stamps[0]) - seconds(started), 100, 1) << "stamped when it ended";
  EXPECT_NEAR(seconds(stamps[2]) - seconds(started), 540, 1) << "stamped when it was logged";
  Bytes raid = host.Body(32, {0});
  ASSERT_EQ(raid.size(), kRaidRecordSize);
  // The raid set is back to normal once the rebuild has completed.
  EXPECT_EQ(raid[layout::kRaidState], static_cast<uint8_t>(kNormal));
}

// The scenarios' own init_seconds work completes on the same clock, in the
// order things ended.
TEST_F(DiskFaults, InitialisationAndRebuildCompleteInTheOrderTheyEnded) {
  Load(kNoSpare);
  Controller& c = At(1);
  // Sets a 30 s initialisation and appends a copy of volume set 0 as volume set 1, named "Late",
  // on the same raid set, so both volume sets go through the rebuild.
  c.WithState([](FirmwareState& s) {
    s.init_seconds = 30;
    s.volumes.push_back(s.volumes[0]);
    VolumeSet& v = s.volumes.back();
    v.number = 1;
    v.name = "Late";
  });
  std::string text;
  ASSERT_TRUE(c.FailDisk(5, 0, &text));  // the free disk: only a device event
  // Failing member disk 1 with no spare leaves the raid set degraded; replacing it then starts a
  // 10 s rebuild of Data and Late.
  ASSERT_TRUE(c.FailDisk(1, 0, &text));
  ASSERT_TRUE(c.ReplaceDisk(1, 10, &text));
  // An initialisation started by the host ends after the rebuild.
  DriverHost host(c);
  // Create request: a leading 0, then the name "New" padded to 16 bytes.
  Bytes create = {0, 'N', 'e', 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An eight-byte size read least significant byte first: byte 1 holding 8 gives 8 × 256 = 2048.
  for (int i = 0; i < 8; ++i) create.push_back(i == 1 ? 8 : 0);  // 2048 blocks
  create.insert(create.end(), {5, 1, 1, 0, 0, 0, 3, 0, 0});
  // The create must succeed before the clock runs.
  ASSERT_EQ(host.Status(96, create), 'A');
  // Counted after the create, so the events of the failures, the replacement and the create are
  // left out.
  const uint64_t before = Logged(1);
  // 60 s covers both the 10 s rebuild and the 30 s initialisation: the two rebuild completions
  // come first, in volume-set order, then the end of New's initialisation.
  c.AdvanceClock(60000);
  EXPECT_EQ(Newest(1, Logged(1) - before),
            (std::vector<Event>{Ev(2, 5, "Data"), Ev(2, 5, "Late"), Ev(2, 4, "New")}));
}

}  // namespace
}  // namespace kavsim::testing
