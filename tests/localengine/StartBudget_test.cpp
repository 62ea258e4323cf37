// The budget of bytes the engine starts per second: a token bucket over costs
// and milliseconds.
#include <gtest/gtest.h>

#include <vector>

#include "localengine/StartBudget.h"

namespace {

using localengine::StartBudget;

// Times are passed in as plain numbers, so no clock or waiting is involved.
TEST(StartBudgetTest, AdmitsASecondsWorthThenRefillsWithTime) {
  struct Step {
    int64_t ms;
    int64_t cost;
    bool admitted;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // A refused cost takes nothing: at 500 ms the budget holds 500, refuses 600 and still admits
  // 500. A cost of 2500 on a full budget leaves -1500, which is -500 at 1000 ms and full again at
  // 2500 ms.
  const Case cases[] = {
      {"a second's worth at once, then nothing more that second",
       {{0, 400, true}, {0, 400, true}, {0, 200, true}, {0, 1, false}, {999, 1000, false}}},
      {"time refills it in proportion, up to one second's worth",
       {{0, 1000, true}, {500, 600, false}, {500, 500, true}, {10000, 1000, true}, {10000, 1, false}}},
      {"a cost dearer than a second still starts when the budget is full, and the debt is paid off",
       {{0, 2500, true}, {1000, 1, false}, {2500, 1, true}}},
      {"time running backwards takes nothing away", {{1000, 1000, true}, {500, 1, false}, {2000, 1000, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The budget is 1000 per second, one unit per millisecond, and starts full.
    StartBudget budget(1000);
    for (const Step& s : c.steps) {
      EXPECT_EQ(budget.Take(s.cost, s.ms), s.admitted) << "at " << s.ms << " ms, cost " << s.cost;
    }
  }
}

}  // namespace
