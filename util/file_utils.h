#pragma once
// Taking a program folder apart and putting it together again: two listings of one folder, the
// shell's folder move and delete, and the Yes/No question. None of these raises for a failed
// file-system or shell operation; failures show in the result or in entries not appended.

#include <string>
#include <vector>

namespace zura {

// Appends to list, behind what it holds, every entry of the folder except the plain folders, in the
// file system's order: folder + "\" (unless it ends in one) + name. Hidden and system entries are
// included, and so is every folder whose attribute word is more than the bare folder bit (a
// read-only, hidden or archived folder, a reparse point). Pending window messages are processed
// after the first appended entry and then at most every few tens of milliseconds of appending. A
// folder that cannot be searched appends nothing.
void ListFilesInFolder(const std::string& folder, std::vector<std::string>& list);

// Appends to list the folder's sub-folders that are neither hidden nor system, in the file system's
// order, as ListFilesInFolder names them. Processes no window messages.
void ListSubfolders(const std::string& folder, std::vector<std::string>& list);

// Moves the folder source through the shell, either to the path destination when that does not
// exist, or into the existing folder destination under its own name. A trailing backslash on
// source still moves the named folder itself. True when the folder has moved: false for a missing
// source, a failure the shell reports, and a source the shell left in place.
bool ShellMoveFolder(const std::string& source, const std::string& destination);

// Removes the folder and everything below it for good, without a question or a progress window.
// False when the path does not exist or the shell reports a failure.
bool ShellDeleteFolder(const std::string& path);

// Asks the question in a modal box captioned "Confirm" with the question icon and the buttons Yes
// and No. True only for Yes: No and every other way of closing the box answer false.
bool ConfirmYesNo(const std::string& question);

}  // namespace zura
