// The firmware's parameter block: its three layouts (where each parameter id
// lies), which layout a controller uses, and what `kavsimctl show` says of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/model/FirmwareState.h"

namespace kavsim {

inline constexpr int kParameterCount = 90;  // ids 0 to 89
inline constexpr size_t kParameterPiece = 512;

struct ParameterSpan {
  int offset = -1;  // -1: the layout has no such parameter
  int size = 0;
};

// Where parameter `id` lies in `layout` (0 to 2); offset -1 when the layout
// does not have it or the id or layout is out of range.
ParameterSpan ParameterAt(int layout, int id);

// The controller's layout (0 to 2), or -1 when it has no parameter block:
// firmware V1.42 or older, or subsystem number 5010 or 6010.
int ParameterLayoutOf(const FirmwareState& s);

// Bytes in the block of a layout: one past its highest parameter byte.
size_t ParameterBlockSize(int layout);

// Sizes the block for the controller's layout (zero-filled) unless it already is.
void PrepareParameterBlock(FirmwareState& s);

// Marks every parameter that the bytes [offset, offset + length) touch as set.
void NoteParameterWrite(FirmwareState& s, int offset, int length);

// FNV-1a over the bytes: the checksum shown for a data transfer.
uint32_t TransferChecksum(const std::vector<uint8_t>& data);

// The lines `kavsimctl show` prints for the parameter block, the data
// transfer, command 86 and the monitor units.
std::string DescribeParameters(const FirmwareState& s);

}  // namespace kavsim
