// The operation table as other programs see it: slots called by index through
// the raw table of an object from AllocateCKavlib.
//
// Under the Itanium C++ ABI a class without a virtual destructor has none in
// its table, so slot i is table entry i.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedReply;

namespace {

// Only the specialization below has a body, so a member pointer of any other shape stops the build
// where SlotSignature is used.
template <typename M>
struct SlotSignature;
// Matches a pointer to a non-const CKavlib member returning R with parameters A. Function is the
// free-function form of that member, taking the object first, which is where the Itanium ABI
// passes the implicit this.
template <typename R, typename... A>
struct SlotSignature<R (CKavlib::*)(A...)> {
  using Function = R (*)(CKavlib*, A...);
  // A{}... value-initializes each parameter, so integers get 0 and pointers get null.
  static R CallWithDefaults(Function f, CKavlib* object) { return f(object, A{}...); }
};

// The table entry of a virtual member function, from its Itanium member pointer.
template <typename M>
std::ptrdiff_t TableIndexOf(M member) {
  // Mirrors the Itanium layout of a member function pointer: two pointer-sized words copied bit
  // for bit from the member pointer.
  struct Representation {
    // For a virtual member this holds one plus the byte offset of its entry in the table; for a
    // non-virtual member it holds the function's address instead.
    std::ptrdiff_t ptr;
    // The adjustment applied to this before the call; TableIndexOf reads it but does not use it.
    std::ptrdiff_t adj;
  } rep;
  // Stops the build if the member pointer is not exactly two words, since the memcpy below would
  // then read the wrong bytes.
  static_assert(sizeof(M) == sizeof(Representation));
  std::memcpy(&rep, &member, sizeof(rep));
  // Removes the +1 marker and divides by the entry size: with 8-byte pointers, slot 3 has ptr 1 +
  // 3*8 = 25, and (25 - 1) / 8 = 3.
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Reads the object's first word as the address of its table, which is where the Itanium ABI places
// the table pointer of a polymorphic class.
void* const* Table(CKavlib* object) { return *reinterpret_cast<void* const* const*>(object); }

// Calls table entry `index` of `object` as the member function `Member`.
template <auto Member, typename... Args>
auto CallSlot(CKavlib* object, int index, Args... args) {
  using Function = typename SlotSignature<decltype(Member)>::Function;
  // Takes the entry by raw position, not through the member, so the result depends only on the
  // table's layout and not on the declaration order the compiler sees.
  auto function = reinterpret_cast<Function>(Table(object)[index]);
  // The object goes first as the implicit this; args keep the types deduced at the call site, so
  // callers cast nullptr and 0 to the parameter types.
  return function(object, args...);
}

// One row of the slot table, filled by SLOT.
struct SlotEntry {
  // The slot number the row claims for the member.
  int index;
  // The member's name as a string, streamed into failure messages.
  const char* name;
  // The slot the compiler actually gave the member, computed by TableIndexOf.
  std::ptrdiff_t declared_index;
  // Calls the slot with all-default arguments through CallWithDefaults.
  std::function<int(CKavlib*)> call_with_defaults;
};

// Calls table entry `index` as `Member` with zero and null arguments; -1 for
// a slot that does not return a status.
template <auto Member>
int CallWithDefaults(CKavlib* object, int index) {
  using Signature = SlotSignature<decltype(Member)>;
  // Looks the entry up by index exactly as CallSlot does, then applies the member's own signature
  // to it.
  auto function = reinterpret_cast<typename Signature::Function>(Table(object)[index]);
  // Chooses the branch at compile time on the slot's return type, so a slot returning a pointer or
  // void still compiles.
  if constexpr (std::is_same_v<decltype(Signature::CallWithDefaults(function, object)), int>) {
    return Signature::CallWithDefaults(function, object);
  } else {
    // Taken by GetTransport, which returns a pointer, and by any other slot without an int result.
    return -1;
  }
}

// #name turns the member into its string, and i is pasted into the lambda as a literal, so the
// lambda captures nothing and converts to std::function.
#define SLOT(i, name)                                                     \
  SlotEntry {                                                             \
    i, #name, TableIndexOf(&CKavlib::name),                               \
        [](CKavlib* o) { return CallWithDefaults<&CKavlib::name>(o, i); } \
  }

// Lists the members in the order they must occupy the table, one entry per slot from 0 to 98.
const SlotEntry kSlots[] = {
    SLOT(0, GetTransport),
    SLOT(1, Attach),
    SLOT(2, GetSystemInfo),
    SLOT(3, GetRaidSetInfo),
    SLOT(4, GetVolumeSetInfo),
    SLOT(5, GetDeviceInfoEx),
    SLOT(6, GetDeviceInfo),
    SLOT(7, GetHardwareMonitor),
    SLOT(8, GetHardwareMonitorRaw),
    SLOT(9, SendPrefixedText16),
    SLOT(10, SetKeyedText17),
    SLOT(11, SetKeyedText18),
    SLOT(12, GetSubsystemInfo),
    SLOT(13, CheckSubsystem),
    SLOT(14, RunCommand48),
    SLOT(15, SetOption49),
    SLOT(16, SetKeyedValue23),
    SLOT(17, WriteDataArea),
    SLOT(18, SetControllerTime),
    SLOT(19, SnmpPassThrough),
    SLOT(20, QueryMib),
    SLOT(21, SetName50),
    SLOT(22, SetOption51),
    SLOT(23, SetOption52),
    SLOT(24, SetOption53),
    SLOT(25, SetIpAddress),
    SLOT(26, SetOptions55),
    SLOT(27, SetText20),
    SLOT(28, RunCommand21),
    SLOT(29, WebPassThrough),
    SLOT(30, GetEventPointer),
    SLOT(31, ReadEvents),
    SLOT(32, GetEvent),
    SLOT(33, ClearEventLog),
    SLOT(34, CreateRaidSetEx),
    SLOT(35, CreateRaidSet),
    SLOT(36, DeleteRaidSet),
    SLOT(37, ExpandRaidSetEx),
    SLOT(38, ExpandRaidSet),
    SLOT(39, RunCommand83),
    SLOT(40, RunCommand84Ex),
    SLOT(41, RunCommand84),
    SLOT(42, RunCommand85Ex),
    SLOT(43, RunCommand85),
    SLOT(44, CreateVolumeSet),
    SLOT(45, ModifyVolumeSet),
    SLOT(46, DeleteVolumeSet),
    SLOT(47, RunCommand99),
    SLOT(48, RunCommand100),
    SLOT(49, CreatePassThroughDiskEx),
    SLOT(50, CreatePassThroughDisk),
    SLOT(51, ModifyPassThroughDiskEx),
    SLOT(52, ModifyPassThroughDisk),
    SLOT(53, DeletePassThroughDiskEx),
    SLOT(54, DeletePassThroughDisk),
    SLOT(55, RunCommand67),
    SLOT(56, RunCommand54),
    SLOT(57, WriteParameterFile),
    SLOT(58, WriteParameterData),
    SLOT(59, GetAddressRecord),
    SLOT(60, GetParamBytes),
    SLOT(61, SetParam73),
    SLOT(62, SetParam38),
    SLOT(63, SetParam75),
    SLOT(64, SetParam50),
    SLOT(65, SetParam41),
    SLOT(66, SetParam51),
    SLOT(67, SetParam76),
    SLOT(68, SetParam77),
    SLOT(69, SetParam57),
    SLOT(70, SetParam79),
    SLOT(71, SetParam78),
    SLOT(72, SetParam59),
    SLOT(73, GetMonitorUnitInfo),
    SLOT(74, GetMonitorUnitText),
    SLOT(75, GetMonitorUnitStatus),
    SLOT(76, RunCommand67Ex),
    SLOT(77, CreateVolumeSetOnRaidSets),
    SLOT(78, GetParams39),
    SLOT(79, SetParam39),
    SLOT(80, SetParams40And67),
    SLOT(81, SetParam62To66),
    SLOT(82, SetParam36),
    SLOT(83, SetParam37),
    SLOT(84, GetParams43),
    SLOT(85, SetParam43To45),
    SLOT(86, SetParam46To48),
    SLOT(87, SetParam68),
    SLOT(88, SetParam69),
    SLOT(89, SetParam71),
    SLOT(90, SetParam70),
    SLOT(91, SetParam49),
    SLOT(92, SetParam86),
    SLOT(93, SetParam87),
    SLOT(94, SetParam88To89),
    SLOT(95, GetParams88),
    SLOT(96, SetParam26),
    SLOT(97, SetParam17),
    SLOT(98, SetOption86),
};

#undef SLOT

// Checks two things: that the list is complete and numbered in order, and that the compiler places
// each member at its listed slot. A member moved in the class declaration makes declared_index
// differ.
TEST(SlotOrder, NinetyNineSlotsInTheirFixedOrder) {
  ASSERT_EQ(std::size(kSlots), 99u);
  for (int i = 0; i < 99; ++i) {
    EXPECT_EQ(kSlots[i].index, i);
    // The name is streamed so that a mismatch reports which member moved.
    EXPECT_EQ(kSlots[i].declared_index, i) << kSlots[i].name;
  }
}

// Releases through FreeCKavlib, the partner of AllocateCKavlib, instead of delete.
struct Deleter {
  void operator()(CKavlib* library) const { FreeCKavlib(library); }
};
using Library = std::unique_ptr<CKavlib, Deleter>;

// Works on an object that is never attached. Most pairs change one argument across a limit: slot 9
// with 17 characters gives 6, and with 16 characters gives 17.
TEST(SlotOrder, ArgumentChecksThroughTheRawTable) {
  Library owner(AllocateCKavlib());
  CKavlib* o = owner.get();
  // Zeroed and 8192 bytes long, so each output buffer these calls are given is large enough.
  uint8_t buffer[8192] = {};
  // Sized to the library's own count of hardware monitor values.
  uint16_t values[kHardwareMonitorValues] = {};
  // Forty-one characters: slot 10 gives 6 with this string but 17 with a 17-character one.
  const std::string long41(41, 'x');
  int count = 0;
  int length = 0;

  // Unattached, the transport slot returns null. It is checked apart from the table below because
  // its result is a pointer, not an int status.
  EXPECT_EQ((CallSlot<&CKavlib::GetTransport>(o, 0)), nullptr);
  // One table row per call; slot appears in messages because several rows share a slot.
  struct Case {
    int slot;
    int result;
    // The lambda captures by reference so that it uses this test's buffers and object.
    std::function<int()> call;
  } cases[] = {
      {1, 6, [&] { return CallSlot<&CKavlib::Attach>(o, 1, static_cast<KavInterface*>(nullptr)); }},
      {2, 6,
       [&] { return CallSlot<&CKavlib::GetSystemInfo>(o, 2, static_cast<uint8_t*>(nullptr)); }},
      {2, 17, [&] { return CallSlot<&CKavlib::GetSystemInfo>(o, 2, buffer); }},
      {3, 6,
       [&] { return CallSlot<&CKavlib::GetRaidSetInfo>(o, 3, 0, static_cast<uint8_t*>(nullptr)); }},
      {3, 17, [&] { return CallSlot<&CKavlib::GetRaidSetInfo>(o, 3, 0, buffer); }},
      {4, 6,
       [&] {
         // The casts give each null argument the pointer type of the slot's parameter, because
         // CallSlot passes arguments with their deduced types.
         return CallSlot<&CKavlib::GetVolumeSetInfo>(o, 4, 0, static_cast<uint8_t*>(nullptr));
       }},
      {5, 6,
       [&] {
         // Slot 5 takes two integers before the output pointer, one more than slot 6.
         return CallSlot<&CKavlib::GetDeviceInfoEx>(o, 5, 0, 0, static_cast<uint8_t*>(nullptr));
       }},
      {6, 6,
       [&] { return CallSlot<&CKavlib::GetDeviceInfo>(o, 6, 0, static_cast<uint8_t*>(nullptr)); }},
      {7, 6, [&] { return CallSlot<&CKavlib::GetHardwareMonitor>(o, 7, 9, values); }},
      {7, 17, [&] { return CallSlot<&CKavlib::GetHardwareMonitor>(o, 7, 7, values); }},
      {8, 6, [&] { return CallSlot<&CKavlib::GetHardwareMonitorRaw>(o, 8, buffer); }},
      {9, 6, [&] { return CallSlot<&CKavlib::SendPrefixedText16>(o, 9, "ABCDEFGHIJKLMNOPQ"); }},
      {9, 17, [&] { return CallSlot<&CKavlib::SendPrefixedText16>(o, 9, "ABCDEFGHIJKLMNOP"); }},
      {10, 17, [&] { return CallSlot<&CKavlib::SetKeyedText17>(o, 10, "ABCDEFGHIJKLMNOPQ"); }},
      {10, 6, [&] { return CallSlot<&CKavlib::SetKeyedText17>(o, 10, long41.c_str()); }},
      {11, 6, [&] { return CallSlot<&CKavlib::SetKeyedText18>(o, 11, "123456789"); }},
      {11, 17, [&] { return CallSlot<&CKavlib::SetKeyedText18>(o, 11, "12345678"); }},
      {12, 6,
       [&] { return CallSlot<&CKavlib::GetSubsystemInfo>(o, 12, static_cast<uint8_t*>(nullptr)); }},
      {13, 17, [&] { return CallSlot<&CKavlib::CheckSubsystem>(o, 13); }},
      {14, 17, [&] { return CallSlot<&CKavlib::RunCommand48>(o, 14); }},
      {15, 6, [&] { return CallSlot<&CKavlib::SetOption49>(o, 15, 2); }},
      {15, 17, [&] { return CallSlot<&CKavlib::SetOption49>(o, 15, 1); }},
      {16, 6,
       [&] {
         // A null record gives 6 here.
         return CallSlot<&CKavlib::SetKeyedValue23>(o, 16, static_cast<const uint8_t*>(nullptr));
       }},
      {17, 6,
       [&] {
         // The limit on length: 7999 bytes gives 6 and 7998 bytes gives 17.
         return CallSlot<&CKavlib::WriteDataArea>(o, 17, static_cast<const uint8_t*>(buffer), 7999);
       }},
      {17, 17,
       [&] {
         return CallSlot<&CKavlib::WriteDataArea>(o, 17, static_cast<const uint8_t*>(buffer), 7998);
       }},
      {18, 6, [&] { return CallSlot<&CKavlib::SetControllerTime>(o, 18, 1); }},
      {18, 17, [&] { return CallSlot<&CKavlib::SetControllerTime>(o, 18, 0); }},
      {21, 6, [&] { return CallSlot<&CKavlib::SetName50>(o, 21, "a b"); }},
      {22, 6, [&] { return CallSlot<&CKavlib::SetOption51>(o, 22, 2); }},
      {23, 17, [&] { return CallSlot<&CKavlib::SetOption52>(o, 23, 2); }},
      {23, 6, [&] { return CallSlot<&CKavlib::SetOption52>(o, 23, 4); }},
      {24, 17, [&] { return CallSlot<&CKavlib::SetOption53>(o, 24, 4); }},
      {25, 6, [&] { return CallSlot<&CKavlib::SetIpAddress>(o, 25, 1, "not an address"); }},
      {25, 17, [&] { return CallSlot<&CKavlib::SetIpAddress>(o, 25, 1, "10.0.0.1"); }},
      {26, 6, [&] { return CallSlot<&CKavlib::SetOptions55>(o, 26, 1, 8, 1); }},
      {26, 17, [&] { return CallSlot<&CKavlib::SetOptions55>(o, 26, 1, 7, 1); }},
      {27, 17, [&] { return CallSlot<&CKavlib::SetText20>(o, 27, "a b"); }},
      {27, 6, [&] { return CallSlot<&CKavlib::SetText20>(o, 27, "ABCDEFGHIJKLMNOP"); }},
      {28, 17, [&] { return CallSlot<&CKavlib::RunCommand21>(o, 28); }},
      {29, 17,
       [&] {
         // A null request of length 0 gives 17, not 6.
         return CallSlot<&CKavlib::WebPassThrough>(o, 29, static_cast<const uint8_t*>(nullptr), 0,
                                                   buffer, &length);
       }},
      {30, 6,
       [&] { return CallSlot<&CKavlib::GetEventPointer>(o, 30, static_cast<int*>(nullptr)); }},
      {30, 17, [&] { return CallSlot<&CKavlib::GetEventPointer>(o, 30, &count); }},
      {31, 6,
       [&] {
         // The mode is passed as uint8_t so the deduced argument type is uint8_t and not int.
         return CallSlot<&CKavlib::ReadEvents>(o, 31, uint8_t{0}, static_cast<int*>(nullptr));
       }},
      {31, 17, [&] { return CallSlot<&CKavlib::ReadEvents>(o, 31, uint8_t{0}, &count); }},
      {32, 0, [&] { return CallSlot<&CKavlib::GetEvent>(o, 32, 0, buffer); }},
      {33, 17, [&] { return CallSlot<&CKavlib::ClearEventLog>(o, 33); }},
  };
  // The slot is streamed into each failure so that a failing row can be told apart from other rows
  // of the same slot.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << "slot " << c.slot;
}

// Attached, each slot's good call sends its own command.
TEST(SlotOrder, EachSlotSendsItsCommandThroughTheRawTable) {
  // Here the object is attached to a scripted transport, and each row checks the exchange codes
  // one good call sends, in order.
  Library owner(AllocateCKavlib());
  CKavlib* o = owner.get();
  // This record serves twice: AttachScripted takes it, and the responder returns it for every
  // code-35 request.
  Bytes info = kavtest::SystemInfo(0, 32);
  info[kSysInfoMonitorForm] = 5;
  info[kSysInfoAcceptsUtc] = 1;
  info[kSysInfoLongVolumeRecords] = 1;
  auto* transport = kavtest::AttachScripted(*o, info);
  // Sets the object's data block pause to 0 before the multi-exchange calls run.
  CKavlibTestAccess::SetDataBlockPause(*o, 0);
  // A code-35 request gets the same system record each time, codes 25 and 26 get 512 bytes of 1,
  // and any other code gets 300 bytes of 1.
  transport->SetResponder([info](const kavtest::SentExchange& sent) {
    if (sent.code() == 35) return ScriptedReply::Frame(info);
    if (sent.code() == 26 || sent.code() == 25) return ScriptedReply::Frame(Bytes(512, 1));
    return ScriptedReply::Frame(Bytes(300, 1));
  });
  // Sized by kWebResponseCapacity because slot 29 writes its response here.
  uint8_t buffer[kWebResponseCapacity];
  uint16_t values[kHardwareMonitorValues];
  const uint8_t request[1] = {'G'};
  const uint8_t record[6] = {};
  int count = 0;
  int length = 0;
  // Uses the list layout built by DeviceList: a count of 1, three zero bytes, then unit 0 and
  // device 1.
  const uint8_t device_list[6] = {1, 0, 0, 0, 0, 1};
  // Each record here starts with a byte equal to its own length: 44, 37 and 11.
  uint8_t volume_specification[44] = {44};
  const uint8_t volume_edit[37] = {37};
  uint8_t disk_specification[11] = {11};
  // Once attached, slot 0 returns the scripted transport that AttachScripted set up.
  EXPECT_EQ((CallSlot<&CKavlib::GetTransport>(o, 0)), transport);

  // codes lists the codes of the exchanges sent, in order; an empty list means the call must send
  // nothing.
  struct Case {
    int slot;
    std::vector<int> codes;
    std::function<void()> call;
  } cases[] = {
      {2, {35}, [&] { CallSlot<&CKavlib::GetSystemInfo>(o, 2, buffer); }},
      {3, {32}, [&] { CallSlot<&CKavlib::GetRaidSetInfo>(o, 3, 0, buffer); }},
      {4, {33}, [&] { CallSlot<&CKavlib::GetVolumeSetInfo>(o, 4, 0, buffer); }},
      {5, {34}, [&] { CallSlot<&CKavlib::GetDeviceInfoEx>(o, 5, 0, 0, buffer); }},
      {6, {34}, [&] { CallSlot<&CKavlib::GetDeviceInfo>(o, 6, 0, buffer); }},
      {7, {27}, [&] { CallSlot<&CKavlib::GetHardwareMonitor>(o, 7, 1, values); }},
      {8, {27}, [&] { CallSlot<&CKavlib::GetHardwareMonitorRaw>(o, 8, buffer); }},
      {9, {16}, [&] { CallSlot<&CKavlib::SendPrefixedText16>(o, 9, "a"); }},
      {10, {17}, [&] { CallSlot<&CKavlib::SetKeyedText17>(o, 10, "a"); }},
      {11, {18}, [&] { CallSlot<&CKavlib::SetKeyedText18>(o, 11, "a"); }},
      {12, {19}, [&] { CallSlot<&CKavlib::GetSubsystemInfo>(o, 12, buffer); }},
      {13, {19}, [&] { CallSlot<&CKavlib::CheckSubsystem>(o, 13); }},
      {14, {48}, [&] { CallSlot<&CKavlib::RunCommand48>(o, 14); }},
      {15, {49}, [&] { CallSlot<&CKavlib::SetOption49>(o, 15, 1); }},
      {16, {23}, [&] { CallSlot<&CKavlib::SetKeyedValue23>(o, 16, record); }},
      {17,
       {24, 24, 24, 24},
       [&] { CallSlot<&CKavlib::WriteDataArea>(o, 17, static_cast<const uint8_t*>(nullptr), 0); }},
      {18, {29}, [&] { CallSlot<&CKavlib::SetControllerTime>(o, 18, 0); }},
      {21, {50}, [&] { CallSlot<&CKavlib::SetName50>(o, 21, "a"); }},
      {22, {51}, [&] { CallSlot<&CKavlib::SetOption51>(o, 22, 1); }},
      {23, {52}, [&] { CallSlot<&CKavlib::SetOption52>(o, 23, 1); }},
      {24, {53}, [&] { CallSlot<&CKavlib::SetOption53>(o, 24, 1); }},
      {25, {57}, [&] { CallSlot<&CKavlib::SetIpAddress>(o, 25, 1, "10.0.0.1"); }},
      {26, {55}, [&] { CallSlot<&CKavlib::SetOptions55>(o, 26, 1, 1, 1); }},
      {27, {20}, [&] { CallSlot<&CKavlib::SetText20>(o, 27, "a"); }},
      {28, {21}, [&] { CallSlot<&CKavlib::RunCommand21>(o, 28); }},
      {29, {22}, [&] { CallSlot<&CKavlib::WebPassThrough>(o, 29, request, 1, buffer, &length); }},
      {30, {25}, [&] { CallSlot<&CKavlib::GetEventPointer>(o, 30, &count); }},
      {31, {25, 26, 26, 25}, [&] { CallSlot<&CKavlib::ReadEvents>(o, 31, uint8_t{0}, &count); }},
      {32, {}, [&] { CallSlot<&CKavlib::GetEvent>(o, 32, 0, buffer); }},
      {33, {36}, [&] { CallSlot<&CKavlib::ClearEventLog>(o, 33); }},
      {34, {80}, [&] { CallSlot<&CKavlib::CreateRaidSetEx>(o, 34, device_list, "R"); }},
      {35, {80}, [&] { CallSlot<&CKavlib::CreateRaidSet>(o, 35, 1u, "R"); }},
      {36, {81}, [&] { CallSlot<&CKavlib::DeleteRaidSet>(o, 36, 0); }},
      {37,
       {82},
       [&] {
         // A null third argument still leads to the single code-82 exchange.
         CallSlot<&CKavlib::ExpandRaidSetEx>(o, 37, 0, device_list,
                                             static_cast<const uint8_t*>(nullptr));
       }},
      {38,
       {82},
       [&] {
         CallSlot<&CKavlib::ExpandRaidSet>(o, 38, 0, 1u, static_cast<const uint8_t*>(nullptr));
       }},
      {39, {83}, [&] { CallSlot<&CKavlib::RunCommand83>(o, 39, 0); }},
      {40, {84}, [&] { CallSlot<&CKavlib::RunCommand84Ex>(o, 40, device_list); }},
      {41, {84}, [&] { CallSlot<&CKavlib::RunCommand84>(o, 41, 1u); }},
      {42, {85}, [&] { CallSlot<&CKavlib::RunCommand85Ex>(o, 42, device_list); }},
      {43, {85}, [&] { CallSlot<&CKavlib::RunCommand85>(o, 43, 1u); }},
      {44,
       {96},
       [&] {
         // The 44-byte volume record yields one code-96 exchange.
         CallSlot<&CKavlib::CreateVolumeSet>(o, 44,
                                             static_cast<const uint8_t*>(volume_specification), 0);
       }},
      {45, {33, 97}, [&] { CallSlot<&CKavlib::ModifyVolumeSet>(o, 45, volume_edit); }},
      {46, {98}, [&] { CallSlot<&CKavlib::DeleteVolumeSet>(o, 46, 0); }},
      {47, {99}, [&] { CallSlot<&CKavlib::RunCommand99>(o, 47, 0); }},
      {48, {100}, [&] { CallSlot<&CKavlib::RunCommand100>(o, 48); }},
      {49,
       {64},
       [&] {
         // The Ex form takes two integers before the 11-byte disk record; both forms send code 64.
         CallSlot<&CKavlib::CreatePassThroughDiskEx>(
             o, 49, 0, 1, static_cast<const uint8_t*>(disk_specification));
       }},
      {50,
       {64},
       [&] {
         // The plain form takes only the record.
         CallSlot<&CKavlib::CreatePassThroughDisk>(o, 50,
                                                   static_cast<const uint8_t*>(disk_specification));
       }},
      // The device record of the answers is no pass-through disk: the modify
      // forms stop after reading it.
      {51,
       {34},
       [&] { CallSlot<&CKavlib::ModifyPassThroughDiskEx>(o, 51, 0, 1, disk_specification); }},
      {52,
       {34},
       [&] {
         // Like slot 51, this sends only the code-34 device read.
         CallSlot<&CKavlib::ModifyPassThroughDisk>(o, 52,
                                                   static_cast<const uint8_t*>(disk_specification));
       }},
      {53, {66}, [&] { CallSlot<&CKavlib::DeletePassThroughDiskEx>(o, 53, 0, 1); }},
      {54, {66}, [&] { CallSlot<&CKavlib::DeletePassThroughDisk>(o, 54, 1); }},
      {55, {67}, [&] { CallSlot<&CKavlib::RunCommand67>(o, 55, 1u); }},
      {56, {54}, [&] { CallSlot<&CKavlib::RunCommand54>(o, 56); }},
      {76, {}, [&] { CallSlot<&CKavlib::RunCommand67Ex>(o, 76, 2, 0, 0); }},  // kind 3 only
      {77,
       {101},
       [&] {
         // Takes a count, the device list and the volume record, and sends code 101.
         CallSlot<&CKavlib::CreateVolumeSetOnRaidSets>(
             o, 77, 1, device_list, static_cast<const uint8_t*>(volume_specification), 0);
       }},
  };
  // Each row's exchanges are collected separately; the calls' return values are not checked here.
  for (const auto& c : cases) {
    // Cleared first so that Sent holds only the exchanges of the call in this row.
    transport->ClearSent();
    c.call();
    std::vector<int> codes;
    for (const auto& sent : transport->Sent()) codes.push_back(sent.code());
    // Compares the whole ordered list, so an extra, missing or reordered exchange fails the row.
    EXPECT_EQ(codes, c.codes) << "slot " << c.slot;
  }
}

}  // namespace
