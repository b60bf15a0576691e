// Every MessageBoxW result, also those no person can make a box give, as the updater's answer; the
// real Yes/No box is answered in confirm_win32_test.cpp.

#include "platform/win32/message_box_result.h"

#include <gtest/gtest.h>

namespace zura::platform::ui {
namespace {

// The MessageBoxW results, by their Win32 values.
constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7, kIdClose = 8,
              kIdTryAgain = 10;

TEST(MessageBoxResult, MapsButtonsAndEveryOtherWayOfClosing) {
  EXPECT_EQ(FromMessageBoxResult(kIdYes), DialogResult::Yes);
  EXPECT_EQ(FromMessageBoxResult(kIdNo), DialogResult::No);
  EXPECT_EQ(FromMessageBoxResult(kIdOk), DialogResult::Ok);
  EXPECT_EQ(FromMessageBoxResult(kIdAbort), DialogResult::Abort);
  EXPECT_EQ(FromMessageBoxResult(kIdRetry), DialogResult::Retry);
  EXPECT_EQ(FromMessageBoxResult(kIdIgnore), DialogResult::Ignore);
  // Escape and the close box give IDCANCEL; a box that could not be shown gives 0 (or -1 under Wine
  // without a display).
  for (const int closed : {kIdCancel, kIdClose, kIdTryAgain, 0, -1}) {
    EXPECT_EQ(FromMessageBoxResult(closed), DialogResult::Closed) << closed;
  }
}

}  // namespace
}  // namespace zura::platform::ui
