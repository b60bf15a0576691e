#include "update/staging/flatten_top_folder.h"

#include "platform/fs.h"
#include "update/package/package_layout.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "update/transaction/rollback.h"
#include "util/file_utils.h"

namespace zura {

namespace {

class Flattening {
 public:
  Flattening(std::string folder, std::string topFolder, platform::FileNameSet rootNames)
      : folder_(std::move(folder)), topFolder_(std::move(topFolder)), rootNames_(std::move(rootNames)) {}

  bool Run() {
    std::vector<std::string> entries;
    ListSubfolders(topFolder_, entries);
    for (const std::string& entry : entries) {
      if (!BringUp(entry, [&] { return ShellMoveFolder(entry + "\\", folder_); })) return false;
    }
    entries.clear();
    // Also the folders that only look like files to the listing (hidden, system, read-only): a
    // rename within one volume moves those too.
    ListFilesInFolder(topFolder_, entries);
    for (const std::string& entry : entries) {
      const std::string destination = folder_ + std::string(NameOfPath(entry));
      if (!BringUp(entry, [&] { return platform::MoveWithoutReplacing(entry, destination); })) return false;
    }
    // The listings pass over what they cannot read; the top folder must now be empty.
    const std::optional<platform::FileNameSet> left = NamesInFolder(topFolder_);
    return left && left->empty() && platform::RemoveEmptyFolder(topFolder_);
  }

 private:
  template <typename Move>
  bool BringUp(const std::string& entry, const Move& move) {
    const std::string name(NameOfPath(entry));
    if (platform::ReadAttributes(folder_ + name)) {
      // The package's own root entry of that name stays, as it always has, and this one goes.
      return rootNames_.contains(name) && RemoveUpdateEntry(folder_, entry);
    }
    return move();
  }

  const std::string folder_;
  const std::string topFolder_;
  const platform::FileNameSet rootNames_;
};

}  // namespace

bool FlattenTopFolder(const std::string& folder, const std::string& packageFileName,
                      const std::vector<std::string>& entryNames) {
  const std::string topFolder = folder + PackageBaseName(packageFileName);
  if (!platform::FolderExists(topFolder)) return true;
  return Flattening(folder, topFolder, RootNamesOf(entryNames, packageFileName)).Run();
}

}  // namespace zura
