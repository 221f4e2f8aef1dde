// What one simulated controller's firmware knows: its identity, its disks, raid
// sets and volumes, its sensors, its event log and what the host has set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/model/EventLog.h"

namespace kavsim {

enum class RaidSetState { kNormal = 1, kDegraded = 2, kRebuilding = 3, kFailed = 4 };
enum class VolumeState {
  kNormal = 1,
  kDegraded = 2,
  kFailed = 3,
  kInitializing = 4,
  kRebuilding = 5,
  kMigrating = 6,
  kChecking = 7
};
enum class DiskState { kFree = 1, kRaidMember = 2, kHotSpare = 3, kFailed = 4, kPassThrough = 5 };

struct RaidSet {
  int number = 0;  // the firmware's number; stays when other raid sets go
  std::string name;
  RaidSetState state = RaidSetState::kNormal;
  std::vector<int> members;  // disk numbers
  uint32_t capacity_mb = 0;
  uint32_t free_mb = 0;
  bool pass_through = false;  // holds a pass-through disk (command 64), not made by 80
  // A rebuild under way onto the member at rebuild_disk (its position in the
  // disk table): controller-clock milliseconds of its start and end (0: none),
  // and how long it takes (a rebuild that follows on the raid set takes as long).
  int rebuild_disk = -1;
  int64_t rebuild_started_ms = 0;
  int64_t rebuild_ends_ms = 0;
  uint32_t rebuild_seconds = 0;
  int rebuild_progress = 0;  // percent, as of the last look at the clock
};

struct VolumeSet {
  int number = 0;  // the firmware's number; stays when other volume sets go
  std::string name;
  int raid_set = 0;
  std::vector<int> more_raid_sets;  // a volume set over several raid sets (command 101)
  int level = 5;
  uint32_t capacity_mb = 0;
  uint32_t stripe_kb = 64;
  VolumeState state = VolumeState::kNormal;
  int progress = 0;  // percent of a running initialisation, rebuild or check
  // What the host sent when it made or changed the volume set (record bytes
  // 48 to 53 and 55; the first parameter is the raid level), and its capacity
  // in 512-byte blocks (0 for volume sets of the scenario).
  std::array<uint8_t, 6> parameters = {5, 1, 1, 0, 0, 0};
  uint8_t parameter8 = 0;
  uint8_t options = 0;
  uint64_t capacity_blocks = 0;
  bool pass_through = false;  // the parameters of a pass-through disk
  // A running initialisation or migration started by the host: controller-clock
  // milliseconds (Firmware::NowMs) of its start and end (0: none).
  int64_t work_started_ms = 0;
  int64_t work_ends_ms = 0;
};

struct Disk {
  int number = 0;  // device number on the controller (kind 3: within its unit)
  int unit = 0;    // kind 3 only
  std::string model;
  std::string serial;
  std::string firmware;
  uint32_t capacity_mb = 0;
  DiskState state = DiskState::kFree;
  int raid_set = -1;
  int temperature = 0;
  // A raid set member whose data is not there yet: a hot spare or a new disk
  // that took a failed member's place, until its rebuild completes.
  bool needs_rebuild = false;
};

struct Reading {
  std::string name;
  int value = 0;
  int limit = 0;        // fans: the second value of each entry
  bool present = true;  // temperatures: false means no reading (0x80)
};

struct HardwareMonitor {
  std::vector<Reading> voltages;      // group 1, millivolts
  std::vector<Reading> fans;          // group 2, rpm and limit
  std::vector<Reading> temperatures;  // group 3, degrees Celsius
  std::vector<uint8_t> status;        // group 4
  enum class Trailer { kNone, kPlain, kTagged } trailer = Trailer::kTagged;
  uint8_t trailer_value = 0;
};

// The parameter block (command 31) and its chunked data transfer.
struct ParameterStore {
  std::vector<uint8_t> block;          // sized for the controller's layout
  std::set<int> set_ids;               // parameters the scenario or a write set
  std::vector<uint8_t> incoming;       // chunks of a transfer under way, in order
  int next_chunk = 0;                  // 0: no transfer under way
  std::vector<uint8_t> last_transfer;  // the data of the last complete transfer
  int transfers = 0;                   // complete transfers
};

// One group of a kind-3 monitor unit: a text and value pairs (group 0 has a
// count but no values).
struct MonitorGroup {
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> values;
  int count0 = 0;  // group 0 only
  int Count() const { return values.empty() ? count0 : static_cast<int>(values.size()); }
};
struct MonitorUnit {
  std::string name;
  std::array<MonitorGroup, 5> groups;
  std::optional<uint8_t> battery;  // none: the unit has no battery reading
};

// What the web pages' settings form sets (POST /settings).
struct WebSettings {
  std::string name;                 // the controller's name, at most 16 characters
  bool beeper = true;               // alarm beeper
  std::string priority = "medium";  // background task priority: low, medium or high
  int saves = 0;                    // settings forms accepted
};

struct FirmwareState {
  // Kind 3 names devices by unit and device number instead of a 32-bit
  // device mask: its configuration commands take device lists, its device
  // commands a unit byte, it has a monitor per unit besides the hardware
  // monitor's groups, 32 data-area blocks instead of 4, and its device event
  // records name their device.
  bool AddressesByUnit() const { return kind == 3; }

  int kind = 1;
  bool jbod = false;
  std::string model = "KV-1220";
  std::string serial = "K000000001";
  std::string vendor = "Kavor";
  std::string firmware_version = "V1.45 2026-03-02";
  std::string boot_version = "V1.40";
  uint32_t memory_mb = 256;
  uint8_t host_bus = 1;      // 0 IDE, otherwise SCSI texts
  uint8_t availability = 1;  // system information byte 179
  uint8_t layout_byte_177 = 0;
  uint8_t layout_byte_188 = 0;
  uint8_t highest_unit = 0;
  bool long_volume_records = true;
  bool utc_clock = true;
  std::array<uint8_t, 4> ip_address = {192, 168, 0, 100};
  std::array<uint8_t, 4> netmask = {255, 255, 255, 0};
  uint16_t http_port = 80;
  std::map<int, uint8_t> system_info_overrides;  // offset -> byte
  std::string subsystem_number = "1220";         // the firmware's product number
  std::string community;                         // empty: the SNMP engine answers any community
  bool calendar_time_stamps = true;

  std::vector<RaidSet> raid_sets;
  std::vector<VolumeSet> volumes;
  std::vector<Disk> disks;
  HardwareMonitor monitor;
  std::map<std::string, std::string> web_pages;  // path -> HTML
  WebSettings web_settings;

  EventLog events{128};  // its size is the event slots of the system information

  // What the host has set.
  std::map<int, std::string> texts;  // by command: 16, 17, 18, 20, 50
  std::map<int, int> options;        // by command: 49, 51, 52, 53
  std::array<uint8_t, 6> options55 = {};
  std::array<uint8_t, 6> keyed_value23 = {};
  std::map<int, std::array<uint8_t, 4>> addresses;  // command 57, by selector
  std::vector<uint8_t> data_area;                   // command 24 blocks
  int64_t clock_offset_s = 0;                       // controller clock minus host clock
  bool clock_set_utc = false;
  int resets = 0;  // commands 21 and 48

  ParameterStore parameters;               // command 31
  std::vector<MonitorUnit> monitor_units;  // kind 3, by unit number; missing units read empty
  std::vector<uint8_t> option86;           // values command 86 was given, in order
  // Configuration: how long an initialisation or migration of a volume set
  // takes, and the commands whose meaning belongs to the firmware (54, 67,
  // 83, 84, 85, 99, 100) as they came, the newest last.
  uint32_t init_seconds = 3;
  // How long a rebuild onto a hot spare or a replaced disk takes unless the
  // fault that starts it says otherwise (kavsimctl disk ... --rebuild-seconds).
  uint32_t rebuild_seconds = 60;
  // How far tests have moved the controller's clock on (Controller::AdvanceClock):
  // its running work and its event stamps are that much further.
  int64_t clock_skip_ms = 0;
  int disks_replaced = 0;  // gives each replacement disk its own serial
  struct FirmwareCommand {
    uint8_t code = 0;
    std::vector<uint8_t> payload;
  };
  std::vector<FirmwareCommand> firmware_commands;

  // Moved on by whatever changes the model: every command but the SNMP
  // engine's (which only reads it), every logged event, the work the clock
  // moves on, and the simulator's own edits (sim/Simulator.h). What is derived
  // from the model, such as the SNMP engine's view, is derived again only when
  // it has moved on. Code that changes the model by other paths moves it on.
  uint64_t generation = 0;
};

// Number of 2000-byte data area blocks.
inline int DataAreaBlocks(const FirmwareState& s) { return s.AddressesByUnit() ? 32 : 4; }

}  // namespace kavsim
