// zura-partial-plan INSTALLED_FOLDER PACKAGE PUBLIC_KEY
// What an update from the installed folder to the signed package would read from the storage when
// it reads only what changed, for several ways of joining the changed entries' parts into
// requests: one line per way, "GAP MAX_REQUESTS BYTES REQUESTS". The update's own choice is marked.
// bench/partial.sh uses it to pick the gap that the updater joins across.

#include <cstdio>
#include <exception>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "update/package/package_signature.h"
#include "update/fetch/partial_download.h"
#include "update/package/signed_package.h"
#include "update/check/version_text.h"
#include "zip/archive_source.h"

int main(int argc, char** argv) {
  using namespace zura;
  if (argc != 4) {
    std::fprintf(stderr, "usage: zura-partial-plan INSTALLED_FOLDER PACKAGE PUBLIC_KEY\n");
    return 2;
  }
  try {
    const std::string installed = std::string(argv[1]) + "/";
    const std::string packagePath = argv[2];
    const std::string packageName = packagePath.substr(packagePath.find_last_of('/') + 1);
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenExisting(packagePath);
    const zip::OpenFileSource source(file);
    const update::SignedPackage checked = update::CheckSignedPackage(source, packagePath, argv[3]);
    const auto installedFileOf = [&](const std::string& relative) -> std::optional<std::string> {
      std::string path = installed + relative;
      for (char& c : path) c = c == '\\' ? '/' : c;
      if (!platform::FileExists(path)) return std::nullopt;
      return path;
    };
    std::printf("package %llu bytes, tail from %llu\n", static_cast<unsigned long long>(source.Size()),
                static_cast<unsigned long long>(checked.tailStart));
    for (const std::uint64_t gap : {0ull, 16ull << 10, 64ull << 10, 256ull << 10, 1ull << 20, 4ull << 20}) {
      for (const std::size_t maxRequests : {std::size_t{0}, std::size_t{16}, std::size_t{256}}) {
        const update::PartialDownloadPlan plan =
            update::PlanPartialDownload(checked, packageName, installedFileOf, {gap, maxRequests}, {});
        const bool ours = gap == update::kRangeJoining.maxGap && maxRequests == update::kRangeJoining.maxRequests;
        std::printf("%llu %zu %llu %zu%s\n", static_cast<unsigned long long>(gap), maxRequests,
                    static_cast<unsigned long long>(update::TotalSize(plan.ranges)), plan.ranges.size(),
                    ours ? " the updater's" : "");
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
