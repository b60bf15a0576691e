#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/proc.h"

namespace zura::test {

namespace {

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return std::to_string(random()) + "-" + std::to_string(counter++);
}

}  // namespace

TempFolder::TempFolder() : path_(fs::temp_directory_path() / ("zura-test-" + UniqueSuffix())) {
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::CorePath() const { return ToCorePath(path_); }

std::string ToCorePath(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

fs::path FromCorePath(const std::string& corePath) {
#ifdef _WIN32
  return fs::path(corePath);
#else
  std::string text = corePath;
  std::replace(text.begin(), text.end(), '\\', '/');
  return fs::path(text);
#endif
}

fs::path ProgramsFolder() { return FromCorePath(platform::CurrentExecutablePath()).parent_path(); }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // The run time's own call also sets the system's copy, which started programs inherit.
  _putenv_s(name.c_str(), value.c_str());
#else
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    contents[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
  }
  return contents;
}

}  // namespace zura::test
