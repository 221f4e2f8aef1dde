// The operations of the slots listed in PendingSlots.h: each answers "not
// available" before anything is sent.
#include "library/commands/CKavlib.h"
#include "library/commands/PendingSlots.h"

namespace {
constexpr int kStillToCome = KAV_NOT_AVAILABLE;
}  // namespace

int CKavlib::CreateRaidSetEx(const uint8_t*, const char*) { return kStillToCome; }
int CKavlib::CreateRaidSet(uint32_t, const char*) { return kStillToCome; }
int CKavlib::DeleteRaidSet(int) { return kStillToCome; }
int CKavlib::ExpandRaidSetEx(int, const uint8_t*, const uint8_t*) { return kStillToCome; }
int CKavlib::ExpandRaidSet(int, uint32_t, const uint8_t*) { return kStillToCome; }
int CKavlib::RunCommand83(int) { return kStillToCome; }
int CKavlib::RunCommand84Ex(const uint8_t*) { return kStillToCome; }
int CKavlib::RunCommand84(uint32_t) { return kStillToCome; }
int CKavlib::RunCommand85Ex(const uint8_t*) { return kStillToCome; }
int CKavlib::RunCommand85(uint32_t) { return kStillToCome; }
int CKavlib::CreateVolumeSet(const uint8_t*, int) { return kStillToCome; }
int CKavlib::ModifyVolumeSet(const uint8_t*) { return kStillToCome; }
int CKavlib::DeleteVolumeSet(int) { return kStillToCome; }
int CKavlib::RunCommand99(int) { return kStillToCome; }
int CKavlib::RunCommand100() { return kStillToCome; }
int CKavlib::CreatePassThroughDiskEx(int, int, const uint8_t*) { return kStillToCome; }
int CKavlib::CreatePassThroughDisk(const uint8_t*) { return kStillToCome; }
int CKavlib::ModifyPassThroughDiskEx(int, int, uint8_t*) { return kStillToCome; }
int CKavlib::ModifyPassThroughDisk(const uint8_t*) { return kStillToCome; }
int CKavlib::DeletePassThroughDiskEx(int, int) { return kStillToCome; }
int CKavlib::DeletePassThroughDisk(int) { return kStillToCome; }
int CKavlib::RunCommand67(uint32_t) { return kStillToCome; }
int CKavlib::RunCommand54() { return kStillToCome; }
int CKavlib::RunCommand67Ex(int, int, int) { return kStillToCome; }
int CKavlib::CreateVolumeSetOnRaidSets(int, const uint8_t*, const uint8_t*, int) { return kStillToCome; }
