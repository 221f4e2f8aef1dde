// Slots of the operation table whose commands are not built yet (raid set and
// volume set configuration, pass-through disks, parameters, monitor units).
// Each answers "not available" until its family lands.
#pragma once

namespace kavcmd {

// The single list of the slots still to come; remove a slot here when its
// operation is built.
inline constexpr int kSlotsStillToCome[] = {
    34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    76, 77,
};

}  // namespace kavcmd
