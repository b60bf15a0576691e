#pragma once
// Helpers shared by the test programs of both builds: temporary folders, the two path forms, and
// waiting for something another process does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace zura::test {

namespace fs = std::filesystem;

// A fresh, empty folder below the system's temporary folder, removed with everything in it when
// the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& Path() const { return path_; }
  // The folder in the core's path form ("\" separators), without a trailing separator.
  std::string CorePath() const;

 private:
  fs::path path_;
};

// The core's path form of a native path: "\" separators on both builds.
std::string ToCorePath(const fs::path& path);
fs::path FromCorePath(const std::string& corePath);

// The folder that holds the running test program and every other program of the build.
fs::path ProgramsFolder();

// Polls the condition until it holds or the timeout passes; returns its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Sets a variable of this process's environment, which the programs it starts inherit; an empty
// value removes it.
void SetEnvironment(const std::string& name, const std::string& value);

void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);
// Every entry below the folder, by its path relative to it ("/" separated): a file's content, or
// "<folder>".
std::map<std::string, std::string> FolderContents(const fs::path& folder);

}  // namespace zura::test
