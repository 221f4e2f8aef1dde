// The parameter sub-protocol of command 31: the firmware version check, the
// layout choice, the block read, the write of one parameter, and the chunked
// data transfer with its file front end (slots 57 and 58).
#include "library/commands/ParameterProtocol.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "library/commands/ParameterTable.h"

namespace kavcmd {
namespace {

constexpr char kOldestWithoutBlock[] = "V1.42";
constexpr int kVersionLength = 5;
constexpr int kSubsystemNumberOffset = 24;
constexpr int kMaxPath = 512;  // paths are copied into a buffer of this size
constexpr int kPastEndLetter = 'T';

// The payload head with its sub-command, the rest of the area zero.
void StartPayload(uint8_t* payload, int size, uint8_t sub_command) {
  std::memset(payload, 0, static_cast<size_t>(size));
  std::memcpy(payload, kParameterHeader, kParameterHeaderSize);
  payload[kParameterHeaderSize] = sub_command;
}

// The decimal number at the start of text: leading blanks skipped, stops at the
// first non-digit, no digits give 0. Saturates instead of wrapping.
uint32_t LeadingNumber(const uint8_t* text, int size) {
  int at = 0;
  while (at < size && text[at] == ' ') ++at;
  uint64_t value = 0;
  for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<uint64_t>(value * 10 + (text[at] - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

bool FirmwareHasParameterBlock(const CKavlib& library) {
  char version[kVersionLength + 1] = {};
  std::memcpy(version, library.CachedSystemInfo() + kSysInfoFirmwareVersion, kVersionLength);
  for (int i = 0; i <= kVersionLength; ++i) {
    const int a = std::tolower(static_cast<unsigned char>(version[i]));
    const int b = std::tolower(static_cast<unsigned char>(kOldestWithoutBlock[i]));
    if (a != b) return a > b;
  }
  return false;  // equal
}

int GetParameterLayout(CKavlib& library) {
  uint8_t record[64] = {};
  if (library.GetSubsystemInfo(record) != KAV_OK) return -1;
  // Only the first 44 bytes come back, so the number text ends inside the record.
  const uint32_t number =
      LeadingNumber(record + kSubsystemNumberOffset, sizeof(record) - kSubsystemNumberOffset);
  if (number == 5010 || number == 6010) return -1;
  const uint8_t* info = library.CachedSystemInfo();
  const uint8_t select = info[kSysInfoLayoutSelect];
  if (select == 8 || select == 9) return info[kSysInfoLayoutFlag] == 0x80 ? 2 : 1;
  return 0;
}

int ReadParameterBlock(CKavlib& library, uint8_t* buffer, int size, int* received) {
  if (received != nullptr) *received = 0;
  if (buffer == nullptr || size < 2 * kParameterPiece) return KAV_INVALID_ARGUMENT;
  if (!FirmwareHasParameterBlock(library)) return KAV_NOT_AVAILABLE;

  uint8_t payload[kParameterPayloadSize];
  StartPayload(payload, sizeof(payload), kSubBlockRead);
  static_assert(kBlockReadReplyArea >= kParameterPiece);
  uint8_t reply[kBlockReadReplyArea];
  for (int piece = 0;; ++piece) {
    // Piece numbers are one byte: a block that has not ended after 256 pieces
    // cannot be read further without starting over at piece 0.
    if (piece > 255) return KAV_REPLY_TOO_LARGE;
    payload[11] = static_cast<uint8_t>(piece);
    std::memset(reply, 0, sizeof(reply));
    int length = 0;
    const int status =
        library.SendCommand(kCmdParameter, payload, sizeof(payload), reply, sizeof(reply), &length);
    if (status == kPastEndLetter) return KAV_OK;  // past the end: the block is complete
    if (status != KAV_OK) return status;
    // Compared in 64 bits: the loop ends here for any size, however large.
    if (int64_t{kParameterPiece} * (piece + 1) > size) return KAV_REPLY_TOO_LARGE;
    std::memcpy(buffer + kParameterPiece * piece, reply, kParameterPiece);
    if (received != nullptr)
      *received = kParameterPiece * piece + std::min(length, kParameterPiece);
  }
}

int SetParameter(CKavlib& library, uint32_t id, const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return KAV_INVALID_ARGUMENT;
  const int layout = GetParameterLayout(library);
  if (layout < 0) return KAV_NOT_AVAILABLE;
  const auto place = FindParameter(static_cast<uint8_t>(layout), id);
  if (!place || length > place->size) return KAV_INVALID_ARGUMENT;

  uint8_t payload[kParameterPayloadSize];
  StartPayload(payload, sizeof(payload), kSubParameterWrite);
  payload[10] = 1;
  payload[11] = static_cast<uint8_t>(place->offset);
  payload[12] = static_cast<uint8_t>(place->offset >> 8);
  payload[13] = static_cast<uint8_t>(length);
  std::memcpy(payload + 14, data, static_cast<size_t>(length));
  uint8_t reply[kParameterWriteReplyArea] = {};
  int reply_length = 0;
  return library.SendCommand(kCmdParameter, payload, sizeof(payload), reply, sizeof(reply),
                             &reply_length);
}

}  // namespace kavcmd

using namespace kavcmd;

int CKavlib::WriteParameterData(const uint8_t* data, int length) {
  // More than the 15-bit chunk numbers can carry is refused before anything is
  // sent, rather than sent with numbers that wrap onto earlier chunks.
  if (data == nullptr || length <= 0 || length > kMaxParameterData) return KAV_INVALID_ARGUMENT;

  uint8_t payload[13 + kParameterPiece + 1];
  uint8_t reply[kDataTransferReplyArea];
  int status = KAV_OK;
  for (int done = 0, chunk = 0; done < length && status == KAV_OK; ++chunk) {
    const int n = std::min(length - done, kParameterPiece);
    const bool last = done + n == length;
    StartPayload(payload, sizeof(payload), kSubDataTransfer);
    payload[11] = static_cast<uint8_t>(chunk);
    payload[12] = static_cast<uint8_t>((chunk >> 8) | (last ? 0x80 : 0));
    std::memcpy(payload + 13, data + done, static_cast<size_t>(n));
    payload[13 + n] = 0;
    std::memset(reply, 0, sizeof(reply));
    int reply_length = 0;
    status = SendCommand(kCmdParameter, payload, n + 14, reply, sizeof(reply), &reply_length);
    done += n;
  }
  return status;
}

int CKavlib::WriteParameterFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return KAV_INVALID_ARGUMENT;
  if (!FirmwareHasParameterBlock(*this)) return KAV_NOT_AVAILABLE;
  // The path must fit the 512-byte buffer with its terminator; a longer one is
  // refused instead of being cut to another file's name.
  const size_t path_length = strnlen(path, kMaxPath);
  if (path_length >= kMaxPath) return KAV_INVALID_ARGUMENT;
  char name[kMaxPath] = {};
  std::memcpy(name, path, path_length);

  struct stat about {};
  if (stat(name, &about) != 0 || !S_ISREG(about.st_mode)) return KAV_FILE_ERROR;
  if (about.st_size > kMaxParameterData) return KAV_INVALID_ARGUMENT;
  const size_t size = static_cast<size_t>(about.st_size);

  // One byte at least, so that an empty file reaches the length check below.
  auto* buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
  if (buffer == nullptr) return KAV_NO_REPLY_BUFFER;
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::free(buffer);
    return KAV_FILE_ERROR;
  }
  // Never more than the buffer holds, even if the file grew since its size
  // was taken; a file that shrank is sent as far as it reaches.
  size_t have = 0;
  while (have < size) {
    const size_t n = std::fread(buffer + have, 1, size - have, file);
    if (n == 0) break;
    have += n;
  }
  const int status = WriteParameterData(buffer, static_cast<int>(have));
  std::free(buffer);
  std::fclose(file);
  return status;
}
