// zura-tool unpack: unpacks a package exactly as the updater does, without asking anything, and
// says what happened to every entry. How a vendor checks a package by hand. Any ZIP archive will
// do, signed or not; the manifest of a signed package is not written, as the updater does not
// write it (zura-tool verify holds the entries to it). With --flush-batch the files are flushed
// and closed beside the unpacking by a platform::FileFlushBatch, as an update unpacks into its
// staging folder, instead of each before it takes its name; either way they are on the disk when
// the tool ends.

#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/file_flush_batch.h"
#include "tools/zura_tool/commands.h"
#include "update/package/package_manifest.h"
#include "zip/unpack.h"

namespace zura::tool {

namespace {

// Answers the questions by rule: the given password once per entry (a wrong one then counts as
// Cancel), and Ignore or Abort for every failed entry.
class RuleAnswers final : public zip::UnpackQuestions {
 public:
  RuleAnswers(std::optional<std::string> password, zip::FailureAnswer onError)
      : password_(std::move(password)), onError_(onError) {}

  zip::FailureAnswer AskEntryFailure(const std::string&) override { return onError_; }

  std::optional<std::string> AskPassword(const std::string& caption, const std::string&) override {
    if (!password_ || caption == lastCaption_) return std::nullopt;
    lastCaption_ = caption;
    return password_;
  }

 private:
  std::optional<std::string> password_;
  zip::FailureAnswer onError_;
  std::string lastCaption_;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: zura-tool unpack [--password=P] [--on-error=ignore|abort] [--flush-batch] ARCHIVE FOLDER\n");
}

// The core's path form: Windows separators on both builds.
std::string CorePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

int RunUnpack(const Arguments& arguments) {
  std::optional<std::string> password;
  zip::FailureAnswer onError = zip::FailureAnswer::Ignore;
  bool flushBatch = false;
  std::vector<std::string> positional;
  for (const std::string& argument : arguments) {
    if (argument.rfind("--password=", 0) == 0) {
      password = argument.substr(11);
    } else if (argument == "--on-error=ignore") {
      onError = zip::FailureAnswer::Ignore;
    } else if (argument == "--on-error=abort") {
      onError = zip::FailureAnswer::Abort;
    } else if (argument == "--flush-batch") {
      flushBatch = true;
    } else if (argument.rfind("--", 0) == 0) {
      PrintUsage();
      return 2;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) {
    PrintUsage();
    return 2;
  }

  RuleAnswers answers(password, onError);
  const std::string folder = CorePath(positional[1]);
  std::optional<platform::FileFlushBatch> batch;
  if (flushBatch) batch.emplace(folder);
  const zip::UnpackOptions options{.reservedName = std::string(update::kPackageManifestName),
                                   .expectedEntries = nullptr,
                                   .flushBatch = batch ? &*batch : nullptr};
  const zip::UnpackResult result = zip::Unpack(CorePath(positional[0]), folder, answers, options);
  // As the updater does before it records an update: the files are on the disk when this ends.
  const bool durable = batch ? batch->Wait() : platform::CommitToDisk(folder);
  bool allExtracted = result.outcome == zip::UnpackOutcome::Completed;
  // One write for the whole report: under Wine every printf asked the console about its mode
  // character by character, about 58 round trips to the wineserver per line, 25 times what the
  // unpacking of the entry itself cost there.
  std::string report;
  for (const zip::EntryReport& entry : result.entries) {
    switch (entry.outcome) {
      case zip::EntryOutcome::Extracted:
        report += "extracted " + entry.name + "\n";
        break;
      case zip::EntryOutcome::Skipped:
        report += "skipped " + entry.name + ": " + entry.message + "\n";
        allExtracted = false;
        break;
      case zip::EntryOutcome::Failed:
      case zip::EntryOutcome::Aborted:
        report += "failed " + entry.name + ": " + entry.message + "\n";
        allExtracted = false;
        break;
    }
  }
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  if (result.outcome == zip::UnpackOutcome::Failed) {
    std::fprintf(stderr, "zura-tool unpack: %s\n", result.errorMessage.c_str());
    return 2;
  }
  if (flushBatch && !durable) {
    std::fprintf(stderr, "zura-tool unpack: the unpacked files could not all be flushed to the disk\n");
    return 2;
  }
  return allExtracted ? 0 : 1;
}

}  // namespace zura::tool
