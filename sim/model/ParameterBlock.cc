// The firmware's parameter block layouts and their description.
//
// Layout 0 is written as runs of ids that lie back to back; layouts 1 and 2
// as the runs that differ from layout 0.
#include "sim/model/ParameterBlock.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "sim/model/Records.h"

namespace kavsim {
namespace {

// `count` ids from `id`, each `size` bytes, back to back from `offset`;
// offset -1: the ids are missing from the layout.
struct Run {
  int id;
  int count;
  int offset;
  int size;
};

constexpr Run kLayout0[] = {
    {0, 16, 0, 1},    {16, 2, 16, 4},  {18, 1, 24, 40},  {19, 1, 64, 8},   {20, 1, 72, 1},
    {21, 1, 73, 15},  {22, 1, 88, 16}, {23, 1, 104, 8},  {24, 1, 112, 8},  {25, 1, 120, 4},
    {26, 2, 136, 4},  {28, 1, 144, 6}, {29, 10, 150, 1}, {39, 1, 160, 4},  {40, 1, 164, 50},
    {41, 1, 214, 2},  {42, 4, 216, 4}, {46, 3, 232, 2},  {49, 2, 238, 1},  {51, 1, 240, 2},
    {52, 9, 242, 1},  {61, 1, 252, 4}, {62, 5, 256, 70}, {67, 1, 606, 20}, {68, 1, 626, 16},
    {69, 3, 642, 32}, {86, 2, 741, 1}, {88, 2, 744, 4},  {72, 1, 752, 16}, {74, 1, 768, 1},
    {75, 1, 769, 1},  {76, 1, 770, 2}, {73, 1, 773, 1},  {78, 2, 776, 1},  {82, 2, 778, 1},
    {77, 1, 780, 1},  {84, 1, 788, 1}, {85, 1, 791, 1},  {80, 1, 155, 1},  {81, 1, 251, 1},
};

// The parameters past byte 641 move to the end of a larger block; 86 and 87
// take the place where 69 began.
constexpr Run kLayout1Moves[] = {
    {23, 2, -1, 8},   {74, 1, -1, 1},    {84, 1, -1, 1},   {86, 2, 642, 1},  {69, 3, 3844, 32},
    {88, 2, 3940, 4}, {72, 1, 3948, 16}, {75, 1, 3972, 1}, {73, 1, 3973, 1}, {76, 1, 3974, 2},
    {78, 2, 3978, 1}, {82, 2, 3980, 1},  {77, 1, 3982, 1}, {85, 1, 3989, 1},
};

// Layout 2 is layout 1 with 84 restored and 85 one byte further on.
constexpr Run kLayout2Moves[] = {
    {84, 1, 3989, 1},
    {85, 1, 3990, 1},
};

using Layout = std::array<ParameterSpan, kParameterCount>;

void Apply(Layout& layout, const Run* runs, size_t n) {
  for (size_t r = 0; r < n; ++r) {
    const Run& run = runs[r];
    for (int k = 0; k < run.count; ++k) {
      layout[static_cast<size_t>(run.id + k)] =
          run.offset < 0 ? ParameterSpan{} : ParameterSpan{run.offset + k * run.size, run.size};
    }
  }
}

const std::array<Layout, 3>& Layouts() {
  static const std::array<Layout, 3> layouts = [] {
    std::array<Layout, 3> l{};
    Apply(l[0], kLayout0, std::size(kLayout0));
    l[1] = l[0];
    Apply(l[1], kLayout1Moves, std::size(kLayout1Moves));
    l[2] = l[1];
    Apply(l[2], kLayout2Moves, std::size(kLayout2Moves));
    return l;
  }();
  return layouts;
}

// The firmware's own version compared with V1.42, letter case aside.
bool NewerThanV142(const std::vector<uint8_t>& info) {
  static constexpr char kV142[] = "v1.42";
  for (int i = 0; i < 5; ++i) {
    const int c = std::tolower(info[layout::kSysFirmware + static_cast<size_t>(i)]);
    if (c != kV142[i]) return c > kV142[i];
  }
  return false;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::ostringstream o;
  for (size_t i = 0; i < n; ++i) {
    o << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int{p[i]};
  }
  return o.str();
}

// Printable characters followed only by zero bytes, at least one character.
bool LooksLikeText(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F) ++i;
  if (i == 0 || n < 4) return false;
  for (size_t j = i; j < n; ++j) {
    if (p[j] != 0) return false;
  }
  return true;
}

}  // namespace

ParameterSpan ParameterAt(int layout, int id) {
  if (layout < 0 || layout > 2 || id < 0 || id >= kParameterCount) return {};
  return Layouts()[static_cast<size_t>(layout)][static_cast<size_t>(id)];
}

int ParameterLayoutOf(const FirmwareState& s) {
  const std::vector<uint8_t> info = SystemInfoRecord(s);
  if (!NewerThanV142(info)) return -1;
  const unsigned long number = std::strtoul(s.subsystem_number.c_str(), nullptr, 10);
  if (number == 5010 || number == 6010) return -1;
  if (info[layout::kSysLayout188] == 8 || info[layout::kSysLayout188] == 9) {
    return info[layout::kSysLayout177] == 0x80 ? 2 : 1;
  }
  return 0;
}

size_t ParameterBlockSize(int layout) {
  size_t end = 0;
  for (int id = 0; id < kParameterCount; ++id) {
    const ParameterSpan p = ParameterAt(layout, id);
    if (p.offset >= 0) end = std::max(end, static_cast<size_t>(p.offset + p.size));
  }
  return end;
}

void PrepareParameterBlock(FirmwareState& s) {
  const int layout = ParameterLayoutOf(s);
  if (layout < 0) return;
  const size_t size = ParameterBlockSize(layout);
  if (s.parameters.block.size() != size) s.parameters.block.resize(size, 0);
}

void NoteParameterWrite(FirmwareState& s, int offset, int length) {
  const int layout = ParameterLayoutOf(s);
  for (int id = 0; id < kParameterCount; ++id) {
    const ParameterSpan p = ParameterAt(layout, id);
    if (p.offset >= 0 && p.offset < offset + length && offset < p.offset + p.size) {
      s.parameters.set_ids.insert(id);
    }
  }
}

uint32_t TransferChecksum(const std::vector<uint8_t>& data) {
  uint32_t h = 2166136261u;
  for (uint8_t b : data) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

std::string DescribeParameters(const FirmwareState& s) {
  std::ostringstream o;
  const int layout = ParameterLayoutOf(s);
  const ParameterStore& p = s.parameters;
  if (layout < 0) {
    o << "parameter block: none\n";
  } else {
    o << "parameter block: layout " << layout << ", " << ParameterBlockSize(layout) << " bytes\n";
    for (int id : p.set_ids) {
      const ParameterSpan span = ParameterAt(layout, id);
      if (span.offset < 0 || static_cast<size_t>(span.offset + span.size) > p.block.size())
        continue;
      const uint8_t* bytes = p.block.data() + span.offset;
      const size_t n = static_cast<size_t>(span.size);
      o << "  parameter " << id << ": ";
      if (LooksLikeText(bytes, n)) {
        o << "\""
          << std::string(reinterpret_cast<const char*>(bytes),
                         strnlen(reinterpret_cast<const char*>(bytes), n))
          << "\"";
      } else {
        o << Hex(bytes, n);
      }
      o << "\n";
    }
  }
  if (p.transfers > 0) {
    o << "parameter data: " << p.last_transfer.size() << " bytes, checksum 0x" << std::hex
      << std::setw(8) << std::setfill('0') << TransferChecksum(p.last_transfer) << std::dec << " ("
      << p.transfers << " transfer" << (p.transfers == 1 ? "" : "s") << ")\n";
  }
  if (p.next_chunk > 0) {
    o << "parameter data in progress: " << p.incoming.size() << " bytes in " << p.next_chunk
      << " chunks\n";
  }
  if (!s.option86.empty()) {
    o << "command 86:";
    for (uint8_t v : s.option86) o << " " << int{v};
    o << "\n";
  }
  if (s.AddressesByUnit()) {
    o << "monitor units: " << int{s.highest_unit} + 1 << "\n";
    for (size_t u = 0; u < s.monitor_units.size(); ++u) {
      const MonitorUnit& unit = s.monitor_units[u];
      o << "  unit " << u << " \"" << unit.name << "\": counts";
      for (const MonitorGroup& g : unit.groups) o << " " << g.Count();
      o << ", battery ";
      if (unit.battery) {
        o << int{*unit.battery};
      } else {
        o << "none";
      }
      o << "\n";
    }
  }
  return o.str();
}

}  // namespace kavsim
