// libFuzzer target: arbitrary bytes as a package, unpacked into a fresh folder, once as any archive
// and once as a signed package is (held to a manifest made from what the directory says, with the
// entries read once). Besides the sanitizers' findings it stops on what must never happen: a file
// written outside the folder, a temporary file left behind, anything written under the manifest's
// name (in any case, through a Unicode path field, or with dots and spaces Windows drops), and, for
// the signed way, a file the manifest does not list or with other content than it lists.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/windows_names.h"
#include "update/package/package_manifest.h"
#include "update/package/package_names.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"
#include "zip/directory.h"
#include "zip/entry_decoder.h"
#include "zip/entry_path.h"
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

constexpr const char* kManifestName = "ZuRa.Updater.manifest";

[[noreturn]] void Stop(const char* what, const fs::path& path) {
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::abort();
}

// The folder's relative path in the core's form.
std::string RelativeCorePath(const fs::path& path, const fs::path& folder) {
  return CorePath(fs::relative(path, folder));
}

// Nothing outside the folder, no temporary file but one an entry named so, and nothing at the
// folder's root that Windows would take for the manifest's name.
void CheckFolder(const fs::path& root, const fs::path& archive, const fs::path& out,
                 const zura::zip::UnpackResult& result) {
  std::set<std::string> extractedFileNames;
  for (const zura::zip::EntryReport& entry : result.entries) {
    if (entry.outcome == zura::zip::EntryOutcome::Extracted) {
      extractedFileNames.insert(entry.name.substr(entry.name.find_last_of('\\') + 1));
    }
  }
  for (const auto& item : fs::directory_iterator(root)) {
    const fs::path name = item.path().filename();
    if (item.path() != archive && name != "out" && name != "signed") Stop("written outside the folder", item.path());
  }
  static const std::regex temporaryName(R"(zura~[0-9]+\.tmp)");
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    // The temporary names are "zura~N.tmp"; an entry may carry such a name itself, and a folder
    // on an entry's path may too.
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().filename().string();
    if (std::regex_match(name, temporaryName) && extractedFileNames.count(name) == 0) {
      Stop("temporary file left behind", item.path());
    }
  }
  for (const auto& item : fs::directory_iterator(out)) {
    if (zura::platform::SameWindowsName(zura::zip::WindowsWrittenPath(item.path().filename().string()),
                                        kManifestName)) {
      Stop("written under the manifest's name", item.path());
    }
  }
}

class HashingSink final : public zura::zip::EntrySink {
 public:
  void Write(const unsigned char* data, size_t size) override {
    hash.Update(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  zura::platform::Sha256 hash;
};

// The manifest the signing tool would make of these entries, and nothing when it would refuse
// them; an entry that does not decode gets the digest of no bytes, so that it fails.
std::optional<zura::update::PackageManifest> ManifestOf(const zura::zip::ArchiveSource& source,
                                                        const std::vector<zura::zip::ZipEntry>& entries) {
  zura::update::PackageManifest manifest;
  zura::zip::EntryDecoder decoder(source);
  for (const zura::zip::ZipEntry& entry : entries) {
    zura::update::ManifestEntry line;
    line.storedName = entry.rawName;
    const bool utf8 = zura::zip::DecodeEntryName(entry.rawName, true) == entry.name;
    if (!utf8 && zura::zip::DecodeEntryName(entry.rawName, false) != entry.name) return std::nullopt;
    line.nameEncoding = utf8 ? zura::update::NameEncoding::Utf8 : zura::update::NameEncoding::Oem;
    line.size = entry.uncompressedSize;
    line.dosAttributes = static_cast<std::uint8_t>(entry.DosAttributes());
    line.dosDate = entry.dosDate;
    line.dosTime = entry.dosTime;
    HashingSink sink;
    try {
      if (!entry.IsEncrypted()) decoder.Decode(entry, {}, sink);
    } catch (const std::exception&) {
    }
    line.sha256 = sink.hash.Finish();
    manifest.entries.push_back(std::move(line));
  }
  if (zura::update::RefusedPackageNames(manifest.entries)) return std::nullopt;
  return manifest;
}

// Unpacked as a signed package is: every file written is one the manifest lists, with the content
// it lists.
void UnpackAsSigned(const fs::path& root, const fs::path& archive) {
  const std::optional<zura::platform::ReadOnlyFile> file = zura::platform::ReadOnlyFile::Open(CorePath(archive));
  if (!file) return;
  const zura::zip::OpenFileSource source(*file);
  std::vector<zura::zip::ZipEntry> entries;
  try {
    entries = zura::zip::ReadDirectory(source);
  } catch (const std::exception&) {
    return;
  }
  std::erase_if(entries, [](const zura::zip::ZipEntry& entry) { return entry.rawName == kManifestName; });
  const std::optional<zura::update::PackageManifest> manifest = ManifestOf(source, entries);
  if (!manifest || zura::update::ParsePackageManifest(zura::update::FormatPackageManifest(*manifest)) != manifest) {
    return;
  }
  const std::vector<zura::zip::ExpectedEntry> expected = zura::update::ExpectedEntriesOf(*manifest);
  std::map<std::string, zura::platform::Sha256Digest> listed;
  for (const zura::zip::ExpectedEntry& entry : expected) listed[entry.name] = entry.sha256;

  const fs::path out = root / "signed";
  fs::remove_all(out);
  fs::create_directories(out);
  FuzzAnswers answers;
  const zura::zip::UnpackResult result =
      zura::zip::Unpack(source, CorePath(out), answers,
                        {.reservedName = kManifestName, .expectedEntries = &expected, .entries = &entries});
  CheckFolder(root, archive, out, result);
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (!item.is_regular_file()) continue;
    const auto found = listed.find(RelativeCorePath(item.path(), out));
    if (found == listed.end()) Stop("written without being listed", item.path());
    std::ifstream content(item.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(content)), std::istreambuf_iterator<char>());
    if (zura::platform::Sha256::Of(bytes) != found->second) Stop("written with other content than listed", item.path());
  }
}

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
  const zura::zip::UnpackResult result =
      zura::zip::Unpack(CorePath(archive), CorePath(out), answers, {.reservedName = kManifestName});
  CheckFolder(root, archive, out, result);
  UnpackAsSigned(root, archive);
  return 0;
}
