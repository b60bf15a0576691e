// The Dropbox client's ranged read against a scripted transport: the request it makes, which
// replies it believes, how little it reads of one it refuses, and a broken connection resumed.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/adv_dropbox.h"
#include "tests/storage/fake_transport.h"

namespace zura::storage {
namespace {

using platform::http::FindHeader;
using test::FakeAnswer;

// The tests hand the client one scripted reply after another and compare what reaches the caller's
// sink with a known content of 100000 bytes. The fixture wraps the fake transport and counts the
// bytes passed to the client, so a test can set what was delivered against what was let through to
// the sink. Bytes handed to the sink cannot be taken back, hence the checks on what it holds after
// an error. The reads append to the same buffer, so a test that reads again has to clear it first.
constexpr const char* kNotFound =
    R"({"error_summary": "path/not_found/..", "error": {".tag": "path", "path": {".tag": "not_found"}}})";

class DropboxRange : public testing::Test {
 protected:
  DropboxRange() {
    // The pattern repeats only every 26 bytes, because 7 and 26 have no common factor. A range
    // shifted by any other distance gives different text and fails the comparison.
    for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    item.FileName = "ZuRa program 1.25.zip";
    item.Path = "/ZuRa program 1.25.zip";
    item.Size = static_cast<std::int64_t>(content.size());
    item.Rev = "015f3a2b9c0d";
    client.Endpoints = {"http://api.test", "http://content.test", "http://www.test"};
    client.Tokens.AccessToken = "access-1";
    // What the transport hands the client, counted before the client sees it.
    client.Transport = [this](const platform::http::Request& request, const platform::http::BodySink& sink) {
      return fake(request, [&](const platform::http::Response& head, std::string_view block) {
        // Counted before the call, because the client may refuse a reply by throwing out of its
        // sink; a count made afterwards would miss that block.
        delivered += block.size();
        sink(head, block);
      });
    };
    client.Sleep = [](std::chrono::milliseconds) {};
    client.OnDownloadProgress = [this](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t total) {
      positions.push_back(position);
      totals.push_back(total);
    };
  }

  // Builds the honest reply to a range. The end in the header is inclusive, so 1000 bytes from 100
  // are written as 100-1099, and the count must be at least 1.
  FakeAnswer Part(std::uint64_t first, std::uint64_t count) const {
    return FakeAnswer()
        .Status(206)
        .Headers({{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" +
                                        std::to_string(content.size())}})
        .Body(content.substr(first, count));
  }
  void Read(std::uint64_t offset, std::uint64_t length, TProgressSpan span = {}) {
    client.ReadRange(
        item, offset, length, [this](std::string_view bytes) { sunk += bytes; }, span);
  }
  std::string Header(size_t index, const char* name) const {
    const std::string* value = FindHeader(fake.requests.at(index).headers, name);
    return value != nullptr ? *value : "<absent>";
  }

  test::FakeTransport fake;
  TAdvDropBox client;
  std::string content;
  TCloudItem item;
  std::string sunk;
  size_t delivered = 0;
  std::vector<std::int64_t> positions;
  std::vector<std::int64_t> totals;
};

TEST_F(DropboxRange, ReadsExactlyTheRangeAtTheListedRevisionWithProgressInItsSpan) {
  fake.Answer(Part(100, 1000).BlockSize(300));
  Read(100, 1000, {5000, 20000});
  EXPECT_EQ(sunk, content.substr(100, 1000));
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].url, "http://content.test/2/files/download");
  EXPECT_EQ(Header(0, "Dropbox-API-Arg"), R"({"path":"rev:015f3a2b9c0d"})");
  // The range header names the last byte and not the one after it: 100 + 1000 - 1 = 1099.
  EXPECT_EQ(Header(0, "Range"), "bytes=100-1099");
  EXPECT_EQ(Header(0, "Authorization"), "Bearer access-1");
  // The span starts at 5000 of 20000 and the blocks are 300, 300, 300 and 100 bytes, so the bar
  // moves to 5300, 5600, 5900 and 6000.
  EXPECT_EQ(positions, (std::vector<std::int64_t>{5300, 5600, 5900, 6000}));
  // With parentheses this is four elements of 20000; braces would make a vector of the two
  // numbers.
  EXPECT_EQ(totals, (std::vector<std::int64_t>(4, 20000)));

  // Without a revision the path is read; the last byte alone is a range of its own.
  item.Rev.clear();
  sunk.clear();
  fake.Answer(Part(content.size() - 1, 1));
  Read(content.size() - 1, 1);
  EXPECT_EQ(sunk, content.substr(content.size() - 1));
  EXPECT_EQ(Header(1, "Dropbox-API-Arg"), R"({"path":"/ZuRa program 1.25.zip"})");
  EXPECT_EQ(Header(1, "Range"), "bytes=99999-99999");
}

TEST_F(DropboxRange, NothingToReadOrARangeBeyondTheItemAsksNothing) {
  Read(500, 0);
  EXPECT_TRUE(sunk.empty());
  // One byte too many: 99999 + 2 is 100001, while the item has 100000.
  EXPECT_THROW(Read(99999, 2), std::out_of_range);
  // An offset behind the end raises even when the length is 0, so the bounds are checked before an
  // empty read is let off.
  EXPECT_THROW(Read(100001, 0), std::out_of_range);
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(DropboxRange, RepliesOtherThanTheRangeAreRefusedBeforeTheSinkSeesThem) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    bool hasRev;
    const char* outcome;  // the exception's kind
  };
  // The body is the right 1000 bytes each time and only the header differs, so the client has to
  // judge by the header.
  const auto withRange = [this](const char* range) {
    return FakeAnswer().Status(206).Headers({{"Content-Range", range}}).Body(content.substr(100, 1000));
  };
  // The last two cases get the same reply. It means a vanished revision only if the request named
  // one; with a plain path it is an ordinary failed download.
  const std::vector<Case> cases = {
      {"the whole item", FakeAnswer().Body(content), true, "refused"},
      {"another start", withRange("bytes 0-999/100000"), true, "refused"},
      {"another end", withRange("bytes 100-1199/100000"), true, "refused"},
      {"another whole", withRange("bytes 100-1099/99999"), true, "refused"},
      {"no Content-Range", FakeAnswer().Status(206).Body(content.substr(100, 1000)), true, "refused"},
      {"unsatisfiable", FakeAnswer().Status(416).Headers({{"Content-Range", "bytes */100000"}}), true, "failed"},
      {"revision gone", FakeAnswer().Status(409).Body(kNotFound), true, "gone"},
      {"path gone", FakeAnswer().Status(409).Body(kNotFound), false, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item.Rev = c.hasRev ? "015f3a2b9c0d" : "";
    sunk.clear();
    delivered = 0;
    fake.Answer(FakeAnswer(c.answer).BlockSize(250));
    std::string outcome = "none";
    // The specific kinds are caught ahead of EDownloadError. If that handler came first, it would
    // also take any kind derived from it and report it as failed.
    try {
      Read(100, 1000);
    } catch (const ERevisionGone&) {
      outcome = "gone";
    } catch (const ERangeRefused&) {
      outcome = "refused";
    } catch (const EDownloadError&) {
      outcome = "failed";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(sunk.empty());
    // A reply the client does not believe is not read on: one block at most.
    if (std::string(c.outcome) == "refused") {
      EXPECT_LE(delivered, 250u);
    }
    EXPECT_EQ(fake.Pending(), 0u);
  }
}

TEST_F(DropboxRange, AReplyLongerThanTheRangeIsAnErrorAndNothingBeyondTheRangeIsHandedOn) {
  // The header promises the right range but the body has 1300 bytes. The blocks end at 300, 600,
  // 900 and 1200; the fourth crosses 1000 and is withheld entirely, without passing on its first
  // 100 bytes.
  fake.Answer(Part(100, 1000).Body(content.substr(100, 1300)).BlockSize(300));
  try {
    Read(100, 1000);
    ADD_FAILURE() << "no error";
  } catch (const ERangeRefused& error) {
    ADD_FAILURE() << "refused as another range: " << error.what();
  } catch (const EDownloadError& error) {
    EXPECT_NE(std::string(error.what()).find("more than the 1000 bytes"), std::string::npos) << error.what();
  }
  EXPECT_EQ(sunk, content.substr(100, 900));  // the whole blocks that still lay inside the range
  EXPECT_EQ(delivered, 1200u);                // and nothing after the block that overstepped it
}

TEST_F(DropboxRange, ABrokenConnectionResumesAfterTheLastByteReceived) {
  fake.Answer(Part(100, 1000).BlockSize(200).DropAfter(600));
  // 600 bytes arrived, so the rest starts at 100 + 600 = 700 and its 400 bytes end at 1099 as
  // before.
  fake.Answer(Part(700, 400).BlockSize(200));
  Read(100, 1000);
  EXPECT_EQ(sunk, content.substr(100, 1000));
  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(Header(0, "Range"), "bytes=100-1099");
  EXPECT_EQ(Header(1, "Range"), "bytes=700-1099");

  // A resumed request answered with the whole item is refused too, whatever came before it.
  sunk.clear();
  fake.Answer(Part(100, 1000).BlockSize(200).DropAfter(600));
  fake.Answer(FakeAnswer().Body(content));
  EXPECT_THROW(Read(100, 1000), ERangeRefused);
  // What the first connection brought stays with the sink, so a caller has to reckon with a
  // partial range when the read raises.
  EXPECT_EQ(sunk, content.substr(100, 600));

  // Three broken connections in a row: an error that says how far it came.
  sunk.clear();
  // The parts start at 100, 200 and 300 and each breaks after 100 bytes. Progress made in between
  // does not renew the attempts: the third break ends the read with 300 bytes received.
  for (int i = 0; i < 3; ++i) fake.Answer(Part(100 + 100 * i, 1000 - 100 * i).BlockSize(100).DropAfter(100));
  try {
    Read(100, 1000);
    ADD_FAILURE() << "no error";
  } catch (const EDownloadError& error) {
    EXPECT_NE(std::string(error.what()).find("lost after 300 of 1000 bytes"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace zura::storage
