// Unpacking real archives into real folders, with the questions answered by script.

#include "zip/unpack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <optional>

#include "platform/file.h"
#include "platform/file_flush_batch.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/zip/zip_builder.h"
#include "zip/archive_source.h"

namespace zura {
namespace {

namespace fs = std::filesystem;
using test::BuildZip;
using test::FixtureEntry;
using test::TempFolder;
using zip::EntryOutcome;
using zip::FailureAnswer;
using zip::UnpackOutcome;
using zip::UnpackResult;

// Used alone as an entry's message and with a further sentence appended in the question put to the
// user, so both must keep this exact wording.
const char* const kBadData =
    "Invalid size or check sum of file or unsupported compression format - Native error: 00008";

// Answers in the order given and records every question; an unexpected question fails the test.
class ScriptedQuestions final : public zip::UnpackQuestions {
 public:
  // Taken from the front, one per question. Answers left over are not noticed here, so tests that
  // care compare the number of questions as well.
  std::deque<FailureAnswer> failureAnswers;
  // An empty optional stands for Cancel, as opposed to an empty password.
  std::deque<std::optional<std::string>> passwordAnswers;
  std::vector<std::string> failureQuestions;
  std::vector<std::string> passwordCaptions;
  // Each target about to be replaced, with its content at that moment.
  std::vector<std::pair<std::string, std::string>> replacing;
  // Makes BeforeReplacing say no, as a caller does that cannot let go of the old file.
  bool refuseReplacing = false;

  // The question is recorded before an answer is looked up, so unexpected ones are in the list
  // too.
  FailureAnswer AskEntryFailure(const std::string& text) override {
    failureQuestions.push_back(text);
    if (failureAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      // Abort ends the run; Retry here could ask the same question for ever.
      return FailureAnswer::Abort;
    }
    const FailureAnswer answer = failureAnswers.front();
    failureAnswers.pop_front();
    return answer;
  }

  // The prompt is the same for every entry, so it is checked here once, and just the captions are
  // kept for the tests to compare.
  std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt) override {
    EXPECT_EQ(prompt, "Enter password: ");
    passwordCaptions.push_back(caption);
    if (passwordAnswers.empty()) {
      ADD_FAILURE() << "unexpected password question: " << caption;
      // Cancel, so an unexpected question skips the entry instead of looping on a password that
      // does not fit.
      return std::nullopt;
    }
    std::optional<std::string> answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    return answer;
  }

  // Reads the target during the call. Finding the old content proves that the file has not been
  // touched at that point. A refused replacement is recorded as well.
  bool BeforeReplacing(const std::string& target) override {
    replacing.emplace_back(target, test::ReadFile(test::FromCorePath(target)));
    return !refuseReplacing;
  }
};

// How the unpacked files reach the disk: each flushed and closed before it takes its name, or
// handed to a flush batch after; every case holds either way.
enum class FlushWay { EachFile, Batch };

// Every test runs once for each way of flushing. Tests go through Run, or write the archive
// themselves and call Unpack; either way the result passes through Flushed before a file is read.
class UnpackTest : public ::testing::TestWithParam<FlushWay> {
 protected:
  // Overwrites the archive of an earlier run in the same test, while the output folder stays as it
  // was.
  UnpackResult Run(const std::vector<FixtureEntry>& entries, const test::ArchiveOptions& options = {}) {
    test::WriteFile(archive_, BuildZip(entries, options));
    return Unpack();
  }
  UnpackResult Unpack() {
    // Arguments are evaluated before the call, so Options has set up the batch by the time
    // unpacking starts, and Flushed sees it afterwards.
    return Flushed(zip::Unpack(test::ToCorePath(archive_), test::ToCorePath(Out()), questions_, Options()));
  }
  // With a batch, the files are read only once it has flushed and closed them: on Windows nobody
  // may open a file before.
  zip::UnpackOptions Options() {
    if (GetParam() == FlushWay::EachFile) return {};
    // The options hold a pointer into batch_, so the batch has to stay in place until unpacking is
    // done. A fresh one is made for each run.
    batch_.emplace(folder_.CorePath());
    return {.flushBatch = &*batch_};
  }
  UnpackResult Flushed(UnpackResult result) {
    // Empty when each file is flushed on its own; then the result passes through unchanged.
    if (batch_) {
      EXPECT_TRUE(batch_->Wait());
      // Ends the batch before the test looks at the files, and leaves nothing behind for the next
      // run.
      batch_.reset();
    }
    return result;
  }

  // Not created by the fixture. A test that needs files in place beforehand makes the folder
  // itself; the others leave that to the unpacker.
  fs::path Out() const { return folder_.Path() / "out"; }
  bool Exists(const std::string& relative) const {
    // symlink_status looks at the name itself, so a link counts as existing even when its target
    // is missing.
    return fs::exists(fs::symlink_status(Out() / fs::u8path(relative)));
  }
  std::string Read(const std::string& relative) const { return test::ReadFile(Out() / fs::u8path(relative)); }
  // Empty if the attributes could not be read; tests dereference it directly for files they expect
  // to be there.
  std::optional<std::uint32_t> Attributes(const std::string& relative) const {
    return platform::ReadAttributes(test::ToCorePath(Out() / fs::u8path(relative)));
  }
  // Everything below the output folder, "/" separated, so a leftover temporary file shows.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    // Throws if the output folder does not exist, so it suits runs that have created it.
    for (const auto& item : fs::recursive_directory_iterator(Out())) {
      names.push_back(fs::relative(item.path(), Out()).generic_string());
    }
    // Directory order is not defined. Sorting is by byte, which puts "LICENSE" before "bin" in the
    // expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // One line per report in the order of the archive, so a single comparison shows what happened to
  // each entry and which ones were never reached.
  static std::vector<std::string> Outcomes(const UnpackResult& result) {
    std::vector<std::string> lines;
    for (const zip::EntryReport& entry : result.entries) {
      // Indexed by the value of EntryOutcome, so the words must stay in the order of its
      // enumerators and be extended together with them.
      static const char* const kWords[] = {"extracted", "skipped", "failed", "aborted"};
      lines.push_back(std::string(kWords[static_cast<int>(entry.outcome)]) + " " + entry.name);
    }
    return lines;
  }

  // Members are initialised in this order: archive_ needs the path of folder_, which therefore
  // comes first. They are destroyed in reverse, so a batch that is still open goes before the
  // folder does.
  TempFolder folder_;
  fs::path archive_ = folder_.Path() / "ZuRa program 1.25.zip";
  ScriptedQuestions questions_;
  std::optional<platform::FileFlushBatch> batch_;
};

INSTANTIATE_TEST_SUITE_P(FlushWays, UnpackTest, ::testing::Values(FlushWay::EachFile, FlushWay::Batch),
                         [](const ::testing::TestParamInfo<FlushWay>& way) {
                           // GoogleTest accepts just letters, digits and underscores in these
                           // names, and they must differ.
                           return way.param == FlushWay::EachFile ? "EachFileFlushedFirst" : "FlushBatch";
                         });

TEST_P(UnpackTest, RecreatesFilesAndFoldersWithTheirContent) {
  const std::string big(3 << 20, 'x');  // larger than one read and one inflate buffer
  // Covers the ways an entry can be written: deflated, stored, empty, with each form of descriptor
  // and with ZIP64 fields. "bin" and "deep/er/still" have no entries of their own, so their
  // folders must be created on the way to the files.
  const UnpackResult result = Run({
      {.name = "bin/a.dll", .content = "MZ dll bytes"},
      {.name = "data/", .content = "", .method = 0, .externalAttributes = 0x10},
      {.name = "readme.txt", .content = "stored text", .method = 0},
      {.name = "LICENSE", .content = "no dot"},
      {.name = "empty.txt", .content = ""},
      {.name = "deep/er/still/big.bin", .content = big},
      {.name = "described.txt", .content = "with a descriptor", .dataDescriptor = true},
      {.name = "unsigned.txt",
       .content = "descriptor, no signature",
       .dataDescriptor = true,
       .descriptorSignature = false},
      {.name = "wide.txt", .content = "zip64 fields", .zip64 = true},
  });
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_TRUE(result.NotExtracted().empty());
  EXPECT_EQ(Read("bin/a.dll"), "MZ dll bytes");
  EXPECT_TRUE(fs::is_directory(Out() / "data"));
  EXPECT_TRUE(fs::is_empty(Out() / "data"));
  EXPECT_EQ(Read("readme.txt"), "stored text");
  EXPECT_EQ(Read("LICENSE"), "no dot");
  EXPECT_TRUE(Exists("empty.txt"));
  // An entry without content must still leave a file.
  EXPECT_EQ(fs::file_size(Out() / "empty.txt"), 0u);
  EXPECT_EQ(Read("deep/er/still/big.bin"), big);
  EXPECT_EQ(Read("described.txt"), "with a descriptor");
  EXPECT_EQ(Read("unsigned.txt"), "descriptor, no signature");
  EXPECT_EQ(Read("wide.txt"), "zip64 fields");
  // The complete list, folders included, so a leftover temporary file or an extra folder would
  // fail the test.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"LICENSE", "bin", "bin/a.dll", "data", "deep", "deep/er",
                                                 "deep/er/still", "deep/er/still/big.bin", "described.txt", "empty.txt",
                                                 "readme.txt", "unsigned.txt", "wide.txt"}));
}

TEST_P(UnpackTest, SetsTheStoredTimeAsLocalTime) {
  // DOS dates count years from 1980 in the bits above 9, then month and day: 1980 + 44 = 2024,
  // January 20. The time holds hours, minutes and seconds in steps of two, so 8, 30 and 5 mean
  // 08:30:10.
  Run({{.name = "a.txt", .content = "a", .dosDate = (44 << 9) | (1 << 5) | 20, .dosTime = (8 << 11) | (30 << 5) | 5}});
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(Out() / "a.txt"));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(written);
  // The stored time has no zone and is read as local, so it is converted back with the machine's
  // own zone; comparing UTC would pass in some places and fail in others.
  const std::tm local = *std::localtime(&seconds);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_mon + 1, 1);
  EXPECT_EQ(local.tm_mday, 20);
  EXPECT_EQ(local.tm_hour, 8);
  EXPECT_EQ(local.tm_min, 30);
  // The stored 5 counts pairs of seconds.
  EXPECT_EQ(local.tm_sec, 10);
}

TEST_P(UnpackTest, GivesFilesTheStoredAttributesAndReplacesAReadOnlyFile) {
  fs::create_directories(Out());
  test::WriteFile(Out() / "locked.dll", "old");
  // A read-only file cannot simply be written over or, on Windows, replaced, so the unpacker has
  // to deal with the attribute of the old file first.
  ASSERT_TRUE(platform::WriteAttributes(test::ToCorePath(Out() / "locked.dll"), platform::kAttributeReadOnly));
  const UnpackResult result = Run({
      {.name = "locked.dll",
       .content = "new",
       .externalAttributes = platform::kAttributeReadOnly | platform::kAttributeArchive},
      {.name = "hidden.ini",
       .content = "h",
       .externalAttributes = platform::kAttributeHidden | platform::kAttributeArchive},
      {.name = "system.sys", .content = "s", .externalAttributes = platform::kAttributeSystem},
      {.name = "plain.txt", .content = "p", .externalAttributes = 0},
  });
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(Read("locked.dll"), "new");
  // The archive bit is left out of the comparison; just these three are checked, and an entry must
  // not gain one it did not store.
  const std::uint32_t dosBits = platform::kAttributeReadOnly | platform::kAttributeHidden | platform::kAttributeSystem;
  EXPECT_EQ(*Attributes("locked.dll") & dosBits, platform::kAttributeReadOnly);
  EXPECT_EQ(*Attributes("hidden.ini") & dosBits, platform::kAttributeHidden);
  EXPECT_EQ(*Attributes("system.sys") & dosBits, platform::kAttributeSystem);
  // Stored attributes of 0 must leave the three bits clear.
  EXPECT_EQ(*Attributes("plain.txt") & dosBits, 0u);
}

// The second entry finds the first one's file already there and has to replace it, whether or not
// that file was handed to a batch.
TEST_P(UnpackTest, TheLaterOfTwoSameNamedEntriesWins) {
  Run({{.name = "twice.txt", .content = "first"}, {.name = "twice.txt", .content = "second"}});
  EXPECT_EQ(Read("twice.txt"), "second");
  // One name in the folder, so neither a renamed copy nor a temporary file remains.
  EXPECT_EQ(Listing(), std::vector<std::string>{"twice.txt"});
}

// The UTF-8 flag decides for each entry how its name is decoded. Both names must reach the disk
// with the same first letter.
TEST_P(UnpackTest, DecodesUtf8AndOemNames) {
  Run({{.name = "\xC3\xBC"
                "ber-utf8.txt",
        .content = "u",
        .extraFlags = 0x0800},
       {.name = "\x81"
                "ber-oem.txt",
        .content = "o"}});
  EXPECT_EQ(Read("\xC3\xBC"
                 "ber-utf8.txt"),
            "u");
  EXPECT_EQ(Read("\xC3\xBC"
                 "ber-oem.txt"),
            "o");
}

TEST_P(UnpackTest, ABadCrcAnsweredIgnoreLeavesTheOldFileAndGoesOn) {
  questions_.failureAnswers = {FailureAnswer::Ignore};
  fs::create_directories(Out());
  test::WriteFile(Out() / "bad.txt", "the old file");
  // The declared CRC does not match the content, so the damage shows up after the data has been
  // decoded, when a temporary file may already be written.
  const UnpackResult result =
      Run({{.name = "bad.txt", .content = "damaged", .crc = 0x12345678}, {.name = "good.txt", .content = "fine"}});
  EXPECT_EQ(questions_.failureQuestions,
            std::vector<std::string>{std::string(kBadData) + ". File processing error, possibly disk is full"});
  // Ignore lets the run count as completed; the failed entry shows in the reports and in
  // NotExtracted.
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(Outcomes(result), (std::vector<std::string>{"failed bad.txt", "extracted good.txt"}));
  // The report holds the plain reason, without the sentence the question adds.
  EXPECT_EQ(result.entries[0].message, kBadData);
  EXPECT_EQ(result.NotExtracted(), std::vector<std::string>{"bad.txt"});
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.txt", "good.txt"}));
  EXPECT_EQ(Read("bad.txt"), "the old file");
}

// The installed file is replaced in one step by an entry decoded in full, or not at all.
TEST_P(UnpackTest, AnEntryThatIsNotExtractedLeavesTheInstalledFileAsItWas) {
  // Each case stops at a different point: at the check sum, at the password, before decoding, and
  // at the caller's refusal just before the file is replaced.
  const struct {
    const char* what;
    FixtureEntry entry;
    std::deque<FailureAnswer> failureAnswers;
    std::deque<std::optional<std::string>> passwordAnswers;
    bool refuseReplacing;
  } cases[] = {
      {"damaged, Ignore", {.name = "app.dll", .content = "new", .crc = 1}, {FailureAnswer::Ignore}, {}, false},
      {"damaged, Abort", {.name = "app.dll", .content = "new", .crc = 1}, {FailureAnswer::Abort}, {}, false},
      {"password cancelled", {.name = "app.dll", .content = "new", .password = "pw"}, {}, {std::nullopt}, false},
      {"unsupported method", {.name = "app.dll", .method = 14, .rawData = "xx"}, {FailureAnswer::Ignore}, {}, false},
      {"replacement refused", {.name = "app.dll", .content = "new"}, {FailureAnswer::Ignore}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ShellDelete(test::ToCorePath(Out()));  // the read-only file of the case before too
    fs::create_directories(Out());
    test::WriteFile(Out() / "app.dll", "installed");
    // Read-only, so the test also notices if the attribute was cleared for a replacement that then
    // did not happen.
    ASSERT_TRUE(platform::WriteAttributes(test::ToCorePath(Out() / "app.dll"), platform::kAttributeReadOnly));
    // Drops answers and records of the case before, which would otherwise be counted again.
    questions_ = ScriptedQuestions();
    questions_.failureAnswers = c.failureAnswers;
    questions_.passwordAnswers = c.passwordAnswers;
    questions_.refuseReplacing = c.refuseReplacing;

    const UnpackResult result = Run({c.entry});

    EXPECT_EQ(result.NotExtracted(), std::vector<std::string>{"app.dll"});
    EXPECT_EQ(Read("app.dll"), "installed");
    // The attribute must be back, or never have been removed.
    EXPECT_EQ(*Attributes("app.dll") & platform::kAttributeReadOnly, platform::kAttributeReadOnly);
    EXPECT_EQ(Listing(), std::vector<std::string>{"app.dll"});  // no temporary file left
    // The caller is asked once the new content is complete. Four cases fail earlier and never get
    // there; the refused one is asked once.
    EXPECT_EQ(questions_.replacing.size(), c.refuseReplacing ? 1u : 0u);
  }
}

TEST_P(UnpackTest, TheCallerHearsOfAReplacementOnlyOnceTheEntryIsWhole) {
  fs::create_directories(Out() / "sub");
  test::WriteFile(Out() / "old.txt", "old");
  test::WriteFile(Out() / "sub" / "old.txt", "old in sub");
  // "new.txt" has nothing to replace, so it must not be announced.
  Run({{.name = "new.txt", .content = "n"},
       {.name = "old.txt", .content = "new"},
       {.name = "sub/old.txt", .content = "x"}});
  const std::string out = test::ToCorePath(Out());
  // The old contents recorded here show that both files were still in place when the caller was
  // told. Targets are full paths with backslashes.
  EXPECT_EQ(questions_.replacing, (std::vector<std::pair<std::string, std::string>>{
                                      {out + "\\old.txt", "old"}, {out + "\\sub\\old.txt", "old in sub"}}));
  EXPECT_EQ(Read("old.txt"), "new");
}

// The damaged entry is stored, so the check sum is the one thing that can reveal it.
TEST_P(UnpackTest, ABadCrcAnsweredAbortExtractsNothingMore) {
  questions_.failureAnswers = {FailureAnswer::Abort};
  const UnpackResult result = Run({{.name = "first.txt", .content = "1"},
                                   {.name = "bad.txt", .content = "damaged", .method = 0, .crc = 1},
                                   {.name = "later.txt", .content = "never"}});
  EXPECT_EQ(result.outcome, UnpackOutcome::Aborted);
  // The user chose to stop; that is no error of the archive, so there is no message to show.
  EXPECT_TRUE(result.errorMessage.empty());
  // "later.txt" has no report at all, as the run ended before it.
  EXPECT_EQ(Outcomes(result), (std::vector<std::string>{"extracted first.txt", "aborted bad.txt"}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"first.txt"});
}

TEST_P(UnpackTest, RetryExtractsTheEntryAgainFromItsFirstStep) {
  // Every Retry decodes the same bad data and asks again: two retries and the final Ignore make
  // three questions.
  questions_.failureAnswers = {FailureAnswer::Retry, FailureAnswer::Retry, FailureAnswer::Ignore};
  const UnpackResult result =
      Run({{.name = "bad.txt", .content = "damaged", .crc = 7}, {.name = "ok.txt", .content = "ok"}});
  EXPECT_EQ(questions_.failureQuestions.size(), 3u);
  // However often it was tried, the entry is reported once.
  EXPECT_EQ(Outcomes(result), (std::vector<std::string>{"failed bad.txt", "extracted ok.txt"}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"ok.txt"});
}

TEST_P(UnpackTest, ManyEntriesKeepTheirOrderOfQuestionsAndContent) {
  // Enough entries, with failures among them, that the decoder's reused buffers and inflate state
  // must be reset right from entry to entry.
  std::vector<FixtureEntry> fixture;
  for (int i = 0; i < 60; ++i) {
    // Not "f" + std::to_string(i): GCC 12 at -O3 warns wrongly about that concatenation.
    char name[32];
    std::snprintf(name, sizeof(name), "f%d.txt", i);
    // Length and letter change from entry to entry, for example 20027 times "b" for number 27, so
    // bytes left over from the one before would show.
    FixtureEntry entry{.name = name, .content = std::string(20000 + i, 'a' + i % 26)};
    // Entry 10 is stored as well, since 10 % 7 is 3, and entry 30 is deflated, so both kinds fail
    // once with good entries after them.
    if (i == 10 || i == 30) entry.crc = 1;
    if (i % 7 == 3) entry.method = 0;
    fixture.push_back(entry);
  }
  // The first answer is for f10; f30 uses the other two, Retry and then Ignore.
  questions_.failureAnswers = {FailureAnswer::Ignore, FailureAnswer::Retry, FailureAnswer::Ignore};
  const UnpackResult result = Run(fixture);
  EXPECT_EQ(questions_.failureQuestions.size(), 3u);
  EXPECT_EQ(result.NotExtracted(), (std::vector<std::string>{"f10.txt", "f30.txt"}));
  for (int i = 0; i < 60; ++i) {
    if (i == 10 || i == 30) continue;
    EXPECT_EQ(Read(fixture[i].name), fixture[i].content) << fixture[i].name;
  }
  // 60 entries less the two damaged ones.
  EXPECT_EQ(Listing().size(), 58u);
}

TEST_P(UnpackTest, RefusesWhatItCannotDecode) {
  struct Case {
    FixtureEntry entry;
    const char* message;
  };
  // Lives in a string outside the table because the cases keep just a pointer to its text.
  const std::string deflate64Message = "Deflate64 compression method is not supported - Native error: 00055";
  // The first four are refused for their method or for strong encryption, which flags 0x0041
  // declare. The others contradict themselves: 5000 bytes where 100 are declared, 3 where 10 are,
  // 3 stored where 2 are, and data that is no deflate stream.
  const Case cases[] = {
      {{.name = "d64.bin", .content = "x", .method = 9, .rawData = "\x03\x00"}, deflate64Message.c_str()},
      {{.name = "bzip2.bin", .content = "x", .method = 12, .rawData = "BZh9"}, kBadData},
      {{.name = "aes.bin", .content = "x", .method = 99, .rawData = "0123456789abcdef"}, kBadData},
      {{.name = "strong.bin", .content = "x", .extraFlags = 0x0041}, kBadData},
      {{.name = "too-big.txt", .content = std::string(5000, 'b'), .uncompressedSize = 100}, kBadData},
      {{.name = "too-small.txt", .content = "abc", .uncompressedSize = 10}, kBadData},
      {{.name = "stored-size.txt", .content = "abc", .method = 0, .uncompressedSize = 2}, kBadData},
      {{.name = "garbage.txt", .content = "x", .rawData = std::string("\xFF\xFF\xFF\xFF garbage", 12)}, kBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    questions_ = {};
    questions_.failureAnswers = {FailureAnswer::Ignore};
    // The entry behind shows that a refusal neither ends the run nor upsets the decoder for what
    // follows.
    const UnpackResult result = Run({c.entry, {.name = "after.txt", .content = "after"}});
    ASSERT_EQ(questions_.failureQuestions.size(), 1u);
    EXPECT_EQ(questions_.failureQuestions[0],
              std::string(c.message) + ". File processing error, possibly disk is full");
    // Encryption that cannot be decoded must fail at once; no password would help, so none is
    // asked for.
    EXPECT_TRUE(questions_.passwordCaptions.empty());
    EXPECT_FALSE(Exists(c.entry.name));
    EXPECT_EQ(Read("after.txt"), "after");
    EXPECT_EQ(Outcomes(result).front(), "failed " + c.entry.name);
  }
}

TEST_P(UnpackTest, ATruncatedArchiveIsScannedAndItsCutEntryFails) {
  questions_.failureAnswers = {FailureAnswer::Ignore};
  // The second entry is stored and makes up nearly the whole file, so half of it ends inside that
  // entry's data. The first entry stays complete and the central directory is gone.
  const std::string whole = BuildZip(
      {{.name = "a.txt", .content = "complete"}, {.name = "b.bin", .content = std::string(100000, 'q'), .method = 0}});
  test::WriteFile(archive_, whole.substr(0, whole.size() / 2));
  const UnpackResult result = Unpack();
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  // The scan must still list the entry that is cut off, so the user hears of it instead of
  // silently missing a file.
  EXPECT_EQ(Outcomes(result), (std::vector<std::string>{"extracted a.txt", "failed b.bin"}));
  EXPECT_EQ(result.entries[1].message, kBadData);
  EXPECT_EQ(Listing(), std::vector<std::string>{"a.txt"});
}

TEST_P(UnpackTest, AnArchiveWithoutCentralDirectoryIsUnpackedFromItsLocalHeaders) {
  // The described entry has its sizes behind its data, so they have to be found before it can be
  // unpacked.
  const UnpackResult result =
      Run({{.name = "x/a.txt", .content = "alpha"}, {.name = "b.txt", .content = "beta", .dataDescriptor = true}},
          {.centralDirectory = false});
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(Read("x/a.txt"), "alpha");
  EXPECT_EQ(Read("b.txt"), "beta");
}

// The updater checks the package's signature and unpacks it through one handle: what reaches the
// folder is what was checked, whatever another program does to the name meanwhile. On Windows the
// held file cannot even be replaced, deleted or opened for writing.
TEST_P(UnpackTest, UnpacksTheFileItHoldsWhateverHappensToItsName) {
  test::WriteFile(archive_, BuildZip({{.name = "a.txt", .content = "checked"}}));
  const std::string path = test::ToCorePath(archive_);
  const fs::path swapped = folder_.Path() / "swapped.zip";
  // Has the same name with other content plus a file of its own, so reading the wrong archive
  // would show in two ways.
  test::WriteFile(swapped, BuildZip({{.name = "a.txt", .content = "swapped"}, {.name = "evil.txt", .content = "x"}}));
  UnpackResult result;
  {
    // Opened before anything is tried on the name, and kept open until unpacking is over; the
    // block ends its life after that.
    const platform::ReadOnlyFile held = platform::ReadOnlyFile::OpenExisting(path);
    // The writer's hold is a temporary that ends with this statement, so it cannot be what makes
    // the attempts below fail.
    const bool writerGotIn = platform::FileWriterHold(path).Holding();
    const bool replaced = platform::RenameFileReplacing(test::ToCorePath(swapped), path);
    // Tried only if the replacement failed; otherwise this would delete the swapped file instead.
    const bool deleted = !replaced && platform::DeleteSingleFile(path);
    // Windows refuses both; the native platform layer keeps that refusal for the files it reads.
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(deleted);
#ifdef _WIN32
    EXPECT_FALSE(writerGotIn);
#else
    EXPECT_TRUE(writerGotIn) << "POSIX has no sharing modes for writers";
#endif
    // Unpacks from the open handle instead of the path, so the name is not looked up again.
    result = Flushed(zip::Unpack(zip::OpenFileSource(held), test::ToCorePath(Out()), questions_, Options()));
  }
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(Read("a.txt"), "checked");
  EXPECT_FALSE(Exists("evil.txt"));
}

TEST_P(UnpackTest, ReportsAMissingFileOrOneThatIsNoArchive) {
  // Nothing has written the archive yet, so this run meets a missing file.
  UnpackResult result = Unpack();
  EXPECT_EQ(result.outcome, UnpackOutcome::Failed);
  EXPECT_EQ(result.errorMessage, "File \"" + test::ToCorePath(archive_) + "\" not found - Native error: 00012");

  // An empty file and a text answer from a server both exist but hold no entries; they must read
  // as a bad archive, not as a missing one.
  for (const std::string& bytes : {std::string(), std::string("{\"error_summary\": \"path/not_found/\"}")}) {
    test::WriteFile(archive_, bytes);
    result = Unpack();
    EXPECT_EQ(result.outcome, UnpackOutcome::Failed);
    EXPECT_EQ(result.errorMessage, "Invalid archive file. - Native error: 00035");
    EXPECT_TRUE(result.entries.empty());
  }
  // Failures of the archive as a whole come back in the result; there is no entry to retry or
  // ignore, so no question is asked.
  EXPECT_TRUE(questions_.failureQuestions.empty());
}

TEST_P(UnpackTest, NeverWritesOutsideTheFolder) {
  // Seven names are refused and two are kept. "a/../inside.txt" stays within the folder once
  // resolved, so it is written as "inside.txt", without a folder "a".
  const UnpackResult result = Run({
      {.name = "../escape.txt", .content = "x"},
      {.name = "a/../../escape2.txt", .content = "x"},
      {.name = "..\\escape3.txt", .content = "x"},
      {.name = "C:/escape4.txt", .content = "x"},
      {.name = "/escape5.txt", .content = "x"},
      {.name = "//server/escape6.txt", .content = "x"},
      {.name = "in//double.txt", .content = "x"},
      {.name = "a/../inside.txt", .content = "stays"},
      {.name = "ok.txt", .content = "ok"},
  });
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  // Refused names do not stop the user with a question; they are just listed as not extracted.
  EXPECT_TRUE(questions_.failureQuestions.empty());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"inside.txt", "ok.txt"}));
  EXPECT_EQ(result.NotExtracted().size(), 7u);
  // Looks one level up, where the climbing names would have landed: nothing may be there but the
  // archive and the output folder.
  for (const auto& item : fs::directory_iterator(folder_.Path())) {
    EXPECT_TRUE(item.path() == archive_ || item.path() == Out()) << item.path();
  }
}

TEST_P(UnpackTest, FolderAndFileCreationFailuresAreEntryFailures) {
  // The folder is not empty, so it cannot be removed as if it were an old file without losing
  // something.
  fs::create_directories(Out() / "taken.txt" / "inner");  // a folder where a file should go
  test::WriteFile(Out() / "blocker", "a file where a folder should go");
  questions_.failureAnswers = {FailureAnswer::Ignore, FailureAnswer::Ignore};
  const UnpackResult result = Run({{.name = "blocker/x.txt", .content = "x"},
                                   {.name = "taken.txt", .content = "t"},
                                   {.name = "ok.txt", .content = "ok"}});
  const std::string out = test::ToCorePath(Out());
  ASSERT_EQ(questions_.failureQuestions.size(), 2u);
  // A missing folder is named with a trailing backslash and error 20; a file that cannot be
  // created has error 19.
  EXPECT_EQ(questions_.failureQuestions[0], "Cannot create directory \"" + out +
                                                "\\blocker\\\" - Native error: 00020. "
                                                "File processing error, possibly disk is full");
  EXPECT_EQ(questions_.failureQuestions[1], "Cannot create file \"" + out +
                                                "\\taken.txt\" - Native error: 00019. "
                                                "File processing error, possibly disk is full");
  EXPECT_EQ(Outcomes(result),
            (std::vector<std::string>{"failed blocker\\x.txt", "failed taken.txt", "extracted ok.txt"}));
  // What stood in the way must survive the failure.
  EXPECT_TRUE(fs::is_directory(Out() / "taken.txt" / "inner"));
}

TEST_P(UnpackTest, ReplacesALinkAtTheTargetWithoutFollowingIt) {
  fs::create_directories(Out());
  test::WriteFile(folder_.Path() / "outside.txt", "must stay");
  std::error_code error;
  // Creating links can need a special right on Windows, so a refusal skips the test instead of
  // failing it.
  fs::create_symlink(folder_.Path() / "outside.txt", Out() / "link.txt", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  Run({{.name = "link.txt", .content = "inside"}});
  EXPECT_EQ(Read("link.txt"), "inside");
  // The link itself was replaced by a file. Had it been followed, "link.txt" would read the same,
  // but the content would have gone to the file outside.
  EXPECT_FALSE(fs::is_symlink(Out() / "link.txt"));
  EXPECT_EQ(test::ReadFile(folder_.Path() / "outside.txt"), "must stay");
}

TEST_P(UnpackTest, AsksForAPasswordAndKeepsTheOneThatFits) {
  // One answer for three entries. If the password were forgotten, the second question would find
  // no answer and fail the test.
  questions_.passwordAnswers = {"secret"};
  const UnpackResult result = Run({
      {.name = "one.txt", .content = "first secret", .password = "secret"},
      {.name = "two.txt", .content = "second secret", .method = 0, .password = "secret"},
      {.name = "three.txt", .content = "described secret", .password = "secret", .dataDescriptor = true},
  });
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  // Asked for the first encrypted entry, under its name; the stored and the described one then use
  // the same password.
  EXPECT_EQ(questions_.passwordCaptions, std::vector<std::string>{"Password for \"one.txt\""});
  EXPECT_EQ(Read("one.txt"), "first secret");
  EXPECT_EQ(Read("two.txt"), "second secret");
  EXPECT_EQ(Read("three.txt"), "described secret");
}

TEST_P(UnpackTest, AWrongPasswordAsksAgainAndCancelSkipsOnlyThatEntry) {
  // The first two answers go to "a.txt"; the last one cancels "b.txt", which the password kept
  // from "a.txt" does not fit.
  questions_.passwordAnswers = {"wrong", "right", std::nullopt};
  const UnpackResult result = Run({
      {.name = "a.txt", .content = "needs right", .password = "right"},
      {.name = "b.txt", .content = "needs other", .password = "other"},
      {.name = "c.txt", .content = "plain"},
  });
  EXPECT_EQ(questions_.passwordCaptions,
            (std::vector<std::string>{"Password for \"a.txt\"", "Password for \"a.txt\"", "Password for \"b.txt\""}));
  // Cancel counts as "skipped", not "failed", and asks no failure question; the entries after it
  // are still unpacked.
  EXPECT_EQ(Outcomes(result), (std::vector<std::string>{"extracted a.txt", "skipped b.txt", "extracted c.txt"}));
  EXPECT_EQ(Read("a.txt"), "needs right");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.txt", "c.txt"}));
}

}  // namespace
}  // namespace zura
