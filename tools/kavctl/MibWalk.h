// Walking a controller's firmware MIB through the library's QueryMib, one
// GETNEXT per object, for `status` (the whole MIB) and the health read (two
// state columns).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kavctl/Commands.h"

namespace kavctl {

// One object the walk found. QueryMib's value lives in storage that the next
// call overwrites, so it is copied here.
struct Walked {
  std::vector<uint32_t> oid;
  uint8_t type = 0;
  int32_t number = 0;  // an INTEGER's value
  std::string text;    // an OCTET STRING's bytes
};

// GETNEXT after GETNEXT from `prefix`, handing each object below it to
// `each`, until an answer leaves the prefix or does not move on, or `most`
// objects were found. The engine answers the request after its last object
// with noSuchName, which the library reports as an answer it refused (status
// 3): that ends the walk, except as the very first answer when
// `refused_at_once_fails` (a MIB that gives nothing at all is a failure, a
// table column without rows is not). A reply that is broken (status 2) is a
// failure, never the end. Returns KAV_OK or the library's status.
int WalkSubtree(Controller& c, const std::string& community, const std::vector<uint32_t>& prefix,
                int most, bool refused_at_once_fails, const std::function<void(Walked)>& each);

}  // namespace kavctl
