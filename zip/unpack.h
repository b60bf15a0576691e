#pragma once
// Unpacking a package below a folder, entry by entry, as the updater's archive step does: every
// entry is selected, folders are recreated, existing files are replaced, and a failed entry is
// put to the user as Abort / Retry / Ignore. An existing file is replaced only by an entry that
// was decoded in full and flushed to the disk (or, with a flush batch, handed to it); any other
// outcome leaves it as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/expected_entry.h"
#include "zip/zip_entry.h"

namespace zura::platform {
class FileFlushBatch;
}

namespace zura::zip {

class ArchiveSource;

enum class FailureAnswer { Abort, Retry, Ignore };

// The two questions the unpacking may ask. The caller shows them (or answers them by rule, like
// the command-line tool); nothing here knows about windows.
class UnpackQuestions {
 public:
  virtual ~UnpackQuestions() = default;
  // The entry failure question; text is the whole question, for example
  // "Cannot create file \"C:\\App\\a.dll\" - Native error: 00019. File processing error, possibly
  // disk is full". Closing the question without an answer counts as Abort.
  virtual FailureAnswer AskEntryFailure(const std::string& text) = 0;
  // The password question (a masked field of at most kPasswordMaxLength characters, OK and
  // Cancel); nothing for Cancel.
  virtual std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt) = 0;
  // Called when an entry has been decoded in full and is about to replace the file at target,
  // which exists: the caller's last chance to keep a copy of the old file. False refuses the
  // replacement, and the entry fails as one whose file cannot be created.
  virtual bool BeforeReplacing(const std::string& /*target*/) { return true; }
  // Called between entries and between the blocks of one entry's data, so that a caller with a
  // window can let it answer during a long unpacking. What it throws ends the unpacking and passes
  // out of Unpack, unless it is a std::exception, which ends the unpacking as Failed.
  virtual void Breathe() {}
  // A local file that holds this entry's content already (the installed copy of a file the
  // package did not change), or nothing to decode the entry from the archive. The file's bytes go
  // through the same checks as decoded ones (size, CRC-32, and the expected SHA-256), so a copy
  // that differs fails the entry like a bad CRC; time, attributes and the replacement of the
  // target follow as for a decoded entry. Asked for files only, on every attempt at the entry.
  virtual std::optional<std::string> LocalCopyOf(const ZipEntry& /*entry*/) { return std::nullopt; }
};

constexpr size_t kPasswordMaxLength = 255;
constexpr const char* kPasswordPrompt = "Enter password: ";

enum class EntryOutcome {
  Extracted,
  // Not written, and no question asked about it: a name that would leave the folder, or a
  // password question answered with Cancel.
  Skipped,
  // Failed and answered with Ignore.
  Failed,
  // Failed and answered with Abort: the unpacking stopped here.
  Aborted,
};

struct EntryReport {
  std::string name;  // as decoded, "\"-separated
  EntryOutcome outcome = EntryOutcome::Extracted;
  std::string message;  // why it was not extracted
};

enum class UnpackOutcome {
  Completed,  // every entry was processed (some may have been skipped or failed)
  Aborted,    // Abort to the entry failure question: no further entry was extracted
  Failed,     // an error ended the unpacking; errorMessage says which
};

struct UnpackResult {
  UnpackOutcome outcome = UnpackOutcome::Completed;
  std::string errorMessage;
  // One report per entry processed, in the archive's order; entries after an abort or an error
  // are not listed.
  std::vector<EntryReport> entries;

  // The names of the entries that were not extracted.
  std::vector<std::string> NotExtracted() const;
};

struct UnpackOptions {
  // The name of an entry at the folder's root that is neither written nor reported: the package's
  // description of its other entries (its manifest), which belongs to the package and not to the
  // program folder. An entry is held to it by the name it would be written under (from its Unicode
  // path field where it has one), compared as Windows compares names, after the dots and spaces
  // Windows drops from the end of a name: "zura.updater.MANIFEST" and "ZuRa.Updater.manifest." are
  // that name too, and so is a folder of that name with everything in it. Empty: every entry is
  // unpacked.
  std::string reservedName;
  // When given, the entries other than the reserved one must be exactly these, in this order (as
  // DescribesExpectedEntry tells), or nothing is unpacked and the unpacking fails as for an invalid
  // archive; and each entry's content must have the expected SHA-256, or the entry fails as one
  // with a bad CRC ("Invalid size or check sum...", native error 8), before its temporary file
  // replaces anything.
  const std::vector<ExpectedEntry>* expectedEntries = nullptr;
  // When given, the entries to unpack, as the caller read and checked them (a signed package's
  // directory, held to its manifest), instead of a second reading of the archive's directory: what
  // was checked is what is unpacked. Each entry's local header must still agree with its entry.
  const std::vector<ZipEntry>* entries = nullptr;
  // When given, each entry's file takes its name with its handle still open and goes to the batch,
  // which flushes and closes it beside the unpacking, instead of being flushed and closed first
  // on this thread, one file after the other. For a folder nothing relies on until the caller's
  // flushBatch->Wait() said true (a staging folder the update moves into place afterwards): a file
  // may carry its name before its content is on the disk.
  platform::FileFlushBatch* flushBatch = nullptr;
};

// Opens the archive read-only and extracts every entry below baseDir (a folder path without a
// trailing backslash; each entry lands at baseDir + "\" + its stored path). Never throws: errors
// that end the unpacking, such as a missing archive ("File \"%s\" not found - Native error:
// 00012") or a file that is no archive ("Invalid archive file. - Native error: 00035"), come back
// as the Failed outcome with their message. Entries extracted before such an error stay.
UnpackResult Unpack(const std::string& archivePath, const std::string& baseDir, UnpackQuestions& questions,
                    const UnpackOptions& options = {});
// The same from an archive that the caller holds open, so that the bytes unpacked are the bytes the
// caller checked before. Errors of the source end the unpacking as above.
UnpackResult Unpack(const ArchiveSource& source, const std::string& baseDir, UnpackQuestions& questions,
                    const UnpackOptions& options = {});

// The name of a temporary file that the unpacking writes an entry to beside its target before it
// takes the entry's name: "zura~" + decimal digits + ".tmp". One left behind was cut off.
std::string UnpackTemporaryName(unsigned number);
bool IsUnpackTemporaryName(std::string_view name);

// The question's text for an entry that failed with the given message.
std::string EntryFailureQuestion(const std::string& errorMessage);
// The password question's caption for an entry.
std::string PasswordCaption(const std::string& entryName);

}  // namespace zura::zip
