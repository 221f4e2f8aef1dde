// The MIB walk; see MibWalk.h.
#include "tools/kavctl/MibWalk.h"

#include <algorithm>
#include <cstring>

namespace kavctl {

int WalkSubtree(Controller& c, const std::string& community, const std::vector<uint32_t>& prefix,
                int most, bool refused_at_once_fails, const std::function<void(Walked)>& each) {
  // `ids` starts at the prefix. Each GETNEXT then asks for the object after the last one found.
  std::vector<uint32_t> ids = prefix;
  for (int n = 0; n < most; ++n) {
    uint32_t result[kQueryMibMaxIds] = {};
    // `count` goes in as the length of the OID asked for and comes back as the length of the
    // answer in `result`.
    int count = static_cast<int>(ids.size());
    uint8_t type = 0;
    void* value = nullptr;
    int length = 0;
    const int status = c.library->QueryMib(ids.data(), &count, community.c_str(), result, &type,
                                           &value, &length, 0);
    // A refusal after at least one object, or a first refusal the caller allows, is the end of the
    // MIB, so it is a success.
    if (status == KAV_ANSWER_REFUSED && (n > 0 || !refused_at_once_fails)) return KAV_OK;
    if (status != KAV_OK) return status;
    std::vector<uint32_t> next(result, result + count);
    const bool inside =
        next.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), next.begin());
    // The answer must be strictly after the OID asked for (std::vector's lexicographic <).
    // Otherwise an engine answering the same OID again would loop until `most`.
    if (!inside || !(ids < next)) return KAV_OK;  // past the subtree, or not moving on
    Walked w;
    w.oid = next;
    w.type = type;
    // The value is copied now, because the next QueryMib overwrites its storage.
    if (type == 0x02 && value != nullptr) std::memcpy(&w.number, value, sizeof(w.number));
    if (type == 0x04 && value != nullptr)
      w.text.assign(static_cast<const char*>(value), static_cast<size_t>(length));
    each(std::move(w));
    ids = next;
  }
  // Reaching `most` objects also counts as success.
  return KAV_OK;
}

}  // namespace kavctl
