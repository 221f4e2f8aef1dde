// A library object on a scripted controller for the configuration commands:
// record queries (32, 33, 34) are answered from records the test sets, every
// other command with 'A' unless the test scripts a status for it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

namespace kavtest {

struct SentCommand {
  int code;
  Bytes payload;
  bool operator==(const SentCommand&) const = default;
};

inline void PrintTo(const SentCommand& c, std::ostream* os) {
  *os << "command " << c.code << " {";
  for (size_t i = 0; i < c.payload.size(); ++i) *os << (i ? " " : "") << int{c.payload[i]};
  *os << "}";
}

class ConfigLibrary : public ::testing::Test {
 protected:
  // A fresh object on a controller of the kind; volume set records are 128
  // bytes unless long_volumes is 0.
  void Attach(uint8_t kind, uint8_t long_volumes = 1,
              const std::string& subsystem = "Kavor RAID Subsystem") {
    if (library_ != nullptr) FreeCKavlib(library_);
    library_ = AllocateCKavlib();
    Bytes info = SystemInfo(kind);
    info[kSysInfoLongVolumeRecords] = long_volumes;
    transport_ = AttachScripted(*library_, info, subsystem);
    records_.clear();
    letters_.clear();
    transport_->SetResponder([this](const SentExchange& sent) {
      auto letter = letters_.find(static_cast<int>(transport_->Sent().size()));
      if (letter != letters_.end()) return ScriptedReply::Status(letter->second);
      auto record = records_.find(sent.code());
      if (record != records_.end()) return ScriptedReply::Frame(record->second);
      return ScriptedReply::Status('A');
    });
  }
  void TearDown() override {
    if (library_ != nullptr) FreeCKavlib(library_);
  }

  // The body the controller gives for a record query (by command code).
  void SetRecord(int code, Bytes body) { records_[code] = std::move(body); }
  // The nth exchange from now (1 = the next) is answered with a status letter.
  void AnswerWith(int nth, char letter) {
    letters_[static_cast<int>(transport_->Sent().size()) + nth] = letter;
  }
  std::vector<SentCommand> Sent() const {
    std::vector<SentCommand> out;
    for (const SentExchange& s : transport_->Sent()) out.push_back({s.code(), s.payload()});
    return out;
  }
  void ClearSent() {
    transport_->ClearSent();
    letters_.clear();
  }

  CKavlib* library_ = nullptr;
  ScriptedTransport* transport_ = nullptr;
  std::map<int, Bytes> records_;
  std::map<int, char> letters_;  // by exchange number since the last ClearSent
};

// A payload of `size` zero bytes with the given bytes put at their offsets.
inline Bytes At(size_t size, std::initializer_list<std::pair<size_t, Bytes>> fields) {
  Bytes out(size, 0);
  for (const auto& [offset, bytes] : fields)
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes Le64(uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

}  // namespace kavtest
