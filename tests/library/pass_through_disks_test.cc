// Pass-through disks and the device commands 67 and 54: payloads on kind 3 and
// on other kinds, the modify forms that read the device, raid set and volume
// set records first, and the argument checks with nothing sent.
#include <gtest/gtest.h>

#include <functional>

#include "tests/library/ConfigFixture.h"

using namespace kavtest;

namespace {

// An 11-byte pass-through specification.
Bytes Specification(uint8_t device, Bytes parameters = {1, 2, 3, 4, 5, 6}) {
  Bytes s = Le32(11);
  s.push_back(device);
  s.insert(s.end(), parameters.begin(), parameters.end());
  return s;
}

class PassThroughDisks : public ConfigLibrary {
 protected:
  // Records of a pass-through disk: device 4 held by raid set 6, whose volume
  // set 3 holds the parameters 0x40 to 0x45.
  void SetPassThroughRecords(uint8_t device_flags = 3) {
    Bytes device(256, 0);
    device[76] = device_flags;
    device[81] = 6;
    Bytes raid_set(272, 0);
    raid_set[61] = 1;
    raid_set[64] = 3;
    Bytes volume(128, 0);
    volume[16] = 1;
    for (int i = 0; i < 6; ++i) volume[48 + i] = static_cast<uint8_t>(0x40 + i);
    SetRecord(34, device);
    SetRecord(32, raid_set);
    SetRecord(33, volume);
  }
};

TEST_F(PassThroughDisks, PayloadsOnKind3AndOnOtherKinds) {
  const Bytes disk = Specification(9);
  struct Case {
    const char* what;
    uint8_t kind;
    std::function<int(CKavlib&)> call;
    std::vector<SentCommand> sent;
  } cases[] = {
      {"create Ex on kind 2",
       2,
       [&](CKavlib& l) { return l.CreatePassThroughDiskEx(1, 4, disk.data()); },
       {{64, {4, 1, 2, 3, 4, 5, 6, 0}}}},
      {"create Ex on kind 3",
       3,
       [&](CKavlib& l) { return l.CreatePassThroughDiskEx(1, 4, disk.data()); },
       {{64, {1, 4, 1, 2, 3, 4, 5, 6}}}},
      {"create",
       1,
       [&](CKavlib& l) { return l.CreatePassThroughDisk(disk.data()); },
       {{64, {9, 1, 2, 3, 4, 5, 6}}}},
      {"delete Ex on kind 3",
       3,
       [](CKavlib& l) { return l.DeletePassThroughDiskEx(0x101, 0x104); },
       {{66, {1, 4}}}},
      {"delete Ex on kind 1",
       1,
       [](CKavlib& l) { return l.DeletePassThroughDiskEx(1, 4); },
       {{66, {4}}}},
      {"delete", 0, [](CKavlib& l) { return l.DeletePassThroughDisk(0x107); }, {{66, {7}}}},
      {"command 67",
       1,
       [](CKavlib& l) { return l.RunCommand67(0x11223344); },
       {{67, {0, 0x44, 0x33, 0x22, 0x11}}}},
      {"command 67 Ex, mode 0",
       3,
       [](CKavlib& l) { return l.RunCommand67Ex(0, 1, 2); },
       {{67, {0, 2, 0, 0}}, {67, {0, 0, 1, 2}}}},
      {"command 67 Ex, mode 1 needs no second selector",
       3,
       [](CKavlib& l) { return l.RunCommand67Ex(1, 5, 255); },
       {{67, {0, 2, 0, 0}}, {67, {0, 1, 5, 255}}}},
      {"command 67 Ex, mode 2",
       3,
       [](CKavlib& l) { return l.RunCommand67Ex(2, 255, 255); },
       {{67, {0, 2, 0, 0}}, {67, {0, 2, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach(c.kind);
    EXPECT_EQ(c.call(*library_), KAV_OK);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(PassThroughDisks, RefusedArgumentsSendNothing) {
  Bytes wrong_tag = Specification(1);
  wrong_tag[0] = 10;
  struct Case {
    const char* what;
    uint8_t kind;
    std::function<int(CKavlib&)> call;
    int status;
  } cases[] = {
      {"create Ex, no specification", 3,
       [](CKavlib& l) { return l.CreatePassThroughDiskEx(0, 1, nullptr); }, 6},
      {"create, size tag 10", 1,
       [&](CKavlib& l) { return l.CreatePassThroughDisk(wrong_tag.data()); }, 6},
      {"modify Ex, no specification", 2,
       [](CKavlib& l) { return l.ModifyPassThroughDiskEx(0, 1, nullptr); }, 6},
      {"modify Ex, size tag 10", 3,
       [&](CKavlib& l) { return l.ModifyPassThroughDiskEx(0, 1, wrong_tag.data()); }, 6},
      {"modify, no specification", 1, [](CKavlib& l) { return l.ModifyPassThroughDisk(nullptr); },
       6},
      {"modify on kind 3 needs the Ex form", 3,
       [](CKavlib& l) {
         const Bytes s = Specification(1);
         return l.ModifyPassThroughDisk(s.data());
       },
       72},
      {"67 Ex on kind 1", 1, [](CKavlib& l) { return l.RunCommand67Ex(2, 0, 0); }, 6},
      {"67 Ex, mode 0 without a second selector", 3,
       [](CKavlib& l) { return l.RunCommand67Ex(0, 1, 255); }, 6},
      {"67 Ex, mode 0 without a first selector", 3,
       [](CKavlib& l) { return l.RunCommand67Ex(0, 255, 1); }, 6},
      {"67 Ex, mode 1 without a first selector", 3,
       [](CKavlib& l) { return l.RunCommand67Ex(1, 255, 1); }, 6},
      {"67 Ex, mode 3", 3, [](CKavlib& l) { return l.RunCommand67Ex(3, 1, 1); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach(c.kind);
    EXPECT_EQ(c.call(*library_), c.status);
    EXPECT_TRUE(Sent().empty());
  }
  // The caller's record is left alone when it is refused.
  Attach(2);
  EXPECT_EQ(library_->ModifyPassThroughDiskEx(0, 5, wrong_tag.data()), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(wrong_tag[4], 1);
}

using PassThroughModify = PassThroughDisks;

TEST_F(PassThroughModify, ReadsTheCurrentParametersThroughTheRecords) {
  Attach(2);
  SetPassThroughRecords();
  const Bytes disk = Specification(4, {255, 255, 1, 255, 255, 255});
  ASSERT_EQ(library_->ModifyPassThroughDisk(disk.data()), KAV_OK);
  const std::vector<SentCommand> expected = {
      {34, {4, 0}}, {32, {6}}, {33, {3}}, {65, {4, 0x40, 0x41, 1, 0x43, 0x44, 0x45}}};
  EXPECT_EQ(Sent(), expected);
}

TEST_F(PassThroughModify, ExOnKind3SendsUnitAndDevice) {
  Attach(3);
  SetPassThroughRecords();
  Bytes disk = Specification(0, {9, 255, 255, 255, 255, 8});
  ASSERT_EQ(library_->ModifyPassThroughDiskEx(1, 4, disk.data()), KAV_OK);
  const std::vector<SentCommand> expected = {
      {34, {4, 1}}, {32, {6}}, {33, {3}}, {65, {1, 4, 9, 0x41, 0x42, 0x43, 0x44, 8}}};
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(disk[4], 0);
}

TEST_F(PassThroughModify, ExOnOtherKindsLeavesTheDeviceInTheCallersRecord) {
  Attach(2);
  SetPassThroughRecords();
  Bytes disk = Specification(0, {255, 255, 255, 255, 255, 255});
  ASSERT_EQ(library_->ModifyPassThroughDiskEx(1, 4, disk.data()), KAV_OK);
  EXPECT_EQ(disk[4], 4);
  EXPECT_EQ(Sent().front(), (SentCommand{34, {4, 0}}));
  EXPECT_EQ(Sent().back(), (SentCommand{65, {4, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45}}));
}

TEST_F(PassThroughModify, RefusesADeviceThatIsNoPassThroughDisk) {
  Attach(1);
  SetPassThroughRecords(/*device_flags=*/1);
  const Bytes disk = Specification(4);
  EXPECT_EQ(library_->ModifyPassThroughDisk(disk.data()), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(Sent(), (std::vector<SentCommand>{{34, {4, 0}}}));
}

TEST_F(PassThroughModify, EndsWithTheFirstFailingRecordQuery) {
  const Bytes disk = Specification(4);
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    Attach(1);
    SetPassThroughRecords();
    AnswerWith(failing, 'T');
    EXPECT_EQ(library_->ModifyPassThroughDisk(disk.data()), 'T');
    EXPECT_EQ(Sent().size(), static_cast<size_t>(failing));
  }
  Attach(1);
  SetPassThroughRecords();
  SetRecord(32, Bytes(272, 0));  // the raid set is gone
  EXPECT_EQ(library_->ModifyPassThroughDisk(disk.data()), KAV_EMPTY_RECORD);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(PassThroughDisks, Command67ExSendsTheOpeningAgainWhenItFailed) {
  Attach(3);
  AnswerWith(1, 'C');
  AnswerWith(2, 'D');
  EXPECT_EQ(library_->RunCommand67Ex(0, 1, 2), 'D');
  EXPECT_EQ(Sent(), (std::vector<SentCommand>{{67, {0, 2, 0, 0}}, {67, {0, 2, 0, 0}}}));
}

TEST_F(PassThroughDisks, Command54IsNotAnswered) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    int status;
  } cases[] = {
      {"no reply", ScriptedReply::Result(kTransportNoReply), KAV_OK},
      {"a bad frame", ScriptedReply::Raw({0x5E, 0x01, 0x61, 1, 0, 'A', 0}), KAV_OK},
      {"a status letter", ScriptedReply::Status('C'), 'C'},
      {"not written", ScriptedReply::Result(kTransportNotWritten), KAV_WRITE_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach(1);
    transport_->Queue(c.reply);
    EXPECT_EQ(library_->RunCommand54(), c.status);
    ASSERT_EQ(transport_->Sent().size(), 1u);
    EXPECT_EQ(transport_->Sent()[0].request, CommandFrame(54));
    EXPECT_EQ(transport_->Sent()[0].timeout, 0u);
  }
}

}  // namespace
