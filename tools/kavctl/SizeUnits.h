// Sizes as an administrator writes and reads them: a number with a unit,
// decimal (KB, MB, GB, TB, PB: powers of 1000) or binary (KiB ... PiB, and
// the short K, M, G, T, P: powers of 1024). The short letters are binary
// because the controllers count in 2^20 bytes and kavctl's tables show
// binary units, so a size copied from a table means what it meant there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavctl {

// Bytes for text such as "100GB", "1.5TiB" or "512 MB"; nothing for text
// without a unit (a bare number is ambiguous: bytes or the controller's
// gigabytes), an unknown unit, a size of 0 or one beyond 2^63 bytes. `error`
// receives the reason.
// *base, when given, receives the kind of unit written.
enum class SizeBase { kDecimal, kBinary };
std::optional<uint64_t> ParseSize(const std::string& text, std::string* error,
                                  SizeBase* base = nullptr);

// A byte count in the largest unit of `base` that keeps it at least 1, with
// one decimal: 500000000000 -> "465.7 GiB", or "500.0 GB" in decimal units;
// below 1 KiB (1 KB) in bytes: "999 B".
std::string FormatSize(uint64_t bytes, SizeBase base = SizeBase::kBinary);

// The controllers' "MB", the unit of their capacities: 2^20 bytes.
inline constexpr uint64_t kControllerMb = 1024 * 1024;

}  // namespace kavctl
