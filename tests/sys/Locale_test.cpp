/*
 * Checks that a scoped UTF-8 locale changes MB_CUR_MAX for its own thread only, can be nested, and
 * gives the earlier value back when it ends.
 */
#include "sys/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(ScopedUtf8Locale, TheThreadReadsUtf8WhileItLivesAndItsOwnSettingAfterwards) {
  const size_t before = MB_CUR_MAX;
  {
    sys::ScopedUtf8Locale utf8;
    ASSERT_TRUE(utf8.active());
    EXPECT_GE(MB_CUR_MAX, 4u);
    {
      sys::ScopedUtf8Locale nested;
      EXPECT_GE(MB_CUR_MAX, 4u);
    }
    // Ending the inner guard must leave the outer one in force.
    EXPECT_GE(MB_CUR_MAX, 4u);
    // Other threads keep the process's setting.
    size_t other = 0;
    std::thread([&] { other = MB_CUR_MAX; }).join();
    EXPECT_EQ(other, before);
  }
  EXPECT_EQ(MB_CUR_MAX, before);
}

}  // namespace
