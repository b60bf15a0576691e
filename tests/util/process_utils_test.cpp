#include "util/process_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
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

// A process list as the system would show it: name, image path (nothing: not readable) and how
// the process reacts to being asked to close and to being terminated.
struct FakeProcess {
  std::string exeFile;
  std::optional<std::string> imagePath;
  bool closesWhenAsked = true;
  bool canBeTerminated = true;
  bool hearsCloseRequests = true;  // false: no window to send the close message to
};

class FakeSystem {
 public:
  explicit FakeSystem(std::map<std::uint32_t, FakeProcess> processes) : processes_(std::move(processes)) {}

  ProcessSystem Operations() {
    return {
        .takeSnapshot =
            [this] {
              std::vector<ProcessEntry> entries;
              for (const auto& [id, process] : processes_) entries.push_back({id, process.exeFile});
              return std::optional(entries);
            },
        .imagePath =
            [this](std::uint32_t id) {
              pathsRead.insert(id);
              return processes_.at(id).imagePath;
            },
        .requestClose =
            [this](std::uint32_t id) {
              asked.insert(id);
              const FakeProcess& process = processes_.at(id);
              if (!process.hearsCloseRequests) return false;
              if (process.closesWhenAsked) processes_.erase(id);
              return true;
            },
        .terminateAndWait =
            [this](std::uint32_t id) {
              terminated.insert(id);
              if (!processes_.at(id).canBeTerminated) return false;
              processes_.erase(id);
              return true;
            },
        .pause = [this] { ++pauses; },
    };
  }
  bool Runs(std::uint32_t id) const { return processes_.contains(id); }

  std::set<std::uint32_t> pathsRead, asked, terminated;
  int pauses = 0;

 private:
  std::map<std::uint32_t, FakeProcess> processes_;
};

const std::string kOurs = "C:\\App\\ZuRa program.exe";

TEST(ProgramProcesses, AreThoseWhoseImageIsOurPathOrWhoseNameIsAllThereIsToCompare) {
  FakeSystem system({
      {1, {"ZuRa program.exe", kOurs}},
      {2, {"ZuRa program.exe", "C:\\Other\\ZuRa program.exe"}},
      {3, {"ZURA PROGRAM.EXE", std::nullopt}},  // another user's: only the name can be compared
      {4, {"explorer.exe", "C:\\App\\explorer.exe"}},
      {5, {"ZuRa program.exe.bak", kOurs + ".bak"}},
      {6, {"C:\\App\\ZuRa program.exe", kOurs}},
  });
  EXPECT_EQ(FindProgramProcesses(kOurs, system.Operations()), (std::vector<std::uint32_t>{1, 3, 6}));
  // Only same-named processes are opened to read their paths.
  EXPECT_EQ(system.pathsRead, (std::set<std::uint32_t>{1, 2, 3, 6}));
}

TEST(ProgramProcesses, StoppingAsksFirstTerminatesWhatStaysAndReportsWhatSurvives) {
  struct Case {
    const char* what;
    FakeProcess ours;
    bool stopped;
    bool terminationTried;
    bool waited;
  };
  const Case cases[] = {
      {"closes when asked", {"ZuRa program.exe", kOurs, true, true}, true, false, true},
      {"ignores the close message", {"ZuRa program.exe", kOurs, false, true}, true, true, true},
      {"cannot be terminated", {"ZuRa program.exe", kOurs, false, false}, false, true, true},
      // Nothing to wait for when no window could be told.
      {"has no window", {"ZuRa program.exe", kOurs, true, true, false}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system({{7, c.ours}, {8, {"ZuRa program.exe", "D:\\Copy\\ZuRa program.exe", true, true}}});
    EXPECT_EQ(StopProgram(kOurs, 300ms, system.Operations()), c.stopped);
    EXPECT_EQ(system.asked, std::set<std::uint32_t>{7});
    EXPECT_EQ(system.terminated.contains(7), c.terminationTried);
    EXPECT_EQ(system.Runs(7), !c.stopped);
    // The copy in another folder is neither asked nor ended.
    EXPECT_FALSE(system.terminated.contains(8));
    EXPECT_TRUE(system.Runs(8));
    // The wait for the close lets the window process its messages; one that ignores the close
    // is waited for until the limit.
    EXPECT_EQ(system.pauses > 0, c.waited);
    if (c.terminationTried && c.waited) {
      EXPECT_GT(system.pauses, 1);
    }
  }
}

TEST(ProgramProcesses, NothingRunningIsStoppedAtOnce) {
  FakeSystem system({{8, {"ZuRa program.exe", "D:\\Copy\\ZuRa program.exe"}}});
  EXPECT_TRUE(StopProgram(kOurs, 10s, system.Operations()));
  EXPECT_TRUE(system.asked.empty());
  EXPECT_EQ(system.pauses, 0);
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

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
    test::SetEnvironment("ZURA_PROGRAM_MARKER", "");
    test::SetEnvironment("ZURA_PROGRAM_IGNORE_CLOSE", "");
    test::SetEnvironment("ZURA_PROGRAM_FOLDER_MARKER", "");
    TerminateProcessesByName(exeName_);
    test::WaitFor([&] { return !IsProcessRunning(exeName_); }, 10s);
  }

  void StartCopy() { LaunchElevated(test::ToCorePath(exePath_)); }
  // A same-named copy in a folder of its own.
  std::string StartCopyElsewhere() {
    test::fs::create_directory(otherFolder_.Path() / "elsewhere");
    const test::fs::path other = otherFolder_.Path() / "elsewhere" / exeName_;
    test::fs::copy_file(exePath_, other);
    LaunchElevated(test::ToCorePath(other));
    return test::ToCorePath(other);
  }
  std::string OurPath() const { return test::ToCorePath(exePath_); }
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
  TempFolder otherFolder_;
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

TEST_F(RealProcesses, StopsOnlyOurFoldersProgramAndLetsItCloseByItself) {
  // The double writes its mark once it can hear a close request.
  const test::fs::path marker = otherFolder_.Path() / "started.txt";
  test::SetEnvironment("ZURA_PROGRAM_MARKER", marker.string());
  StartCopy();
  const std::string other = StartCopyElsewhere();
  ASSERT_TRUE(test::WaitFor([&] { return test::fs::exists(marker) && LineCount(test::ReadFile(marker)) == 2; }, 10s));
  ASSERT_TRUE(IsProgramRunning(OurPath()) && IsProgramRunning(other));
  EXPECT_EQ(RunningCount(), 2u);

  ProcessSystem system = SystemProcesses();
  bool terminationTried = false;
  system.terminateAndWait = [&](std::uint32_t) { return terminationTried = true; };
  EXPECT_TRUE(StopProgram(OurPath(), 10s, system));
  EXPECT_FALSE(terminationTried);  // it closed when asked
  EXPECT_FALSE(IsProgramRunning(OurPath()));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(IsProgramRunning(other));
  EXPECT_EQ(RunningCount(), 1u);
}

TEST_F(RealProcesses, AProgramThatIgnoresTheCloseMessageIsTerminated) {
  test::SetEnvironment("ZURA_PROGRAM_IGNORE_CLOSE", "1");
  // Running is not enough: until the double has written its mark it may not yet be ignoring the
  // close request, and would end by it.
  const test::fs::path marker = otherFolder_.Path() / "started.txt";
  test::SetEnvironment("ZURA_PROGRAM_MARKER", marker.string());
  StartCopy();
  ASSERT_TRUE(test::WaitFor([&] { return test::fs::exists(marker) && LineCount(test::ReadFile(marker)) == 1; }, 10s));
  ASSERT_TRUE(IsProgramRunning(OurPath()));

  // One that cannot be terminated either still runs afterwards, and the stop says so.
  ProcessSystem refusing = SystemProcesses();
  refusing.terminateAndWait = [](std::uint32_t) { return false; };
  EXPECT_FALSE(StopProgram(OurPath(), 500ms, refusing));
  EXPECT_TRUE(IsProgramRunning(OurPath()));

  EXPECT_TRUE(StopProgram(OurPath(), 500ms));
  EXPECT_FALSE(IsProgramRunning(OurPath()));
}

TEST_F(RealProcesses, TheLaunchedProgramRunsInItsOwnFolder) {
  const test::fs::path marker = otherFolder_.Path() / "folder.txt";
  test::SetEnvironment("ZURA_PROGRAM_FOLDER_MARKER", marker.string());
  StartCopy();
  ASSERT_TRUE(test::WaitFor([&] { return test::fs::exists(marker) && !test::ReadFile(marker).empty(); }, 10s));
  std::string folder = test::ReadFile(marker);
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  EXPECT_TRUE(test::fs::equivalent(test::fs::path(std::u8string(folder.begin(), folder.end())), folder_.Path()))
      << folder;
}

}  // namespace
}  // namespace zura
