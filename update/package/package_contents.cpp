#include "update/package/package_contents.h"

#include <stdexcept>

#include "zip/zip_error.h"

namespace zura::update {

namespace {

class HashingSink final : public zip::EntrySink {
 public:
  explicit HashingSink(platform::Sha256& hash) : hash_(hash) {}
  void Write(const unsigned char* data, size_t size) override {
    hash_.Update(std::string_view(reinterpret_cast<const char*>(data), size));
  }

 private:
  platform::Sha256& hash_;
};

}  // namespace

platform::Sha256Digest DigestOfEntryContent(zip::EntryDecoder& decoder, const zip::ZipEntry& entry) {
  if (entry.IsEncrypted()) {
    throw std::runtime_error("it is encrypted: its content cannot be read without the password");
  }
  platform::Sha256 hash;
  HashingSink sink(hash);
  decoder.Decode(entry, {}, sink);
  return hash.Finish();
}

std::vector<ContentProblem> CheckPackageContents(const zip::ArchiveSource& source, const SignedPackage& package) {
  std::vector<ContentProblem> problems;
  zip::EntryDecoder decoder(source);
  for (size_t i = 0; i < package.entries.size(); ++i) {
    const zip::ZipEntry& entry = package.entries[i];
    if (entry.IsEncrypted()) {
      problems.push_back({entry.name, "it is encrypted: its content cannot be checked without the password"});
      continue;
    }
    try {
      if (DigestOfEntryContent(decoder, entry) != package.manifest.entries[i].sha256) {
        problems.push_back({entry.name, "its content's SHA-256 is not the one the manifest lists"});
      }
    } catch (const zip::ZipError& error) {
      problems.push_back({entry.name, error.what()});
    }
  }
  return problems;
}

}  // namespace zura::update
