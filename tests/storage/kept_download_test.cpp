// A download kept across runs, against a scripted transport: what stays after each kind of
// failure, what the next run asks for, a resume answered with the whole item, and how closely the
// state follows the part.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "storage/adv_dropbox.h"
#include "storage/content_hash.h"
#include "storage/kept_part_state.h"
#include "tests/storage/fake_transport.h"
#include "tests/support/test_support.h"
#include "util/binary_text.h"

namespace zura::storage {
namespace {

using platform::http::FindHeader;
using platform::http::HttpError;
using test::FakeAnswer;

constexpr std::int64_t kBlock = ContentHasher::kBlockSize;

std::string Bytes(std::int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11 ^ i / kBlock);
  return bytes;
}

std::string BlockDigest(std::string_view block) {
  const platform::Sha256Digest digest = platform::Sha256::Of(block);
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

class KeptDownload : public testing::Test {
 protected:
  KeptDownload() {
    SetContent(Bytes(3 * kBlock + 1234));
    client.Endpoints = {"http://api.test", "http://content.test", "http://www.test"};
    client.Tokens.AccessToken = "access-1";
    client.Transport = std::ref(fake);
    client.Sleep = [](std::chrono::milliseconds) {};
    client.OnDownloadProgress = [this](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t) {
      positions.push_back(position);
    };
  }

  void SetContent(std::string bytes) {
    content = std::move(bytes);
    item.FileName = "ZuRa program 1.25.zip";
    item.Path = "/ZuRa program 1.25.zip";
    item.Size = static_cast<std::int64_t>(content.size());
    item.Rev = "015f3a2b9c0d";
    item.ContentHash = ContentHashOf(content);
  }
  // What an earlier run left: the part holding the first blocks (and more bytes after them) and a
  // state recording them.
  void Keep(std::int64_t blocks, std::int64_t extra = 0) {
    test::WriteFile(part, content.substr(0, static_cast<size_t>(blocks * kBlock + extra)));
    KeptPartState state{item.Path, item.Rev, item.Size, item.ContentHash, {}};
    for (std::int64_t i = 0; i < blocks; ++i) state.blocks.push_back(BlockDigest(Block(i)));
    test::WriteFile(statePath, FormatKeptPartState(state));
  }
  std::string_view Block(std::int64_t index) const {
    return std::string_view(content).substr(static_cast<size_t>(index * kBlock), kBlock);
  }
  FakeAnswer Rest(std::int64_t from) const {
    return FakeAnswer()
        .Status(206)
        .Headers({{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(item.Size - 1) + "/" +
                                        std::to_string(item.Size)}})
        .Body(content.substr(static_cast<size_t>(from)))
        .BlockSize(512 * 1024);
  }
  FakeAnswer Whole() const { return FakeAnswer().Body(content).BlockSize(512 * 1024); }
  bool Download() { return client.Download(item, test::ToCorePath(target), test::ToCorePath(part)); }
  std::string Header(size_t index, const char* name) const {
    const std::string* value = FindHeader(fake.requests.at(index).headers, name);
    return value != nullptr ? *value : "<absent>";
  }
  std::optional<KeptPartState> State() const {
    if (!test::fs::exists(statePath)) return std::nullopt;
    return ParseKeptPartState(test::ReadFile(statePath));
  }
  // The download just made started over: it asked for the whole item, not the rest of the kept
  // part, left no part behind, and the other file the part led to is as it was.
  void ExpectStartedOverLeaving(const test::fs::path& other, const std::string& before) const {
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(Header(0, "Range"), "<absent>");
    EXPECT_TRUE(test::ReadFile(target) == content);
    EXPECT_TRUE(test::ReadFile(other) == before);
    EXPECT_FALSE(test::fs::exists(part));
  }
  bool OnlyTheTargetIsLeft() const {
    return test::fs::exists(target) && !test::fs::exists(part) && !test::fs::exists(statePath) &&
           std::distance(test::fs::directory_iterator(folder.Path()), test::fs::directory_iterator()) == 1;
  }

  test::FakeTransport fake;
  TAdvDropBox client;
  test::TempFolder folder;
  test::fs::path target = folder.Path() / "package.zip";
  test::fs::path part = folder.Path() / "package.zip.part";
  test::fs::path statePath = folder.Path() / "package.zip.part.state";
  std::string content;
  TCloudItem item;
  std::vector<std::int64_t> positions;
};

TEST_F(KeptDownload, ALostConnectionKeepsWhatArrivedAndTheNextRunAsksOnlyForTheRest) {
  client.Retry.MaxAttempts = 1;  // one broken connection ends this run
  fake.Answer(Whole().DropAfter(9000000));
  EXPECT_THROW(Download(), EDownloadError);
  EXPECT_FALSE(test::fs::exists(target));
  ASSERT_TRUE(test::fs::exists(part));
  const std::optional<KeptPartState> state = State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->path, item.Path);
  EXPECT_EQ(state->rev, item.Rev);
  EXPECT_EQ(state->size, item.Size);
  EXPECT_EQ(state->contentHash, item.ContentHash);
  EXPECT_EQ(state->blocks, (std::vector<std::string>{BlockDigest(Block(0)), BlockDigest(Block(1))}));
  EXPECT_EQ(Header(0, "Dropbox-API-Arg"), R"({"path":"rev:015f3a2b9c0d"})");

  positions.clear();
  fake.Answer(Rest(2 * kBlock));
  EXPECT_TRUE(Download());
  EXPECT_EQ(Header(1, "Range"), "bytes=8388608-");
  EXPECT_TRUE(test::ReadFile(target) == content);
  EXPECT_TRUE(OnlyTheTargetIsLeft());
  // The bar starts where the kept part ends.
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 2 * kBlock);
  EXPECT_EQ(positions.back(), item.Size);
}

TEST_F(KeptDownload, AResumeAnsweredWithTheWholeItemStartsOverInThatVeryReply) {
  Keep(2, 5000);
  fake.Answer(Whole());
  EXPECT_TRUE(Download());
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(Header(0, "Range"), "bytes=8388608-");
  EXPECT_TRUE(test::ReadFile(target) == content);
  EXPECT_TRUE(OnlyTheTargetIsLeft());
}

TEST_F(KeptDownload, APartHoldingTheWholeItemIsCheckedAndTakenWithoutARequest) {
  SetContent(Bytes(2 * kBlock));
  Keep(2);
  EXPECT_TRUE(Download());
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_TRUE(test::ReadFile(target) == content);
  EXPECT_TRUE(OnlyTheTargetIsLeft());
}

TEST_F(KeptDownload, WithoutAContentHashNothingKeptIsTakenUp) {
  item.ContentHash.clear();
  Keep(2);
  fake.Answer(Whole());
  EXPECT_TRUE(Download());
  EXPECT_EQ(Header(0, "Range"), "<absent>");
  EXPECT_TRUE(test::ReadFile(target) == content);
}

// A part with a second name is a window into another file: its blocks check, but writing on would
// change that file too. The download starts over in a part of its own.
TEST_F(KeptDownload, APartWithASecondNameStartsOverAndLeavesTheOtherFileAlone) {
  Keep(2, 5000);
  const test::fs::path other = folder.Path() / "installed.dll";
  test::fs::create_hard_link(part, other);
  const std::string otherBefore = test::ReadFile(other);
  fake.Answer(Whole());
  EXPECT_TRUE(Download());
  ExpectStartedOverLeaving(other, otherBefore);
}

// A link planted under the part's name leads elsewhere: nothing is written through it, and the
// download starts over in a file of its own.
TEST_F(KeptDownload, APartThatIsALinkStartsOverAndLeavesWhatItLeadsToAlone) {
  Keep(2, 5000);
  const test::fs::path elsewhere = folder.Path() / "installed.dll";
  test::fs::rename(part, elsewhere);
  std::error_code error;
  test::fs::create_symlink(elsewhere, part, error);
  if (error || !test::fs::is_symlink(part)) GTEST_SKIP() << "this system made no symbolic link here";
  const std::string elsewhereBefore = test::ReadFile(elsewhere);
  fake.Answer(Whole());
  EXPECT_TRUE(Download());
  ExpectStartedOverLeaving(elsewhere, elsewhereBefore);
}

TEST_F(KeptDownload, WhatArrivedStaysAfterAFailureThatMayPassAndGoesWhenItIsWorthless) {
  std::string damaged = content;
  damaged[10 * 1024 * 1024] ^= 0x20;  // after the kept blocks
  struct Case {
    const char* what;
    std::vector<FakeAnswer> answers;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"server errors after the retries",
       {FakeAnswer().Status(503), FakeAnswer().Status(503), FakeAnswer().Status(503)},
       true},
      {"a refused token", {FakeAnswer().Status(401).Body(R"({"error": {".tag": "invalid_access_token"}})")}, true},
      {"cannot connect", {FakeAnswer().Failure(HttpError::Kind::CannotConnect)}, true},
      {"the wrong part", {Rest(2 * kBlock).Headers({{"Content-Range", "bytes 0-99/12584146"}})}, true},
      {"the content does not match its hash", {Rest(2 * kBlock).Body(damaged.substr(2 * kBlock))}, false},
      {"the revision is gone",
       {FakeAnswer().Status(409).Body(R"({"error": {".tag": "path", "path": {".tag": "not_found"}}})")},
       false},
      {"the item changed its size",
       {Rest(2 * kBlock)
            .Headers({{"Content-Range", "bytes 8388608-12584145/12584146"}, {"Dropbox-API-Result", R"({"size": 7})"}})},
       false},
  };
  ASSERT_EQ(item.Size, 12584146);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keep(2);
    for (const FakeAnswer& answer : c.answers) fake.Answer(answer);
    EXPECT_THROW(Download(), std::exception);
    EXPECT_EQ(fake.Pending(), 0u);
    EXPECT_FALSE(test::fs::exists(target));
    EXPECT_EQ(test::fs::exists(part), c.kept);
    EXPECT_EQ(test::fs::exists(statePath), c.kept);
    if (c.kept) {
      ASSERT_TRUE(State());
      EXPECT_EQ(State()->blocks.size(), 2u);
    }
  }
  // The revision's own error.
  Keep(2);
  fake.Answer(FakeAnswer().Status(409).Body(R"({"error": {".tag": "path", "path": {".tag": "not_found"}}})"));
  EXPECT_THROW(Download(), ERevisionGone);
}

// A download cut off anywhere reads again about one block of what had arrived, two at most: the
// state follows the part at most one block behind (it never waits for the hash of the block just
// written), and names only blocks the part holds as they came.
TEST_F(KeptDownload, TheStateFollowsThePartAtMostOneBlockBehind) {
  SetContent(Bytes(9 * kBlock + 77));
  std::vector<size_t> named;  // the blocks the state named, each time that changed
  client.OnDownloadProgress = [&](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t) {
    const std::optional<KeptPartState> state = State();
    ASSERT_TRUE(state);  // from the start: the part is never without its state
    const size_t arrived = static_cast<size_t>(position / kBlock);
    const size_t blocks = state->blocks.size();
    EXPECT_LE(blocks, arrived) << position;
    EXPECT_GE(blocks + 1, arrived) << position;
    if (!named.empty() && named.back() == blocks) return;
    EXPECT_TRUE(named.empty() || named.back() < blocks);
    named.push_back(blocks);
    const std::string held = test::ReadFile(part);
    ASSERT_GE(held.size(), blocks * kBlock);
    EXPECT_TRUE(std::string_view(held).substr(0, blocks * kBlock) ==
                std::string_view(content).substr(0, blocks * kBlock));
    for (size_t i = 0; i < blocks; ++i) EXPECT_EQ(state->blocks[i], BlockDigest(Block(static_cast<std::int64_t>(i))));
  };
  fake.Answer(Whole());
  EXPECT_TRUE(Download());
  EXPECT_GE(named.size(), 2u);
  EXPECT_TRUE(test::ReadFile(target) == content);
  EXPECT_TRUE(OnlyTheTargetIsLeft());
}

}  // namespace
}  // namespace zura::storage
