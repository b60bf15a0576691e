// Unpacking held to what the caller knows of the entries (a signed package's manifest), the
// reserved entry that is never written, and entries whose content comes from a local copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/zip/zip_builder.h"
#include "zip/archive_source.h"
#include "zip/directory.h"
#include "zip/unpack.h"

namespace zura {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using zip::EntryOutcome;
using zip::ExpectedEntry;
using zip::FailureAnswer;
using zip::UnpackOutcome;
using zip::UnpackResult;

const char* const kBadData =
    "Invalid size or check sum of file or unsupported compression format - Native error: 00008";

// Answers the failure question in the order given, records every question, and gives the local
// copies the test names.
class Questions final : public zip::UnpackQuestions {
 public:
  std::deque<FailureAnswer> failureAnswers;
  std::vector<std::string> failureQuestions;
  std::map<std::string, std::string> localCopies;  // entry name (decoded) -> core path
  std::vector<std::string> localCopiesAsked;

  FailureAnswer AskEntryFailure(const std::string& text) override {
    failureQuestions.push_back(text);
    if (failureAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return FailureAnswer::Abort;
    }
    const FailureAnswer answer = failureAnswers.front();
    failureAnswers.pop_front();
    return answer;
  }
  std::optional<std::string> AskPassword(const std::string& caption, const std::string&) override {
    ADD_FAILURE() << "unexpected password question: " << caption;
    return std::nullopt;
  }
  std::optional<std::string> LocalCopyOf(const zip::ZipEntry& entry) override {
    localCopiesAsked.push_back(entry.name);
    const auto found = localCopies.find(entry.name);
    if (found == localCopies.end()) return std::nullopt;
    return found->second;
  }
};

// What a manifest would say of the fixture entry: the name decoded, its size, attributes, time
// and content's digest.
ExpectedEntry ExpectationOf(const FixtureEntry& entry) {
  std::string name = entry.name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return {name,          entry.content.size(), entry.externalAttributes & 0xFF,
          entry.dosDate, entry.dosTime,        platform::Sha256::Of(entry.content)};
}

std::vector<ExpectedEntry> ExpectationsOf(const std::vector<FixtureEntry>& entries) {
  std::vector<ExpectedEntry> expected;
  for (const FixtureEntry& entry : entries) expected.push_back(ExpectationOf(entry));
  return expected;
}

class ExpectedEntries : public ::testing::Test {
 protected:
  UnpackResult Unpack(const std::vector<FixtureEntry>& entries, const zip::UnpackOptions& options) {
    test::WriteFile(archive_, test::BuildZip(entries));
    return zip::Unpack(test::ToCorePath(archive_), test::ToCorePath(Out()), questions_, options);
  }
  fs::path Out() const { return folder_.Path() / "out"; }
  // Removes the output folder with everything in it, read-only files too (Windows keeps those).
  void ClearOut() const { platform::ShellDelete(test::ToCorePath(Out())); }
  std::string Read(const std::string& relative) const { return test::ReadFile(Out() / relative); }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    if (!fs::exists(Out())) return names;
    for (const auto& item : fs::recursive_directory_iterator(Out())) {
      names.push_back(fs::relative(item.path(), Out()).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempFolder folder_;
  fs::path archive_ = folder_.Path() / "package.zip";
  Questions questions_;
};

const std::vector<FixtureEntry> kEntries = {
    {.name = "bin/a.dll", .content = "MZ library"},
    {.name = "bin/", .content = "", .method = 0, .externalAttributes = 0x10},
    {.name = "readme.txt", .content = "read me", .method = 0, .externalAttributes = 0x21},
};

TEST_F(ExpectedEntries, TheReservedEntryIsNeitherWrittenNorReported) {
  std::vector<FixtureEntry> entries = kEntries;
  entries.push_back({.name = "ZuRa.Updater.manifest", .content = "the manifest", .method = 0});
  // The same name below a folder is an ordinary entry.
  entries.push_back({.name = "docs/ZuRa.Updater.manifest", .content = "a document"});
  const UnpackResult result = Unpack(entries, {.reservedName = "ZuRa.Updater.manifest", .expectedEntries = nullptr});
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  ASSERT_EQ(result.entries.size(), 4u);
  EXPECT_EQ(result.entries.back().name, "docs\\ZuRa.Updater.manifest");
  EXPECT_EQ(Listing(),
            (std::vector<std::string>{"bin", "bin/a.dll", "docs", "docs/ZuRa.Updater.manifest", "readme.txt"}));
}

TEST_F(ExpectedEntries, EntriesAsExpectedAreUnpacked) {
  std::vector<FixtureEntry> entries = kEntries;
  const std::vector<ExpectedEntry> expected = ExpectationsOf(entries);
  entries.push_back({.name = "ZuRa.Updater.manifest", .content = "not listed: it is the list", .method = 0});
  const UnpackResult result = Unpack(entries, {.reservedName = "ZuRa.Updater.manifest", .expectedEntries = &expected});
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_TRUE(result.NotExtracted().empty());
  EXPECT_EQ(Read("bin/a.dll"), "MZ library");
  EXPECT_EQ(Read("readme.txt"), "read me");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "bin/a.dll", "readme.txt"}));
  EXPECT_TRUE(questions_.failureQuestions.empty());
}

// An archive whose directory is not the one expected writes nothing at all.
TEST_F(ExpectedEntries, ADirectoryOtherThanExpectedUnpacksNothing) {
  const std::vector<ExpectedEntry> good = ExpectationsOf(kEntries);
  const auto changed = [&](auto change) {
    std::vector<ExpectedEntry> expected = good;
    change(expected);
    return expected;
  };
  const struct {
    const char* what;
    std::vector<ExpectedEntry> expected;
  } cases[] = {
      {"an entry more in the archive", changed([](auto& e) { e.pop_back(); })},
      {"an entry less in the archive", changed([](auto& e) { e.push_back(e.front()); })},
      {"another order", changed([](auto& e) { std::swap(e[0], e[2]); })},
      {"another name", changed([](auto& e) { e[0].name = "bin\\b.dll"; })},
      {"another size", changed([](auto& e) { e[2].size += 1; })},
      {"other attributes", changed([](auto& e) { e[2].dosAttributes = 0x20; })},
      {"another date", changed([](auto& e) { e[0].dosDate += 1; })},
      {"another time", changed([](auto& e) { e[0].dosTime += 1; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnpackResult result = Unpack(kEntries, {.reservedName = "", .expectedEntries = &c.expected});
    EXPECT_EQ(result.outcome, UnpackOutcome::Failed);
    EXPECT_EQ(result.errorMessage, "Invalid archive file. - Native error: 00035");
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(Listing(), std::vector<std::string>{});
  }
}

// Held to the name it would be written under, as Windows writes and compares it: neither its case,
// nor a Unicode path field, nor dots and spaces Windows drops, nor "." parts let an entry take the
// reserved name, or put anything in a folder of that name.
TEST_F(ExpectedEntries, TheReservedNameInAnySpellingIsNeverWritten) {
  const struct {
    const char* what;
    FixtureEntry entry;
  } cases[] = {
      {"another case", {.name = "zura.updater.MANIFEST", .content = "m"}},
      {"a trailing dot", {.name = "ZuRa.Updater.manifest.", .content = "m"}},
      {"trailing spaces and dots", {.name = "ZuRa.Updater.manifest . ", .content = "m"}},
      {"a dot part before it", {.name = "./ZuRa.Updater.manifest", .content = "m"}},
      {"a climb back to it", {.name = "docs/../ZuRa.Updater.manifest", .content = "m"}},
      {"a folder of its name", {.name = "ZuRa.Updater.manifest/", .content = "", .externalAttributes = 0x10}},
      {"a file in a folder of its name", {.name = "zura.updater.manifest/inside.txt", .content = "m"}},
      {"its Unicode path field",
       {.name = "other.txt", .content = "m", .extra = test::UnicodePathExtra("other.txt", "ZuRa.Updater.manifest")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearOut();
    std::vector<FixtureEntry> entries = kEntries;
    entries.push_back(c.entry);
    const UnpackResult result = Unpack(entries, {.reservedName = "ZuRa.Updater.manifest"});
    EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
    EXPECT_EQ(result.entries.size(), kEntries.size()) << "not reported";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "bin/a.dll", "readme.txt"}));
  }
  // Without a reserved name, the Unicode path field names the file written.
  ClearOut();
  const UnpackResult plain = Unpack(
      {{.name = "other.txt", .content = "m", .extra = test::UnicodePathExtra("other.txt", "ZuRa.Updater.manifest")}},
      {});
  EXPECT_EQ(plain.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(Listing(), std::vector<std::string>{"ZuRa.Updater.manifest"});
}

// With the entries the caller read and checked, the unpacking takes those, not a second reading of
// the archive's directory: a directory changed since, or one that no longer reads at all, changes
// nothing that is written.
TEST_F(ExpectedEntries, TheCheckedEntriesAreUnpackedNotASecondReading) {
  const std::string archive = test::BuildZip(kEntries);
  const std::vector<zip::ZipEntry> checked = zip::ReadDirectory(zip::MemorySource(archive));
  const std::vector<ExpectedEntry> expected = ExpectationsOf(kEntries);

  // A directory that lists one entry more, and one whose end record is gone.
  std::vector<FixtureEntry> more = kEntries;
  more.push_back({.name = "evil.exe", .content = "MZ not checked"});
  std::string moreArchive = test::BuildZip(more);
  std::string noEnd = archive;
  noEnd.replace(noEnd.size() - 22, 4, "XXXX");
  for (const std::string* bytes : {&moreArchive, &noEnd}) {
    ClearOut();
    const zip::MemorySource source(*bytes);
    const UnpackResult result = zip::Unpack(source, test::ToCorePath(Out()), questions_,
                                            {.reservedName = "", .expectedEntries = &expected, .entries = &checked});
    EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
    EXPECT_TRUE(result.NotExtracted().empty());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "bin/a.dll", "readme.txt"}));
    EXPECT_EQ(Read("bin/a.dll"), "MZ library");
  }
  // Read again, the longer directory is not the one expected.
  ClearOut();
  const UnpackResult reread = zip::Unpack(zip::MemorySource(moreArchive), test::ToCorePath(Out()), questions_,
                                          {.reservedName = "", .expectedEntries = &expected});
  EXPECT_EQ(reread.outcome, UnpackOutcome::Failed);
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

// The CRC-32 fits, but the content is not the one expected: the entry fails like a bad CRC, the
// installed file stays, Retry asks again and Ignore goes on.
TEST_F(ExpectedEntries, ContentThatIsNotTheExpectedOneFailsItsEntry) {
  std::vector<ExpectedEntry> expected = ExpectationsOf(kEntries);
  expected[0].sha256 = platform::Sha256::Of("MZ other library");
  fs::create_directories(Out() / "bin");
  test::WriteFile(Out() / "bin" / "a.dll", "installed");
  questions_.failureAnswers = {FailureAnswer::Retry, FailureAnswer::Ignore};
  const UnpackResult result = Unpack(kEntries, {.reservedName = "", .expectedEntries = &expected});
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_EQ(questions_.failureQuestions,
            std::vector<std::string>(2, std::string(kBadData) + ". File processing error, possibly disk is full"));
  EXPECT_EQ(result.NotExtracted(), std::vector<std::string>{"bin\\a.dll"});
  EXPECT_EQ(Read("bin/a.dll"), "installed");
  EXPECT_EQ(Read("readme.txt"), "read me");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "bin/a.dll", "readme.txt"}));

  questions_.failureAnswers = {FailureAnswer::Abort};
  const UnpackResult aborted = Unpack(kEntries, {.reservedName = "", .expectedEntries = &expected});
  EXPECT_EQ(aborted.outcome, UnpackOutcome::Aborted);
  EXPECT_EQ(aborted.entries.size(), 1u);
}

// The archive holds damaged bytes for the entry, but a local copy holds its content: the copy is
// unpacked, with the entry's time and attributes, over the installed file.
TEST_F(ExpectedEntries, ALocalCopyStandsInForTheArchivesBytes) {
  std::vector<FixtureEntry> entries = kEntries;
  entries[2].rawData = std::string(entries[2].content.size(), '?');  // stored, but not the content
  const std::vector<ExpectedEntry> expected = ExpectationsOf(kEntries);
  test::WriteFile(folder_.Path() / "installed-readme.txt", "read me");
  questions_.localCopies["readme.txt"] = test::ToCorePath(folder_.Path() / "installed-readme.txt");
  fs::create_directories(Out());
  test::WriteFile(Out() / "readme.txt", "the old one");

  const UnpackResult result = Unpack(entries, {.reservedName = "", .expectedEntries = &expected});
  EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
  EXPECT_TRUE(result.NotExtracted().empty());
  EXPECT_EQ(Read("readme.txt"), "read me");
  const std::optional<std::uint32_t> attributes = platform::ReadAttributes(test::ToCorePath(Out() / "readme.txt"));
  ASSERT_TRUE(attributes.has_value());
  EXPECT_EQ(*attributes & platform::kAttributeReadOnly, platform::kAttributeReadOnly);
  // Asked for files only.
  EXPECT_EQ(questions_.localCopiesAsked, (std::vector<std::string>{"bin\\a.dll", "readme.txt"}));
  EXPECT_EQ(test::ReadFile(folder_.Path() / "installed-readme.txt"), "read me") << "the copy is read, not moved";

  // Without the copy, the archive's bytes fail the entry.
  questions_.localCopies.clear();
  questions_.failureAnswers = {FailureAnswer::Ignore};
  const UnpackResult without = Unpack(entries, {.reservedName = "", .expectedEntries = &expected});
  EXPECT_EQ(without.NotExtracted(), std::vector<std::string>{"readme.txt"});
}

TEST_F(ExpectedEntries, ALocalCopyThatDiffersFailsTheEntry) {
  const std::vector<ExpectedEntry> expected = ExpectationsOf(kEntries);
  // The archive's CRC-32 and size are those of the copy, so only the expected digest tells.
  std::vector<FixtureEntry> sameCrc = kEntries;
  sameCrc[2].content = "read it";
  const std::vector<ExpectedEntry> expectingReadMe = [&] {
    std::vector<ExpectedEntry> e = ExpectationsOf(sameCrc);
    e[2].sha256 = platform::Sha256::Of("read me");
    return e;
  }();
  const fs::path copy = folder_.Path() / "copy.txt";
  const struct {
    const char* what;
    std::optional<std::string> copyContent;  // nothing: no file at the path
    std::vector<FixtureEntry> archive;
    const std::vector<ExpectedEntry>* expected;
    std::string message;
  } cases[] = {
      {"another content of the same size", "read us", kEntries, &expected, kBadData},
      {"a longer content", "read me, please", kEntries, &expected, kBadData},
      {"a shorter content", "read", kEntries, &expected, kBadData},
      {"the archive's CRC, another digest", "read it", sameCrc, &expectingReadMe, kBadData},
      {"another content, nothing expected", "read us", kEntries, nullptr, kBadData},
      {"no file", std::nullopt, kEntries, &expected,
       "File \"" + test::ToCorePath(copy) + "\" not found - Native error: 00012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Out());
    fs::create_directories(Out());
    test::WriteFile(Out() / "readme.txt", "installed");
    fs::remove(copy);
    if (c.copyContent) test::WriteFile(copy, *c.copyContent);
    questions_.localCopies["readme.txt"] = test::ToCorePath(copy);
    questions_.failureQuestions.clear();
    questions_.failureAnswers = {FailureAnswer::Ignore};

    const UnpackResult result = Unpack(c.archive, {.reservedName = "", .expectedEntries = c.expected});
    EXPECT_EQ(result.outcome, UnpackOutcome::Completed);
    EXPECT_EQ(result.NotExtracted(), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(questions_.failureQuestions,
              std::vector<std::string>{c.message + ". File processing error, possibly disk is full"});
    EXPECT_EQ(Read("readme.txt"), "installed");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "bin/a.dll", "readme.txt"})) << "no temporary file stays";
  }
}

}  // namespace
}  // namespace zura
