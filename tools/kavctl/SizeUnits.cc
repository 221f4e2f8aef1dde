// Size texts with units; see SizeUnits.h.
#include "tools/kavctl/SizeUnits.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace kavctl {
namespace {

struct Unit {
  const char* name;
  uint64_t factor;
};

constexpr uint64_t kKi = 1024;
constexpr Unit kUnits[] = {
    {"B", 1},
    {"KB", 1000},
    {"MB", 1000 * 1000},
    {"GB", 1000ull * 1000 * 1000},
    {"TB", 1000ull * 1000 * 1000 * 1000},
    {"PB", 1000ull * 1000 * 1000 * 1000 * 1000},
    {"KiB", kKi},
    {"MiB", kKi* kKi},
    {"GiB", kKi* kKi* kKi},
    {"TiB", kKi* kKi* kKi* kKi},
    {"PiB", kKi* kKi* kKi* kKi* kKi},
    {"K", kKi},
    {"M", kKi* kKi},
    {"G", kKi* kKi* kKi},
    {"T", kKi* kKi* kKi* kKi},
    {"P", kKi* kKi* kKi* kKi* kKi},
};
constexpr int kFirstBinary = 6;  // kUnits[6..10]: KiB to PiB

constexpr uint64_t kLargest = 1ull << 63;

bool SameUnit(std::string_view given, std::string_view unit) {
  if (given.size() != unit.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(given[i])) !=
        std::toupper(static_cast<unsigned char>(unit[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<uint64_t> ParseSize(const std::string& text, std::string* error, SizeBase* base) {
  size_t i = 0;
  // Whole part and up to 9 decimals, kept as integers so that 1.5TB is exact.
  uint64_t whole = 0;
  uint64_t fraction = 0;
  uint64_t fraction_scale = 1;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (whole > (kLargest - 9) / 10) {
      *error = "size '" + text + "' is too large";
      return std::nullopt;
    }
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    digits = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (fraction_scale < 1000000000ull) {
        fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        fraction_scale *= 10;
      }
      digits = true;
      ++i;
    }
  }
  if (!digits) {
    *error = "size '" + text + "' does not start with a number";
    return std::nullopt;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  const std::string_view unit_text(text.data() + i, text.size() - i);
  if (unit_text.empty()) {
    *error = "size '" + text + "' needs a unit (for example 100GB or 1.5TiB)";
    return std::nullopt;
  }
  for (const Unit& unit : kUnits) {
    if (!SameUnit(unit_text, unit.name)) continue;
    if (whole > kLargest / unit.factor) {
      *error = "size '" + text + "' is too large";
      return std::nullopt;
    }
    // The decimals add less than one unit, so the sum stays below 2^64.
    const long double part = static_cast<long double>(fraction) *
                             static_cast<long double>(unit.factor) /
                             static_cast<long double>(fraction_scale);
    const uint64_t bytes = whole * unit.factor + static_cast<uint64_t>(part);
    if (bytes == 0) {
      *error = "size '" + text + "' is zero";
      return std::nullopt;
    }
    if (bytes > kLargest) {
      *error = "size '" + text + "' is too large";
      return std::nullopt;
    }
    if (base != nullptr) {
      *base = unit.factor % 1000 == 0 || unit.factor == 1 ? SizeBase::kDecimal : SizeBase::kBinary;
    }
    return bytes;
  }
  *error = "size '" + text + "' has an unknown unit '" + std::string(unit_text) +
           "' (B, KB, MB, GB, TB, PB, KiB, MiB, GiB, TiB, PiB; K, M, G, T, P are KiB to PiB)";
  return std::nullopt;
}

std::string FormatSize(uint64_t bytes, SizeBase base) {
  const int first = base == SizeBase::kBinary ? kFirstBinary : 1;
  const Unit* best = &kUnits[0];
  for (int u = first; u < first + 5; ++u) {
    if (bytes >= kUnits[u].factor) best = &kUnits[u];
  }
  char text[64];
  if (best->factor == 1) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    const double value = static_cast<double>(bytes) / static_cast<double>(best->factor);
    std::snprintf(text, sizeof text, "%.1f %s", value, best->name);
  }
  return text;
}

}  // namespace kavctl
