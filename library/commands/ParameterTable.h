// The parameter table: where each parameter (ids 0 to 89) lies in the
// controller's parameter block, in each of the three block layouts.
#pragma once

#include <cstdint>
#include <optional>

namespace kavcmd {

inline constexpr int kParameterIds = 90;     // ids 0 to 89
inline constexpr int kParameterLayouts = 3;  // layouts 0, 1 and 2

// A parameter's byte offset and size in one layout; offset -1 and size 0 when
// the layout has no such parameter.
struct ParameterPlace {
  int32_t offset;
  int32_t size;
  bool Exists() const { return offset >= 0; }
};

// One entry per id, the three layouts side by side.
struct ParameterEntry {
  ParameterPlace layout[kParameterLayouts];
};

extern const ParameterEntry kParameterTable[kParameterIds];

// The place of parameter `id` in `layout`, or nothing for a layout above 2 or
// an id without an entry. A parameter missing from the layout comes back as
// offset -1 and size 0, so that any length is too long for it.
std::optional<ParameterPlace> FindParameter(uint8_t layout, uint32_t id);

}  // namespace kavcmd
