// What the ranged reads and kept downloads read as input: the listing's revisions, the kinds of an
// error answer, Content-Range, and the state file a kept part leaves beside it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/content_hash.h"
#include "storage/content_range.h"
#include "storage/dropbox_replies.h"
#include "storage/kept_part_state.h"

namespace zura::storage {
namespace {

// Only the revision is judged strictly here. A value in another form leaves Rev empty, while the
// page and its entry must still parse, so an odd revision can't cost the listing a file.
TEST(ListingRevision, IsKeptOnlyWhenItIsNineOrMoreLowerCaseHexDigits) {
  struct Case {
    const char* rev;  // as JSON
    const char* expected;
  };
  const Case cases[] = {
      {R"("015f3a2b9")", "015f3a2b9"},
      {R"("a1c10ce0dd78")", "a1c10ce0dd78"},
      {R"("015f3a2b")", ""},    // eight digits
      {R"("015F3A2B9C")", ""},  // upper case
      {R"("015f3a2b9g")", ""},  // not hex
      {R"("rev:015f3a2b9")", ""},
      {R"(15934738201)", ""},  // a number
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    // The revision goes in as raw JSON, so the table brings its own quotes. That lets 15934738201
    // arrive as a JSON number: its eleven digits would pass as hex, and only its type rules it
    // out.
    const std::string body = std::string(R"({"entries": [{".tag": "file", "name": "a.zip", "size": 3, "rev": )") +
                             c.rev + R"(}], "has_more": false})";
    const std::optional<dropbox::ListingPage> page = dropbox::ParseListingPage(body);
    ASSERT_TRUE(page) << c.rev;
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_EQ(page->entries[0].Rev, c.expected) << c.rev;
  }
  // An entry with no "rev" key at all must parse too and end up like one whose revision was
  // refused.
  const std::optional<dropbox::ListingPage> page =
      dropbox::ParseListingPage(R"({"entries": [{".tag": "file", "name": "a.zip", "size": 3}]})");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->entries[0].Rev.empty());
}

TEST(ContentPath, IsTheRevisionWhenTheListingGaveOne) {
  // One item is filled step by step, and each new field outranks those set before: first the file
  // name with a slash put in front, then Path, then Rev.
  TCloudItem item;
  item.FileName = "a.zip";
  EXPECT_EQ(dropbox::ContentPath(item), "/a.zip");
  item.Path = "/Folder/A.zip";
  EXPECT_EQ(dropbox::ContentPath(item), "/Folder/A.zip");
  item.Rev = "015f3a2b9";
  EXPECT_EQ(dropbox::ContentPath(item), "rev:015f3a2b9");
}

TEST(ErrorTagPath, NamesTheKindsFromTheOutermostIn) {
  // The path follows the ".tag" values inward, and the next kind counts only when it sits in an
  // object with a tag of its own; a plain string there ends the path. The summary text is never
  // used as a substitute, and a body that isn't JSON gives an empty path instead of an error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error": {".tag": "path", "path": {".tag": "not_found"}}})", "path/not_found"},
      {R"({"error_summary": "path/not_found/..", "error": {".tag": "path"}})", "path"},
      {R"({"error": {".tag": "expired_access_token"}})", "expired_access_token"},
      {R"({"error": {".tag": "path", "path": "not_found"}})", "path"},
      {R"({"error": "invalid_grant"})", ""},
      {R"({"error_summary": "path/not_found/.."})", ""},
      {"path/not_found", ""},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(dropbox::ErrorTagPath(body), expected) << body;
}

TEST(ContentRange, IsReadOnlyInItsExactForm) {
  const std::optional<ContentRange> range = ParseContentRange("bytes 100-199/1000");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 100u);
  EXPECT_EQ(range->last, 199u);
  EXPECT_EQ(range->total, 1000u);
  // The total is the largest 64-bit unsigned value and the last byte is one below it, the highest
  // position such a total allows. The list below has a total one larger, which must be refused and
  // not wrap round to 0.
  const std::optional<ContentRange> big = ParseContentRange("bytes 0-18446744073709551614/18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->last, 18446744073709551614u);
  // Positions count from 0, so 1000 bytes end at 999 and "0-1000/1000" is one too far. A star for
  // the range or the total is refused as well, since the result has no way to say "unknown".
  for (const char* bad :
       {"bytes */1000", "bytes 0-99/*", "bytes 100-99/1000", "bytes 0-1000/1000", "bytes 0-9", "bytes=0-9/10",
        "Bytes 0-9/10", "bytes 0-9/10 ", "bytes -9/10", "bytes 0-9/18446744073709551616", "bytes +0-9/10", ""}) {
    EXPECT_FALSE(ParseContentRange(bad)) << bad;
  }
}

// 64 hex digits, the length of a SHA-256 digest in text form.
const std::string kDigest(64, 'a');

// The size is three whole blocks and 5 bytes, 3 * 4194304 + 5 = 12582917, the number the spoiled
// texts below search for. Two digests for three whole blocks is valid: a kept part may have fewer
// blocks than the full file. The digests and the content hash use different characters so that a
// replacement hits only the field it is meant for.
KeptPartState SampleState() {
  return KeptPartState{"/ZuRa program \xC3\xBC 1.25.zip",
                       "015f3a2b9c0d",
                       3 * ContentHasher::kBlockSize + 5,
                       std::string(64, 'c'),
                       {kDigest, std::string(64, '7')}};
}

TEST(KeptPartStateFile, RoundTripsAndReadsAsDocumented) {
  const KeptPartState state = SampleState();
  const std::string text = FormatKeptPartState(state);
  EXPECT_EQ(text.find('\xC3'), std::string::npos) << "written as ASCII";
  const std::optional<KeptPartState> read = ParseKeptPartState(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, state.path);
  EXPECT_EQ(read->rev, state.rev);
  EXPECT_EQ(read->size, state.size);
  EXPECT_EQ(read->contentHash, state.contentHash);
  EXPECT_EQ(read->blocks, state.blocks);

  // The form the format's comment shows, written by hand.
  const std::optional<KeptPartState> byHand = ParseKeptPartState(
      R"({"kept_part": 1, "path": "/a.zip", "rev": "", "size": 4194304, "content_hash": "", "block_size": 4194304,
          "blocks": [")" +
      kDigest + R"("]})");
  // A size of exactly one block allows this one digest, and an empty revision and content hash are
  // accepted as not known.
  ASSERT_TRUE(byHand);
  EXPECT_EQ(byHand->blocks.size(), 1u);
  EXPECT_EQ(KeptPartStatePath("C:\\P\\package.zip.part"), "C:\\P\\package.zip.part.state");
}

TEST(KeptPartStateFile, AnythingElseIsNoState) {
  const std::string good = FormatKeptPartState(SampleState());
  // If the unspoiled text did not parse, every case below would pass for the wrong reason.
  ASSERT_TRUE(ParseKeptPartState(good));
  // Changes the first match only. A search text that isn't found fails the test here, so a change
  // in how the state is written can't quietly turn a case into the good text.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Each text differs from the good one in one respect. The size 8388607 is one byte short of two
  // blocks, so it holds one whole block while two digests are listed. For "blocks not a list" the
  // array is wrapped in an object: the opening adds 5 characters, so the closing brace goes in 6
  // after the bracket's old position, just behind it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not an object", "[" + good + "]"},
      {"another format", replaced(R"("kept_part":1)", R"("kept_part":2)")},
      {"another block size", replaced(R"("block_size":4194304)", R"("block_size":1048576)")},
      {"no path", replaced(R"("path":)", R"("pathname":)")},
      {"an empty path", replaced(R"("path":"/ZuRa program \u00fc 1.25.zip")", R"("path":"")")},
      {"a revision that is none", replaced(R"("rev":"015f3a2b9c0d")", R"("rev":"015F3A2B9C0D")")},
      {"a negative size", replaced(R"("size":12582917)", R"("size":-1)")},
      {"a size as text", replaced(R"("size":12582917)", R"("size":"12582917")")},
      {"more blocks than the size holds", replaced(R"("size":12582917)", R"("size":8388607)")},
      {"a short digest", replaced(kDigest, kDigest.substr(1))},
      {"an upper-case digest", replaced(kDigest, std::string(64, 'A'))},
      {"a content hash that is none", replaced(std::string(64, 'c'), "cc")},
      {"blocks not a list", replaced(R"(["aaaa)", R"({"a":["aaaa)").replace(good.find("]") + 6, 0, "}")},
      {"nested deeper", replaced(R"("blocks":[)", R"("blocks":[[],)")},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(ParseKeptPartState(text)) << what << ": " << text;
}

}  // namespace
}  // namespace zura::storage
