#pragma once
// Building small folder trees with the attributes a case needs, and reading a tree back.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace zura::test {

// Wine keeps no read-only or archive bit on a folder and reports names that begin with "." as
// hidden, so a few cases hold only natively.
#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

// The native path of a core path, its names taken as UTF-8 on both builds.
fs::path PathOf(const std::string& corePath);

// Creates the folder or the file, with every missing folder above it, then sets the attributes
// unless they are 0. Both fail the test when the system refuses.
void MakeFolder(const std::string& corePath, std::uint32_t attributes = 0);
void MakeFile(const std::string& corePath, std::uint32_t attributes = 0, const std::string& bytes = "x");

// Every entry below root, as sorted relative paths with "/" separators; folders end in "/".
std::vector<std::string> TreeOf(const fs::path& root);

std::vector<std::string> Sorted(std::vector<std::string> texts);

}  // namespace zura::test
