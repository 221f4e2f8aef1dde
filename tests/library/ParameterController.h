// A scripted controller with a parameter block, for the parameter tests: it
// answers command 19 with a subsystem record carrying a number text, serves
// block reads from `block` in 512-byte pieces ending with 'T', applies
// parameter writes to `block`, and accepts data-transfer chunks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

namespace kavtest {

class ParameterControllerTest : public ::testing::Test {
 protected:
  // Attaches to a controller of `layout` (0, 1 or 2) with a block of `block_size`
  // bytes (by default what the layout needs, in whole pieces).
  void Attach(int layout = 0, const char* version = "V1.43", uint8_t availability = 1,
              const std::string& number = "1220", int block_size = -1) {
    info = SystemInfo(0);
    std::memcpy(info.data() + kSysInfoFirmwareVersion, version,
                std::min<size_t>(5, std::strlen(version)));
    info[kSysInfoAvailability] = availability;
    if (layout == 1) info[kSysInfoLayoutSelect] = 8;
    if (layout == 2) {
      info[kSysInfoLayoutSelect] = 9;
      info[kSysInfoLayoutFlag] = 0x80;
    }
    subsystem_number = number;
    transport = AttachScripted(library, info);
    block.assign(block_size >= 0 ? static_cast<size_t>(block_size) : (layout == 0 ? 1024u : 4096u),
                 0);
    transport->SetResponder([this](const SentExchange& sent) { return Answer(sent); });
  }

  ScriptedReply Answer(const SentExchange& sent) {
    if (sent.code() == 19) {
      Bytes record = ToBytes("Kavor RAID Subsystem");
      record.resize(24, 0);
      record.insert(record.end(), subsystem_number.begin(), subsystem_number.end());
      record.resize(64, 0);
      return ScriptedReply::Frame(record);
    }
    if (sent.code() != 31) return ScriptedReply::Status(other_letter);
    const Bytes p = sent.payload();
    if (p.size() < 14) return ScriptedReply::Status('B');
    switch (p[9]) {
      case 0x40: {
        const size_t at = size_t{p[11]} * 512;
        if (at >= block.size()) return ScriptedReply::Status('T');
        return ScriptedReply::Frame(
            Bytes(block.begin() + static_cast<long>(at),
                  block.begin() + static_cast<long>(std::min(at + 512, block.size()))));
      }
      case 0x41: {
        const size_t offset = p[11] | p[12] << 8;
        const size_t length = p[13];
        if (offset + length > block.size()) return ScriptedReply::Status('T');
        std::memcpy(block.data() + offset, p.data() + 14, length);
        return ScriptedReply::Status(write_letter);
      }
      default:
        return ScriptedReply::Status(write_letter);
    }
  }

  // The commands sent since the last ClearSent, in order.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& sent : transport->Sent()) codes.push_back(sent.code());
    return codes;
  }

  CKavlib library;
  ScriptedTransport* transport = nullptr;
  Bytes info;
  Bytes block;
  std::string subsystem_number;
  char write_letter = 'A';
  char other_letter = 'H';
};

}  // namespace kavtest
