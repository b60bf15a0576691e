// The Yes/No question as a real box under Wine, answered from a second thread the way a person
// answers it: by its buttons, the Escape key and the close command.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/automation.h"
#include "util/file_utils.h"

namespace zura {
namespace {

using namespace std::chrono_literals;
namespace automation = platform::ui::automation;

// The visible controls' texts, without the "&" accelerator marks.
std::vector<std::string> TextsOf(const automation::WindowInfo& box, const std::string& className) {
  std::vector<std::string> texts;
  for (const auto& control : box.controls) {
    if (control.className != className || !control.visible) continue;
    texts.push_back(control.text);
    std::erase(texts.back(), '&');
  }
  return texts;
}

TEST(ConfirmYesNoBox, IsTrueOnlyForYes) {
  const std::string question = "Older backup detected:\r\nBackup.[v.1,2].01.01.26 10.00.00\r\nDelete it?";
  struct Case {
    const char* name;
    std::function<bool(const automation::WindowInfo&)> answer;
    bool expected;
  };
  const Case cases[] = {
      {"Yes", [](const auto& box) { return automation::PressButton(box, "Yes"); }, true},
      {"No", [](const auto& box) { return automation::PressButton(box, "No"); }, false},
      {"Escape", [](const auto& box) { return automation::PressEscape(box); }, false},
      {"close command", [](const auto& box) { return automation::SendCloseCommand(box); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread person([&] {
      const auto box = automation::WaitForWindow("Confirm", 10s);
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(TextsOf(*box, "Button"), (std::vector<std::string>{"Yes", "No"}));
      const auto texts = TextsOf(*box, "Static");
      EXPECT_NE(std::find(texts.begin(), texts.end(), question), texts.end());
      EXPECT_TRUE(c.answer(*box));
      // A box with Yes and No only may not offer the other ways of closing; then the person
      // gives up and presses No, and the answer must still not be Yes.
      if (!automation::WaitForWindowGone("Confirm", 2s)) {
        EXPECT_TRUE(automation::PressButton(*box, "No"));
      }
    });
    const bool answer = ConfirmYesNo(question);
    person.join();
    EXPECT_EQ(answer, c.expected);
    EXPECT_TRUE(automation::WaitForWindowGone("Confirm", 5s));
  }
}

}  // namespace
}  // namespace zura
