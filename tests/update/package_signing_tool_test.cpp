// zura-tool keygen, sign and verify as the vendor's scripts use them: exit codes, the key file,
// the public key on the last line, and a signed package that ZIP tools still accept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "tests/support/test_support.h"
#include "tests/update/package_fixtures.h"
#include "update/package/package_signature.h"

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
  bytes[36] ^= 0x01;  // the entry's data: the signature holds, the content does not
  test::WriteFile(package, bytes);
  EXPECT_EQ(RunCommand(verify), 1);
  bytes[36] ^= 0x01;
  bytes[bytes.find("ZuRa manifest 1\n") + 20] ^= 0x01;  // the manifest
  test::WriteFile(package, bytes);
  EXPECT_EQ(RunCommand(verify), 1);

  // Usage errors.
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package)), 2);
  EXPECT_EQ(RunCommand(Tool() + " verify " + Quoted(package) + " --pubkey not-a-key"), 2);
  EXPECT_EQ(RunCommand(Tool() + " sign " + Quoted(package)), 2);
  EXPECT_EQ(RunCommand(Tool() + " keygen"), 2);
}

// The release a package is signed for comes from its name, or --version; verify holds it against
// the name the package carries, as the updater holds it against the listed name.
TEST(PackageSigningTool, SignsForTheReleaseTheNameCarries) {
  const TempFolder folder;
  const fs::path keyFile = folder.Path() / "vendor.key";
  const fs::path output = folder.Path() / "output.txt";
  ASSERT_EQ(RunCommand(Tool() + " keygen --out " + Quoted(keyFile) + " > " + Quoted(output)), 0);
  const std::string publicKey = LastLine(test::ReadFile(output));
  const std::string archive(kArchive, sizeof kArchive - 1);
  const auto write = [&](const std::string& name) {
    test::WriteFile(folder.Path() / name, archive);
    return Quoted(folder.Path() / name);
  };
  const auto sign = [&](const std::string& package, const std::string& options = "") {
    return RunCommand(Tool() + " sign " + package + " --key " + Quoted(keyFile) + options + " > " + Quoted(output));
  };
  const auto verify = [&](const std::string& package, const std::string& options = "") {
    return RunCommand(Tool() + " verify " + package + " --pubkey " + publicKey + options + " > " + Quoted(output));
  };

  const std::string release = write("ZuRa program 1.25.zip");
  ASSERT_EQ(sign(release), 0);
  EXPECT_NE(test::ReadFile(output).find("for ZuRa program 1.25"), std::string::npos) << test::ReadFile(output);
  EXPECT_EQ(verify(release), 0);
  EXPECT_NE(test::ReadFile(output).find("signed for ZuRa program 1.25"), std::string::npos) << test::ReadFile(output);

  // Renamed as another release, it is refused, and verify still says what it was signed for.
  fs::copy_file(folder.Path() / "ZuRa program 1.25.zip", folder.Path() / "ZuRa program 1.30.zip");
  EXPECT_EQ(verify(Quoted(folder.Path() / "ZuRa program 1.30.zip")), 1);
  EXPECT_NE(test::ReadFile(output).find("signed for ZuRa program 1.25"), std::string::npos) << test::ReadFile(output);
  EXPECT_EQ(verify(release, " --version 1.30"), 1);
  EXPECT_EQ(verify(release, " --version=1.25"), 0);

  // A name outside the release naming needs --version; both given must agree.
  const std::string build = write("build.zip");
  EXPECT_EQ(sign(build), 1);
  EXPECT_EQ(test::ReadFile(folder.Path() / "build.zip"), archive) << "a refused package is left as it was";
  EXPECT_EQ(sign(build, " --version 1.26"), 0);
  EXPECT_EQ(verify(build, " --version 1.26"), 0);
  EXPECT_EQ(verify(build), 1);
  EXPECT_EQ(sign(write("ZuRa program 1.27.zip"), " --version 1.28"), 1);
  for (const char* name :
       {"ZuRa program 1.2345678.zip", "ZuRa program 2.zip", "ZURA PROGRAM 1.25.ZIP", "ZuRa program 1.2.5.zip"}) {
    EXPECT_EQ(sign(write(name)), 1) << name;
    EXPECT_EQ(test::ReadFile(folder.Path() / name), archive) << name;
  }
  EXPECT_EQ(sign(build, " --version 1,25"), 1);
  EXPECT_EQ(sign(build, " --version 1.2345678"), 1);
}

// The signed package is still an archive of the program's files: every ZIP tool opens it, and
// zura-tool unpack writes the files without the manifest, as the updater does.
TEST(PackageSigningTool, UnpacksASignedPackageWithoutItsManifest) {
  const TempFolder folder;
  const fs::path package = folder.Path() / "ZuRa program 1.25.zip";
  test::WriteFile(package, test::MakeStoredZip({{"a.txt", "Hello"}, {"sub/", "", 0x10}}).bytes);
  const fs::path key = folder.Path() / "vendor.key";
  ASSERT_EQ(RunCommand(Tool() + " keygen --out " + Quoted(key) + " > " + Quoted(folder.Path() / "keygen.txt")), 0);
  ASSERT_EQ(RunCommand(Tool() + " sign " + Quoted(package) + " --key " + Quoted(key)), 0);
  // The files flushed one after the other, or by a flush batch as an update's staging has them.
  for (const std::string way : {"", " --flush-batch"}) {
    SCOPED_TRACE(way);
    const fs::path out = folder.Path() / (way.empty() ? "out" : "out-batch");
    EXPECT_EQ(RunCommand(Tool() + " unpack" + way + " " + Quoted(package) + " " + Quoted(out) + " > " +
                         Quoted(folder.Path() / "unpack.txt")),
              0);
    // Text output ends its lines as the system does.
    std::string report = test::ReadFile(folder.Path() / "unpack.txt");
    std::erase(report, '\r');
    EXPECT_EQ(report, "extracted a.txt\nextracted sub\\\n");
    EXPECT_EQ(test::ReadFile(out / "a.txt"), "Hello");
    EXPECT_FALSE(fs::exists(out / "ZuRa.Updater.manifest"));
  }
}

// An archive that already holds an entry of the manifest's name, which is not a signed package's
// manifest, is refused and left as it was.
TEST(PackageSigningTool, RefusesAnEntryNamedLikeTheManifest) {
  const TempFolder folder;
  const fs::path package = folder.Path() / "ZuRa program 1.25.zip";
  const std::string archive =
      test::MakeStoredZip({{"ZuRa.Updater.manifest", "my own notes"}, {"a.txt", "Hello"}}).bytes;
  test::WriteFile(package, archive);
  const fs::path key = folder.Path() / "vendor.key";
  ASSERT_EQ(RunCommand(Tool() + " keygen --out " + Quoted(key) + " > " + Quoted(folder.Path() / "keygen.txt")), 0);
  EXPECT_EQ(RunCommand(Tool() + " sign " + Quoted(package) + " --key " + Quoted(key) + " 2> " +
                       Quoted(folder.Path() / "sign.txt")),
            1);
  EXPECT_NE(test::ReadFile(folder.Path() / "sign.txt").find("ZuRa.Updater.manifest"), std::string::npos);
  EXPECT_EQ(test::ReadFile(package), archive);
}

}  // namespace
}  // namespace zura::update
