// Dotted-decimal OID text for people: unsigned components, no leading dot.
#include "platform/oid_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OidTextTest, DottedDecimalOfEveryComponent) {
  struct Case {
    std::vector<uint32_t> ids;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, "0"},
      {{1, 3, 6, 1, 4, 1, 47319}, "1.3.6.1.4.1.47319"},
      {{2147483648u, 4294967295u}, "2147483648.4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(kav::DottedOid(c.ids.data(), c.ids.size()), c.text);
}

}  // namespace
