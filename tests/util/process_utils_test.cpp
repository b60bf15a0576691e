#include "util/process_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "util/ascii_case.h"

namespace zura {
namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;
using test::TempFolder;

struct MatchCase {
  const char* exeFile;
  const char* exeName;
  bool matchesWhole;
  bool matchesByFileName;
};

TEST(ProcessNameMatching, FollowsTheAsciiCaseAndFileNameRules) {
  const MatchCase cases[] = {
      {"ZuRa program.exe", "ZuRa program.exe", true, true},
      {"ZuRa program.exe", "zura program.exe", true, true},
      {"ZuRa program.exe", "ZURA PROGRAM.EXE", true, true},
      {"zura PROGRAM.EXE", "ZuRa program.exe", true, true},
      // Only a to z change case: non-ASCII letters must match exactly.
      {"\xC3\xA9t\xC3\xA9.exe", "\xC3\x89T\xC3\x89.EXE", false, false},
      {"\xC3\xA9t\xC3\xA9.exe", "\xC3\xA9T\xC3\xA9.EXE", true, true},
      // A full path given as the name never matches a bare reported name.
      {"ZuRa program.exe", "C:\\App\\ZuRa program.exe", false, false},
      // A reported full path is found only through its file-name part.
      {"C:\\App\\ZuRa program.exe", "ZuRa program.exe", false, true},
      {"C:ZuRa program.exe", "zura program.exe", false, true},
      {"C:\\App\\ZuRa program.exe", "C:\\APP\\ZURA PROGRAM.EXE", true, true},
      {"ZuRa program.exe.bak", "ZuRa program.exe", false, false},
      {"", "ZuRa program.exe", false, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.exeFile) + " ~ " + c.exeName);
    EXPECT_EQ(ExeFileMatchesWhole(c.exeFile, c.exeName), c.matchesWhole);
    EXPECT_EQ(ExeFileMatchesByFileName(c.exeFile, c.exeName), c.matchesByFileName);
  }
}

TEST(TerminateMatchingProcesses, RequestsEveryMatchAndAnswersTheLastOutcome) {
  const std::vector<ProcessEntry> processes = {
      {10, "ZuRa program.exe"}, {11, "explorer.exe"}, {12, "C:\\App\\ZURA PROGRAM.EXE"}};

  for (const bool lastSucceeds : {true, false}) {
    std::vector<std::uint32_t> requested;
    const bool result = TerminateMatchingProcesses(processes, "ZuRa program.exe", [&](std::uint32_t id) {
      requested.push_back(id);
      return id == 12 ? lastSucceeds : !lastSucceeds;
    });
    EXPECT_EQ(requested, (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(result, lastSucceeds);
  }
}

TEST(TerminateMatchingProcesses, WithoutAMatchRequestsNothingAndAnswersFalse) {
  bool requested = false;
  EXPECT_FALSE(TerminateMatchingProcesses({{10, "explorer.exe"}}, "ZuRa program.exe", [&](std::uint32_t) {
    requested = true;
    return true;
  }));
  EXPECT_FALSE(requested);
}

// Real processes: copies of the managed-program double under a name no other test uses, so the
// tests can run side by side.
class RealProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixed case, as the managed program's own name, so that both case variants differ from it.
    exeName_ = "ZuRa double " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".exe";
    exePath_ = folder_.Path() / exeName_;
    test::fs::copy_file(test::ProgramsFolder() / "ZuRa program.exe", exePath_);
  }
  void TearDown() override {
    TerminateProcessesByName(exeName_);
    test::WaitFor([&] { return !IsProcessRunning(exeName_); }, 10s);
  }

  void StartCopy() { LaunchElevated(test::ToCorePath(exePath_)); }
  bool WaitUntilRunning() {
    return test::WaitFor([&] { return IsProcessRunning(exeName_); }, 10s);
  }
  size_t RunningCount() {
    const auto snapshot = platform::TakeProcessSnapshot();
    size_t count = 0;
    for (const ProcessEntry& entry : snapshot.value()) count += ExeFileMatchesWhole(entry.exeFile, exeName_);
    return count;
  }

  TempFolder folder_;
  std::string exeName_;
  test::fs::path exePath_;
};

TEST_F(RealProcesses, FindsAndStopsEveryInstance) {
  StartCopy();
  StartCopy();
  ASSERT_TRUE(test::WaitFor([&] { return RunningCount() == 2; }, 10s));

  EXPECT_TRUE(IsProcessRunning(exeName_));
  EXPECT_TRUE(IsProcessRunning(AsciiUpperCase(exeName_)));
  EXPECT_TRUE(IsProcessRunning(AsciiLowerCase(exeName_)));
  EXPECT_FALSE(IsProcessRunning(test::ToCorePath(exePath_)));
  EXPECT_FALSE(TerminateProcessesByName(test::ToCorePath(exePath_)));
  EXPECT_EQ(RunningCount(), 2u);

  EXPECT_TRUE(TerminateProcessesByName(AsciiLowerCase(exeName_)));
  EXPECT_TRUE(test::WaitFor([&] { return !IsProcessRunning(exeName_); }, 10s));
}

TEST_F(RealProcesses, NoMatchTouchesNothing) {
  StartCopy();
  ASSERT_TRUE(WaitUntilRunning());
  EXPECT_FALSE(IsProcessRunning("no-such-program.exe"));
  EXPECT_FALSE(TerminateProcessesByName("no-such-program.exe"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(IsProcessRunning(exeName_));
}

TEST_F(RealProcesses, LaunchOfAMissingPathReturnsAndStartsNothing) {
  const auto missing = folder_.Path() / "missing" / exeName_;
  LaunchElevated(test::ToCorePath(missing));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(IsProcessRunning(exeName_));
}

}  // namespace
}  // namespace zura
