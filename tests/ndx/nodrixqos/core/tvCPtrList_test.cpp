/*
 * Checks a list of raw pointers that keeps a cursor on the node last reached by index. GetAt moves
 * the cursor and Remove tries that node before searching from the head, so which of two equal
 * pointers goes depends on earlier calls. The items are addresses of fixture members, which the
 * list holds without owning.
 */
#include "ndx/nodrixqos/core/tvCPtrList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class tvCPtrListTest : public ::testing::Test {
 protected:
  // Walks with GetAt and so moves the cursor; a test that depends on the cursor must set it again
  // after calling this.
  std::vector<void*> Items() {
    std::vector<void*> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.GetAt(i));
    return items;
  }

  int a = 0, b = 0, c = 0, d = 0;
  tvCPtrList list;
};

TEST_F(tvCPtrListTest, AppendKeepsOrderAndIndexAccessRejectsBadIndexes) {
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.GetAt(0), nullptr);
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(Items(), (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_EQ(list.GetAt(3), nullptr);
}

TEST_F(tvCPtrListTest, RemoveAtRelinksHeadMiddleAndTail) {
  for (int* item : {&a, &b, &c, &d}) list.Append(item);
  // Indexes shift after each removal: 1 takes b from a b c d, 2 takes d from a c d, 0 takes a from
  // a c, which leaves c.
  EXPECT_EQ(list.RemoveAt(1), &b);
  EXPECT_EQ(list.RemoveAt(2), &d);
  EXPECT_EQ(list.RemoveAt(0), &a);
  EXPECT_EQ(list.RemoveAt(1), nullptr);
  EXPECT_EQ(list.RemoveAt(-1), nullptr);
  list.Append(&d);  // the tail must be the surviving node
  EXPECT_EQ(Items(), (std::vector<void*>{&c, &d}));
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(tvCPtrListTest, RemoveTakesTheCursorNodeBeforeAnEarlierDuplicate) {
  for (int* item : {&a, &b, &c, &a}) list.Append(item);
  list.GetAt(3);
  EXPECT_EQ(list.Remove(&b), &b);  // another node: the cursor stays
  EXPECT_EQ(list.Remove(&a), &a);
  EXPECT_EQ(Items(), (std::vector<void*>{&a, &c}));
}

TEST_F(tvCPtrListTest, CursorReturnsToTheHeadAfterRemoveAt) {
  for (int* item : {&a, &b, &a, &c}) list.Append(item);
  // Puts the cursor on the second a. Had it stayed there after RemoveAt, Remove would leave a b
  // and the head would not be b.
  list.GetAt(2);
  EXPECT_EQ(list.RemoveAt(3), &c);
  // The head now is the cursor, so the first duplicate goes.
  EXPECT_EQ(list.Remove(&a), &a);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.First(), &b);
}

TEST_F(tvCPtrListTest, CursorReturnsToTheHeadWhenRemoveTakesIt) {
  for (int* item : {&b, &a, &c, &a}) list.Append(item);
  list.GetAt(3);
  EXPECT_EQ(list.Remove(&a), &a);  // the cursor node (index 3)
  EXPECT_EQ(Items(), (std::vector<void*>{&b, &a, &c}));
  list.GetAt(1);
  EXPECT_EQ(list.Remove(&a), &a);
  EXPECT_EQ(list.Remove(&a), nullptr);
  EXPECT_EQ(list.Remove(&b), &b);
  EXPECT_EQ(list.Remove(&c), &c);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  list.Append(&d);
  EXPECT_EQ(list.First(), &d);
}

TEST_F(tvCPtrListTest, ClearFreesNodesButLeavesTheListUsable) {
  list.Append(&a);
  list.Append(&b);
  // Leaves the cursor on the node of b, which Clear frees; Remove(&b) would then read freed memory
  // if Clear did not reset the cursor.
  list.GetAt(1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Remove(&b), nullptr);
  list.Append(&c);
  EXPECT_EQ(Items(), (std::vector<void*>{&c}));
}

}  // namespace
