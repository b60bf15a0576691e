/*
 * Resolves an entry name as text alone, on a stack of its parts, without asking the disk.
 */
#include "zip/entry_path.h"

#include <string_view>
#include <vector>

namespace zura::zip {

namespace {

bool OnlyDotsAndSpaces(std::string_view part) { return part.find_first_not_of(". ") == std::string_view::npos; }

}  // namespace

std::optional<std::string> SafeRelativePath(const std::string& name) {
  if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find("\\\\") != std::string::npos || (!name.empty() && name.front() == '\\')) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  const std::string_view text(name);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    // A last part without a separator puts start past the end, which ends the loop; a trailing "\"
    // adds no part, so "a\" gives "a".
    start = end + 1;
    if (part == ".") continue;
    if (part == "..") {
      // Tested at each step, not on the result: "a\..\b" gives "b", but "a\..\..\b" is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    // Has to follow the "." and ".." cases, which this test would also match.
    if (OnlyDotsAndSpaces(part)) return std::nullopt;
    parts.push_back(part);
  }
  std::string path;
  for (const std::string_view part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

std::string WindowsWrittenPath(std::string_view relativePath) {
  std::string written;
  // With <=, a trailing "\" yields one more empty part and so stays in the result.
  for (size_t start = 0; start <= relativePath.size();) {
    size_t end = relativePath.find('\\', start);
    if (end == std::string_view::npos) end = relativePath.size();
    std::string_view part = relativePath.substr(start, end - start);
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    if (start > 0) written += '\\';
    written += part;
    start = end + 1;
  }
  return written;
}

}  // namespace zura::zip
