#include "update/package/package_layout.h"

#include "update/transaction/install_names.h"
#include "zip/entry_path.h"

namespace zura {

namespace {

struct Split {
  std::string first;
  std::string rest;  // empty when the path has one part
};

Split SplitFirst(const std::string& relative) {
  const size_t separator = relative.find('\\');
  if (separator == std::string::npos) return {relative, {}};
  return {relative.substr(0, separator), relative.substr(separator + 1)};
}

}  // namespace

platform::FileNameSet RootNamesOf(const std::vector<std::string>& entryNames, std::string_view packageFileName) {
  const std::string topFolder = PackageBaseName(packageFileName);
  platform::FileNameSet names;
  for (const std::string& name : entryNames) {
    const std::optional<std::string> relative = zip::SafeRelativePath(name);
    if (!relative || relative->empty()) continue;
    std::string first = SplitFirst(*relative).first;
    if (!platform::SameFileName(first, topFolder)) names.insert(std::move(first));
  }
  return names;
}

std::optional<std::string> FinalRelativePath(const std::string& entryName, std::string_view packageFileName) {
  std::optional<std::string> relative = zip::SafeRelativePath(entryName);
  if (!relative || relative->empty()) return std::nullopt;
  const Split parts = SplitFirst(*relative);
  if (!platform::SameFileName(parts.first, PackageBaseName(packageFileName))) return relative;
  if (parts.rest.empty()) return std::nullopt;
  return parts.rest;
}

}  // namespace zura
