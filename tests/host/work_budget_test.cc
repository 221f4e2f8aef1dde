// The bounds of the work waiting for kavsnmpd's workers, at their exact
// edges: the last query and binding that fit, the first that does not, a
// source's half share, and shares given back.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/WorkBudget.h"

namespace kavhost {
namespace {

// Small bounds, so that every edge is a few queries away.
constexpr WorkLimits kLimits = {/*queries_per_controller=*/4, /*bindings_per_controller=*/100,
                                /*queries_in_all=*/6, /*bindings_in_all=*/150};

TEST(WorkBudget, EachBoundHoldsAtItsEdge) {
  struct Case {
    const char* what;
    // Queries taken first: slot, source, bindings; all must fit.
    std::vector<std::tuple<uint32_t, std::string, size_t>> before;
    uint32_t slot;
    std::string source;
    size_t bindings;
    bool fits;
  } cases[] = {
      {"a controller's last binding", {{1, "", 60}}, 1, "", 40, true},
      {"a controller's binding beyond its bound", {{1, "", 60}}, 1, "", 41, false},
      {"one query larger than a controller's bound", {}, 1, "", 101, false},
      {"a controller's last query", {{1, "", 1}, {1, "", 1}, {1, "", 1}}, 1, "", 1, true},
      {"another controller beside a full one",
       {{1, "", 1}, {1, "", 1}, {1, "", 1}, {1, "", 1}},
       2,
       "",
       1,
       true},
      {"the fifth query for one controller",
       {{1, "", 1}, {1, "", 1}, {1, "", 1}, {1, "", 1}},
       1,
       "",
       1,
       false},
      {"the last binding in all", {{1, "", 100}}, 2, "", 50, true},
      {"a binding beyond the bound in all", {{1, "", 100}}, 2, "", 51, false},
      {"the query beyond the bound in all",
       {{1, "", 1}, {1, "", 1}, {2, "", 1}, {2, "", 1}, {3, "", 1}, {3, "", 1}},
       4,
       "",
       1,
       false},
      {"a source's last query of its half", {{1, "a", 1}}, 1, "a", 1, true},
      {"a source's query beyond its half", {{1, "a", 1}, {1, "a", 1}}, 1, "a", 1, false},
      {"another source beside a full one", {{1, "a", 1}, {1, "a", 1}}, 1, "b", 1, true},
      {"the host's own query beside a full source", {{1, "a", 1}, {1, "a", 1}}, 1, "", 1, true},
      {"a source's last binding of its half", {{1, "a", 30}}, 1, "a", 20, true},
      {"a source's binding beyond its half", {{1, "a", 30}}, 1, "a", 21, false},
      {"the same source at another controller", {{1, "a", 50}}, 2, "a", 50, true},
      {"no such slot", {}, WorkBudget::kSlots, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkBudget budget(kLimits);
    for (const auto& [slot, source, bindings] : c.before)
      ASSERT_TRUE(budget.Take(slot, source, bindings));
    EXPECT_EQ(budget.Take(c.slot, c.source, c.bindings), c.fits);
  }
}

TEST(WorkBudget, SharesGivenBackMakeRoomAgain) {
  WorkBudget budget(kLimits);
  ASSERT_TRUE(budget.Take(1, "a", 50));
  ASSERT_TRUE(budget.Take(1, "b", 50));
  EXPECT_FALSE(budget.Take(1, "c", 1));  // the controller is full
  budget.Give(1, "a", 50);
  EXPECT_TRUE(budget.Take(1, "c", 50));
  // The source's share went with its last query: it may take half again.
  EXPECT_TRUE(budget.Take(1, "a", 0));
  EXPECT_FALSE(budget.Take(1, "a", 1));  // the controller's bindings are at 100 again
  budget.Give(1, "b", 50);
  budget.Give(1, "c", 50);
  budget.Give(1, "a", 0);
  // Everything given back: the whole bound is there again.
  EXPECT_TRUE(budget.Take(1, "", 100));
}

}  // namespace
}  // namespace kavhost
