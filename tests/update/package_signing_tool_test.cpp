// zura-tool keygen, sign and verify as the vendor's scripts use them: exit codes, the key file,
// the public key on the last line, and a signed package that ZIP tools still accept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "tests/support/test_support.h"
#include "update/package_signature.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace zura::update {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Runs a command line through the system's shell and gives its exit code.
int RunCommand(std::string command) {
#ifdef _WIN32
  command.insert(0, 1, '"');  // cmd /c drops the outer pair of quotes
  command += '"';
#endif
  const int status = std::system(command.c_str());
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Built by appending: GCC 12 warns wrongly (-Wrestrict) about "\"" + text + "\"" at -O3.
std::string Quoted(const fs::path& path) {
  std::string quoted = "\"";
  quoted += path.string();
  quoted += '"';
  return quoted;
}
std::string Tool() { return Quoted(test::ProgramsFolder() / "zura-tool"); }

std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.find_last_of('\n') + 1);
}

// A small archive: one stored entry "a.txt" holding "Hello", no comment.
const char kArchive[] =
    "PK\x03\x04\x0a\x00\x00\x00\x00\x00\x00\x00\x21\x00\x82\x89\xd1\xf7\x05\x00\x00\x00\x05\x00\x00\x00\x05\x00\x00\x00"
    "a.txtHello"
    "PK\x01\x02\x14\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x21\x00\x82\x89\xd1\xf7\x05\x00\x00\x00\x05\x00\x00\x00\x05\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00"
    "a.txt"
    "PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x28\x00\x00\x00\x00\x00";

TEST(PackageSigningTool, KeygenSignVerify) {
  const TempFolder folder;
  const fs::path key = folder.Path() / "vendor.key";
  const fs::path output = folder.Path() / "keygen.txt";
  ASSERT_EQ(RunCommand(Tool() + " keygen --out " + Quoted(key) + " > " + Quoted(output)), 0);
  const std::string publicKey = LastLine(test::ReadFile(output));
  const std::optional<platform::EcdsaP256KeyPair> pair = ParsePackageSigningKey(test::ReadFile(key));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(ParsePackagePublicKey(publicKey), pair->publicPoint) << "the last line is the public key";
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  // An existing key is never replaced.
  EXPECT_EQ(RunCommand(Tool() + " keygen --out " + Quoted(key) + " > " + Quoted(output)), 1);
  EXPECT_EQ(ParsePackageSigningKey(test::ReadFile(key))->privateScalar, pair->privateScalar);

  const fs::path package = folder.Path() / "ZuRa program 1.25.zip";
  test::WriteFile(package, std::string(kArchive, sizeof kArchive - 1));
  const std::string verify = Tool() + " verify " + Quoted(package) + " --pubkey " + publicKey;
  EXPECT_EQ(RunCommand(verify), 1) << "unsigned";
  ASSERT_EQ(RunCommand(Tool() + " sign " + Quoted(package) + " --key " + Quoted(key)), 0);
  EXPECT_EQ(RunCommand(verify), 0);
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package) + " --pubkey=" + publicKey), 0);
  const std::string otherKey = FormatPackagePublicKey(platform::GenerateEcdsaP256KeyPair().publicPoint);
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package) + " --pubkey " + otherKey), 1);
#ifndef _WIN32
  EXPECT_EQ(RunCommand("unzip -tqq " + Quoted(package)), 0) << "Info-ZIP still accepts the signed package";
#endif

  std::string bytes = test::ReadFile(package);
  bytes[36] ^= 0x01;  // the entry's data
  test::WriteFile(package, bytes);
  EXPECT_EQ(RunCommand(verify), 1);

  // Usage errors.
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package)), 2);
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package) + " --pubkey not-a-key"), 2);
  EXPECT_EQ(RunCommand(Tool() + " sign " + Quoted(package)), 2);
  EXPECT_EQ(RunCommand(Tool() + " keygen"), 2);
}

}  // namespace
}  // namespace zura::update
