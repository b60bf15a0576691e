// The parts of the reader that need no disk: names, code pages and finding the entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "platform/codepage.h"
#include "tests/zip/padded_source.h"
#include "tests/zip/zip_builder.h"
#include "zip/archive_window.h"
#include "zip/directory.h"
#include "zip/entry_decoder.h"
#include "zip/entry_path.h"
#include "zip/zip_error.h"

namespace zura {
namespace {

using test::ArchiveOptions;
using test::BuildZip;
using test::FixtureEntry;
using test::PaddedSource;
using zip::MemorySource;
using zip::ReadDirectory;
using zip::ZipEntry;

// The literals are split after a hex escape where the next letter could be a hex digit: in
// "\x81ber" the escape would run on and take the "be" as well.
TEST(CodePages, ConvertTheLegacyCodePagesAsWindowsDoes) {
  // Code page 437: box drawing and Greek letters in the upper half, ASCII below.
  EXPECT_EQ(platform::OemToUtf8("\x81" "ber \x84 \x9C \xE1 \xC9\xCD\xBB x"),
            "\xC3\xBC" "ber \xC3\xA4 \xC2\xA3 \xC3\x9F \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 x");
  // Windows-1252: the euro sign and curly quotes in 0x80 to 0x9F, Latin-1 above.
  EXPECT_EQ(platform::AnsiToUtf8("\x80 \x93q\x94 \xE9"), "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9");
  // The same characters go back the way they came, so the two ANSI conversions undo each other for
  // text the code page can hold.
  EXPECT_EQ(platform::Utf8ToAnsi("\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9"), "\x80 \x93q\x94 \xE9");
  // Characters without a place in the code page become "?".
  EXPECT_EQ(platform::Utf8ToAnsi("a\xE2\x95\x94" "b\xCE\xA9"), "a?b?");
  EXPECT_EQ(platform::AnsiToUtf8(""), "");
}

// Parts are resolved one after another: "." vanishes and ".." takes back the part before it. With
// nothing left to take back the name is refused, so "a\..\b.txt" becomes "b.txt" while
// "a\..\..\x.txt" gives no path.
TEST(SafeRelativePath, WritesOnlyNamesThatStayInsideTheFolder) {
  // An empty expected value means the name must be refused, not repaired into something writable.
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // Besides plain climbing, the refused names cover drive letters, alternate streams, rooted and
  // server paths, empty parts, and parts made of dots and spaces. Windows strips trailing dots and
  // spaces from a name, so ".. " could turn into ".." after a check that had compared the text
  // exactly.
  const Case cases[] = {
      {"readme.txt", "readme.txt"},
      {"bin\\a.dll", "bin\\a.dll"},
      {"data\\", "data"},
      {"a\\.\\b.txt", "a\\b.txt"},
      {"a\\..\\b.txt", "b.txt"},
      {"..\\x.txt", std::nullopt},
      {"a\\..\\..\\x.txt", std::nullopt},
      {"C:\\x.txt", std::nullopt},
      {"C:x.txt", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"\\abs.txt", std::nullopt},
      {"\\\\server\\share\\x.txt", std::nullopt},
      {"a\\\\b.txt", std::nullopt},
      {"... \\x.txt", std::nullopt},
      {".. \\x.txt", std::nullopt},
      {"a\\...\\x.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip::SafeRelativePath(c.name), c.expected);
  }
  // The length 9 is passed because construction from a plain literal would stop at the null
  // character and test just "a". With the null kept, the climbing parts behind it reach the
  // function.
  EXPECT_EQ(zip::SafeRelativePath(std::string("a\0..\\..\\x", 9)), std::nullopt);
}

// Keeps the order of the entries, so one comparison checks the count, the order and the decoded
// spelling.
std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Flag 0x0800 marks a name as UTF-8; without it the bytes are taken as the OEM code page. Both
// spellings of the umlaut must therefore come out as the same two UTF-8 bytes, and "/" comes out
// as a backslash.
TEST(ReadDirectory, FollowsTheCentralDirectoryAndDecodesNames) {
  const std::vector<FixtureEntry> fixture = {
      {.name = "bin/a.dll", .content = "dll"},
      {.name = "\x81" "ber.txt", .content = "oem"},
      {.name = "\xC3\xBC" "ber-utf8.txt", .content = "utf8", .extraFlags = 0x0800},
      {.name = "data/", .content = "", .method = 0, .externalAttributes = 0x10},
  };
  const std::string archive = BuildZip(fixture);
  const std::vector<ZipEntry> entries = ReadDirectory(MemorySource(archive));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"bin\\a.dll", "\xC3\xBC" "ber.txt", "\xC3\xBC" "ber-utf8.txt",
                                                       "data\\"}));
  // The folder's name keeps its trailing separator after decoding, as the list above expects.
  EXPECT_TRUE(entries[3].IsFolder());
  EXPECT_FALSE(entries[0].IsFolder());
}

// The suffix ends in "PK", the first two bytes of every ZIP signature, so a search from the end of
// the file meets a false start before the real end record.
TEST(ReadDirectory, LooksPastJunkAroundTheArchive) {
  const std::vector<FixtureEntry> fixture = {{.name = "a.txt", .content = "alpha"}, {.name = "b.txt", .content = "b"}};
  // Both kinds of end record must be found behind the same prefix and suffix.
  for (const bool zip64 : {false, true}) {
    ArchiveOptions options{.prefix = std::string(5000, 'M'), .suffix = "trailing junk PK", .zip64End = zip64};
    const std::string archive = BuildZip(fixture, options);
    const MemorySource source(archive);
    const std::vector<ZipEntry> entries = ReadDirectory(source);
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Offsets are positions in the whole file. The first local header follows the 5000 bytes of
    // prefix, so it lies at 5000 and not at 0.
    EXPECT_EQ(entries[0].localHeaderOffset, 5000u);
  }
}

// ZIP64 moves sizes and offsets that do not fit 32 bits to an extra field and leaves 0xFFFFFFFF in
// the old place. Here small values take that route, so the path is tested without a large archive.
TEST(ReadDirectory, TakesZip64SizesAndOffsets) {
  const std::string archive =
      BuildZip({{.name = "a.txt", .content = "first", .zip64 = true}, {.name = "b.txt", .content = "second!", .zip64 = true}},
               {.zip64End = true});
  const std::vector<ZipEntry> entries = ReadDirectory(MemorySource(archive));
  ASSERT_EQ(entries.size(), 2u);
  // "second!" has 7 bytes; a placeholder read as the size would give 4294967295.
  EXPECT_EQ(entries[1].uncompressedSize, 7u);
  EXPECT_GT(entries[1].localHeaderOffset, 0u);
  // The bound catches a placeholder taken as the offset, as it would point far beyond these few
  // bytes.
  EXPECT_LT(entries[1].localHeaderOffset, archive.size());
}

TEST(ReadDirectory, CountsMoreThan65535EntriesFromTheRecords) {
  // The end record's 16-bit count wraps; the records themselves tell the truth.
  std::vector<FixtureEntry> fixture(70000);
  // 70000 entries leave 70000 - 65536 = 4464 in a 16-bit count, so a reader that trusted the count
  // would stop far too early. Names are the plain index, which makes a lost or repeated record
  // visible.
  for (size_t i = 0; i < fixture.size(); ++i) {
    fixture[i].name = std::to_string(i);
    fixture[i].method = 0;
  }
  const std::vector<ZipEntry> entries = ReadDirectory(MemorySource(BuildZip(fixture)));
  ASSERT_EQ(entries.size(), 70000u);
  // The last name shows that the records were followed to their end.
  EXPECT_EQ(entries.back().name, "69999");
}

// What ReadDirectory looks past, ReadCentralDirectoryAt tells: a signed package must have none of it.
TEST(ReadCentralDirectoryAt, SaysWhereTheDirectoryLiesAndWhatItLooksPast) {
  const std::vector<FixtureEntry> fixture = {{.name = "a.txt", .content = "alpha"}, {.name = "b.txt", .content = "b"}};
  const std::string plain = BuildZip(fixture);
  const std::string withZip64 = BuildZip(fixture, {.zip64End = true});
  // An end record without a comment is 22 bytes long, so it starts that far before the end of the
  // archive.
  const size_t plainEnd = plain.size() - 22;
  // A byte between the last record and the end record, counted in the directory's size.
  std::string gap = plain.substr(0, plainEnd) + "x" + plain.substr(plainEnd);
  // Byte 12 of the end record is the lowest byte of the directory's size. It goes from 2 * 51 =
  // 102 to 103, without a carry. The end record also moved by one byte, so end minus size still
  // gives the true start: the directory is not shifted, it just is not filled by its records.
  gap[gap.size() - 22 + 12] += 1;
  // "shifted" expects declared offsets that do not match the real positions, as after two bytes
  // put in front; "whole" expects the records to fill the directory's declared size exactly.
  const struct {
    const char* what;
    std::string archive;
    std::uint64_t endRecord;
    bool zip64, shifted, whole;
  } cases[] = {
      {"plain", plain, plainEnd, false, false, true},
      {"junk before", "MZ" + plain, plainEnd + 2, false, true, true},
      {"ZIP64 records", withZip64, withZip64.size() - 22, true, false, true},
      {"a byte after the records", gap, gap.size() - 22, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The position of the end record is given by the caller, so nothing is searched for here,
    // unlike in ReadDirectory.
    const std::optional<zip::CentralDirectory> directory =
        zip::ReadCentralDirectoryAt(MemorySource(c.archive), c.endRecord);
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(Names(directory->entries), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(directory->zip64, c.zip64);
    EXPECT_EQ(directory->shifted, c.shifted);
    EXPECT_EQ(directory->whole, c.whole);
  }
  const std::optional<zip::CentralDirectory> directory = zip::ReadCentralDirectoryAt(MemorySource(plain), plainEnd);
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(directory->end, plainEnd);
  // A central record is 46 fixed bytes plus its name, here 5 bytes: two of them, 102 bytes, lie
  // straight before the end record.
  EXPECT_EQ(directory->offset, plainEnd - 2 * (46 + 5));
  EXPECT_EQ(directory->lastRecordOffset, plainEnd - (46 + 5));
  // One byte off must give no result; a search for a record nearby would hide that the caller's
  // position was wrong.
  EXPECT_EQ(zip::ReadCentralDirectoryAt(MemorySource(plain), plainEnd - 1), std::nullopt) << "no end record there";
}

// Without a directory the reader has to find where each entry ends by itself. Entries whose sizes
// follow their data are the hard case, so several of them have another entry behind them that is
// lost if the end is misjudged.
TEST(ReadDirectory, ScansLocalHeadersWithoutACentralDirectory) {
  // The descriptor's signature is optional in the format and its sizes are wider with ZIP64, hence
  // the separate entries for both. The stored and described one has no deflate stream whose end
  // would mark the end of its data.
  const std::vector<FixtureEntry> fixture = {
      {.name = "plain.txt", .content = std::string(3000, 'p')},
      {.name = "described.txt", .content = "described by a descriptor", .dataDescriptor = true},
      {.name = "unsigned.txt", .content = "descriptor without signature", .dataDescriptor = true,
       .descriptorSignature = false},
      {.name = "stored.txt", .content = "stored, described", .method = 0, .dataDescriptor = true},
      {.name = "big64.txt", .content = "zip64 described", .dataDescriptor = true, .zip64 = true},
      {.name = "last/", .content = "", .method = 0},
  };
  // The four bytes of "stub" keep the first local header away from offset 0.
  const std::string archive = BuildZip(fixture, {.prefix = "stub", .centralDirectory = false});
  const std::vector<ZipEntry> entries = ReadDirectory(MemorySource(archive));
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"plain.txt", "described.txt", "unsigned.txt", "stored.txt",
                                                       "big64.txt", "last\\"}));
  // Sizes and check sums must be right for described entries too, where they stand behind the data
  // instead of in the local header.
  for (size_t i = 0; i < fixture.size(); ++i) {
    SCOPED_TRACE(fixture[i].name);
    EXPECT_EQ(entries[i].uncompressedSize, fixture[i].content.size());
    EXPECT_EQ(entries[i].crc32, test::Crc32(fixture[i].content));
  }
  EXPECT_TRUE(entries.back().IsFolder());
}

// The inputs are nothing at all, a web page, an archive without entries, and a long run of the
// first signature byte, which matches half a signature at every position.
TEST(ReadDirectory, RefusesAFileWithoutAnyLocalHeader) {
  for (const std::string& bytes : {std::string(), std::string("<html>Error 409: path/not_found</html>"),
                                   BuildZip({}), std::string(100000, 'P')}) {
    // ADD_FAILURE records the failure and goes on, so one input that is wrongly accepted does not
    // hide the others.
    try {
      ReadDirectory(MemorySource(bytes));
      ADD_FAILURE() << "no error for " << bytes.substr(0, 40);
    } catch (const zip::ZipError& error) {
      EXPECT_EQ(error.NativeError(), 35);
      // The number is padded to five digits in the text, so error 35 reads 00035.
      EXPECT_STREQ(error.what(), "Invalid archive file. - Native error: 00035");
    }
  }
}

// Collects what the decoder hands on. The bytes stay readable after Decode has thrown, which the
// size check on a failing entry relies on.
class MemorySink final : public zip::EntrySink {
 public:
  void Write(const unsigned char* data, size_t size) override { bytes.append(reinterpret_cast<const char*>(data), size); }
  std::string bytes;
};

// 2 MiB of one letter inflate from a tiny stream while the entry declares 1000 bytes.
TEST(EntryDecoder, NeverHandsOnMoreThanTheDeclaredSize) {
  const std::string content(1 << 21, 'z');  // inflates far past what it declares
  const std::string archive = BuildZip({{.name = "bomb.txt", .content = content, .uncompressedSize = 1000}});
  const MemorySource source(archive);
  const std::vector<ZipEntry> entries = ReadDirectory(source);
  zip::EntryDecoder decoder(source);
  MemorySink sink;
  EXPECT_THROW(decoder.Decode(entries[0], "", sink), zip::ZipError);
  // Up to 1000 bytes may have arrived before the error; how many is left open, so the bound is an
  // upper one.
  EXPECT_LE(sink.bytes.size(), 1000u);
}

// A memory archive that notes the size of every read reaching it.
class CountingSource final : public zip::ArchiveSource {
 public:
  explicit CountingSource(std::string_view bytes) : memory_(bytes) {}
  std::uint64_t Size() const override { return memory_.Size(); }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    // The size asked for is noted, not the size delivered, so a read that runs past the end still
    // counts in full.
    reads.push_back(size);
    return memory_.ReadAt(offset, buffer, size);
  }
  // Mutable because ReadAt is const. Tests clear it after ReadDirectory to count the decoder's
  // reads alone.
  mutable std::vector<size_t> reads;

 private:
  MemorySource memory_;
};

// Bytes that deflate cannot shrink, so entries keep their size in the archive.
std::string NoiseBytes(size_t size, unsigned seed) {
  // The same seed gives the same bytes on every run, so a failure can be repeated.
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps, which is well defined. The byte is taken from bit 16 up because
    // the low bits of such a generator repeat quickly; seed 0 gives 0x00 and then 0xDC.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// Not "f" + std::to_string(i): GCC 12 at -O3 warns wrongly about that concatenation.
std::string NumberedName(const char* stem, unsigned number) {
  // Room for a stem of up to 21 characters, ten digits and the terminating null; snprintf would
  // cut a longer name, which could make two names equal.
  char name[32];
  std::snprintf(name, sizeof(name), "%s%u", stem, number);
  return name;
}

// An encrypted entry first has the password checked against it. If it does not fit, Decode still
// runs with an empty one, so the failure shows up there; errors from Decode pass on to the caller.
std::string DecodeToMemory(zip::EntryDecoder& decoder, const ZipEntry& entry, const std::string& password = "") {
  std::string passwordBytes;
  if (entry.IsEncrypted()) passwordBytes = decoder.FittingPassword(entry, password).value_or("");
  MemorySink sink;
  decoder.Decode(entry, passwordBytes, sink);
  return sink.bytes;
}

// The steps build on each other: what a call returns depends on the window the calls before it
// left behind.
TEST(ArchiveWindow, HandsOutTheBytesAtAnyOffsetAndStopsAtTheEnd) {
  const size_t window = zip::ArchiveWindow::kSize;
  // Two and a half windows leave room for two full reads and a shorter rest.
  const std::string bytes = NoiseBytes(2 * window + window / 2, 1);
  const CountingSource source(bytes);
  zip::ArchiveWindow reader(source);
  const auto text = [](std::span<const unsigned char> span) {
    return std::string(reinterpret_cast<const char*>(span.data()), span.size());
  };

  EXPECT_EQ(text(reader.At(0, 30, 30)), bytes.substr(0, window));
  // 40 bytes are left in the window and 30 are needed, so they are handed out without a read.
  EXPECT_EQ(text(reader.At(window - 40, 30, 30)), bytes.substr(window - 40, 40));
  // Fewer than the minimum left in the window: read on from the offset.
  EXPECT_EQ(text(reader.At(window - 10, 30, 30)), bytes.substr(window - 10, window));
  // Three calls cost two reads, as the middle one was served from the window.
  EXPECT_EQ(source.reads, (std::vector<size_t>{window, window}));
  // The end of the archive: what there is, then nothing.
  EXPECT_EQ(text(reader.At(bytes.size() - 5, 30, 30)), bytes.substr(bytes.size() - 5));
  EXPECT_TRUE(reader.At(bytes.size(), 1, 1).empty());
  // An offset beyond the end is answered with nothing rather than an error, like the end itself.
  EXPECT_TRUE(reader.At(bytes.size() + 100, 1, 1).empty());
  // A jump back reads only what is needed; reading on from there fills the window again.
  source.reads.clear();
  EXPECT_EQ(text(reader.At(100, 30, 500)), bytes.substr(100, 500));
  // Offset 600 is where the 500 bytes from 100 ended, so it counts as reading on: the whole window
  // is read, although the call names 100.
  EXPECT_EQ(text(reader.At(600, 1, 100)), bytes.substr(600, window));
  EXPECT_EQ(source.reads, (std::vector<size_t>{500, window}));
}

TEST(EntryDecoder, DecodesEntriesThatSpanTheReadAheadWindow) {
  // Stored, deflated, encrypted and described entries of about a third of the window each, so
  // that each kind starts in one window and ends in the next.
  std::vector<FixtureEntry> fixture;
  // Ten entries of a third of a window cover more than three windows. Adding i gives each a
  // different length, so the borders fall in different places.
  for (unsigned i = 0; i < 10; ++i) {
    FixtureEntry entry{.name = NumberedName("e", i), .content = NoiseBytes(zip::ArchiveWindow::kSize / 3 + i, i)};
    // Remainder 0 is left as the plain deflated kind; 1 is stored, 2 encrypted and 3 described.
    if (i % 4 == 1) entry.method = 0;
    if (i % 4 == 2) entry.password = "pw";
    if (i % 4 == 3) entry.dataDescriptor = true;
    fixture.push_back(entry);
  }
  const std::string archive = BuildZip(fixture);
  const MemorySource source(archive);
  const std::vector<ZipEntry> entries = ReadDirectory(source);
  ASSERT_EQ(entries.size(), fixture.size());
  zip::EntryDecoder decoder(source);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The password is passed for every entry, but DecodeToMemory uses it just for the encrypted
    // ones.
    EXPECT_EQ(DecodeToMemory(decoder, entries[i], "pw"), fixture[i].content) << entries[i].name;
  }
}

TEST(EntryDecoder, ReadsEntriesInFileOrderTogetherAndOthersOneByOne) {
  std::vector<FixtureEntry> fixture;
  for (unsigned i = 0; i < 200; ++i) {
    // 200 entries of about 1000 bytes fit into one window together, which the single read expected
    // below depends on.
    fixture.push_back({.name = NumberedName("f", i), .content = NoiseBytes(1000, i)});
    if (i % 3 == 0) fixture.back().password = "pw";
  }
  const std::string archive = BuildZip(fixture);
  const CountingSource source(archive);
  const std::vector<ZipEntry> entries = ReadDirectory(source);

  source.reads.clear();
  zip::EntryDecoder inOrder(source);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Twice, as after Retry: decoding leaves the bytes read ahead as they were.
    ASSERT_EQ(DecodeToMemory(inOrder, entries[i], "pw"), fixture[i].content);
    ASSERT_EQ(DecodeToMemory(inOrder, entries[i], "pw"), fixture[i].content);
  }
  // The 400 decodes, password checks included, were served from one read.
  EXPECT_EQ(source.reads.size(), 1u);

  // Backwards, no entry may cost a read ahead of the window's size.
  source.reads.clear();
  // A new decoder starts without the bytes the first one had read ahead.
  zip::EntryDecoder backwards(source);
  // The index is unsigned, so it is compared before it is decremented; the loop runs from 199 down
  // to 0 and then ends.
  for (size_t i = entries.size(); i-- > 0;) ASSERT_EQ(DecodeToMemory(backwards, entries[i], "pw"), fixture[i].content);
  EXPECT_EQ(source.reads.size(), entries.size());
  // Each jump back costs one read, and the bound keeps that read near the entry's own size of
  // about 1000 bytes.
  EXPECT_LE(*std::max_element(source.reads.begin(), source.reads.end()), 4096u);
}

// Whatever sizes, offsets and counts the end record declares, the reader reads the file in pieces
// of at most 1 MiB and holds no more than the records it finds.
TEST(ReadDirectory, ReadsInPiecesWhateverTheEndRecordDeclares) {
  const std::string archive =
      BuildZip({{.name = "a.txt", .content = "alpha"}, {.name = "b.txt", .content = "bravo", .method = 0}});
  const size_t end = archive.size() - 22;
  // 64 MiB, of which just the tail is real. A buffer sized by a declared value would show up as a
  // large read.
  constexpr std::uint64_t kFileSize = std::uint64_t{64} << 20;
  const std::uint64_t archiveStart = kFileSize - archive.size();
  // Patches a copy of the end record, so the entries and their records stay intact and can still
  // be found.
  const auto declaring = [&](std::uint32_t directorySize, std::uint32_t directoryOffset, std::uint16_t count) {
    std::string changed = archive;
    // The format holds the count twice, for this disk and in total; both are changed so that they
    // agree.
    for (const size_t field : {end + 8, end + 10}) {
      changed[field] = static_cast<char>(count & 0xFF);
      changed[field + 1] = static_cast<char>(count >> 8);
    }
    // Fields are little endian: 0xFFFFFFF0 is written as F0 FF FF FF.
    for (size_t i = 0; i < 4; ++i) {
      changed[end + 12 + i] = static_cast<char>(directorySize >> (8 * i));
      changed[end + 16 + i] = static_cast<char>(directoryOffset >> (8 * i));
    }
    return changed;
  };
  const std::uint32_t realSize = static_cast<std::uint32_t>(end - (2 * 46 + 10));
  const std::uint32_t realOffset = static_cast<std::uint32_t>(end - realSize);
  // The extreme values stay below 0xFFFF and 0xFFFFFFFF, which ZIP64 reserves as "look elsewhere",
  // so they are plain claims of the end record.
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"as declared", declaring(realSize, realOffset, 2)},
      {"a directory as large as the file", declaring(static_cast<std::uint32_t>(archiveStart + end), 0, 2)},
      {"a directory larger than the file", declaring(0xFFFFFFF0, 0, 2)},
      {"a directory offset beyond the file", declaring(realSize, 0xFFFFFF00, 2)},
      {"an entry count far beyond the records", declaring(realSize, realOffset, 0xFFFE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new source for each case, so the largest read starts from zero.
    const PaddedSource source(c.archive, kFileSize);
    const std::vector<ZipEntry> entries = ReadDirectory(source);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Offsets count from the start of the 64 MiB file, so an entry can lie no earlier than the
    // archive's first byte.
    EXPECT_GE(entries[0].localHeaderOffset, archiveStart);
    EXPECT_LE(source.largestRead, size_t{1} << 20);
  }
}

// A directory of more records than the reader takes (here of one byte names, 47 bytes a record)
// is no package: refused, never held.
TEST(ReadDirectory, RefusesMoreEntriesThanItTakes) {
  std::string record = std::string("PK\x01\x02", 4) + std::string(24, '\0');
  // Bytes 28 to 33 of a record hold the lengths of name, extra field and comment: 1, 0 and 0. With
  // the signature, the zeros and the one-letter name that makes 4 + 24 + 6 + 12 + 1 = 47 bytes.
  record += std::string("\x01\x00\x00\x00\x00\x00", 6) + std::string(12, '\0') + "a";
  ASSERT_EQ(record.size(), 47u);
  // One more than the limit, the smallest number that must be refused.
  const size_t count = zip::kMaxArchiveEntries + 1;
  const std::uint64_t directorySize = std::uint64_t{count} * record.size();

  // The records, made as they are read, and the end record after them.
  class Records final : public zip::ArchiveSource {
   public:
    Records(std::string record, std::uint64_t directorySize)
        : record_(std::move(record)), directorySize_(directorySize) {
      // Both counts are 0xFFFF, less than the 70000 entries another test reads, so the declared
      // count itself is not over the limit.
      end_ = std::string("PK\x05\x06", 4) + std::string(4, '\0') + std::string("\xFF\xFF\xFF\xFF", 4);
      for (int i = 0; i < 4; ++i) end_ += static_cast<char>(directorySize >> (8 * i));
      // Four bytes of directory offset and two of comment length complete the 22 bytes.
      end_ += std::string(6, '\0');
    }
    std::uint64_t Size() const override { return directorySize_ + end_.size(); }
    size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
      largestRead = std::max(largestRead, size);
      // Capping the offset at Size() keeps the subtraction from wrapping, so a read beyond the end
      // returns 0.
      const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, Size() - std::min(Size(), offset)));
      auto* out = static_cast<char*>(buffer);
      for (size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        // One record stands for all of them: byte 50 of the file is byte 50 % 47 = 3 of the
        // second. The directory needs no memory, however many records it has.
        out[i] = at < directorySize_ ? record_[at % record_.size()] : end_[at - directorySize_];
      }
      return count;
    }
    mutable size_t largestRead = 0;

   private:
    std::string record_;
    std::uint64_t directorySize_;
    std::string end_;
  } source(record, directorySize);

  try {
    ReadDirectory(source);
    ADD_FAILURE() << "read";
  } catch (const zip::ZipError& error) {
    EXPECT_EQ(error.NativeError(), 35);
  }
  // Before giving up, the reader must have kept to pieces of 1 MiB as well.
  EXPECT_LE(source.largestRead, size_t{1} << 20);
}

// The decoder reads an entry's data only when its local header says what its central record says:
// a streaming reader takes the entry from there, and must find the same one.
TEST(EntryDecoder, DecodesOnlyWhatTheLocalHeaderAgreesWith) {
  const std::vector<FixtureEntry> fixture = {
      {.name = "stored.txt", .content = "stored content", .method = 0},
      {.name = "described.txt", .content = "described by a descriptor", .dataDescriptor = true},
  };
  const std::string archive = BuildZip(fixture);
  // The entries come from the unchanged archive. Each case then changes local headers only, so the
  // central values in the entry and the bytes the decoder sees can disagree.
  const std::vector<ZipEntry> entries = ReadDirectory(MemorySource(archive));
  ASSERT_EQ(entries.size(), 2u);
  // Changes to the second entry are counted from its local header; the first one's header starts
  // at 0, so its field offsets are used as they are.
  const size_t described = static_cast<size_t>(entries[1].localHeaderOffset);
  // Writes the low bytes of value in little endian order over a copy, so cases do not affect each
  // other.
  const auto changed = [&](size_t at, std::uint32_t value, size_t width) {
    std::string bytes = archive;
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // A described entry may have zeros or the true values in its local header, but no others. For
  // the first entry each field is changed alone, for instance the size from 14 to 13, so every
  // comparison is tested by itself.
  const struct {
    const char* what;
    std::string archive;
    size_t entry;
    bool decodes;
  } cases[] = {
      {"as written", archive, 0, true},
      {"a descriptor's zeros", archive, 1, true},
      {"a descriptor's values in the header too", changed(described + 14, entries[1].crc32, 4), 1, true},
      {"the name", changed(30, 'S', 1), 0, false},
      {"the method", changed(8, 8, 2), 0, false},
      {"the flags", changed(6, 0x0800, 2), 0, false},
      {"the data descriptor flag", changed(6, 0x0008, 2), 0, false},
      {"the compressed size", changed(18, 13, 4), 0, false},
      {"the uncompressed size", changed(22, 13, 4), 0, false},
      {"the CRC-32", changed(14, 0x12345678, 4), 0, false},
      {"a descriptor's CRC-32 given otherwise", changed(described + 14, 0x12345678, 4), 1, false},
      {"a descriptor's size given otherwise", changed(described + 22, 1, 4), 1, false},
      {"no local header there", changed(0, 0, 4), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MemorySource source(c.archive);
    zip::EntryDecoder decoder(source);
    if (c.decodes) {
      EXPECT_EQ(DecodeToMemory(decoder, entries[c.entry]), fixture[c.entry].content);
    } else {
      try {
        DecodeToMemory(decoder, entries[c.entry]);
        ADD_FAILURE() << "decoded";
      } catch (const zip::ZipError& error) {
        // A disagreement is error 8, the one for bad data, not the 35 of a file that is no
        // archive.
        EXPECT_EQ(error.NativeError(), 8);
      }
    }
  }
}

}  // namespace
}  // namespace zura
