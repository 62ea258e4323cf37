/*
 * Checks that answers set for testing are returned in place of the machine's own, and that
 * std::nullopt withdraws them again.
 */
#include "sys/Environment.h"

#include <gtest/gtest.h>

namespace {

TEST(Environment, TestAnswersReplaceTheMachinesAndCanBeWithdrawn) {
  sys::setInternetConnectedForTesting(false);
  EXPECT_FALSE(sys::internetConnected());
  sys::setInternetConnectedForTesting(true);
  EXPECT_TRUE(sys::internetConnected());
  sys::setInternetConnectedForTesting(std::nullopt);
  (void)sys::internetConnected();  // the machine's own answer, whatever it is

  // Expects false with no override set, so the true below can only come from the override.
  EXPECT_FALSE(sys::elevationPromptsUsed());
  sys::setElevationPromptsUsedForTesting(true);
  EXPECT_TRUE(sys::elevationPromptsUsed());
  sys::setElevationPromptsUsedForTesting(std::nullopt);
  EXPECT_FALSE(sys::elevationPromptsUsed());
}

}  // namespace
