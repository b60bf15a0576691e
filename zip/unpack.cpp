#include "zip/unpack.h"

#include <algorithm>
#include <exception>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/file_flush_batch.h"
#include "platform/fs.h"
#include "platform/windows_names.h"
#include "zip/archive_source.h"
#include "zip/directory.h"
#include "zip/entry_decoder.h"
#include "zip/entry_path.h"
#include "zip/local_copy.h"
#include "zip/zip_error.h"

namespace zura::zip {

namespace {

using platform::NewFile;

constexpr const char* kUnsafeNameMessage = "Not written: the name is absolute or leaves the folder";
constexpr const char* kNoPasswordMessage = "Not written: no password given";
// Attribute bits that describe the entry, not the file written for it.
constexpr std::uint32_t kNotFileAttributes = 0x08 | platform::kAttributeDirectory;

platform::LocalDateTime DosDateTime(std::uint16_t date, std::uint16_t time) {
  platform::LocalDateTime local;
  local.year = 1980 + (date >> 9);
  local.month = (date >> 5) & 0x0F;
  local.day = date & 0x1F;
  local.hour = time >> 11;
  local.minute = (time >> 5) & 0x3F;
  local.second = (time & 0x1F) * 2;
  return local;
}

// Writes the content to the entry's temporary file, hashing it on the way when a digest is
// expected: the bytes hashed are the bytes written, read once.
class FileSink final : public EntrySink {
 public:
  FileSink(NewFile& file, const std::string& target, platform::Sha256* hash, UnpackQuestions& questions)
      : file_(file), target_(target), hash_(hash), questions_(questions) {}
  void Write(const unsigned char* data, size_t size) override {
    if (hash_ != nullptr) hash_->Update(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file_.Write(data, size)) throw CannotCreateFileError(target_);
    questions_.Breathe();
  }

 private:
  NewFile& file_;
  const std::string& target_;
  platform::Sha256* hash_;
  UnpackQuestions& questions_;
};

// Whether the entry would be written as the reserved name at the folder's root, or inside a folder
// of that name, as Windows writes and compares names: neither its case, nor a Unicode path field,
// nor dots and spaces at the end of a name that the system drops let it past.
bool IsReserved(const ZipEntry& entry, std::string_view reservedName) {
  if (reservedName.empty()) return false;
  const std::optional<std::string> relative = SafeRelativePath(entry.name);
  if (!relative) return false;  // never written anyway
  const std::string written = WindowsWrittenPath(*relative);
  return platform::SameWindowsName(std::string_view(written).substr(0, written.find('\\')), reservedName);
}

// Whether the directory's entries are exactly the expected ones, in order.
bool DirectoryIsAsExpected(const std::vector<ZipEntry>& entries, const std::vector<ExpectedEntry>& expected) {
  return std::equal(entries.begin(), entries.end(), expected.begin(), expected.end(), DescribesExpectedEntry);
}

// The file an entry is written to before it gets the entry's name, so nobody ever sees a partly
// written file under that name. Removed unless the entry succeeded.
class TemporaryFile {
 public:
  TemporaryFile(NewFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (committed_) return;
    file_.Close();
    platform::RemoveFileForced(path_);
  }

  NewFile& File() { return file_; }
  const std::string& Path() const { return path_; }
  // The file has its final name; what is left of it (its handle, when still open) is the caller's.
  NewFile Commit() {
    committed_ = true;
    return std::move(file_);
  }

 private:
  NewFile file_;
  std::string path_;
  bool committed_ = false;
};

class Extraction {
 public:
  Extraction(const ArchiveSource& source, std::string baseDir, UnpackQuestions& questions,
             platform::FileFlushBatch* flushBatch)
      : baseDir_(std::move(baseDir)), questions_(questions), flushBatch_(flushBatch), decoder_(source) {}

  // One attempt at one entry, from its first step. ZipError when the entry fails. expected: what
  // the entry's content must hash to, when the caller knows it.
  EntryReport ExtractOnce(const ZipEntry& entry, const ExpectedEntry* expected) {
    EntryReport report{entry.name, EntryOutcome::Extracted, {}};
    const std::optional<std::string> relative = SafeRelativePath(entry.name);
    if (!relative || (relative->empty() && !entry.IsFolder())) return Skip(report, kUnsafeNameMessage);

    const std::string target = relative->empty() ? baseDir_ : baseDir_ + "\\" + *relative;
    const size_t separator = relative->find_last_of('\\');
    const std::string folder =
        entry.IsFolder()
            ? target
            : (separator == std::string::npos ? baseDir_ : baseDir_ + "\\" + relative->substr(0, separator));
    if (!platform::CreateFolderWithParents(folder)) throw CannotCreateFolderError(folder + "\\");
    if (entry.IsFolder()) return report;

    TemporaryFile temporary = CreateTemporaryBeside(folder, target);
    NewFile& file = temporary.File();
    std::optional<platform::Sha256> hash;
    if (expected != nullptr) hash.emplace();
    FileSink sink(file, target, hash ? &*hash : nullptr, questions_);
    if (const std::optional<std::string> localCopy = questions_.LocalCopyOf(entry)) {
      CopyLocalContent(*localCopy, entry, sink);
    } else {
      EntryDecoder::CheckSupported(entry);
      std::string passwordBytes;
      if (entry.IsEncrypted()) {
        std::optional<std::string> fitting = decoder_.FittingPassword(entry, password_);
        while (!fitting) {
          const std::optional<std::string> typed = questions_.AskPassword(PasswordCaption(entry.name), kPasswordPrompt);
          if (!typed) return Skip(report, kNoPasswordMessage);
          fitting = decoder_.FittingPassword(entry, *typed);
          if (fitting) password_ = *typed;
        }
        passwordBytes = std::move(*fitting);
      }
      decoder_.Decode(entry, passwordBytes, sink);
    }
    // The CRC-32 protects against damage, not against a package put together by someone else.
    if (hash && hash->Finish() != expected->sha256) throw BadDataError();
    // Neither failure is worth failing the entry for: the content is right.
    file.SetLastWriteTime(DosDateTime(entry.dosDate, entry.dosTime));
    file.SetAttributes(entry.DosAttributes() & ~kNotFileAttributes);
    // With a batch, the flush and the close come after the rename, off this thread.
    if (flushBatch_ == nullptr && (!file.Flush() || !file.Close())) throw CannotCreateFileError(target);
    if (platform::ReadAttributes(target) && !questions_.BeforeReplacing(target)) throw CannotCreateFileError(target);
    if (!platform::RenameFileReplacing(temporary.Path(), target) && !RenameOnceBatchClosed(temporary.Path(), target)) {
      throw CannotCreateFileError(target);
    }
    NewFile renamed = temporary.Commit();
    if (flushBatch_ != nullptr) flushBatch_->Add(std::move(renamed));
    return report;
  }

 private:
  static EntryReport Skip(EntryReport& report, const char* message) {
    report.outcome = EntryOutcome::Skipped;
    report.message = message;
    return report;
  }

  // The target may be a file of this unpacking (an earlier entry of the same name) that the batch
  // still holds open, which Windows does not let a rename replace.
  bool RenameOnceBatchClosed(const std::string& temporaryPath, const std::string& target) {
    if (flushBatch_ == nullptr) return false;
    flushBatch_->WaitUntilClosed();
    return platform::RenameFileReplacing(temporaryPath, target);
  }

  TemporaryFile CreateTemporaryBeside(const std::string& folder, const std::string& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = folder + "\\" + UnpackTemporaryName(temporaryCounter_++);
      if (std::optional<NewFile> file = NewFile::Create(path)) return TemporaryFile(std::move(*file), std::move(path));
      // Something already has this name (a file of the archive, or a leftover): try the next.
      if (!platform::ReadAttributes(path)) break;
    }
    throw CannotCreateFileError(target);
  }

  const std::string baseDir_;
  UnpackQuestions& questions_;
  platform::FileFlushBatch* const flushBatch_;
  EntryDecoder decoder_;
  // The password that last fitted; tried first for every later encrypted entry.
  std::string password_;
  unsigned temporaryCounter_ = 0;
};

}  // namespace

std::vector<std::string> UnpackResult::NotExtracted() const {
  std::vector<std::string> names;
  for (const EntryReport& entry : entries) {
    if (entry.outcome != EntryOutcome::Extracted) names.push_back(entry.name);
  }
  return names;
}

std::string UnpackTemporaryName(unsigned number) { return "zura~" + std::to_string(number) + ".tmp"; }

bool IsUnpackTemporaryName(std::string_view name) {
  constexpr std::string_view kPrefix = "zura~";
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() <= kPrefix.size() + kSuffix.size())
    return false;
  const std::string_view number = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return number.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string EntryFailureQuestion(const std::string& errorMessage) {
  return errorMessage + ". File processing error, possibly disk is full";
}

std::string PasswordCaption(const std::string& entryName) { return "Password for \"" + entryName + "\""; }

UnpackResult Unpack(const std::string& archivePath, const std::string& baseDir, UnpackQuestions& questions,
                    const UnpackOptions& options) {
  std::optional<platform::ReadOnlyFile> file;
  try {
    file = platform::ReadOnlyFile::Open(archivePath);
    if (!file) throw FileNotFoundError(archivePath);
  } catch (const std::exception& error) {
    UnpackResult result;
    result.outcome = UnpackOutcome::Failed;
    result.errorMessage = error.what();
    return result;
  }
  return Unpack(FileSource(std::move(*file)), baseDir, questions, options);
}

UnpackResult Unpack(const ArchiveSource& source, const std::string& baseDir, UnpackQuestions& questions,
                    const UnpackOptions& options) {
  UnpackResult result;
  try {
    std::vector<ZipEntry> entries = options.entries != nullptr ? *options.entries : ReadDirectory(source);
    std::erase_if(entries, [&](const ZipEntry& entry) { return IsReserved(entry, options.reservedName); });
    // Checked before the first entry: an entry the caller does not know of is never written.
    const std::vector<ExpectedEntry>* expected = options.expectedEntries;
    if (expected != nullptr && !DirectoryIsAsExpected(entries, *expected)) throw InvalidArchiveError();

    Extraction extraction(source, baseDir, questions, options.flushBatch);
    for (size_t index = 0; index < entries.size(); ++index) {
      const ZipEntry& entry = entries[index];
      for (;;) {
        try {
          result.entries.push_back(extraction.ExtractOnce(entry, expected ? &(*expected)[index] : nullptr));
          questions.Breathe();
          break;
        } catch (const ZipError& error) {
          const FailureAnswer answer = questions.AskEntryFailure(EntryFailureQuestion(error.what()));
          if (answer == FailureAnswer::Retry) continue;
          const bool abort = answer == FailureAnswer::Abort;
          result.entries.push_back({entry.name, abort ? EntryOutcome::Aborted : EntryOutcome::Failed, error.what()});
          if (abort) {
            result.outcome = UnpackOutcome::Aborted;
            return result;
          }
          break;
        }
      }
    }
  } catch (const std::exception& error) {
    result.outcome = UnpackOutcome::Failed;
    result.errorMessage = error.what();
  }
  return result;
}

}  // namespace zura::zip
