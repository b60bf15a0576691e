// The package manifest's text: the form the signing tool writes, read back exactly, and every
// way a line can be wrong refusing the whole manifest.

#include "update/package/package_manifest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zura::update {
namespace {

// What Entry computes for empty content; the folder line in the first test relies on it.
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A DOS date keeps the years since 1980 in its top seven bits, then four bits of month and five of
// day: 46 gives 2026, and the whole value is 0x5D81.
constexpr std::uint16_t kDate = (46 << 9) | (12 << 5) | 1;  // 2026-12-01
// The low five bits count steps of two seconds, so an odd second has no DOS form and 62 is the
// highest that can be written.
constexpr std::uint16_t kTime = (9 << 11) | (30 << 5) | 0;  // 09:30:00

// Size and digest both come from content, so they agree unless a test overwrites one. The name
// encoding keeps its default, which the expected text below shows as "oem".
ManifestEntry Entry(std::string name, std::string_view content, std::uint8_t attributes = 0x20) {
  ManifestEntry entry;
  entry.storedName = std::move(name);
  entry.size = content.size();
  entry.sha256 = platform::Sha256::Of(content);
  entry.dosAttributes = attributes;
  entry.dosDate = kDate;
  entry.dosTime = kTime;
  return entry;
}

TEST(PackageManifest, WritesOneLinePerEntryInItsDocumentedForm) {
  PackageManifest manifest;
  manifest.entries.push_back(Entry("ZuRa program 1.25/readme.txt", "Read me.\r\n"));
  manifest.entries.push_back(Entry("ZuRa program 1.25/data/", "", 0x10));
  // The literal is split because a hex escape takes every hex digit that follows: "b" and "e"
  // would otherwise become part of \xBC.
  ManifestEntry utf8 = Entry(
      "\xC3\xBC"
      "ber 100%.txt",
      "u", 0x21);
  utf8.nameEncoding = NameEncoding::Utf8;
  utf8.dosDate = 0;  // 1980-00-00, as some archivers store "no date"
  // All bits set reads as hour 31, minute 63 and 31 * 2 = 62 seconds. The text carries such
  // impossible values as they are instead of correcting them.
  utf8.dosTime = 0xFFFF;
  manifest.entries.push_back(utf8);

  const std::string readMeDigest = "d8165a24c6e4ad26a7f9888c6ff16ddb1d2028247d97890e26f82a2be0e7b178";
  const std::string text = FormatPackageManifest(manifest);
  // The fields are divided by single spaces and the name comes last, so its own spaces stay
  // unescaped. Attributes are two hex digits, while the size is decimal: "Read me." with CR LF
  // makes 10. The percent sign becomes %25, because a bare one would start an escape.
  const std::string expected = std::string("ZuRa manifest 1\n") +
                               // The digest of "Read me.\r\n", checked against sha256sum.
                               readMeDigest + " 10 20 2026-12-01T09:30:00 oem ZuRa program 1.25/readme.txt\n" +
                               std::string(kEmptyDigest) + " 0 10 2026-12-01T09:30:00 oem ZuRa program 1.25/data/\n" +
                               "0bfe935e70c321c7ca3afc75ce0d0ca2f98b5422e008bb31c00c6d7f1f1c0ad6" +
                               " 1 21 1980-00-00T31:63:62 utf-8 %C3%BCber 100%25.txt\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(ParsePackageManifest(text), manifest);
}

TEST(PackageManifest, EveryByteOfANameAndEveryDosFieldReadsBack) {
  PackageManifest manifest;
  std::string allBytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. The NUL is added on the next line, which completes the 256 values.
  for (int byte = 1; byte < 256; ++byte) allBytes += static_cast<char>(byte);
  manifest.entries.push_back(Entry(allBytes + '\0', "all"));
  manifest.entries.push_back(Entry(" leading and trailing spaces ", "s"));
  // Formatting must escape this percent sign, or reading would turn "%41" into "A".
  manifest.entries.push_back(Entry("%41 is not A", "p"));
  // The last pair spells out the highest value of each field: 1980 + 127 = 2107, month 15, day 31,
  // and 31:63:62. The year is the limit behind the refusal of 2108 further down.
  for (const auto& [date, time] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
           {0, 0}, {0xFFFF, 0xFFFF}, {kDate, kTime}, {(127 << 9) | (15 << 5) | 31, (31 << 11) | (63 << 5) | 31}}) {
    ManifestEntry entry = Entry("dated", "d", 0xFF);
    entry.dosDate = date;
    entry.dosTime = time;
    manifest.entries.push_back(entry);
  }
  ManifestEntry big = Entry("huge.bin", "");
  // The largest 64-bit size, 18446744073709551615, set by hand without matching content: the
  // format does not compare size and digest. One more is refused in the last test.
  big.size = ~std::uint64_t{0};
  manifest.entries.push_back(big);

  const std::string text = FormatPackageManifest(manifest);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Whatever the names hold, the text is printable ASCII and LF. Where char is signed, bytes from
  // 0x80 are negative and fail the lower bound; elsewhere they fail the upper one.
  for (const char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);
  EXPECT_EQ(ParsePackageManifest(text), manifest);
  // The header alone is a valid manifest with no entries, unlike an empty text.
  EXPECT_EQ(ParsePackageManifest("ZuRa manifest 1\n"), PackageManifest{});
}

TEST(PackageManifest, RefusesWhatTheFormatCannotHold) {
  const auto formats = [](ManifestEntry entry) {
    PackageManifest manifest;
    manifest.entries.push_back(std::move(entry));
    return FormatPackageManifest(manifest);
  };
  EXPECT_THROW(formats(Entry("", "")), std::invalid_argument);
  EXPECT_THROW(formats(Entry("ZuRa.Updater.manifest", "")), std::invalid_argument);
  PackageManifest tooMany;
  // One entry above the limit, each valid by itself, so that only the count can be the reason.
  tooMany.entries.resize(kPackageManifestMaxEntries + 1, Entry("a", "a"));
  EXPECT_THROW(FormatPackageManifest(tooMany), std::invalid_argument);
  PackageManifest tooLong;
  // Escaping is what makes this too long: each 0x80 byte takes three characters, so 100 names of
  // 65535 bytes need 19,660,500 characters, above 16 MiB, while the raw names come to 6,553,500.
  tooLong.entries.resize(100, Entry(std::string(65535, '\x80'), ""));
  EXPECT_THROW(FormatPackageManifest(tooLong), std::invalid_argument);
}

TEST(PackageManifest, OneBadLineRefusesTheWholeManifest) {
  const std::string digest(kEmptyDigest);
  const std::string good = digest + " 0 20 2026-12-01T09:30:00 oem a.txt";
  // Proves the base line valid first; otherwise the cases below could be refused for a fault they
  // all share.
  ASSERT_TRUE(ParsePackageManifest("ZuRa manifest 1\n" + good + "\n").has_value());
  // A good line stands before the bad one, so a parser that merely skipped bad lines would return
  // one entry and fail the test.
  const auto line = [&](const std::string& text) { return "ZuRa manifest 1\n" + good + "\n" + text + "\n"; };
  const auto field = [&](const std::string& sha, const std::string& size, const std::string& attributes,
                         const std::string& dateTime, const std::string& encoding, const std::string& name) {
    return line(sha + " " + size + " " + attributes + " " + dateTime + " " + encoding + " " + name);
  };
  const std::string upperDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  const std::string dateTime = "2026-12-01T09:30:00";
  std::string manyLines = "ZuRa manifest 1\n";
  // The <= writes one line more than the limit, and every line is the good one.
  for (size_t i = 0; i <= kPackageManifestMaxEntries; ++i) manyLines += good + "\n";

  // Date and time limits come from the width of the DOS fields, not from the calendar: month 16
  // does not fit four bits, while month 15 reads back above. The one-digit month keeps the usual
  // 19 characters, so a check of the length alone would let it through. Needless or lower-case
  // escapes are refused although they could be decoded, which leaves each name a single spelling.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another header", "ZuRa manifest 2\n" + good + "\n"},
      {"header with CR", "ZuRa manifest 1\r\n" + good + "\n"},
      {"no header", good + "\n"},
      {"last line without LF", "ZuRa manifest 1\n" + good},
      {"CR LF", "ZuRa manifest 1\n" + good + "\r\n"},
      {"blank line", line("")},
      {"only a digest", line(digest)},
      {"digest in upper case", field(upperDigest, "0", "20", dateTime, "oem", "b")},
      {"digest too short", field(digest.substr(1), "0", "20", dateTime, "oem", "b")},
      {"digest too long", field(digest + "0", "0", "20", dateTime, "oem", "b")},
      {"two spaces after the digest", line(digest + "  0 20 " + dateTime + " oem b")},
      {"size with a leading zero", field(digest, "01", "20", dateTime, "oem", "b")},
      {"size with a sign", field(digest, "+1", "20", dateTime, "oem", "b")},
      {"size beyond 64 bits", field(digest, "18446744073709551616", "20", dateTime, "oem", "b")},
      {"size empty", field(digest, "", "20", dateTime, "oem", "b")},
      {"attributes in one digit", field(digest, "0", "0", dateTime, "oem", "b")},
      {"attributes in three digits", field(digest, "0", "020", dateTime, "oem", "b")},
      {"attributes in upper case", field(digest, "0", "2A", dateTime, "oem", "b")},
      {"year 1979", field(digest, "0", "20", "1979-12-01T09:30:00", "oem", "b")},
      {"year 2108", field(digest, "0", "20", "2108-12-01T09:30:00", "oem", "b")},
      {"month 16", field(digest, "0", "20", "2026-16-01T09:30:00", "oem", "b")},
      {"day 32", field(digest, "0", "20", "2026-12-32T09:30:00", "oem", "b")},
      {"hour 32", field(digest, "0", "20", "2026-12-01T32:30:00", "oem", "b")},
      {"minute 64", field(digest, "0", "20", "2026-12-01T09:64:00", "oem", "b")},
      {"odd second", field(digest, "0", "20", "2026-12-01T09:30:01", "oem", "b")},
      {"second 64", field(digest, "0", "20", "2026-12-01T09:30:64", "oem", "b")},
      {"a space for the T", field(digest, "0", "20", "2026-12-01 09:30:00", "oem", "b")},
      {"one-digit month", field(digest, "0", "20", "2026-1-01T09:30:000", "oem", "b")},
      {"no time", field(digest, "0", "20", "2026-12-01", "oem", "b")},
      {"another encoding", field(digest, "0", "20", dateTime, "UTF-8", "b")},
      {"no name", line(digest + " 0 20 " + dateTime + " oem")},
      {"an empty name", field(digest, "0", "20", dateTime, "oem", "")},
      {"the manifest's own name", field(digest, "0", "20", dateTime, "oem", "ZuRa.Updater.manifest")},
      {"the manifest's own name, escaped", field(digest, "0", "20", dateTime, "oem", "ZuRa.Updater%2Emanifest")},
      {"a needless escape", field(digest, "0", "20", dateTime, "oem", "%41")},
      {"an escape in lower case", field(digest, "0", "20", dateTime, "oem", "%c3%bc")},
      {"an escape cut short", field(digest, "0", "20", dateTime, "oem", "b%2")},
      {"not an escape", field(digest, "0", "20", dateTime, "oem", "b%GG")},
      {"a bare percent sign", field(digest, "0", "20", dateTime, "oem", "100%")},
      {"a tab in the name", field(digest, "0", "20", dateTime, "oem", "a\tb")},
      {"a byte from 0x80 in the name", field(digest, "0", "20", dateTime, "oem", "\xC3\xBC")},
      {"DEL in the name", field(digest, "0", "20", dateTime, "oem", "a\x7F")},
      {"a NUL in the text", field(digest, "0", "20", dateTime, "oem", std::string("a\0b", 3))},
      {"more entries than an archive holds", manyLines},
      {"longer than 16 MiB", "ZuRa manifest 1\n" + std::string(kPackageManifestMaxSize, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePackageManifest(c.text), std::nullopt) << c.what;
}

}  // namespace
}  // namespace zura::update
