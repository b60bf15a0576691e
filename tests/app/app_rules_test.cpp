// The run time's small rules: the application title, the default error box's text, the window's
// placement, the program folder and the leak report's text.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/application.h"
#include "util/leak_report.h"
#include "app/program_folder.h"
#include "platform/ui/placement.h"

namespace zura {
namespace {

// The folder is dropped before the first dot is sought, so the dot in "My.Folder" does not cut the
// title. A file name that starts with a dot leaves nothing.
TEST(ApplicationTitle, CutsBeforeTheFirstDotAndLowersAllButTheFirstCharacter) {
  const struct {
    const char* exePath;
    const char* title;
  } cases[] = {
      {"C:\\Program\\ZuRa.Updater.exe", "Zura"},
      {"ZuRa.Updater.exe", "Zura"},
      {"C:\\My.Folder\\zURA.exe", "zura"},
      {"C:\\App\\Updater", "Updater"},
      {"C:\\App\\.hidden.exe", ""},
      // Only A to Z change: the first character keeps all its bytes, others are left as they are.
      {"C:\\App\\\xC3\x84PFEL.exe", "\xC3\x84pfel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationTitle(c.exePath), c.title) << c.exePath;
  }
}

// The last character is compared with "." by its code: letters, digits and "/" lie above it and
// get a full stop, while space, "!", ")", "," and "-" lie below. The umlaut counts as above,
// although its last byte would be negative as a signed char.
TEST(DefaultErrorBox, AppendsAFullStopOnlyAfterCharactersBeyondTheDot) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Access denied", "Access denied."},
      {"Error 5", "Error 5."},
      {"Ends in a bracket)", "Ends in a bracket)"},  // ")" comes before "."
      {"Already ends.", "Already ends."},
      {"Wow!", "Wow!"},
      {"Comma,", "Comma,"},
      {"Trailing space ", "Trailing space "},
      {"Dash-", "Dash-"},
      {"Slash/", "Slash/."},  // "/" comes right after "."
      {"Line\r\n", "Line\r\n"},
      {"", ""},
      {"Umlaut \xC3\xA4", "Umlaut \xC3\xA4."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithFullStop(c.message), c.shown) << c.message;
  }
}

TEST(DefaultErrorBox, ShowsTheInnermostOfNestedErrors) {
  try {
    try {
      throw std::runtime_error("The file is locked");
    } catch (...) {
      // Must be thrown inside the handler, as it attaches the exception being handled at that
      // moment.
      std::throw_with_nested(std::runtime_error("Loading failed"));
    }
  } catch (const std::exception& error) {
    EXPECT_EQ(InnermostMessage(error), "The file is locked");
  }
  // An error with nothing nested in it gives its own message.
  EXPECT_EQ(InnermostMessage(std::runtime_error("plain")), "plain");
}

// Each corner is half of the screen size less the window's 766 by 400: 1920 gives 1154 / 2 = 577
// and 1080 gives 680 / 2 = 340. The last two members of the screen are the left and top edges of
// the virtual desktop, and the corner never goes beyond them: 640 gives -63, which becomes 0 with
// an edge at 0 and stays -63 with one at -1280.
TEST(WindowPlacement, CentresOnThePrimaryMonitorWithinTheVirtualDesktop) {
  using platform::ui::InitialWindowPosition;
  using platform::ui::Point;
  using platform::ui::ScreenMetrics;
  const struct {
    ScreenMetrics screen;
    Point corner;
  } cases[] = {
      {{1920, 1080, 0, 0}, {577, 340}},
      {{1366, 768, 0, 0}, {300, 184}},
      {{1367, 769, 0, 0}, {300, 184}},
      // Smaller than the window: the division truncates toward zero, then the edge clamps.
      {{765, 399, 0, 0}, {0, 0}},
      {{640, 480, 0, 0}, {0, 40}},
      // A monitor left of and above the primary one lets the corner go negative.
      {{640, 300, -1280, -200}, {-63, -50}},
      {{640, 300, -20, -10}, {-20, -10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InitialWindowPosition(c.screen, 766, 400), c.corner)
        << c.screen.primaryWidth << "x" << c.screen.primaryHeight;
  }
}

TEST(ProgramFolder, IsTheExecutablesFolderWithOneTrailingBackslash) {
  EXPECT_EQ(ProgramFolderOf("C:\\Apps\\ZuRa\\ZuRa.Updater.exe"), "C:\\Apps\\ZuRa\\");
  EXPECT_EQ(ProgramFolderOf("C:\\ZuRa.Updater.exe"), "C:\\");
  EXPECT_EQ(ProgramFolderOf("\\\\server\\share\\ZuRa.Updater.exe"), "\\\\server\\share\\");
  // The real folder depends on where the test runs, so only its ending is checked.
  const std::string own = ProgramFolder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '\\');
}

TEST(LeakReport, NamesEachKindOfHeldObjectBySizeRange) {
  EXPECT_EQ(LeakReportText({}), "");
  // A class with no live instances adds nothing, not even the heading.
  EXPECT_EQ(LeakReportText({{"TLinksList", 40, 0}}), "");

  // Sizes are grouped in steps of eight bytes, so 40 and 36 share the range 33 - 40 while 180
  // falls in 177 - 184.
  EXPECT_EQ(LeakReportText({{"TLinksList", 40, 1}, {"TForm4", 180, 1}, {"TCloudItem", 36, 2}}),
            "An unexpected memory leak has occurred. The unexpected small block leaks are:\r\n"
            "\r\n33 - 40 bytes: TLinksList x 1, TCloudItem x 2"
            "\r\n177 - 184 bytes: TForm4 x 1\r\n\r\n");

  // A large block is listed by size alone, once per instance, and after the small ones even though
  // it comes first in the input.
  EXPECT_EQ(LeakReportText({{"TBigBuffer", 70000, 2}, {"TLinksList", 8, 1}}),
            "An unexpected memory leak has occurred. The unexpected small block leaks are:\r\n"
            "\r\n1 - 8 bytes: TLinksList x 1\r\n\r\n"
            "The sizes of unexpected leaked medium and large blocks are: 70000, 70000");
}

struct TTracked : LeakTracked<TTracked> {
  static constexpr const char* kClassName = "TTracked";
  char payload[20] = {};
};

TEST(LeakReport, CountsTheLiveInstancesOfTrackedClasses) {
  // Gives zero when the class is not listed at all, so the test holds whether or not a class
  // without instances stays in the list.
  auto countOf = [] {
    for (const LiveObjects& live : LiveTrackedObjects()) {
      if (std::string(live.className) == "TTracked") return live.count;
    }
    return std::size_t{0};
  };
  EXPECT_EQ(countOf(), 0u);
  {
    TTracked first;
    // A copy must count as an instance of its own, since its destructor runs as well; both are
    // gone at the closing brace and the count returns to zero.
    TTracked copy = first;
    EXPECT_EQ(countOf(), 2u);
  }
  EXPECT_EQ(countOf(), 0u);
}

}  // namespace
}  // namespace zura
