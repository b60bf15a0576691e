// Which parts of a package are read for the entries it has to fetch, and the local file that keeps
// them and reads back as the package.

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "update/fetch/package_pieces.h"
#include "update/fetch/package_ranges.h"

namespace zura::update {
namespace {

// Sets just the offset, so the lengths the tests expect must follow from the offsets and not from
// sizes an entry states.
zip::ZipEntry At(std::uint64_t offset) {
  zip::ZipEntry entry;
  entry.localHeaderOffset = offset;
  return entry;
}

TEST(PackageRanges, AnEntrysPartRunsToTheNextLocalHeaderInFileOrder) {
  // The directory's order is not the file's.
  const std::vector<zip::ZipEntry> entries = {At(500), At(0), At(120), At(900)};
  // The second argument ends the last part: no header follows 900, so it runs to 1000 and is 100
  // bytes long. Results keep the directory's order, while 500 is measured to 900, the next higher
  // offset, which gives 400.
  EXPECT_EQ(EntryParts(entries, 1000),
            (std::vector<ByteRange>{{500, 400}, {0, 120}, {120, 380}, {900, 100}}));
}

TEST(PackageRanges, NeighboursJoinAcrossSmallGapsAndTheClosestJoinUntilFewEnoughRemain) {
  const struct {
    const char* what;
    std::vector<ByteRange> parts;
    // The widest gap that is read along, then the most ranges that may remain, where 0 sets no
    // such limit.
    RangeJoining joining;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"nothing to read", {}, {100, 4}, {}},
      {"touching parts are one read", {{0, 10}, {10, 5}}, {0, 0}, {{0, 15}}},
      {"a gap up to the limit is read along", {{0, 10}, {110, 5}}, {100, 0}, {{0, 115}}},
      {"a wider gap is not", {{0, 10}, {111, 5}}, {100, 0}, {{0, 10}, {111, 5}}},
      {"out of order, and empty parts left out", {{200, 10}, {0, 10}, {50, 0}}, {0, 0}, {{0, 10}, {200, 10}}},
      {"too many requests: the closest pair joins first",
       {{0, 10}, {1000, 10}, {1100, 10}, {5000, 10}},
       {0, 3},
       {{0, 10}, {1000, 110}, {5000, 10}}},
      {"down to one", {{0, 10}, {1000, 10}, {5000, 10}}, {0, 1}, {{0, 5010}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With a gap limit of 100, 10 to 110 joins and 10 to 111 does not. In the case limited to
    // three ranges the gaps are 990, 90 and 3890, so 1000 and 1100 join into 1000 to 1110.
    EXPECT_EQ(JoinRanges(c.parts, c.joining), c.ranges);
  }
}

TEST(PackagePieces, ReadBackAsThePackageWithZerosWhereNothingWasRead) {
  test::TempFolder folder;
  PackagePieces pieces(folder.CorePath() + "\\package.zip", 100);
  pieces.Add(90, "0123456789");
  pieces.Add(10, "abc");
  pieces.Add(13, "def");  // continues the part before
  EXPECT_TRUE(pieces.Holds({10, 6}));
  EXPECT_TRUE(pieces.Holds({92, 8}));
  EXPECT_FALSE(pieces.Holds({9, 2}));
  // Both end bytes, 15 and 90, are held, but 16 to 89 between them are not.
  EXPECT_FALSE(pieces.Holds({15, 76}));

  const zip::ArchiveSource& source = pieces.Source();
  EXPECT_EQ(source.Size(), 100u);
  std::string bytes(100, '?');
  EXPECT_EQ(source.ReadAt(0, bytes.data(), bytes.size()), 100u);
  EXPECT_EQ(bytes, std::string(10, '\0') + "abcdef" + std::string(74, '\0') + "0123456789");
  std::string middle(4, '?');
  EXPECT_EQ(source.ReadAt(14, middle.data(), middle.size()), 4u);
  EXPECT_EQ(middle, std::string("ef\0\0", 4));
  // A read across the end is cut short: only bytes 98 and 99 remain.
  EXPECT_EQ(source.ReadAt(98, middle.data(), middle.size()), 2u);
  EXPECT_EQ(source.ReadAt(100, middle.data(), middle.size()), 0u);
  // The file holds only what was read.
  EXPECT_EQ(test::ReadFile(folder.Path() / "package.zip"), "0123456789abcdef");
}

}  // namespace
}  // namespace zura::update
