#pragma once
// Building the new installation beside the old one while the program keeps running: the fetched
// package is unpacked into the staging folder, each entry of a signed package held to its
// manifest, the same-named top folder flattened there, the user's links.txt written into it, and
// all of it handed to the disk. The installation itself is not touched: whatever goes wrong here
// leaves it as it was, and the program running.

#include <string>

#include "update/fetch/fetch_package.h"
#include "update/links_list.h"

namespace zura {

enum class StagingOutcome {
  // The staging folder holds the whole new installation, on the disk.
  Staged,
  // Not staged, and the user has been told why (or answered the unpacking's question so).
  Failed,
  // An entry taken from the parts read or from an installed file did not unpack: the whole package
  // is to be fetched and staged again, once. Nothing was shown.
  FetchWhole,
};

struct StagingRequest {
  // With its trailing backslash.
  std::string programFolder;
  // The listed name, which the top folder to flatten is named after.
  std::string packageFileName;
  const TLinksList& links;
  // The caption of the unpacking's boxes.
  std::string caption;
};

// Unpacks the package into the staging folder (made new; ProgramFolder + kStagingFolderName).
// Every entry of a signed package must unpack; of an unsigned one (a build made to accept them),
// an entry left out keeps its installed file, copied into the staging folder. showMessage reports
// an error that ended the unpacking ("Exception: " and its message). The staging folder is removed
// unless the outcome is Staged.
StagingOutcome StageInstallation(const StagingRequest& request, const update::FetchedPackage& package,
                                 const std::function<void(const std::string&)>& showMessage);

}  // namespace zura
