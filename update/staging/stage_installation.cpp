#include "update/staging/stage_installation.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_flush_batch.h"
#include "platform/fs.h"
#include "update/package/package_layout.h"
#include "update/staging/durable_copy.h"
#include "update/staging/flatten_top_folder.h"
#include "update/staging/staging_folder.h"
#include "update/staging/user_unpack_questions.h"
#include "update/transaction/backup.h"
#include "update/transaction/update_journal.h"
#include "util/text_encoding.h"

namespace zura {

namespace {

std::string ParentOf(const std::string& path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// An unsigned package's entry that the unpacking left out (answered Ignore, a cancelled password, a
// name never written) keeps the installed file: its copy goes where the entry would have gone.
// The updater and the uninstaller's files stay in place anyway. False when a copy failed.
bool CopyInstalledFilesOfLeftOutEntries(const StagingRequest& request, const std::string& stagingFolder,
                                        const zip::UnpackResult& unpacked) {
  for (const zip::EntryReport& entry : unpacked.entries) {
    if (entry.outcome == zip::EntryOutcome::Extracted) continue;
    const std::optional<std::string> relative = FinalRelativePath(entry.name, request.packageFileName);
    if (!relative) continue;
    if (relative->find('\\') == std::string::npos && IsKeptInPlace(*relative)) continue;
    const std::string installed = request.programFolder + *relative;
    const std::string target = stagingFolder + *relative;
    if (!platform::FileExists(installed) || platform::ReadAttributes(target)) continue;
    if (!platform::CreateFolderWithParents(ParentOf(target)) || !CopyFileDurably(installed, target)) return false;
  }
  return true;
}

// The user's lines replace a copy that came with the package, in the encoding they were read in,
// every line ended by CR LF; no lines leave the package's copy as it is.
void WriteLinksList(const std::string& stagingFolder, const TLinksList& links) {
  if (links.Lines.empty()) return;
  std::string text;
  for (const std::string& line : links.Lines) text.append(line).append("\r\n");
  platform::WriteFileReplacing(stagingFolder + "links.txt", EncodeText(text, links.Encoding));
}

StagingOutcome Unstaged(const std::string& programFolder, StagingOutcome outcome) {
  RemoveStagingFolder(programFolder);
  return outcome;
}

}  // namespace

StagingOutcome StageInstallation(const StagingRequest& request, const update::FetchedPackage& package,
                                 const std::function<void(const std::string&)>& showMessage) {
  const std::string stagingFolder = StagingFolderOf(request.programFolder);
  if (!CreateStagingFolder(request.programFolder)) {
    showMessage("Exception: Cannot create directory \"" + stagingFolder + "\"");
    return Unstaged(request.programFolder, StagingOutcome::Failed);
  }

  const update::SignedPackage* signedPackage = package.Signed();
  zip::UnpackOptions options{.reservedName = std::string(update::kPackageManifestName)};
  std::vector<zip::ExpectedEntry> expectedEntries;
  if (signedPackage != nullptr) {
    // The entries the signature check read are the ones unpacked: the package is read one way.
    expectedEntries = update::ExpectedEntriesOf(signedPackage->manifest);
    options.expectedEntries = &expectedEntries;
    options.entries = &signedPackage->entries;
  }
  // Each file goes to the disk on the batch's threads while the next one is written; nothing relies
  // on them before the batch's Wait below.
  platform::FileFlushBatch flushes(std::string(platform::WithoutTrailingBackslashes(stagingFolder)));
  options.flushBatch = &flushes;
  UserUnpackQuestions questions({.caption = request.caption,
                                 .localCopies = &package.LocalCopies(),
                                 .failuresEndQuietly = package.IsPartial(),
                                 .noPasswords = signedPackage != nullptr});
  const zip::UnpackResult unpacked = zip::Unpack(
      package.Source(), std::string(platform::WithoutTrailingBackslashes(stagingFolder)), questions, options);

  // Before anything moves inside the staging folder (Windows renames no folder that holds an open
  // file) and before anything counts on the files.
  const bool onTheDisk = flushes.Wait();
  if (package.IsPartial() && (questions.EndedQuietly() || unpacked.outcome == zip::UnpackOutcome::Failed)) {
    return Unstaged(request.programFolder, StagingOutcome::FetchWhole);
  }
  if (unpacked.outcome == zip::UnpackOutcome::Failed) showMessage("Exception: " + unpacked.errorMessage);
  if (unpacked.outcome != zip::UnpackOutcome::Completed) return Unstaged(request.programFolder, StagingOutcome::Failed);
  if (!onTheDisk) {
    showMessage("Exception: Cannot write to \"" + stagingFolder + "\": the disk did not keep what was unpacked");
    return Unstaged(request.programFolder, StagingOutcome::Failed);
  }
  // An entry the vendor signed that is not there would leave the new version short of a file.
  if (signedPackage != nullptr && !unpacked.NotExtracted().empty()) {
    return Unstaged(request.programFolder, StagingOutcome::Failed);
  }

  std::vector<std::string> entryNames;
  for (const zip::EntryReport& entry : unpacked.entries) entryNames.push_back(entry.name);
  try {
    if (!FlattenTopFolder(stagingFolder, request.packageFileName, entryNames) ||
        !CopyInstalledFilesOfLeftOutEntries(request, stagingFolder, unpacked)) {
      return Unstaged(request.programFolder, StagingOutcome::Failed);
    }
    WriteLinksList(stagingFolder, request.links);
    // The flattening's renames and links.txt: waited for now, while the program still runs, so that
    // the commit has only the swap's own few changes left to wait for.
    if (!platform::CommitToDisk(request.programFolder)) {
      throw platform::FileError("Cannot write to \"" + stagingFolder + "\": the disk did not keep it");
    }
  } catch (const std::exception& error) {
    // A full disk, say.
    showMessage("Exception: " + std::string(error.what()));
    return Unstaged(request.programFolder, StagingOutcome::Failed);
  }
  return StagingOutcome::Staged;
}

}  // namespace zura
