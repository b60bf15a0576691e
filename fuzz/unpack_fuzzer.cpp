// libFuzzer target: arbitrary bytes as a package, unpacked into a fresh folder. Besides the
// sanitizers' findings it stops on the one thing that must never happen: a file written outside
// the folder.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "zip/unpack.h"

namespace {

namespace fs = std::filesystem;

class FuzzAnswers final : public zura::zip::UnpackQuestions {
 public:
  zura::zip::FailureAnswer AskEntryFailure(const std::string&) override {
    // Retry once in a while, so the second attempt at an entry is exercised too, but never loop.
    return (++failures_ % 5 == 0) ? zura::zip::FailureAnswer::Retry : zura::zip::FailureAnswer::Ignore;
  }
  std::optional<std::string> AskPassword(const std::string&, const std::string&) override {
    if (++passwords_ % 2 == 1) return std::string("secret");
    return std::nullopt;
  }

 private:
  unsigned failures_ = 0;
  unsigned passwords_ = 0;
};

std::string CorePath(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A folder of this process, in memory where the system has one, removed when the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* shm = "/dev/shm";
    const fs::path base = fs::exists(shm) ? fs::path(shm) : fs::temp_directory_path();
    path_ = base / ("zura-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& Root() {
  static const ScratchFolder root;
  return root.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const fs::path root = Root();
  const fs::path archive = root / "package.zip";
  const fs::path out = root / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  FuzzAnswers answers;
  // As the updater and zura-tool unpack it: a signed package's manifest is never written.
  const zura::zip::UnpackResult result = zura::zip::Unpack(
      CorePath(archive), CorePath(out), answers, {.reservedName = "ZuRa.Updater.manifest", .expectedEntries = nullptr});
  std::set<std::string> extractedFileNames;
  for (const zura::zip::EntryReport& entry : result.entries) {
    if (entry.outcome == zura::zip::EntryOutcome::Extracted) {
      extractedFileNames.insert(entry.name.substr(entry.name.find_last_of('\\') + 1));
    }
  }

  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path() != archive && item.path() != out) {
      std::fprintf(stderr, "written outside the folder: %s\n", item.path().c_str());
      std::abort();
    }
  }
  static const std::regex temporaryName(R"(zura~[0-9]+\.tmp)");
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    // The temporary names are "zura~N.tmp"; an entry may carry such a name itself, and a folder
    // on an entry's path may too.
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().filename().string();
    if (std::regex_match(name, temporaryName) && extractedFileNames.count(name) == 0) {
      std::fprintf(stderr, "temporary file left behind: %s\n", item.path().c_str());
      std::abort();
    }
  }
  return 0;
}
