// Ranged reads and kept downloads over real HTTP against the storage stand-in (in-process natively,
// the stand-in program under Wine): the bytes, the revisions, and what the stand-in had to send.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "storage/adv_dropbox.h"
#include "storage/content_hash.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_support.h"
#include "util/binary_text.h"

namespace zura::storage {
namespace {

constexpr const char* kDownload = "/2/files/download";
// The kept state records one digest for each block of this size. Keep writes the size into the
// state as the number 4194304, so the two have to agree.
constexpr std::int64_t kBlock = ContentHasher::kBlockSize;

// The same size and seed give the same bytes, so a test can build the expected content again
// instead of storing it. The unsigned product may wrap, but only bits 13 to 20 of it are used, and
// those do not depend on the width of size_t.
std::string Bytes(std::int64_t size, unsigned seed = 1) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13 ^ i / 4096);
  return bytes;
}

std::string BlockDigest(std::string_view block) {
  const platform::Sha256Digest digest = platform::Sha256::Of(block);
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

class RangesOverHttp : public testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    standin = test::StartStandin(R"({"access_token": "good-token", "block_size": 65536})", &whyNot);
    if (!standin) GTEST_SKIP() << whyNot;
    client.Endpoints = {standin->Url(), standin->Url(), standin->Url()};
    client.Tokens.AccessToken = "good-token";
    client.Retry.FirstBackoff = std::chrono::milliseconds(1);
    client.Sleep = [](std::chrono::milliseconds) {};
    client.OnDownloadProgress = [this](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t total) {
      positions.push_back(position);
      totals.push_back(total);
    };
  }

  // Lists anew on each call, so the returned copy carries the revision current at that moment and
  // keeps it when the file is replaced later. The listing itself also moves the progress and the
  // request counters.
  TCloudItem Listed(const std::string& name) {
    client.GetDriveInfo();
    for (size_t i = 0; i < client.Drive().Count(); ++i) {
      if (client.Drive()[i].FileName == name) return client.Drive()[i];
    }
    throw std::runtime_error("not listed: " + name);
  }
  std::string Read(const TCloudItem& item, std::uint64_t offset, std::uint64_t length, TProgressSpan span = {}) {
    std::string bytes;
    client.ReadRange(
        item, offset, length, [&](std::string_view block) { bytes += block; }, span);
    return bytes;
  }

  std::unique_ptr<test::StandinSession> standin;
  TAdvDropBox client;
  test::TempFolder folder;
  std::vector<std::int64_t> positions;
  std::vector<std::int64_t> totals;
};

TEST_F(RangesOverHttp, EachRangeGetsExactlyItsBytesAndTheBarCountsThemTogether) {
  const std::string content = Bytes(300007);
  standin->PutFile("p.zip", content);
  const TCloudItem item = Listed("p.zip");
  ASSERT_GE(item.Rev.size(), 9u);
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // The first byte, the last byte, a stretch over the 65536-byte boundaries at 65536 and 131072,
  // the whole file, and a small piece from the middle.
  const Range ranges[] = {{0, 1}, {content.size() - 1, 1}, {65000, 70000}, {0, content.size()}, {123, 4567}};
  std::int64_t all = 0;
  // The bar's total is the sum of the lengths, here 1 + 1 + 70000 + 300007 + 4567 = 374576,
  // although the ranges overlap.
  for (const Range& range : ranges) all += static_cast<std::int64_t>(range.length);
  standin->ResetCounters();
  positions.clear();  // the listing's
  totals.clear();

  std::int64_t before = 0;
  for (const Range& range : ranges) {
    SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.length));
    // Each span begins where the one before it ended, which is why the positions rise across all
    // the reads. The comparison sits inside EXPECT_TRUE so that a mismatch does not print the
    // contents.
    EXPECT_TRUE(Read(item, range.offset, range.length, {before, all}) == content.substr(range.offset, range.length));
    before += static_cast<std::int64_t>(range.length);
  }
  EXPECT_EQ(standin->RequestCount(kDownload), static_cast<int>(std::size(ranges)));
  EXPECT_EQ(standin->BytesSent(kDownload), all);  // not a byte more than asked for
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), all);
  for (const std::int64_t total : totals) EXPECT_EQ(total, all);
}

TEST_F(RangesOverHttp, AReplacedItemsRevisionIsGoneForRangesAndDownloads) {
  const std::string content = Bytes(200000);
  standin->PutFile("p.zip", content);
  const TCloudItem item = Listed("p.zip");
  EXPECT_TRUE(Read(item, 10, 20) == content.substr(10, 20));

  standin->PutFile("p.zip", Bytes(200000, 2));  // another content of the same size
  // The item still names the old revision. Since the sizes are equal, that is what keeps bytes of
  // the new content from being taken for the old.
  EXPECT_THROW(Read(item, 10, 20), ERevisionGone);
  const std::string target = test::ToCorePath(folder.Path() / "p.zip");
  EXPECT_THROW(client.Download(item, target), ERevisionGone);
  EXPECT_TRUE(test::fs::is_empty(folder.Path()));

  // The listing names the new revision, which reads the new content.
  const TCloudItem again = Listed("p.zip");
  EXPECT_NE(again.Rev, item.Rev);
  EXPECT_TRUE(Read(again, 10, 20) == Bytes(200000, 2).substr(10, 20));
}

TEST_F(RangesOverHttp, ARevisionChangedInTheMiddleOfAnUpdateIsGoneFromThenOn) {
  const std::string content = Bytes(100000);
  standin->PutFile("p.zip", content);
  const TCloudItem item = Listed("p.zip");
  // Set after the listing, so the item holds the revision that the first two reads still find.
  standin->Apply(R"({"faults": {"change_revision_after": 2}})");
  EXPECT_TRUE(Read(item, 0, 1000) == content.substr(0, 1000));
  EXPECT_TRUE(Read(item, 99000, 1000) == content.substr(99000, 1000));
  EXPECT_THROW(Read(item, 1000, 1000), ERevisionGone);
}

TEST_F(RangesOverHttp, AServiceThatIgnoresTheRangeIsRefusedAtTheFirstBlock) {
  const std::int64_t size = 24 * 1024 * 1024;
  standin->PutFile("big.zip", Bytes(size));
  const TCloudItem item = Listed("big.zip");
  standin->Apply(R"({"faults": {"ignore_range": true}})");
  standin->ResetCounters();
  // Counted in front of the client's own sink, so bytes the client throws away are included.
  std::uint64_t received = 0;  // what the HTTP layer handed to the client
  client.Transport = [&](const platform::http::Request& request, const platform::http::BodySink& sink) {
    return platform::http::Send(request, [&](const platform::http::Response& head, std::string_view block) {
      received += block.size();
      sink(head, block);
    });
  };
  std::string sunk;
  EXPECT_THROW(client.ReadRange(item, 1000, 100, [&](std::string_view bytes) { sunk += bytes; }, {}), ERangeRefused);
  EXPECT_TRUE(sunk.empty());
  // A refusal is final: asking the same service again would only bring the whole file again.
  EXPECT_EQ(standin->RequestCount(kDownload), 1);
  // One receive buffer of the HTTP layer at most.
  EXPECT_LE(received, 512u * 1024);
#ifndef _WIN32
  // The service had more to send than socket buffers hold, and stopped when the connection closed.
  // WinINet discards what is outstanding when the request's handle closes; Wine's reads the rest
  // of a reply of known length for as long as it keeps arriving, so under Wine the stand-in sends
  // all of it (README, What only real Windows can show).
  EXPECT_LT(standin->BytesSent(kDownload), size);
#endif
}

class KeptOverHttp : public RangesOverHttp {
 protected:
  void SetUp() override {
    RangesOverHttp::SetUp();
    if (IsSkipped()) return;
    // Three full blocks and a remainder of 4321 bytes, 12587233 in all, so a kept part can end at
    // a block boundary or between two.
    content = Bytes(3 * kBlock + 4321);
    standin->PutFile("ZuRa program 1.25.zip", content);
    item = Listed("ZuRa program 1.25.zip");
    standin->ResetCounters();
  }

  // What an earlier run left: the part with the first blocks (and bytes after them) and a state
  // naming them, written as the format says.
  void Keep(std::int64_t blocks, std::int64_t extra, const std::string& rev) {
    test::WriteFile(part, content.substr(0, static_cast<size_t>(blocks * kBlock + extra)));
    std::string digests;
    // Only full blocks get a digest; the extra bytes at the end of the part are in no entry.
    for (std::int64_t i = 0; i < blocks; ++i) {
      digests += std::string(i > 0 ? "," : "") + "\"" +
                 BlockDigest(std::string_view(content).substr(static_cast<size_t>(i * kBlock), kBlock)) + "\"";
    }
    test::WriteFile(statePath, R"({"kept_part": 1, "path": "/ZuRa program 1.25.zip", "rev": ")" + rev +
                                   R"(", "size": )" + std::to_string(item.Size) + R"(, "content_hash": ")" +
                                   item.ContentHash + R"(", "block_size": 4194304, "blocks": [)" + digests + "]}\n");
  }
  bool Download() { return client.Download(item, test::ToCorePath(target), test::ToCorePath(part)); }
  void ExpectOnlyTheItemLeft() {
    EXPECT_TRUE(test::ReadFile(target) == content);
    EXPECT_FALSE(test::fs::exists(part));
    EXPECT_FALSE(test::fs::exists(statePath));
  }

  std::string content;
  TCloudItem item;
  test::fs::path target = folder.Path() / "ZuRa program 1.25.zip";
  test::fs::path part = folder.Path() / "update.part";
  // The client is told only the part's path, so the state has to lie beside it under the same name
  // with .state added.
  test::fs::path statePath = folder.Path() / "update.part.state";
};

TEST_F(KeptOverHttp, APartOfTwoBlocksIsContinuedAndOnlyTheRestIsSent) {
  Keep(2, 70000, item.Rev);
  EXPECT_TRUE(Download());
  ExpectOnlyTheItemLeft();
  EXPECT_EQ(standin->RequestCount(kDownload), 1);
  // 12587233 - 8388608 = 4198625 bytes. The 70000 bytes after the second block have no digest to
  // check them against, so they are fetched again.
  EXPECT_EQ(standin->BytesSent(kDownload), item.Size - 2 * kBlock);
}

TEST_F(KeptOverHttp, AnyPartThatDoesNotCheckStartsOverFromTheFirstByte) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"another revision", [&] { Keep(2, 0, "0123456789abcdef"); }},
      {"a damaged block",
       [&] {
         Keep(2, 0, item.Rev);
         std::string bytes = test::ReadFile(part);
         // One flipped bit in the second block leaves the length right, so only the digest can
         // show it. The first block is still good, yet the count below expects the whole item to
         // be sent.
         bytes[kBlock + 17] ^= 0x01;
         test::WriteFile(part, bytes);
       }},
      {"a garbage state",
       [&] {
         Keep(2, 0, item.Rev);
         test::WriteFile(statePath, "{\"kept_part\": 1, \"path\": \x01\x02 garbage");
       }},
      {"no state", [&] { test::WriteFile(part, content.substr(0, 2 * kBlock)); }},
      {"a part shorter than its state",
       [&] {
         Keep(2, 0, item.Rev);
         test::WriteFile(part, content.substr(0, kBlock));
       }},
  };
  // Each case finds no part and no state, because the one before ended with both removed. The
  // finished target stays, so from the second case on the download also replaces an existing file.
  for (const auto& [what, leave] : cases) {
    SCOPED_TRACE(what);
    leave();
    standin->ResetCounters();
    EXPECT_TRUE(Download());
    ExpectOnlyTheItemLeft();
    EXPECT_EQ(standin->RequestCount(kDownload), 1);
    EXPECT_EQ(standin->BytesSent(kDownload), item.Size);
  }
}

TEST_F(KeptOverHttp, AResumeAnsweredWithTheWholeItemStartsOverWithoutAnotherRequest) {
  Keep(2, 0, item.Rev);
  standin->Apply(R"({"faults": {"ignore_range": true}})");
  EXPECT_TRUE(Download());
  ExpectOnlyTheItemLeft();
  // The client asked for the rest and got the item from byte 0. It uses that reply as a full
  // download, where a ranged read would refuse it.
  EXPECT_EQ(standin->RequestCount(kDownload), 1);
  EXPECT_EQ(standin->BytesSent(kDownload), item.Size);
}

TEST_F(KeptOverHttp, ADownloadCutOffInOneRunIsFinishedByTheNext) {
  // With a single attempt the cut ends the run; otherwise the client would resume within the same
  // call and leave nothing for the next.
  client.Retry.MaxAttempts = 1;
  // The cut falls after two full blocks (8388608) and before the end of the third (12582912), so
  // the next run can keep two blocks and has to fetch the 611392 bytes behind them again.
  standin->Apply(R"({"faults": {"cut_after": 9000000, "endpoint": "/2/files/download"}})");
  EXPECT_THROW(Download(), EDownloadError);
  EXPECT_FALSE(test::fs::exists(target));
  EXPECT_TRUE(test::fs::exists(part));
  // The part alone is not enough: without its state the next run would start from the first byte.
  EXPECT_TRUE(test::fs::exists(statePath));

  standin->Apply(R"({"faults": {"cut_after": -1}})");
  standin->ResetCounters();
  EXPECT_TRUE(Download());
  ExpectOnlyTheItemLeft();
  EXPECT_EQ(standin->BytesSent(kDownload), item.Size - 2 * kBlock);
}

}  // namespace
}  // namespace zura::storage
