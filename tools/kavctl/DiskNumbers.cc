// Disk numbers to units and device numbers through the controller's MIB; see
// DiskNumbers.h.
#include "tools/kavctl/DiskNumbers.h"

#include <cstring>

#include "tools/kavctl/Commands.h"
#include "tools/kavctl/MibObjects.h"

namespace kavctl {
namespace {

// Columns of the disk table, and the controller's disk count.
constexpr uint32_t kDiskSlotColumn = 2;
constexpr uint32_t kDiskUnitColumn = 3;
constexpr uint32_t kDiskCountItem = 14;

// GET of one integer below the MIB's root.
int GetInteger(Controller& c, const std::string& community, std::initializer_list<uint32_t> tail,
               int32_t* out) {
  // The OID is the MIB root followed by the tail, e.g. root.kGroupController.14.0 for the disk
  // count.
  std::vector<uint32_t> ids(kRaidMibRoot, kRaidMibRoot + kRaidMibRootLength);
  ids.insert(ids.end(), tail.begin(), tail.end());
  uint32_t result[kQueryMibMaxIds] = {};
  int count = static_cast<int>(ids.size());
  uint8_t type = 0;
  void* value = nullptr;
  int length = 0;
  const int status =
      c.library->QueryMib(ids.data(), &count, community.c_str(), result, &type, &value, &length, 1);
  if (status != KAV_OK) return status;
  // 0x02 is the ASN.1 INTEGER tag; any other type counts as a refused answer.
  if (type != 0x02 || value == nullptr) return KAV_ANSWER_REFUSED;
  std::memcpy(out, value, sizeof(*out));
  return KAV_OK;
}

}  // namespace

std::string FindDisks(Controller& c, const std::string& community,
                      const std::vector<uint64_t>& disks, std::vector<Device>* found,
                      bool* refused) {
  *refused = true;
  int32_t count = 0;
  // *refused is already true, so a failed count look-up is reported as the controller not
  // answering.
  int status = GetInteger(c, community, {kGroupController, kDiskCountItem, 0}, &count);
  if (status != KAV_OK) return "the disk count (kavCtlDiskCount): " + StatusMessage(status);
  for (uint64_t disk : disks) {
    // With a count of 4, disk 5 gives "no disk 5: its disks are numbered 1 to 4"; the controller
    // did answer, so *refused is cleared.
    if (disk < 1 || disk > static_cast<uint64_t>(count)) {
      *refused = false;
      return "no disk " + std::to_string(disk) + ": " +
             (count == 0 ? std::string("the controller has no disks")
                         : "its disks are numbered 1 to " + std::to_string(count));
    }
    // A disk's number is its row index in the disk table, since both count from 1.
    const uint32_t row = static_cast<uint32_t>(disk);
    Device d;
    int32_t slot = 0;
    int32_t unit = 0;
    // The unit is read only if the slot was read, and either failure leaves *refused true.
    status = GetInteger(c, community, {kGroupDisks, 1, 1, kDiskSlotColumn, row}, &slot);
    if (status == KAV_OK)
      status = GetInteger(c, community, {kGroupDisks, 1, 1, kDiskUnitColumn, row}, &unit);
    // Devices already pushed for earlier disks stay in *found when a later disk fails.
    if (status != KAV_OK)
      return "disk " + std::to_string(disk) +
             " (kavDiskSlot, kavDiskUnit): " + StatusMessage(status);
    d.unit = unit;
    d.device = slot;
    found->push_back(d);
  }
  *refused = false;
  return "";
}

}  // namespace kavctl
