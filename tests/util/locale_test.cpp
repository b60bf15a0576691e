/*
 * Checks that a date and time written for the user shows the time unless it is exactly midnight,
 * and that the current local time has fields within plausible bounds.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

namespace zura::platform {
namespace {

TEST(FormatUserDateTime, LeavesTheTimeOutAtMidnightOnly) {
  const std::string midnight = FormatUserDateTime({2026, 12, 13, 0, 0, 0});
  const std::string afternoon = FormatUserDateTime({2026, 12, 13, 14, 22, 15});
  const std::string oneSecondPast = FormatUserDateTime({2026, 12, 13, 0, 0, 1});

  EXPECT_NE(midnight.find("13"), std::string::npos);
  // The date alone holds no space, so the space checked below can only separate it from the time.
  EXPECT_EQ(midnight.find(' '), std::string::npos);
  ASSERT_TRUE(afternoon.starts_with(midnight + " "));
  EXPECT_NE(afternoon.find("22"), std::string::npos);
  EXPECT_NE(afternoon.find("15"), std::string::npos);
  EXPECT_TRUE(oneSecondPast.starts_with(midnight + " "));
}

TEST(LocalNow, IsAPlausibleMoment) {
  const LocalDateTime now = LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hour, 23);
}

}  // namespace
}  // namespace zura::platform
