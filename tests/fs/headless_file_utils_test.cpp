// The parts of the folder utilities that meet the window toolkit, on the headless toolkit.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "tests/fs/fs_fixtures.h"
#include "util/file_utils.h"

namespace zura {
namespace {

using platform::headless::DialogAnswer;
using platform::ui::DialogButtons;
using platform::ui::DialogIcon;
using platform::ui::DialogResult;

class HeadlessFileUtils : public ::testing::Test {
 protected:
  void SetUp() override { platform::headless::ResetHeadlessUi(); }
  void TearDown() override { platform::headless::ResetHeadlessUi(); }

  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }

  test::TempFolder root_;
};

TEST_F(HeadlessFileUtils, ConfirmYesNoIsTrueOnlyForYes) {
  const std::pair<DialogResult, bool> cases[] = {
      {DialogResult::Yes, true}, {DialogResult::No, false}, {DialogResult::Closed, false}};
  for (const auto& [answer, expected] : cases) {
    platform::headless::ResetHeadlessUi();
    platform::headless::SetDialogHandler(platform::headless::AnswerInOrder({DialogAnswer{answer, {}}}));
    EXPECT_EQ(
        ConfirmYesNo("Older backup detected:\r\nBackup.[v.1,2].01.01.26 10.00.00\r\nWould you like to delete it?"),
        expected);
    ASSERT_EQ(platform::headless::RecordedDialogs().size(), 1u);
    const auto& dialog = platform::headless::RecordedDialogs().front();
    EXPECT_EQ(dialog.caption, "Confirm");
    EXPECT_EQ(dialog.text,
              "Older backup detected:\r\nBackup.[v.1,2].01.01.26 10.00.00\r\nWould you like to delete it?");
    EXPECT_EQ(dialog.icon, DialogIcon::Question);
    EXPECT_EQ(dialog.buttons, DialogButtons::YesNo);
    EXPECT_FALSE(dialog.isPassword);
  }
}

TEST_F(HeadlessFileUtils, ListFilesInFolderProcessesMessagesAfterTheFirstEntryThenEveryFewTensOfMilliseconds) {
  test::MakeFile(Path("a.txt"));
  test::MakeFile(Path("b.txt"), platform::kAttributeHidden);
  test::MakeFile(Path("c.txt"));
  test::MakeFolder(Path("plain"));
  test::MakeFolder(Path("hidden"), platform::kAttributeHidden);

  struct Case {
    std::uint64_t msPerProcessing;  // how long the window takes over its messages each time
    std::vector<size_t> sizesSeen;
  };
  // The list holds "kept" first; never processed for ".", ".." or the plain folder.
  const Case cases[] = {
      {0, {2}},            // the clock stands: once, after the first entry
      {29, {2}},           // not yet 30 ms since the last processing
      {30, {2, 3, 4, 5}},  // 30 ms gone by each time: after every entry
  };
  for (const Case& c : cases) {
    platform::headless::ResetHeadlessUi();
    std::vector<std::string> list = {"kept"};
    std::vector<size_t> sizesSeen;
    platform::headless::SetPendingMessagesHandler([&] {
      sizesSeen.push_back(list.size());
      platform::headless::PassTimeBusy(c.msPerProcessing);
    });
    ListFilesInFolder(root_.CorePath(), list);
    EXPECT_EQ(list.size(), 5u) << c.msPerProcessing;
    EXPECT_EQ(sizesSeen, c.sizesSeen) << c.msPerProcessing;
  }

  platform::headless::ResetHeadlessUi();
  std::vector<std::string> folders;
  ListSubfolders(root_.CorePath(), folders);
  EXPECT_EQ(folders.size(), 1u);
  EXPECT_EQ(platform::headless::PendingMessagesProcessedCount(), 0);
}

TEST_F(HeadlessFileUtils, AnErrorInTheMessageProcessingEndsTheListingAndKeepsWhatWasAppended) {
  test::MakeFile(Path("a.txt"));
  test::MakeFile(Path("b.txt"));
  platform::headless::SetPendingMessagesHandler([] { throw std::runtime_error("window closed"); });
  std::vector<std::string> list;
  EXPECT_THROW(ListFilesInFolder(root_.CorePath(), list), std::runtime_error);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace zura
