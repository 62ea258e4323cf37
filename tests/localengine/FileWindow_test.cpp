// The window of a job's files in the session: how many download at a time, in
// which order the next ones start, and which finished ones stay as seeds.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "localengine/FileWindow.h"

namespace {

using localengine::FileWindow;
using Indices = std::vector<size_t>;

TEST(FileWindowTest, StartsInListOrderAndRefillsAsFilesFinish) {
  FileWindow window(5, 2, 8);
  EXPECT_EQ(window.Start(), (Indices{0, 1}));
  EXPECT_EQ(window.Start(), Indices{});  // full
  EXPECT_EQ(window.Finished(1), std::nullopt);
  EXPECT_EQ(window.Start(), Indices{2});
  EXPECT_EQ(window.Finished(0), std::nullopt);
  EXPECT_EQ(window.Finished(2), std::nullopt);
  EXPECT_EQ(window.Start(), (Indices{3, 4}));
  EXPECT_FALSE(window.complete());
  window.Finished(3);
  window.Finished(4);
  EXPECT_EQ(window.Start(), Indices{});
  EXPECT_TRUE(window.complete());
  EXPECT_EQ(window.running(), 0u);
}

TEST(FileWindowTest, KeepsTheMostRecentSeedsOnly) {
  struct Case {
    const char* what;
    size_t seeds;
    Indices finishOrder;
    std::vector<std::optional<size_t>> leaves;  // per finished file
    std::deque<size_t> seeding;                  // at the end
  };
  const Case cases[] = {
      {"no seeds kept: each file leaves as it finishes", 0, {0, 2, 1}, {0, 2, 1}, {}},
      {"two kept: the oldest leaves for the third", 2, {1, 0, 2}, {std::nullopt, std::nullopt, 1}, {0, 2}},
      {"more kept than files: none leaves", 8, {2, 1, 0}, {std::nullopt, std::nullopt, std::nullopt}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileWindow window(3, 3, c.seeds);
    window.Start();
    for (size_t i = 0; i < c.finishOrder.size(); ++i) EXPECT_EQ(window.Finished(c.finishOrder[i]), c.leaves[i]);
    EXPECT_EQ(window.seeding(), c.seeding);
    EXPECT_TRUE(window.complete());
  }
}

TEST(FileWindowTest, SeedGivenUpElsewhereLeavesTheList) {
  FileWindow window(3, 3, 2);
  window.Start();
  window.Finished(0);
  window.Finished(1);
  window.Unseeded(0);  // another job took the file over
  EXPECT_EQ(window.seeding(), std::deque<size_t>{1});
  EXPECT_EQ(window.Finished(2), std::nullopt);  // room again
}

TEST(FileWindowTest, StartingStopsAtTheFirstFileRefusedAndOffersItAgain) {
  FileWindow window(4, 3, 0);
  Indices asked;
  int allowed = 1;
  const auto admit = [&](size_t index) {
    asked.push_back(index);
    return allowed-- > 0;
  };
  EXPECT_EQ(window.Start(admit), Indices{0});
  EXPECT_EQ(asked, (Indices{0, 1}));
  EXPECT_TRUE(window.roomToStart());
  allowed = 5;
  EXPECT_EQ(window.Start(admit), (Indices{1, 2}));  // the refused file first; then the window is full
  EXPECT_FALSE(window.roomToStart());
  window.Finished(0);
  EXPECT_EQ(window.Start(admit), Indices{3});
  EXPECT_FALSE(window.roomToStart());  // nothing left to start
}

TEST(FileWindowTest, ZeroWidthStillStartsOneFile) {
  FileWindow window(2, 0, 0);
  EXPECT_EQ(window.Start(), Indices{0});
}

}  // namespace
