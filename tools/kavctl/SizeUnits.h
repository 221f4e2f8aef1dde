// Sizes as an administrator writes them: a number with a unit, decimal
// (KB, MB, GB, TB, PB: powers of 1000) or binary (KiB ... PiB: powers of 1024).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavctl {

// Bytes for text such as "100GB", "1.5TiB" or "512 MB"; nothing for text
// without a unit (a bare number is ambiguous: bytes or the controller's
// gigabytes), an unknown unit, a size of 0 or one beyond 2^63 bytes. `error`
// receives the reason.
std::optional<uint64_t> ParseSize(const std::string& text, std::string* error);

// A byte count as the largest decimal unit that keeps it at least 1, with up
// to two decimals: 1500000000 -> "1.5 GB".
std::string FormatSize(uint64_t bytes);

}  // namespace kavctl
