// The configuration commands: raid sets, volume sets, pass-through disks and
// the firmware's own commands, each one library operation. Devices are always
// handed to the Ex forms, which fall back to device masks on controllers that
// are not of kind 3.
//
// Raid sets, volume sets and disks are given by the numbers SNMP managers see
// (kavRaidSetIndex, kavVolumeSetIndex, kavDiskIndex, from 1); here they become
// the library's: a set's number is its index minus one, a disk's unit and
// device number are read from its row of the controller's disk table.
//
// Before a command is sent, kavctl checks what it can on the controller
// (PreChecks.h), and after it says what now exists by those numbers.
#include <cstring>
#include <memory>

#include "library/commands/StripeCode.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/DiskNumbers.h"
#include "tools/kavctl/PreChecks.h"
#include "tools/kavctl/SizeUnits.h"

namespace kavctl {
namespace {

// Sizes of the three byte buffers handed to the library. Each buffer also starts with its own size
// as a 32-bit number in the machine's byte order, so these values appear both as lengths and as
// tags.
constexpr int kSpecificationSize = 44;
constexpr int kEditSize = 37;
constexpr int kPassThroughSize = 11;
constexpr uint8_t kKeep = 255;
constexpr int kDefaultLevel = 5;
constexpr int kDefaultStripeKb = 64;
constexpr double kCapacityUnit = 1e9;  // the library takes capacities in 10^9 bytes

// Device list: count (32-bit), then (unit, device) pairs.
std::vector<uint8_t> DeviceList(const std::vector<Device>& devices) {
  // Four bytes of count followed by two bytes per device; three devices, for example, give 4 + 2 ×
  // 3 = 10 bytes, all zero until filled.
  std::vector<uint8_t> list(4 + 2 * devices.size(), 0);
  const uint32_t count = static_cast<uint32_t>(devices.size());
  // memcpy writes the count in the machine's byte order and needs no alignment. An empty device
  // list yields just the four zero bytes.
  std::memcpy(list.data(), &count, sizeof(count));
  for (size_t i = 0; i < devices.size(); ++i) {
    list[4 + 2 * i] = static_cast<uint8_t>(devices[i].unit);
    list[5 + 2 * i] = static_cast<uint8_t>(devices[i].device);
  }
  return list;
}

// The library's number of the raid set or volume set an administrator names.
int SetNumber(uint64_t index) { return static_cast<int>(index) - 1; }

// Joins numbers with ", ", so {1, 2, 5} gives "1, 2, 5"; an empty list gives an empty string.
std::string ListText(const std::vector<uint64_t>& numbers) {
  std::string text;
  for (uint64_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

// The disks a command names, found on the controller before it is asked:
// `devices` receives their units and slots, the arguments show both beside
// each disk's number.
struct DiskTargets {
  std::vector<uint64_t> disks;
  std::shared_ptr<std::vector<Device>> devices = std::make_shared<std::vector<Device>>();
};

// --disk holds one number in `number`, while the list options hold theirs in `numbers`, so both
// become one list. The plain numbers are stored in the arguments first, and resolve later replaces
// them with disk, unit and slot objects.
DiskTargets TargetDisks(const ParsedCommand& c, const char* option, Change* change) {
  DiskTargets t;
  t.disks = std::string(option) == "--disk" ? std::vector<uint64_t>{c.Option(option).number}
                                            : c.Option(option).numbers;
  change->arguments["disks"] = t.disks;
  // The lambda gets its own copies because `t` is returned by value and dies with this call.
  // `devices` is a shared pointer, so the run lambdas that capture the same pointer see what
  // resolve writes into it; run therefore depends on resolve having run first.
  const auto disks = t.disks;
  const auto devices = t.devices;
  const std::string community = CommunityOf(c);
  change->resolve = [disks, devices, community](Controller& ctl, Change& ch, std::string* error) {
    // Clearing first means a repeated resolve starts from an empty list instead of appending a
    // second copy of the devices.
    devices->clear();
    bool refused = false;
    *error = FindDisks(ctl, community, disks, devices.get(), &refused);
    // As the Change contract requires, a controller that did not answer yields kExitRefused, and a
    // disk number the controller lacks yields kExitUsage.
    if (!error->empty()) return refused ? kExitRefused : kExitUsage;
    Json list = Json::array();
    std::string slots;
    for (size_t i = 0; i < disks.size(); ++i) {
      // Indexing by i relies on FindDisks having filled one device per disk, in the order the
      // disks were named, whenever it returns no error.
      const Device& d = (*devices)[i];
      list.push_back({{"disk", disks[i]}, {"unit", d.unit}, {"slot", d.device}});
      // Unit 0 is left out of the slot text. Unit 0 device 3 shows as "3", unit 1 device 2 as
      // "1:2", and together they read "3, 1:2".
      slots += (slots.empty() ? "" : ", ") + (d.unit != 0 ? std::to_string(d.unit) + ":" : "") +
               std::to_string(d.device);
    }
    ch.arguments["disks"] = list;
    // The slots are appended to a question the caller has already set. For example, "Create raid
    // set \"A\" of disk(s) 1, 2" becomes "... (slots 3, 1:2)".
    ch.question += " (slot" + std::string(disks.size() == 1 ? " " : "s ") + slots + ")";
    return kExitDone;
  };
  return t;
}

// The controller's configuration as the check read it, kept for the
// success line, which compares it with the configuration afterwards.
using StatePtr = std::shared_ptr<ConfigState>;
using Rules = std::function<int(const ConfigState&, std::string* why)>;

// The configuration is read into the shared `before` so that done can later compare it with the
// state after the change. A failed read returns the library status unchanged, and the rules run
// only on a good read.
std::function<int(Controller&, std::string*)> Checking(const std::string& community,
                                                       StatePtr before, Rules rules) {
  return [community, before, rules](Controller& ctl, std::string* why) {
    *before = ReadConfigState(ctl, community);
    if (before->status != KAV_OK) {
      *why = "reading the raid sets, volume sets and disks: " + StatusMessage(before->status);
      return before->status;
    }
    return rules(*before, why);
  };
}

// The row that is new in `after` (the set just created), 0 when none is.
uint32_t NewRow(const std::map<uint32_t, int32_t>& before,
                const std::map<uint32_t, int32_t>& after) {
  // The maps are ordered, so this returns the lowest index present after but not before. For
  // example, before {1, 2} and after {1, 2, 3} gives 3. This relies on check having filled
  // `before`; with an empty `before`, the first row of `after` is returned.
  for (const auto& [index, value] : after) {
    if (before.count(index) == 0) return index;
  }
  return 0;
}

// ("disk", {4}) gives "disk 4", and ("raid set", {1, 3}) gives "raid sets 1, 3".
std::string Plural(const char* noun, const std::vector<uint64_t>& numbers) {
  return std::string(noun) + (numbers.size() == 1 ? " " : "s ") + ListText(numbers);
}

// A size as the administrator wrote it: in decimal units for 100GB, binary
// for 1.5TiB or 1.5T.
std::string SizeAsGiven(const Value& v) {
  // ParseSize is called again only to learn the base from the text. Its error is discarded because
  // the parser already accepted the value, and the byte count comes from v.number.
  std::string error;
  SizeBase base = SizeBase::kBinary;
  ParseSize(v.text, &error, &base);
  return FormatSize(v.number, base);
}

void PutName(uint8_t* field, const std::string& name) {
  // At most 16 bytes are copied and no terminator is added. A shorter name leaves the rest of the
  // field at the buffer's zeros, while a 16-character name fills the field completely.
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 16));
}

void PutCapacity(uint8_t* field, uint64_t bytes) {
  // A byte count becomes a double in 10^9-byte units. For example, 100 GB (1e11 bytes) becomes
  // 100.0, and 1.5 TiB (1649267441664 bytes) becomes 1649.267441664. The eight raw bytes of the
  // double are written in the machine's order.
  const double capacity = static_cast<double>(bytes) / kCapacityUnit;
  std::memcpy(field, &capacity, sizeof(capacity));
}

// Keeps only the low byte of the value.
uint8_t ByteOf(const Value& v) { return static_cast<uint8_t>(v.number); }

Change RaidSetChange(const ParsedCommand& c, const std::string& name) {
  Change change;
  // The device list is built inside run, not here, because the devices are known only after
  // resolve has looked the disks up on the controller.
  if (name == "raidset create") {
    const std::string set_name = c.Option("--name").text;
    change.operation = "CreateRaidSetEx";
    change.arguments = {{"name", set_name}};
    const auto devices = TargetDisks(c, "--disks", &change).devices;
    const auto disks = c.Option("--disks").numbers;
    change.question = "Create raid set \"" + set_name + "\" of disk(s) " + ListText(disks);
    change.run = [devices, set_name](Controller& ctl) {
      const auto list = DeviceList(*devices);
      return ctl.library->CreateRaidSetEx(list.data(), set_name.c_str());
    };
    const auto before = std::make_shared<ConfigState>();
    const std::string community = CommunityOf(c);
    // The same `before` is shared by check and done, which is how done finds the raid set row that
    // the command added.
    change.check = Checking(community, before, [disks](const ConfigState& s, std::string* why) {
      return CheckDisksFree(s, disks, why);
    });
    change.done = [before, community, set_name, disks](Controller& ctl) {
      const uint32_t made =
          NewRow(before->raid_set_free_mb, ReadConfigState(ctl, community).raid_set_free_mb);
      return "created raid set " + (made != 0 ? std::to_string(made) + " " : std::string()) + "\"" +
             set_name + "\" of " + Plural("disk", disks);
    };
  } else if (name == "raidset expand") {
    // `shown` is the administrator's raid set index, used in messages and arguments; `number` is
    // the library's index, one less, used only in run.
    const uint64_t shown = c.positionals[0].number;
    const int number = SetNumber(shown);
    change.operation = "ExpandRaidSetEx";
    change.arguments = {{"raid_set", shown}};
    const auto devices = TargetDisks(c, "--disks", &change).devices;
    const auto disks = c.Option("--disks").numbers;
    change.question = "Expand raid set " + std::to_string(shown) + " by disk(s) " + ListText(disks);
    change.run = [devices, number](Controller& ctl) {
      const auto list = DeviceList(*devices);
      return ctl.library->ExpandRaidSetEx(number, list.data(), nullptr);
    };
    change.check = Checking(CommunityOf(c), std::make_shared<ConfigState>(),
                            [shown, disks](const ConfigState& s, std::string* why) {
                              // Existence is checked first, so the disks are checked only when the
                              // set exists; the first nonzero status is returned.
                              const int found = CheckRaidSetExists(s, shown, why);
                              return found != 0 ? found : CheckDisksFree(s, disks, why);
                            });
    change.done = [shown, disks](Controller&) {
      return "expanded raid set " + std::to_string(shown) + " by " + Plural("disk", disks);
    };
  } else {
    const uint64_t shown = c.positionals[0].number;
    const int number = SetNumber(shown);
    change.operation = "DeleteRaidSet";
    change.arguments = {{"raid_set", shown}};
    change.question = "Delete raid set " + std::to_string(shown);
    change.run = [number](Controller& ctl) { return ctl.library->DeleteRaidSet(number); };
    change.check = Checking(CommunityOf(c), std::make_shared<ConfigState>(),
                            [shown](const ConfigState& s, std::string* why) {
                              const int found = CheckRaidSetExists(s, shown, why);
                              // A raid set is checked for emptiness only once it is known to
                              // exist.
                              return found != 0 ? found : CheckRaidSetEmpty(s, shown, why);
                            });
    change.done = [shown](Controller&) { return "deleted raid set " + std::to_string(shown); };
  }
  return change;
}

Change VolumeChange(const ParsedCommand& c, const std::string& name) {
  Change change;
  if (name == "volume create") {
    // The specification starts with its own size (44) in bytes 0 to 3. Around it, byte 4 holds the
    // raid set, bytes 5 to 20 the name, bytes 21 to 28 the capacity, byte 29 the level, bytes 30
    // to 34 the parameters, byte 38 the stripe code and byte 43 --option; every other byte stays
    // zero.
    std::vector<uint8_t> spec(kSpecificationSize, 0);
    const uint32_t tag = kSpecificationSize;
    std::memcpy(spec.data(), &tag, sizeof(tag));
    const std::string set_name = c.Option("--name").text;
    const uint64_t bytes = c.Option("--capacity").number;
    // Without --level the level is 5, and without --stripe the stripe is 64 KB.
    const int level = c.Has("--level") ? ByteOf(c.Option("--level")) : kDefaultLevel;
    const uint64_t stripe = c.Has("--stripe") ? c.Option("--stripe").number : kDefaultStripeKb;
    PutName(&spec[5], set_name);
    PutCapacity(&spec[21], bytes);
    spec[29] = static_cast<uint8_t>(level);
    if (c.Has("--params")) {
      // The first five numbers of --params go to bytes 30 to 34.
      for (size_t i = 0; i < 5; ++i)
        spec[30 + i] = static_cast<uint8_t>(c.Option("--params").numbers[i]);
    }
    // The stripe size in KB is turned into the library's code by StripeCode.
    spec[38] = kavcmd::StripeCode(stripe);
    spec[43] = c.Has("--option") ? 1 : 0;
    change.arguments = {
        {"name", set_name}, {"capacity_bytes", bytes}, {"level", level}, {"stripe_kb", stripe}};
    if (c.Has("--params")) change.arguments["params"] = c.Option("--params").numbers;
    if (c.Has("--option")) change.arguments["option"] = true;
    change.question = "Create volume set \"" + set_name + "\"";
    const auto before = std::make_shared<ConfigState>();
    const std::string community = CommunityOf(c);
    // `on` lists the administrator's raid set numbers from either option, for use in the checks
    // and in the success line.
    const std::vector<uint64_t> on = c.Has("--raidsets")
                                         ? c.Option("--raidsets").numbers
                                         : std::vector<uint64_t>{c.Option("--raidset").number};
    // Across several raid sets the firmware divides the capacity its own
    // way, so kavctl checks the capacity of a single raid set only.
    change.check = Checking(community, before, [on, bytes](const ConfigState& s, std::string* why) {
      // Every named raid set must exist; the first missing one stops the check with its status.
      for (uint64_t set : on) {
        if (const int found = CheckRaidSetExists(s, set, why); found != 0) return found;
      }
      return on.size() == 1 ? CheckFreeCapacity(s, on[0], bytes, why) : 0;
    });
    // The size text is worked out now, while the parsed command is still available, and done
    // captures the resulting string.
    const std::string size = SizeAsGiven(c.Option("--capacity"));
    change.done = [before, community, set_name, size, on](Controller& ctl) {
      const uint32_t made =
          NewRow(before->volume_set_raid_set, ReadConfigState(ctl, community).volume_set_raid_set);
      return "created volume set " + (made != 0 ? std::to_string(made) + " " : std::string()) +
             "\"" + set_name + "\" (" + size + ") on " + Plural("raid set", on);
    };
    if (c.Has("--raidsets")) {
      const auto sets = c.Option("--raidsets").numbers;
      change.operation = "CreateVolumeSetOnRaidSets";
      change.arguments["raid_sets"] = sets;
      // spec[4] stays zero on this path. The raid sets are passed as a separate array of library
      // numbers, so --raidsets 1,3 is sent as {0, 2}.
      change.run = [spec, sets](Controller& ctl) {
        std::vector<uint8_t> numbers;
        for (uint64_t set : sets) numbers.push_back(static_cast<uint8_t>(SetNumber(set)));
        return ctl.library->CreateVolumeSetOnRaidSets(static_cast<int>(numbers.size()),
                                                      numbers.data(), spec.data(), 0);
      };
    } else {
      // With a single raid set, its library number goes into byte 4 of the specification instead.
      spec[4] = static_cast<uint8_t>(SetNumber(c.Option("--raidset").number));
      change.operation = "CreateVolumeSet";
      change.arguments["raid_set"] = c.Option("--raidset").number;
      change.run = [spec](Controller& ctl) { return ctl.library->CreateVolumeSet(spec.data(), 0); };
    }
  } else if (name == "volume modify") {
    const uint64_t shown = c.positionals[0].number;
    // The edit buffer also starts with its own size, here 37. Byte 4 holds the volume set, bytes 5
    // to 20 the name, bytes 21 to 28 the capacity, byte 30 the stripe, byte 31 the level and bytes
    // 32 to 36 the parameters.
    std::vector<uint8_t> edit(kEditSize, 0);
    const uint32_t tag = kEditSize;
    std::memcpy(edit.data(), &tag, sizeof(tag));
    edit[4] = static_cast<uint8_t>(SetNumber(shown));
    // Bytes 29 to 36 start at kKeep (255), and only the options that were given overwrite their
    // own bytes.
    std::memset(&edit[29], kKeep, 8);
    change.arguments = {{"volume_set", shown}};
    if (c.Has("--name")) {
      PutName(&edit[5], c.Option("--name").text);
      change.arguments["name"] = c.Option("--name").text;
    }
    if (c.Has("--capacity")) {
      PutCapacity(&edit[21], c.Option("--capacity").number);
      change.arguments["capacity_bytes"] = c.Option("--capacity").number;
    }
    if (c.Has("--stripe")) {
      edit[30] = kavcmd::StripeCode(c.Option("--stripe").number);
      change.arguments["stripe_kb"] = c.Option("--stripe").number;
    }
    if (c.Has("--level")) {
      edit[31] = ByteOf(c.Option("--level"));
      // The argument records the level as the byte actually written, the low byte of the value.
      change.arguments["level"] = edit[31];
    }
    if (c.Has("--params")) {
      for (size_t i = 0; i < 5; ++i)
        edit[32 + i] = static_cast<uint8_t>(c.Option("--params").numbers[i]);
      change.arguments["params"] = c.Option("--params").numbers;
    }
    change.operation = "ModifyVolumeSet";
    change.question = "Modify volume set " + std::to_string(shown);
    change.check = Checking(CommunityOf(c), std::make_shared<ConfigState>(),
                            [shown](const ConfigState& s, std::string* why) {
                              return CheckVolumeSetExists(s, shown, why);
                            });
    // Each part begins with ", ", and done removes the leading comma with substr(1). For example,
    // ", name \"X\", level 6" yields "changed volume set 2: name \"X\", level 6".
    std::string what;
    if (c.Has("--name")) what += ", name \"" + c.Option("--name").text + "\"";
    if (c.Has("--capacity")) what += ", capacity " + SizeAsGiven(c.Option("--capacity"));
    if (c.Has("--level")) what += ", level " + std::to_string(c.Option("--level").number);
    if (c.Has("--stripe"))
      what += ", stripe " + std::to_string(c.Option("--stripe").number) + " KB";
    if (c.Has("--params")) what += ", parameters " + ListText(c.Option("--params").numbers);
    change.done = [shown, what](Controller&) {
      return "changed volume set " + std::to_string(shown) + ":" + what.substr(1);
    };
    change.run = [edit](Controller& ctl) { return ctl.library->ModifyVolumeSet(edit.data()); };
  } else {
    const uint64_t shown = c.positionals[0].number;
    const int number = SetNumber(shown);
    change.operation = "DeleteVolumeSet";
    change.arguments = {{"volume_set", shown}};
    change.question = "Delete volume set " + std::to_string(shown);
    change.run = [number](Controller& ctl) { return ctl.library->DeleteVolumeSet(number); };
    change.check = Checking(CommunityOf(c), std::make_shared<ConfigState>(),
                            [shown](const ConfigState& s, std::string* why) {
                              return CheckVolumeSetExists(s, shown, why);
                            });
    change.done = [shown](Controller&) { return "deleted volume set " + std::to_string(shown); };
  }
  return change;
}

Change PassThroughChange(const ParsedCommand& c, const std::string& name) {
  Change change;
  // All three pass-through commands name one disk, and run reads its resolved unit and device from
  // target->at(0).
  const auto target = TargetDisks(c, "--disk", &change).devices;
  std::vector<uint8_t> spec(kPassThroughSize, 0);
  const uint32_t tag = kPassThroughSize;
  std::memcpy(spec.data(), &tag, sizeof(tag));
  if (c.Has("--params")) {
    // The six numbers of --params fill bytes 5 to 10 of the 11-byte specification; byte 4 is set
    // in run from the resolved device.
    for (size_t i = 0; i < 6; ++i)
      spec[5 + i] = static_cast<uint8_t>(c.Option("--params").numbers[i]);
    change.arguments["params"] = c.Option("--params").numbers;
  }
  // The text uses the administrator's disk number, not the slot that resolve finds.
  const std::string disk = "disk " + std::to_string(c.Option("--disk").number);
  if (name == "passthrough create") {
    change.operation = "CreatePassThroughDiskEx";
    change.question = "Make " + disk + " a pass-through disk";
    const std::vector<uint64_t> disks = {c.Option("--disk").number};
    change.check = Checking(
        CommunityOf(c), std::make_shared<ConfigState>(),
        [disks](const ConfigState& s, std::string* why) { return CheckDisksFree(s, disks, why); });
    change.done = [disk](Controller&) { return "made " + disk + " a pass-through disk"; };
    change.run = [target, spec](Controller& ctl) {
      // run works on a copy because the captured spec is const and byte 4 must take the device
      // number resolved on this controller.
      std::vector<uint8_t> copy = spec;
      copy[4] = static_cast<uint8_t>(target->at(0).device);
      return ctl.library->CreatePassThroughDiskEx(target->at(0).unit, target->at(0).device,
                                                  copy.data());
    };
  } else if (name == "passthrough modify") {
    change.operation = "ModifyPassThroughDiskEx";
    change.question = "Change the pass-through " + disk;
    change.run = [target, spec](Controller& ctl) {
      std::vector<uint8_t> copy = spec;  // the library may write the device number into it
      copy[4] = static_cast<uint8_t>(target->at(0).device);
      return ctl.library->ModifyPassThroughDiskEx(target->at(0).unit, target->at(0).device,
                                                  copy.data());
    };
  } else {
    // Modify and delete set no check and no done, so per Change the success line is the
    // operation's name and "done".
    change.operation = "DeletePassThroughDiskEx";
    change.question = "Free the pass-through " + disk;
    change.run = [target](Controller& ctl) {
      return ctl.library->DeletePassThroughDiskEx(target->at(0).unit, target->at(0).device);
    };
  }
  return change;
}

Change FirmwareCommandChange(const ParsedCommand& c, const std::string& name) {
  Change change;
  change.operation = name;
  change.question = "Send the firmware command " + name;
  // The lambda captures `c` by reference, which is sound only because it is called during this
  // function; the values it returns are copied into the run lambdas.
  auto number = [&](size_t i) { return static_cast<int>(c.positionals[i].number); };
  if (name == "RunCommand83" || name == "RunCommand99") {
    const int n = SetNumber(c.positionals[0].number);
    change.arguments = {
        {name == "RunCommand83" ? "raid_set" : "volume_set", c.positionals[0].number}};
    // The two lambdas have different types, so one is wrapped in std::function; this lets the
    // conditional operator convert the other lambda to the same type.
    change.run = name == "RunCommand83"
                     ? std::function<int(Controller&)>(
                           [n](Controller& ctl) { return ctl.library->RunCommand83(n); })
                     : [n](Controller& ctl) { return ctl.library->RunCommand99(n); };
  } else if (name == "RunCommand84" || name == "RunCommand85") {
    // The operation records the Ex form that run actually calls, for example RunCommand84Ex.
    change.operation = name + "Ex";
    const auto devices = TargetDisks(c, "--disks", &change).devices;
    const bool is84 = name == "RunCommand84";
    change.run = [devices, is84](Controller& ctl) {
      const auto list = DeviceList(*devices);
      return is84 ? ctl.library->RunCommand84Ex(list.data())
                  : ctl.library->RunCommand85Ex(list.data());
    };
  } else if (name == "RunCommand100") {
    change.run = [](Controller& ctl) { return ctl.library->RunCommand100(); };
  } else if (name == "RunCommand67") {
    const uint32_t value = static_cast<uint32_t>(c.positionals[0].number);
    change.arguments = {{"value", value}};
    change.run = [value](Controller& ctl) { return ctl.library->RunCommand67(value); };
  } else if (name == "RunCommand67Ex") {
    const int mode = number(0), first = number(1), second = number(2);
    change.arguments = {{"mode", mode}, {"first", first}, {"second", second}};
    change.run = [mode, first, second](Controller& ctl) {
      return ctl.library->RunCommand67Ex(mode, first, second);
    };
  } else {
    // Any name not matched above ends up here and sends RunCommand54.
    change.run = [](Controller& ctl) { return ctl.library->RunCommand54(); };
  }
  return change;
}

}  // namespace

// Requires a non-null spec, which ParsedCommand guarantees except with --help or --version.
Change DescribeChange(const ParsedCommand& command) {
  const std::string name = command.spec->name;
  // rfind(prefix, 0) == 0 tests for a prefix. The trailing space makes "raidset create" match
  // while a name that only starts with "raidset" does not.
  if (name.rfind("raidset ", 0) == 0) return RaidSetChange(command, name);
  if (name.rfind("volume ", 0) == 0) return VolumeChange(command, name);
  if (name.rfind("passthrough ", 0) == 0) return PassThroughChange(command, name);
  // Every name without one of the three prefixes is treated as a firmware command.
  return FirmwareCommandChange(command, name);
}

}  // namespace kavctl
