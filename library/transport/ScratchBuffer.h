// Scratch memory of one exchange: the 0x30000-byte receive and reply areas.
//
// Each exchange takes its own area and gives it back when it ends, as if it
// had allocated and freed it. A few areas that were given back are kept for
// the next exchanges, because handing 192 KiB back to the system and faulting
// it in again on every command costs more than the exchange itself.
//
// An area remembers how far its holders have written it, so a holder that
// needs it all zeros clears only that much: most replies are a few hundred
// bytes, and clearing all 192 KiB for each of them cost more than the rest of
// the command.
#pragma once

#include <cstddef>
#include <cstdint>

class ScratchBuffer {
 public:
  static constexpr size_t kSize = 0x30000;

  ScratchBuffer();  // get() is null when memory runs out
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  // How many areas given back are kept for the next exchanges now.
  static int Kept();

  uint8_t* get() const { return m_pData; }
  explicit operator bool() const { return m_pData != nullptr; }

  // Makes every byte of the area read as zero (clearing only as far as
  // earlier holders wrote it) and returns it; null when there is no area.
  uint8_t* ZeroFilled();

  // Tells that this holder, and whatever it handed the area to, wrote nothing
  // at or past `extent`. May be called again with a larger extent. A holder
  // that never tells counts as having written the whole area, so the next
  // holder that needs zeros clears all of it.
  void Wrote(size_t extent);

 private:
  uint8_t* m_pData;
  size_t m_nWritten;  // the area may hold bytes other than zero below this
  bool m_bTold = false;
};
