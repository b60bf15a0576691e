/*
 * Builds test entries through the platform calls and reads trees back through std::filesystem, so
 * a tree comparison does not rely on the search under test. A failed ASSERT here marks the test as
 * failed but returns only from the helper, so the calling test goes on.
 */
#include "tests/fs/fs_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.h"

namespace zura::test {

fs::path PathOf(const std::string& corePath) {
  std::u8string text(corePath.begin(), corePath.end());
  std::replace(text.begin(), text.end(), u8'\\', static_cast<char8_t>(fs::path::preferred_separator));
  return fs::path(text);
}

void MakeFolder(const std::string& corePath, std::uint32_t attributes) {
  ASSERT_TRUE(platform::CreateFolderWithParents(corePath)) << corePath;
  if (attributes != 0) {
    ASSERT_TRUE(platform::WriteAttributes(corePath, attributes)) << corePath;
  }
}

void MakeFile(const std::string& corePath, std::uint32_t attributes, const std::string& bytes) {
  // The parent is everything before the last backslash, so corePath must contain one: without it,
  // the file's own name would be created as a folder.
  ASSERT_TRUE(platform::CreateFolderWithParents(corePath.substr(0, corePath.rfind('\\')))) << corePath;
  WriteFile(PathOf(corePath), bytes);
  ASSERT_TRUE(platform::FileExists(corePath)) << corePath;
  if (attributes != 0) {
    ASSERT_TRUE(platform::WriteAttributes(corePath, attributes)) << corePath;
  }
}

std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::u8string utf8 = it->path().lexically_relative(root).generic_u8string();
    std::string relative(utf8.begin(), utf8.end());
    // A link to a folder gets no slash, so it stands apart from a real folder.
    if (it->is_directory() && !it->is_symlink()) relative += "/";
    entries.push_back(relative);
  }
  return Sorted(entries);
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace zura::test
