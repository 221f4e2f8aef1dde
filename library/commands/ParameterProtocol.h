// The parameter sub-protocol of command 31 (block read, parameter write, chunked
// data transfer) and the operations on it that are not in the operation
// table; the typed getters and setters are built on these (library-internal).
#pragma once

#include <cstdint>

class CKavlib;

namespace kavcmd {

// The payload head: length byte 8, the signature, then the sub-command.
inline constexpr int kParameterHeaderSize = 9;
inline constexpr uint8_t kParameterHeader[kParameterHeaderSize] = {8,   'K', 'a', 'V', 'o',
                                                                   'R', 's', 'Y', 's'};
inline constexpr uint8_t kSubDataTransfer = 0x00;
inline constexpr uint8_t kSubBlockRead = 0x40;
inline constexpr uint8_t kSubParameterWrite = 0x41;

inline constexpr int kParameterPayloadSize = 1037;  // block read and parameter write
inline constexpr int kParameterPiece = 512;         // block bytes per read, data bytes per chunk
inline constexpr int kBlockReadReplyArea = 4096;
inline constexpr int kParameterWriteReplyArea = 1024;
inline constexpr int kDataTransferReplyArea = 2048;
// Chunk numbers have 15 bits, so one transfer carries at most this much.
inline constexpr int kMaxParameterData = 32768 * kParameterPiece;
// The block buffer the getters read into (80 pieces).
inline constexpr int kParameterBlockBuffer = 40960;

// Whether the firmware version text of the cached system information compares
// greater than "V1.42", ignoring case: older firmware has no parameter block.
bool FirmwareHasParameterBlock(const CKavlib& library);

// 0, 1 or 2, or -1 for a controller without a usable parameter block (the
// subsystem query failed, or subsystem number 5010 or 6010). Asks the
// controller every time.
int GetParameterLayout(CKavlib& library);

// Reads the whole parameter block into buffer (at least 1024 bytes). When
// `received` is given it is set to the number of leading block bytes the
// controller actually sent, also on failure.
int ReadParameterBlock(CKavlib& library, uint8_t* buffer, int size, int* received = nullptr);

// Writes `length` bytes to parameter `id` at its offset in the controller's layout.
int SetParameter(CKavlib& library, uint32_t id, const uint8_t* data, int length);

}  // namespace kavcmd
