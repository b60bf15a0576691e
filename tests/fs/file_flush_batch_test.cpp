// FileFlushBatch: files flushed and closed beside the work that wrote them, after they took their
// names, and a Wait that says whether all of them made it.

#include "platform/file_flush_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform {
namespace {

using test::PathOf;
using test::TreeOf;

// Whether this process still holds the file open. Windows: NewFile shares neither reading nor
// writing, so a reader that denies writers gets in only once the handle is closed. Natively: a
// descriptor of this process that names the file.
bool StillOpen(const std::string& corePath) {
  if constexpr (test::kWindowsBuild) {
    try {
      ReadWholeFileDenyingWriters(corePath);
      return false;
    } catch (const FileError&) {
      return true;
    }
  } else {
    const test::fs::path file = test::fs::canonical(PathOf(corePath));
    for (const auto& descriptor : test::fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (test::fs::read_symlink(descriptor.path(), error) == file) return true;
    }
    return false;
  }
}

class FileFlushBatchTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.CorePath() + "\\" + name; }

  // A file written under a temporary name, renamed to its own with the handle still open, as the
  // unpacking does with a batch.
  NewFile WriteAndRename(const std::string& name, const std::string& content) {
    std::optional<NewFile> file = NewFile::Create(Path(name + ".tmp"));
    EXPECT_TRUE(file.has_value()) << name;
    if (!file) return std::move(*NewFile::Create(Path(name + ".fallback")));
    EXPECT_TRUE(file->Write(content.data(), content.size()));
    EXPECT_TRUE(RenameFileReplacing(Path(name + ".tmp"), Path(name))) << name;
    return std::move(*file);
  }

  test::TempFolder root_;
};

TEST_F(FileFlushBatchTest, FlushesAndClosesEveryFileItTook) {
  // More files than the batch keeps open at once, so Add also has to wait for its threads.
  constexpr size_t kFiles = FileFlushBatch::kMaxOpenFiles * 3;
  for (const unsigned threads : {1u, FileFlushBatch::kDefaultThreads}) {
    SCOPED_TRACE(threads);
    const std::string prefix = std::to_string(threads) + "-";
    std::vector<std::string> names;
    FileFlushBatch batch(root_.CorePath(), threads);
    for (size_t i = 0; i < kFiles; ++i) {
      names.push_back(prefix + std::to_string(i));
      batch.Add(WriteAndRename(names.back(), "content of " + names.back()));
    }
    EXPECT_TRUE(batch.Wait());
    for (const std::string& name : names) {
      EXPECT_FALSE(StillOpen(Path(name))) << name;
      EXPECT_EQ(test::ReadFile(PathOf(Path(name))), "content of " + name);
    }
    std::vector<std::string> tree = TreeOf(root_.Path());
    std::erase_if(tree, [&](const std::string& name) { return !name.starts_with(prefix); });
    EXPECT_EQ(tree, test::Sorted(names));  // no temporary name left
  }
}

TEST_F(FileFlushBatchTest, TakesMoreFilesAfterAWaitAndLetsThemBeReplacedOnceClosed) {
  FileFlushBatch batch(root_.CorePath());
  EXPECT_TRUE(batch.Wait());  // nothing to wait for
  batch.Add(WriteAndRename("first", "1"));
  EXPECT_TRUE(batch.Wait());
  batch.Add(WriteAndRename("second", "2"));
  batch.WaitUntilClosed();
  EXPECT_FALSE(StillOpen(Path("second")));
  // Closed, it can be replaced by a rename (Windows refuses while anybody holds it open), here by
  // a file whose own handle is still open.
  batch.Add(WriteAndRename("second", "3"));
  EXPECT_TRUE(batch.Wait());
  EXPECT_FALSE(StillOpen(Path("first")));
  EXPECT_FALSE(StillOpen(Path("second")));
  EXPECT_EQ(TreeOf(root_.Path()), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(test::ReadFile(PathOf(Path("first"))), "1");
  EXPECT_EQ(test::ReadFile(PathOf(Path("second"))), "3");
}

TEST_F(FileFlushBatchTest, ABatchNobodyWaitsForStillClosesItsFiles) {
  // Not "f" + std::to_string(i): GCC 12 at -O3 warns wrongly about that concatenation.
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(std::to_string(i) + ".txt");
  {
    FileFlushBatch batch(root_.CorePath());
    for (const std::string& name : names) batch.Add(WriteAndRename(name, "x"));
  }
  for (const std::string& name : names) EXPECT_FALSE(StillOpen(Path(name))) << name;
}

TEST_F(FileFlushBatchTest, SaysWhenTheFilesCouldNotBeMadeDurable) {
  if constexpr (test::kWindowsBuild) {
    GTEST_SKIP() << "each file is on the disk once its flush returned; no folder-wide step can fail";
  } else {
    // Natively the last step flushes the folder's file system, which needs the folder.
    FileFlushBatch batch(Path("gone"));
    batch.Add(WriteAndRename("a", "a"));
    EXPECT_FALSE(batch.Wait());
    EXPECT_FALSE(StillOpen(Path("a")));
  }
}

}  // namespace
}  // namespace zura::platform
