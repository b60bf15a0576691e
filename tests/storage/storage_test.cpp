// Tokens (persisted form, provisioned block, token file), the content hash, per-user protection
// and the built-in resources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/resources.h"
#include "storage/adv_dropbox.h"
#include "storage/client_configuration.h"
#include "storage/content_hash.h"
#include "storage/token_block.h"
#include "storage/token_form.h"
#include "tests/support/test_support.h"
#include "util/binary_text.h"
#include "util/ini_file.h"

namespace zura::storage {
namespace {

using test::TempFolder;

TEST(ContentHash, MatchesTheServicesVectors) {
  const std::string block(4 * 1024 * 1024, '\0');
  EXPECT_EQ(ContentHashOf("abc"), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  EXPECT_EQ(ContentHashOf(block), "c7e946d101855255d919ef0c70718633adf77d3dfb3adeeecf5d0cb4e951be58");
  // Fed in pieces that straddle the block boundary, as a download feeds it.
  ContentHasher hasher;
  const std::string more = block + std::string(1, '\0');
  for (size_t at = 0; at < more.size(); at += 1000003) hasher.Update(std::string_view(more).substr(at, 1000003));
  EXPECT_EQ(hasher.HexDigest(), "14a4d47f23a30177885d9820122f17d2d3a55fe63f7f5c27b95f689e0b2accd6");
  // No block for an empty file: the hash of nothing.
  EXPECT_EQ(ContentHashOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The definition, block by block on the caller's thread.
std::string BlockwiseHash(std::string_view content) {
  std::string digests;
  for (size_t at = 0; at < content.size(); at += ContentHasher::kBlockSize) {
    const platform::Sha256Digest digest = platform::Sha256::Of(content.substr(at, ContentHasher::kBlockSize));
    digests.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  const platform::Sha256Digest overall = platform::Sha256::Of(digests);
  return ToHex(std::string_view(reinterpret_cast<const char*>(overall.data()), overall.size()));
}

TEST(ContentHash, ManyBlocksInAnyPiecesAfterAResetAndAgain) {
  constexpr size_t kBlock = ContentHasher::kBlockSize;
  std::string content(3 * kBlock + 12345, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string_view all(content);

  ContentHasher hasher;
  // A download that starts over: what came before the reset must not count.
  hasher.Update(all.substr(kBlock / 3, 2 * kBlock + 99));
  hasher.Reset();
  const size_t pieces[] = {1, 16384, kBlock + 7, 524288, 3};
  for (const std::string_view expected : {all, all.substr(0, 2 * kBlock), all.substr(0, kBlock - 1)}) {
    for (size_t at = 0, i = 0; at < expected.size(); ++i) {
      const size_t piece = std::min(pieces[i % std::size(pieces)], expected.size() - at);
      hasher.Update(expected.substr(at, piece));
      at += piece;
    }
    // Each digest starts the hasher over for the next content.
    EXPECT_EQ(hasher.HexDigest(), BlockwiseHash(expected)) << expected.size() << " bytes";
  }
  EXPECT_EQ(ContentHashOf(all), BlockwiseHash(all));
}

// More blocks than the hasher has threads and buffers, so blocks finish out of turn and buffers
// come round again; a reset and a destruction each come while blocks are still being hashed.
TEST(ContentHash, MoreBlocksThanThreadsKeepTheirOrderThroughResetsAndAnEarlyEnd) {
  constexpr size_t kBlock = ContentHasher::kBlockSize;
  std::string content(9 * kBlock + 4321, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 40503u) >> 7 ^ i / kBlock);
  const std::string_view all(content);
  const std::string expected = BlockwiseHash(all);
  ASSERT_EQ(ContentHashOf(all), expected);

  struct Case {
    const char* name;
    size_t abandonedBytes;  // of the content's end, fed and then Reset before the whole content
    size_t piece;
  };
  const Case cases[] = {
      {"no reset, odd pieces", 0, 999983},
      {"reset after six blocks and a bit", 6 * kBlock + 17, 1048573},
      {"reset on a block boundary", 5 * kBlock, kBlock},
      {"reset after less than a block", 4097, 3 * kBlock + 1},
  };
  const auto feed = [](ContentHasher& hasher, std::string_view bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) hasher.Update(bytes.substr(at, piece));
  };
  for (const Case& c : cases) {
    ContentHasher hasher;
    feed(hasher, all.substr(all.size() - c.abandonedBytes), c.piece);
    hasher.Reset();
    feed(hasher, all, c.piece);
    EXPECT_EQ(hasher.HexDigest(), expected) << c.name;
    // Again, after the digest started it over; then it ends with every buffer taken.
    feed(hasher, all, c.piece);
    EXPECT_EQ(hasher.HexDigest(), expected) << c.name << ", again";
    feed(hasher, all.substr(0, 7 * kBlock), c.piece);
  }
}

TEST(ContentHash, BlockDigestsAreThoseOfTheWholeBlocksSoFarAndLeaveTheHashGoingOn) {
  constexpr size_t kBlock = ContentHasher::kBlockSize;
  std::string content(5 * kBlock + 999, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 40503u) >> 9 ^ i / kBlock);
  const std::string_view all(content);
  const auto digestOf = [&](size_t block) { return platform::Sha256::Of(all.substr(block * kBlock, kBlock)); };

  ContentHasher hasher;
  EXPECT_TRUE(hasher.BlockDigests().empty());
  hasher.Update(all.substr(0, kBlock - 1));
  EXPECT_TRUE(hasher.BlockDigests().empty());  // no whole block yet
  hasher.Update(all.substr(kBlock - 1, 2 * kBlock + 5));
  EXPECT_EQ(hasher.BlockDigests(), (std::vector<platform::Sha256Digest>{digestOf(0), digestOf(1), digestOf(2)}));
  hasher.Update(all.substr(3 * kBlock + 4));
  const std::vector<platform::Sha256Digest> five = hasher.BlockDigests();
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[4], digestOf(4));
  EXPECT_EQ(hasher.HexDigest(), BlockwiseHash(all));

  // A reset forgets them, as the content's digest does.
  hasher.Update(all.substr(0, 2 * kBlock));
  hasher.Reset();
  EXPECT_TRUE(hasher.BlockDigests().empty());
}

// What a kept download records while the hash goes on: the blocks hashed so far from the first on,
// waiting for no more of them than asked.
TEST(ContentHash, HashedBlocksAreTheLeadingOnesAndAreWaitedForOnlyAsFarAsAsked) {
  constexpr size_t kBlock = ContentHasher::kBlockSize;
  std::string content(5 * kBlock + 999, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 40503u) >> 5 ^ i / kBlock);
  const std::string_view all(content);
  std::vector<platform::Sha256Digest> expected;
  for (size_t block = 0; block < 5; ++block)
    expected.push_back(platform::Sha256::Of(all.substr(block * kBlock, kBlock)));
  const auto leadingOfExpected = [&](const std::vector<platform::Sha256Digest>& digests) {
    return digests.size() <= expected.size() && std::equal(digests.begin(), digests.end(), expected.begin());
  };

  ContentHasher hasher;
  EXPECT_EQ(hasher.HashedBlocks(), 0u);
  EXPECT_TRUE(hasher.HashedBlockDigests().empty());
  hasher.Update(all);
  // However far the threads are, what is known is a leading run of the right digests.
  EXPECT_LE(hasher.HashedBlocks(), 5u);
  EXPECT_TRUE(leadingOfExpected(hasher.HashedBlockDigests()));
  const std::vector<platform::Sha256Digest> three = hasher.HashedBlockDigests(3);
  EXPECT_GE(three.size(), 3u);
  EXPECT_TRUE(leadingOfExpected(three));
  EXPECT_EQ(hasher.HashedBlockDigests(5), expected);
  EXPECT_EQ(hasher.HashedBlocks(), 5u);
  // Asking for more blocks than were taken waits only until every block taken is done.
  EXPECT_EQ(hasher.HashedBlockDigests(9), expected);
  EXPECT_EQ(hasher.HexDigest(), BlockwiseHash(all));
  EXPECT_EQ(hasher.HashedBlocks(), 0u);  // the digest started the content over

  hasher.Update(all.substr(0, 2 * kBlock));
  EXPECT_EQ(hasher.HashedBlockDigests(2).size(), 2u);
  hasher.Reset();
  EXPECT_EQ(hasher.HashedBlocks(), 0u);
  EXPECT_TRUE(hasher.HashedBlockDigests(1).empty());
}

TEST(TokenForm, RoundTripsAnyTokenInLettersDigitsAndSlashes) {
  const std::string tokens[] = {"", "a", "sl.u.AbCdEf-_=+/", std::string(1500, 'x'), std::string("\0\xFF\x80", 3)};
  for (const std::string& token : tokens) {
    const std::string form = ToPersistedTokenForm(token);
    EXPECT_EQ(form.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/"),
              std::string::npos);
    EXPECT_EQ(FromPersistedTokenForm(form), token);
    if (token.size() > 3) {
      EXPECT_EQ(form.find(token), std::string::npos);  // not in clear text
    }
  }
  EXPECT_EQ(FromPersistedTokenForm("not+base32"), std::nullopt);
  // A dangling symbol that cannot be the padding of a last byte.
  EXPECT_EQ(FromPersistedTokenForm(ToPersistedTokenForm("abc") + "Q"), std::nullopt);
}

TEST(TokenBlock, IsReadLikeAnIniFileOfThatContent) {
  const TTokenValues values{"access", "auth", "access-secret", "auth-secret", "refresh"};
  const std::string block = MakeTokenBlock(values);
  EXPECT_EQ(block.rfind("[TOKENS]\r\nACCESS_TOKEN=", 0), 0u);
  EXPECT_NE(block.find("\r\nAUTH_TOKEN="), std::string::npos);
  EXPECT_EQ(block.substr(block.size() - 2), "\r\n");
  EXPECT_EQ(ReadTokenBlock(block, "TOKENS"), values);

  // Absent keys, another section, a value not in our form: all empty.
  const std::string partial = "[Other]\r\nREFRESH_TOKEN=" + ToPersistedTokenForm("elsewhere") +
                              "\r\n[tokens]\r\naccess_token = " + ToPersistedTokenForm("a1") +
                              "\r\nAUTH_TOKEN=plain+text\r\n";
  const TTokenValues read = ReadTokenBlock(partial, "TOKENS");
  EXPECT_EQ(read, (TTokenValues{"a1", "", "", "", ""}));
}

TEST(TokenBlock, IsMadeByZuraToolFromPlainTokens) {
  const TempFolder folder;
  const auto block = folder.Path() / "tokens.ini";
  test::WriteFile(block, "an older block, readable by everyone");
  std::string command = "\"";
  command += (test::ProgramsFolder() / "zura-tool").string();
  command += "\" tokens --output=\"";
  command += test::ToCorePath(block);
  command += "\" sl.access-token refresh/token";
#ifdef _WIN32
  command = "\"" + command + "\"";  // cmd /c drops the outer pair of quotes
#endif
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = test::ReadFile(block);
  EXPECT_EQ(ReadTokenBlock(text, "TOKENS"), (TTokenValues{"sl.access-token", "", "", "", "refresh/token"}));
  EXPECT_EQ(text.find("access-token"), std::string::npos);
#ifndef _WIN32
  // The block lets whoever reads it into the account: only its owner may.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(block).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// Keeps the user's protection key of these tests out of the real home folder.
class UserKeyFolder : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    setenv("XDG_CONFIG_HOME", keyHome.Path().c_str(), 1);
#endif
  }
  TempFolder keyHome;
};

using PerUserProtection = UserKeyFolder;

TEST_F(PerUserProtection, RoundTripsAndRefusesDamagedBlobs) {
  const std::string secret = "a token " + std::string(1200, 't');
  const std::string blob = platform::ProtectForUser(secret);
  EXPECT_EQ(blob.find("a token"), std::string::npos);
  EXPECT_EQ(platform::UnprotectForUser(blob), secret);
  EXPECT_NE(platform::ProtectForUser(secret), blob);  // fresh randomness each time
  EXPECT_EQ(platform::UnprotectForUser(platform::ProtectForUser("")), "");
  std::string damaged = blob;
  damaged[damaged.size() - 1] ^= 1;
  EXPECT_EQ(platform::UnprotectForUser(damaged), std::nullopt);
  EXPECT_EQ(platform::UnprotectForUser("short"), std::nullopt);
#ifndef _WIN32
  const auto key = keyHome.Path() / "zura-updater" / "user.key";
  EXPECT_EQ(test::fs::status(key).permissions() & test::fs::perms::all,
            test::fs::perms::owner_read | test::fs::perms::owner_write);
  // A key that others may read is not used.
  test::fs::permissions(key, test::fs::perms::group_read, test::fs::perm_options::add);
  EXPECT_THROW(platform::ProtectForUser("x"), platform::CryptoError);
#endif
}

class TokenFile : public UserKeyFolder {
 protected:
  void SetUp() override {
    UserKeyFolder::SetUp();
    ConfigureAdvDropBox1(client);
    // ".\DTOKENS.INI" resolves against the current folder; point the test at its own folder.
    client.PersistTokens.Key = test::ToCorePath(folder.Path() / "DTOKENS.INI");
    client.Tokens = {"access", "auth", "", "auth-secret", "refresh"};
  }
  TempFolder folder;
  TAdvDropBox client;
};

TEST_F(TokenFile, HoldsTheFiveValuesProtectedAndKeepsOtherSections) {
  const auto path = folder.Path() / "DTOKENS.INI";
  test::WriteFile(path, "[Window]\r\nLeft=10\r\n[TOKENS]\r\nREFRESH_TOKEN=old\r\nExtra=kept\r\n");
  client.SaveTokens();

  const std::string text = test::ReadFile(path);
  for (const char* clear : {"access", "auth-secret", "refresh="})
    EXPECT_EQ(text.find(clear), std::string::npos) << clear;
  IniFile file(test::ToCorePath(path));
  EXPECT_EQ(file.ReadString("Window", "Left", ""), "10");
  EXPECT_EQ(file.ReadString("TOKENS", "Extra", ""), "kept");
  for (const TokenKey& key : kTokenKeys) {
    const std::optional<std::string> blob = FromBase64(file.ReadString("TOKENS", key.name, "<absent>"));
    ASSERT_TRUE(blob) << key.name;
    EXPECT_EQ(platform::UnprotectForUser(*blob), client.Tokens.*key.value) << key.name;
  }
  // Existing keys stay where they were; new ones follow in the block's order.
  EXPECT_LT(text.find("REFRESH_TOKEN="), text.find("ACCESS_TOKEN="));
  EXPECT_LT(text.find("ACCESS_TOKEN="), text.find("AUTH_TOKEN="));
  EXPECT_LT(text.find("AUTH_TOKEN="), text.find("ACCESS_TOKEN_SECRET="));
}

TEST_F(TokenFile, IsCreatedWhenMissingAndReportsAnUnwritableName) {
  client.SaveTokens();
  const std::string text = test::ReadFile(folder.Path() / "DTOKENS.INI");
  EXPECT_EQ(text.rfind("[TOKENS]\r\nACCESS_TOKEN=", 0), 0u);

  client.PersistTokens.Key = test::ToCorePath(folder.Path() / "missing" / "DTOKENS.INI");
  try {
    client.SaveTokens();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + client.PersistTokens.Key);
  }
}

// Works in another folder for as long as it lives.
class InFolder {
 public:
  explicit InFolder(const test::fs::path& folder) : before_(test::fs::current_path()) {
    test::fs::current_path(folder);
  }
  ~InFolder() { test::fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  test::fs::path before_;
};

TEST_F(TokenFile, TheConfiguredNameLandsInTheCurrentFolder) {
  ConfigureAdvDropBox1(client);  // ".\\DTOKENS.INI", as the updater has it
  {
    const InFolder inFolder(folder.Path());
    client.SaveTokens();
  }
  const std::string text = test::ReadFile(folder.Path() / "DTOKENS.INI");
  EXPECT_EQ(text.rfind("[TOKENS]\r\nACCESS_TOKEN=", 0), 0u);
  EXPECT_EQ(text.find("access"), std::string::npos);
}

TEST(Resources, AreBuiltFromGivenValuesAndFiles) {
  EXPECT_EQ(platform::LoadRawResource("GREETING"), "hello, resources");
  EXPECT_EQ(platform::LoadRawResource("EMPTY"), "");
  EXPECT_EQ(platform::LoadRawResource("TOKENS"), "[TOKENS]\r\nACCESS_TOKEN=placeholder\r\n");
  try {
    platform::LoadRawResource("ABSENT");
    ADD_FAILURE() << "no error";
  } catch (const platform::ResourceNotFound& error) {
    EXPECT_EQ(std::string(error.what()), "Resource ABSENT not found");
  }
}

}  // namespace
}  // namespace zura::storage
