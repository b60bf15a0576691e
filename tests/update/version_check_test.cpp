/*
 * Exercises two ends of an update pass against a test host: the check that decides whether an
 * update is needed, and the ending used when none is. Each case prepares a temporary folder and a
 * host on it, calls one function, then reads the outcome from the pass and the host. Record, cloud
 * listing and running state must be set before that call, because the result depends on them.
 * Folder, host and pass are created anew for each case, so no status, message or launch count
 * carries over.
 */
#include "update/check/version_check.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/update/pass_test_host.h"
#include "update/status_texts.h"
#include "util/ini_file.h"

namespace zura {
namespace {

using test::FileItem;
using test::TempFolder;
using test::TestHost;

// The version goes in unchanged, so a case can record it with a comma or a point.
std::string RecordText(const std::string& installedVersion) {
  return "[Program]\r\nInstalled Version=" + installedVersion + "\r\nLast Check=earlier\r\n\r\n";
}

struct CheckCase {
  const char* what;
  std::optional<std::string> record;  // the record's text; nothing: no record
  std::vector<storage::TCloudItem> root;
  bool updateNeeded;
  // Independent of updateNeeded: an unreadable server version with no record sets both.
  bool errorBox;
  const char* serverVersion;
};

TEST(CheckForUpdate, DecidesFromTheRecordAndTheFirstListedItem) {
  // Versions compare as numbers, not part by part: a recorded 1.3 exceeds 1.25, so no update is
  // due although 25 is greater than 3. A version with two separators, such as 1,2,5, raises the
  // error and gives no update against a record, yet with no record the listed package is still
  // wanted.
  const CheckCase cases[] = {
      {"no record", std::nullopt, {FileItem("ZuRa program 1,5.zip")}, true, false, "1,5"},
      {"no record, empty root", std::nullopt, {}, false, false, ""},
      {"equal", RecordText("1,25"), {FileItem("ZuRa program 1.25.zip")}, false, false, "1,25"},
      {"record with a point, smaller package", RecordText("1.3"), {FileItem("ZuRa program 1.25.zip")}, false, false,
       "1,25"},
      {"greater", RecordText("1,20"), {FileItem("ZuRa program 1.25.zip"), FileItem("ZuRa program 0.1.zip")}, true,
       false, "1,25"},
      {"the first item counts, not the greatest", RecordText("1,20"),
       {FileItem("ZuRa program 1.1.zip"), FileItem("ZuRa program 9.zip")}, false, false, "1,1"},
      {"upper case", RecordText("1,25"), {FileItem("ZURA PROGRAM 2.0.ZIP")}, true, false, "2,0"},
      {"two separators", RecordText("1,0"), {FileItem("ZuRa program 1.2.5.zip")}, false, true, "1,2,5"},
      {"two separators, no record", std::nullopt, {FileItem("ZuRa program 1.2.5.zip")}, true, true, "1,2,5"},
      {"ten characters read", RecordText("12,3456788"), {FileItem("ZuRa program 12.345678901.zip")}, true, false,
       "12,3456789"},
      {"no prefix", RecordText("1,0"), {FileItem("setup.zip")}, false, true, "setup.zip"},
      {"a folder", RecordText("1,0"), {test::Item("ZuRa program 3.0", storage::ciFolder)}, true, false,
       "3,0"},
      {"record without the key", "[Program]\r\nOther=1\r\n\r\n", {FileItem("ZuRa program 0.5.zip")}, true, false,
       "0,5"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    TestHost host(folder);
    if (c.record) test::WriteFile(test::FromCorePath(host.RecordPath()), *c.record);
    host.storage.SetRoot(c.root);
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};

    CheckForUpdate(host, pass);

    EXPECT_EQ(pass.UpdateNeeded, c.updateNeeded);
    EXPECT_EQ(pass.ServerFilesMissing, c.root.empty());
    EXPECT_EQ(pass.ServerVersion, c.serverVersion);
    // Compares addresses, not contents: the pass must point at the storage's own first item. An
    // empty root is tested first, so element 0 is not touched when there is none.
    EXPECT_EQ(pass.PackageItem, c.root.empty() ? nullptr : &host.storage.Drive()[0]);
    EXPECT_EQ(host.messages, c.errorBox ? std::vector<std::string>{"Error loading server files."}
                                        : std::vector<std::string>{});
    EXPECT_EQ(host.statuses, std::vector<std::string>{"Checked."});
    // The check must not create a record, or the next pass would no longer see a missing one.
    EXPECT_EQ(test::fs::exists(test::FromCorePath(host.RecordPath())), c.record.has_value());
  }
}

// Recorded 1,25 equals the package's 1.25, so only the time stamp should change.
TEST(CheckForUpdate, StampsAnExistingRecordAndKeepsWhatItDoesNotKnow) {
  TempFolder folder;
  TestHost host(folder);
  test::WriteFile(test::FromCorePath(host.RecordPath()),
                  "[Vendor]\r\nChannel=beta\r\n\r\n[Program]\r\nInstalled Version=1,25\r\nLast Check=long ago\r\n\r\n");
  host.storage.SetRoot({FileItem("ZuRa program 1.25.zip")});
  TLinksList links;
  TCheckAndInstallPass pass{.LinksList = links};

  CheckForUpdate(host, pass);

  IniFile record(host.RecordPath());
  EXPECT_EQ(record.ReadString("Vendor", "Channel", ""), "beta");
  EXPECT_EQ(record.ReadString("Program", "Installed Version", ""), "1,25");
  EXPECT_NE(record.ReadString("Program", "Last Check", ""), "long ago");
  // A lost key would read as the default "", which also differs from "long ago"; this line rules
  // that out.
  EXPECT_FALSE(record.ReadString("Program", "Last Check", "").empty());
}

// The program is launched only if it was running neither when the pass began nor now. Missing
// server files change the status text but not the launch.
TEST(EndPassWithoutUpdate, ReportsStartsTheProgramWhenNeededAndArmsTheFinalTick) {
  const struct {
    bool serverFilesMissing;
    bool wasRunning;
    bool runningNow;
    const char* status;
    int launches;
  } cases[] = {
      {false, false, false, "Your app is updated!", 1},
      {true, false, false, "Error loading server files.", 1},
      {false, true, false, "Your app is updated!", 0},  // it ran when the tick began
      {false, false, true, "Your app is updated!", 0},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    TestHost host(folder);
    host.programRunning = c.runningNow;
    TLinksList links;
    TCheckAndInstallPass pass{.ProgramWasRunning = c.wasRunning, .LinksList = links};
    pass.ServerFilesMissing = c.serverFilesMissing;

    EndPassWithoutUpdate(host, pass);

    EXPECT_EQ(host.statuses, std::vector<std::string>{c.status});
    EXPECT_EQ(host.launches, c.launches);
    // The timer must be armed in every case, launch or not.
    EXPECT_TRUE(host.CycleTimer().Enabled());
    EXPECT_EQ(host.CycleTimer().Interval(), 1000u);
  }
}

}  // namespace
}  // namespace zura
