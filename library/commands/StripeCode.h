// The one-byte code a volume set's stripe size travels as, shared by the
// library (which converts a record's stripe size in KB) and kavctl (which
// converts --stripe).
#pragma once

#include <cstdint>

namespace kavcmd {

// 8 KB is code 0, 16 to 256 KB codes 1 to 5; sizes without a code give 0.
inline uint8_t StripeCode(uint64_t stripe_kb) {
  switch (stripe_kb) {
    case 16:
      return 1;
    case 32:
      return 2;
    case 64:
      return 3;
    case 128:
      return 4;
    case 256:
      return 5;
    default:
      return 0;  // 8, and anything else
  }
}

}  // namespace kavcmd
