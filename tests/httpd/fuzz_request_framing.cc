// Fuzz target: the check of a browser's request head. The first byte chooses
// HTTP/1.0 and marks the fields cut by the library (odd: 1.0, bit 1: the last
// field cut); the rest is "name:value" lines. Whatever comes, the check must
// not misbehave, what it lets through must be framed without doubt, and what
// it refuses gets a 400 or 501 that closes the connection.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/RequestFraming.h"

namespace {

bool Same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool http10 = (data[0] & 1) != 0;
  const bool last_cut = (data[0] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<kavhttpd::HeadField> fields;
  while (!rest.empty() && fields.size() < 200) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    const size_t colon = line.find(':');
    fields.push_back({std::string(line.substr(0, colon)),
                      colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1)),
                      false});
  }
  if (last_cut && !fields.empty()) fields.back().cut = true;

  std::optional<kavhttpd::Reply> refused = kavhttpd::CheckRequestHead(http10, fields);
  if (refused) {
    if ((refused->code != 400 && refused->code != 501) || !refused->close) abort();
    const std::string& b = refused->body;
    if (b.empty() || b.back() != '\n') abort();
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (static_cast<unsigned char>(b[i]) < 0x20 || b[i] == 0x7f) abort();
    return 0;
  }
  int lengths = 0, encodings = 0;
  for (const kavhttpd::HeadField& f : fields) {
    if (f.cut || f.name.empty()) abort();
    for (unsigned char c : f.name + f.value)
      if ((c < 0x20 && c != '\t') || c == 0x7f) abort();
    lengths += Same(f.name, "Content-Length");
    if (Same(f.name, "Transfer-Encoding")) {
      ++encodings;
      if (!Same(f.value, "chunked")) abort();
    }
  }
  if (lengths > 1 || encodings > 1 || (lengths != 0 && encodings != 0) ||
      (http10 && encodings != 0))
    abort();
  return 0;
}
