// Event log retrieval: the controller's event pointer, the pages that are new
// since the last read, single records from the library's copy of the ring.
//
// The pointer is one byte and wraps at the ring's size, so it cannot tell a
// ring that came round once or more between two reads: ReadNewEvents tells it
// from the records themselves (their contents and time stamps), by comparing
// the newest records handed out last with what lies where they should be now.
#include <algorithm>
#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "platform/threads.h"

using namespace kavcmd;

namespace {

constexpr int kRecordsPerPage = kEventPageSize / kEventRecordSize;  // 16
constexpr int kReadAttempts = 30;

bool IsEmptyRecord(const uint8_t* record) {
  for (int i = 0; i < kEventRecordSize; ++i) {
    if (record[i] != 0) return false;
  }
  return true;
}

}  // namespace

const uint8_t* CKavlib::RingRecord(int index) const {
  const int slots = m_nEventRingPages * kRecordsPerPage;
  if (m_pEventRing == nullptr || index < 0 || index >= slots) return nullptr;
  return m_pEventRing.get() + (slots - 1 - index) * kEventRecordSize;
}

// After a completed read page 0 of the copy is current (read by it, or by an
// earlier read when nothing was new).
void CKavlib::RememberSeenRecords() {
  std::memset(m_SeenRecords, 0, sizeof(m_SeenRecords));
  for (int i = 0; i < kRecordsPerPage; ++i) {
    const uint8_t* record = RingRecord(i);
    if (record != nullptr) {
      std::memcpy(m_SeenRecords + i * kEventRecordSize, record, kEventRecordSize);
    }
  }
  m_bSeenRecordsKnown = true;
}

int CKavlib::GetEventPointer(int* pointer) {
  if (pointer == nullptr) return KAV_INVALID_ARGUMENT;
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  const int status = SendCommand(kCmdEventPointer, nullptr, 0, reply, sizeof(reply), &length);
  if (status != KAV_OK) return status;
  m_nCurEventPointer = reply[0];
  *pointer = m_nCurEventPointer;
  return KAV_OK;
}

int CKavlib::ReadEventPage(uint8_t page) {
  if (m_pEventPage == nullptr) return KAV_NOT_AVAILABLE;
  std::memset(m_pEventPage.get(), 0, kEventPageSize);
  uint8_t reply[kCommandReplyArea] = {};
  const uint8_t payload[1] = {page};
  int length = 0;
  const int status = SendCommand(kCmdEventPage, payload, 1, reply, sizeof(reply), &length);
  if (status == KAV_OK) std::memcpy(m_pEventPage.get(), reply, kEventPageSize);
  return status;
}

// Page j of the log goes to the copy's page (pages - 1 - j): the copy is
// filled from its end backwards.
int CKavlib::CopyEventPage(int page) {
  const int status = ReadEventPage(static_cast<uint8_t>(page));
  if (status == KAV_OK) {
    std::memcpy(m_pEventRing.get() + (m_nEventRingPages - 1 - page) * kEventPageSize,
                m_pEventPage.get(), kEventPageSize);
  }
  return status;
}

int CKavlib::ReadEvents(uint8_t mode, int* count) {
  if (count == nullptr) return KAV_INVALID_ARGUMENT;
  *count = 0;
  if (m_pTransport == nullptr) return KAV_NO_TRANSPORT;
  // Without the buffers (JBOD, or an Attach that could not read the system
  // information) there is no copy of the log to fill.
  if (!HasEventBuffers()) return KAV_NOT_AVAILABLE;

  // The ring as allocated at Attach bounds every offset, whatever later system
  // information says.
  const int pages_in_ring = m_nEventRingPages;
  const int slots = pages_in_ring * kRecordsPerPage;

  int status = KAV_OK;
  for (int attempt = 1;; ++attempt) {
    status = KAV_OK;
    int first = 0;
    status = GetEventPointer(&first);
    if (status == KAV_OK) {
      int fresh;
      if (mode == 0) {
        fresh = slots;
      } else if (m_nCurEventPointer == m_nPrevEventPointer) {
        *count = 0;
        return KAV_OK;
      } else if (m_nCurEventPointer > m_nPrevEventPointer) {
        fresh = m_nCurEventPointer - m_nPrevEventPointer;
      } else {
        fresh = m_nCurEventPointer - m_nPrevEventPointer + slots;
      }
      // A pointer at or beyond the ring's end cannot mean more than the whole ring.
      if (fresh > slots) fresh = slots;
      if (fresh < 0) fresh = 0;
      const int pages = fresh > 0 ? (fresh - 1) / kRecordsPerPage + 1 : 0;

      for (int j = 0; j < pages && status == KAV_OK; ++j) {
        status = CopyEventPage(j);
      }
      if (status == KAV_OK) {
        int second = 0;
        status = GetEventPointer(&second);
        if (status == KAV_OK && second == first) {
          m_nPrevEventPointer = m_nCurEventPointer;
          m_nNewEventCount = fresh;
          *count = fresh;
          if (fresh > 0) RememberSeenRecords();
          return KAV_OK;
        }
      }
    }
    // The attempt failed: a command failed, or the pointer moved meanwhile.
    if (mode == 0 || attempt >= kReadAttempts) return status;
    Sleep(1);
  }
}

// One attempt is: the pointer; the pages that hold the new records and the one
// just older than them (page 0 even when nothing is new); all other pages too
// when that older record and the ones after it in its page are not the newest
// records handed out last; the pointer again, which must not have moved.
//
// Those records differ when the ring came round (new events lie where they
// were) or when the log started anew: a cleared or restarted log has empty
// slots beyond its newest records, a ring that came round has none. The
// comparison cannot see a ring that came round with the very same records
// (same event, same time stamp) landing where the compared ones were, nor how
// many times it came round: the loss is at least the pointer's distance, and
// may be more by whole rings.
int CKavlib::ReadNewEvents(KavNewEvents* news) {
  if (news == nullptr) return KAV_INVALID_ARGUMENT;
  *news = KavNewEvents{};
  if (m_pTransport == nullptr) return KAV_NO_TRANSPORT;
  if (!HasEventBuffers()) return KAV_NOT_AVAILABLE;
  const int pages_in_ring = m_nEventRingPages;
  const int slots = pages_in_ring * kRecordsPerPage;
  // Without a read to compare with, or without a ring, only the pointer tells.
  if (!m_bSeenRecordsKnown || slots == 0) return ReadEvents(1, &news->count);

  int status = KAV_OK;
  for (int attempt = 1;; ++attempt) {
    int first = 0;
    status = GetEventPointer(&first);
    if (status == KAV_OK) {
      int fresh = m_nCurEventPointer - m_nPrevEventPointer;
      if (fresh < 0) fresh += slots;
      if (fresh > slots) fresh = slots;  // a pointer beyond the ring: the whole ring
      const int needed = std::min(fresh / kRecordsPerPage + 1, pages_in_ring);
      int read = 0;
      for (; read < needed && status == KAV_OK; ++read) {
        status = CopyEventPage(read);
      }
      // The records handed out last, where they lie now if the ring did not
      // come round: as far as this attempt's pages reach, at most a page.
      bool moved = false;
      const int reach = needed * kRecordsPerPage;
      for (int i = 0; status == KAV_OK && i < kRecordsPerPage && fresh + i < reach; ++i) {
        moved = moved || std::memcmp(RingRecord(fresh + i), m_SeenRecords + i * kEventRecordSize,
                                     kEventRecordSize) != 0;
      }
      for (; moved && read < pages_in_ring && status == KAV_OK; ++read) {
        status = CopyEventPage(read);
      }
      if (status == KAV_OK) {
        int second = 0;
        status = GetEventPointer(&second);
        if (status == KAV_OK && second == first) {
          KavNewEvents found;
          found.count = fresh;
          if (moved) {
            int held = 0;
            while (held < slots && !IsEmptyRecord(RingRecord(held))) ++held;
            found.count = held;
            if (held < slots) {
              found.restarted = true;
            } else {
              found.lapped = true;
              found.lost = fresh;
            }
          }
          m_nPrevEventPointer = m_nCurEventPointer;
          m_nNewEventCount = found.count;
          RememberSeenRecords();
          *news = found;
          return KAV_OK;
        }
      }
    }
    // The attempt failed: a command failed, or the pointer moved meanwhile.
    if (attempt >= kReadAttempts) return status;
    Sleep(1);
  }
}

int CKavlib::GetEvent(int index, uint8_t* record) {
  const int slots = m_nEventRingPages * kRecordsPerPage;
  if (record == nullptr || m_pEventRing == nullptr || index < 0 || index >= slots) return 0;
  std::memcpy(record, m_pEventRing.get() + (slots - 1 - index) * kEventRecordSize,
              kEventRecordSize);
  return 1;
}

int CKavlib::ClearEventLog() {
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  const int status = SendCommand(kCmdClearEventLog, nullptr, 0, reply, sizeof(reply), &length);
  if (status == KAV_OK) {
    m_nPrevEventPointer = 0;
    m_nNewEventCount = 0;
    // The log is empty now: that is what the next read compares with.
    std::memset(m_SeenRecords, 0, sizeof(m_SeenRecords));
    m_bSeenRecordsKnown = true;
  }
  return status;
}
