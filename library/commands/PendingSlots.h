// Slots of the operation table whose commands are not built yet (parameters,
// monitor units).
// Each answers "not available" until its family lands.
#pragma once

namespace kavcmd {

// The single list of the slots still to come; remove a slot here when its
// operation is built.
inline constexpr int kSlotsStillToCome[] = {
    57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98,
};

}  // namespace kavcmd
