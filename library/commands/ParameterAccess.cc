// Typed access to the parameter block: getters that read the whole block and
// copy chosen parameters into the caller's record, and setters that check a
// value, encode it and write one parameter. Setters that differ only in their
// parameter, range and width are rows of the tables below.

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/commands/ParameterProtocol.h"
#include "library/commands/ParameterTable.h"
#include "platform/ipv4_text.h"

using namespace kavcmd;

namespace {

bool Available(const CKavlib& library) {
  return library.CachedSystemInfo()[kSysInfoAvailability] != 0;
}

// ---- reading -----------------------------------------------------------------

// The block as the controller sent it, and the layout to find parameters in.
struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kParameterBlockBuffer, 0);
  int received = 0;  // leading bytes the controller actually sent
  int layout = 0;
};

int ReadBlock(CKavlib& library, Block* block) {
  const int status =
      ReadParameterBlock(library, block->bytes.data(), kParameterBlockBuffer, &block->received);
  if (status != KAV_OK) return status;
  block->layout = GetParameterLayout(library);
  return block->layout < 0 ? KAV_NOT_AVAILABLE : KAV_OK;
}

// A field of a getter's record: `multiple` consecutive parameters of the size
// of parameter `id`, from its offset; `widened` stores its one byte as an
// unsigned 32-bit integer.
struct Field {
  int at;
  uint32_t id;
  int multiple = 1;
  bool widened = false;
};

// Copies the field when the parameter exists in the layout and the controller
// sent its bytes; otherwise the record keeps what it held.
void CopyField(const Block& block, const Field& field, uint8_t* record) {
  const auto place = FindParameter(static_cast<uint8_t>(block.layout), field.id);
  if (!place || !place->Exists()) return;
  const int length = place->size * field.multiple;
  if (place->offset + length > block.received) return;
  const uint8_t* from = block.bytes.data() + place->offset;
  if (field.widened) {
    const uint8_t value[4] = {from[0], 0, 0, 0};
    std::memcpy(record + field.at, value, sizeof(value));
  } else {
    std::memcpy(record + field.at, from, static_cast<size_t>(length));
  }
}

template <size_t N>
int FillRecord(CKavlib& library, uint8_t* record, const Field (&fields)[N]) {
  Block block;
  const int status = ReadBlock(library, &block);
  if (status != KAV_OK) return status;
  for (const Field& field : fields) CopyField(block, field, record);
  return KAV_OK;
}

constexpr Field kAddressFields[] = {
    {0, 29}, {1, 16}, {5, 26}, {9, 17}, {13, 41}, {15, 51}, {17, 76},
};

constexpr uint32_t kParamBytesIds[kParamBytesSize] = {15, 31, 35, 75, 73, 79, 78, 59,
                                                      57, 77, 38, 50, 80, 85, 84};

constexpr Field kParams39Fields[] = {
    {0, 39},   {4, 40},   {54, 67},  {74, 62},           {144, 63},
    {214, 64}, {284, 65}, {354, 66}, {424, 36, 1, true}, {428, 37, 1, true},
};

// One row per parameter, as the controller lays them out.
// clang-format off
constexpr Field kParams43Fields[] = {
    {0, 43, 3},  // 43, 44 and 45 lie back to back
    {12, 46, 3},  // 46, 47 and 48 likewise
    {18, 68}, {34, 69}, {66, 70}, {98, 71}, {130, 49, 1, true},
};
// clang-format on

constexpr Field kParams88Fields[] = {
    {0, 88, 2},  // 88 and 89
    {8, 86},
    {9, 87},
};

// ---- writing -----------------------------------------------------------------

// Setters of one number, in the order of the operation table.
enum class Check {
  kByteAtMost,      // the low 8 bits above the limit -> 6; written as one byte
  kPort,            // flag; 0 or 0x1C00 to 0x1FFF -> 6; written as two bytes
  kAtMostThenFlag,  // the 32-bit value above the limit -> 6; flag; one byte
  kFlagThenSwitch,  // flag; one byte, 1 for any value but 0
};
struct ValueSetter {
  int slot;
  uint32_t parameter;
  Check check;
  uint32_t limit;
};
// One row per parameter, as the controller lays them out.
// clang-format off
constexpr ValueSetter kValueSetters[] = {
    {61, 73, Check::kByteAtMost, 12},
    {62, 38, Check::kByteAtMost, 2},
    {63, 75, Check::kByteAtMost, 2},
    {64, 50, Check::kByteAtMost, 2},
    {65, 41, Check::kPort, 0},
    {66, 51, Check::kPort, 0},
    {67, 76, Check::kPort, 0},
    {68, 77, Check::kByteAtMost, 1},
    {69, 57, Check::kByteAtMost, 1},
    {70, 79, Check::kByteAtMost, 9},
    {71, 78, Check::kByteAtMost, 1},
    {72, 59, Check::kByteAtMost, 1},
    {82, 36, Check::kAtMostThenFlag, 4},
    {83, 37, Check::kFlagThenSwitch, 0},
    {91, 49, Check::kAtMostThenFlag, 4},
    {92, 86, Check::kByteAtMost, 74},
    {93, 87, Check::kByteAtMost, 1},
};
// clang-format on

// Setters of an address, some with an index over consecutive parameters.
struct AddressSetter {
  int slot;
  uint32_t first;
  uint32_t last_index;
};
constexpr AddressSetter kAddressSetters[] = {
    {79, 39, 0}, {85, 43, 2}, {94, 88, 1}, {96, 26, 0}, {97, 17, 0},
};

// Setters of a text, cut to the field's width.
struct TextSetter {
  int slot;
  uint32_t parameter;
  int width;
};
constexpr TextSetter kTextSetters[] = {
    {87, 68, 16},
    {88, 69, 32},
    {89, 71, 32},
    {90, 70, 32},
};

template <typename Row, size_t N>
constexpr const Row& RowOf(const Row (&rows)[N], int slot) {
  for (const Row& row : rows) {
    if (row.slot == slot) return row;
  }
  return rows[0];  // not reached: every caller names a slot of its table
}

int SetValue(CKavlib& library, int slot, uint32_t value) {
  const ValueSetter& row = RowOf(kValueSetters, slot);
  uint8_t data[2] = {};
  int length = 1;
  switch (row.check) {
    case Check::kByteAtMost:
      data[0] = static_cast<uint8_t>(value);
      if (data[0] > row.limit) return KAV_INVALID_ARGUMENT;
      break;
    case Check::kPort: {
      if (!Available(library)) return KAV_NOT_AVAILABLE;
      const uint16_t port = static_cast<uint16_t>(value);
      if (port == 0 || (port >= 0x1C00 && port <= 0x1FFF)) return KAV_INVALID_ARGUMENT;
      data[0] = static_cast<uint8_t>(port);
      data[1] = static_cast<uint8_t>(port >> 8);
      length = 2;
      break;
    }
    case Check::kAtMostThenFlag:
      if (value > row.limit) return KAV_INVALID_ARGUMENT;
      if (!Available(library)) return KAV_NOT_AVAILABLE;
      data[0] = static_cast<uint8_t>(value);
      break;
    case Check::kFlagThenSwitch:
      if (!Available(library)) return KAV_NOT_AVAILABLE;
      data[0] = value != 0 ? 1 : 0;
      break;
  }
  return SetParameter(library, row.parameter, data, length);
}

int SetAddress(CKavlib& library, int slot, uint32_t index, const char* address) {
  const AddressSetter& row = RowOf(kAddressSetters, slot);
  if (!Available(library)) return KAV_NOT_AVAILABLE;
  if (address == nullptr || index > row.last_index) return KAV_INVALID_ARGUMENT;
  uint32_t host = 0;
  if (!kav::ParseIpv4Address(address, &host)) return KAV_INVALID_ARGUMENT;
  const uint8_t data[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                           static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  return SetParameter(library, row.first + index, data, sizeof(data));
}

// The text's characters, zero bytes after them; no more than `width` are looked at.
std::vector<uint8_t> ZeroPadded(const char* text, int width) {
  std::vector<uint8_t> field(static_cast<size_t>(width), 0);
  std::memcpy(field.data(), text, strnlen(text, static_cast<size_t>(width)));
  return field;
}

int SetText(CKavlib& library, int slot, const char* text) {
  const TextSetter& row = RowOf(kTextSetters, slot);
  if (!Available(library)) return KAV_NOT_AVAILABLE;
  if (text == nullptr) return KAV_INVALID_ARGUMENT;
  const std::vector<uint8_t> field = ZeroPadded(text, row.width);
  return SetParameter(library, row.parameter, field.data(), row.width);
}

}  // namespace

// ---- getters -------------------------------------------------------------------

int CKavlib::GetAddressRecord(uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  if (!Available(*this)) return KAV_NOT_AVAILABLE;
  Block block;
  const int status =
      ReadParameterBlock(*this, block.bytes.data(), kParameterBlockBuffer, &block.received);
  if (status != KAV_OK) return status;
  // Parameter 76 moves between layouts, so it is read where this controller's
  // layout keeps it; without a known layout, where layout 0 keeps it.
  block.layout = std::max(GetParameterLayout(*this), 0);
  // Every byte of the record is written: a field the controller's block ended
  // before reads as zeros, as the zeroed buffer holds there, never as whatever
  // the caller's record held.
  uint8_t out[kAddressRecordSize] = {};
  for (const Field& field : kAddressFields) CopyField(block, field, out);
  std::memcpy(out + 19, m_SystemInfo + 116, 4);
  std::memcpy(out + 23, m_SystemInfo + 152, 4);
  std::memcpy(out + 27, m_SystemInfo + 156, 2);
  static_assert(27 + 2 == kAddressRecordSize);
  std::memcpy(record, out, sizeof(out));
  return KAV_OK;
}

int CKavlib::GetParamBytes(uint8_t* bytes) {
  if (bytes == nullptr) return KAV_INVALID_ARGUMENT;
  Block block;
  const int status = ReadBlock(*this, &block);
  if (status != KAV_OK) return status;
  // 0xFF for a parameter this layout does not have.
  uint8_t out[kParamBytesSize];
  std::memset(out, 0xFF, sizeof(out));
  for (int i = 0; i < kParamBytesSize; ++i) CopyField(block, {i, kParamBytesIds[i]}, out);
  std::memcpy(bytes, out, sizeof(out));
  return KAV_OK;
}

int CKavlib::GetParams39(uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  std::memset(record, 0, kParams39Size);
  return FillRecord(*this, record, kParams39Fields);
}

int CKavlib::GetParams43(uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  std::memset(record, ' ', kParams43Size);
  std::memset(record + 130, 0, 4);
  return FillRecord(*this, record, kParams43Fields);
}

int CKavlib::GetParams88(uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  std::memset(record, ' ', kParams88Size);
  record[8] = 0;
  record[9] = 0;
  return FillRecord(*this, record, kParams88Fields);
}

// ---- setters of one number -------------------------------------------------------

int CKavlib::SetParam73(int value) { return SetValue(*this, 61, static_cast<uint32_t>(value)); }
int CKavlib::SetParam38(int value) { return SetValue(*this, 62, static_cast<uint32_t>(value)); }
int CKavlib::SetParam75(int value) { return SetValue(*this, 63, static_cast<uint32_t>(value)); }
int CKavlib::SetParam50(int value) { return SetValue(*this, 64, static_cast<uint32_t>(value)); }
int CKavlib::SetParam41(int value) { return SetValue(*this, 65, static_cast<uint32_t>(value)); }
int CKavlib::SetParam51(int value) { return SetValue(*this, 66, static_cast<uint32_t>(value)); }
int CKavlib::SetParam76(int value) { return SetValue(*this, 67, static_cast<uint32_t>(value)); }
int CKavlib::SetParam77(int value) { return SetValue(*this, 68, static_cast<uint32_t>(value)); }
int CKavlib::SetParam57(int value) { return SetValue(*this, 69, static_cast<uint32_t>(value)); }
int CKavlib::SetParam79(int value) { return SetValue(*this, 70, static_cast<uint32_t>(value)); }
int CKavlib::SetParam78(int value) { return SetValue(*this, 71, static_cast<uint32_t>(value)); }
int CKavlib::SetParam59(int value) { return SetValue(*this, 72, static_cast<uint32_t>(value)); }
int CKavlib::SetParam36(uint32_t value) { return SetValue(*this, 82, value); }
int CKavlib::SetParam37(int32_t value) { return SetValue(*this, 83, static_cast<uint32_t>(value)); }
int CKavlib::SetParam49(uint32_t value) { return SetValue(*this, 91, value); }
int CKavlib::SetParam86(int value) { return SetValue(*this, 92, static_cast<uint32_t>(value)); }
int CKavlib::SetParam87(int value) { return SetValue(*this, 93, static_cast<uint32_t>(value)); }

// ---- setters of an address and of a text -------------------------------------------

int CKavlib::SetParam39(const char* address) { return SetAddress(*this, 79, 0, address); }
int CKavlib::SetParam43To45(uint32_t index, const char* address) {
  return SetAddress(*this, 85, index, address);
}
int CKavlib::SetParam88To89(uint32_t index, const char* address) {
  return SetAddress(*this, 94, index, address);
}
int CKavlib::SetParam26(const char* address) { return SetAddress(*this, 96, 0, address); }
int CKavlib::SetParam17(const char* address) { return SetAddress(*this, 97, 0, address); }

int CKavlib::SetParam68(const char* text) { return SetText(*this, 87, text); }
int CKavlib::SetParam69(const char* text) { return SetText(*this, 88, text); }
int CKavlib::SetParam71(const char* text) { return SetText(*this, 89, text); }
int CKavlib::SetParam70(const char* text) { return SetText(*this, 90, text); }

// ---- the rest ------------------------------------------------------------------------

int CKavlib::SetParams40And67(const char* text_a, const char* text_b) {
  if (!Available(*this)) return KAV_NOT_AVAILABLE;
  // A missing or too long text is passed over. Both writes are made; a failed
  // first write is reported even when the second succeeds, so that a caller
  // never takes an unwritten parameter 40 for written.
  int status_a = KAV_OK;
  int status_b = KAV_OK;
  if (text_a != nullptr && strnlen(text_a, 50) < 50) {
    status_a = SetParameter(*this, 40, ZeroPadded(text_a, 50).data(), 50);
  }
  if (text_b != nullptr && strnlen(text_b, 20) < 20) {
    status_b = SetParameter(*this, 67, ZeroPadded(text_b, 20).data(), 20);
  }
  return status_a != KAV_OK ? status_a : status_b;
}

int CKavlib::SetParam62To66(uint32_t index, const uint8_t* record) {
  if (index > 4 || record == nullptr) return KAV_INVALID_ARGUMENT;
  if (!Available(*this)) return KAV_NOT_AVAILABLE;
  return SetParameter(*this, 62 + index, record, 70);
}

int CKavlib::SetParam46To48(uint32_t index, int value) {
  if (index > 2) return KAV_INVALID_ARGUMENT;
  const uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return SetParameter(*this, 46 + index, data, sizeof(data));
}
