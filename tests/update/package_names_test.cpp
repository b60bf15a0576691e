// The names a signed package may give its entries: what the signing tool refuses to sign and the
// updater refuses in a signed manifest, the same on every system.

#include "update/package/package_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zura::update {
namespace {

// Size, digest and date keep their defaults, so the cases differ in name, encoding and attributes
// alone.
ManifestEntry Line(std::string name, NameEncoding encoding = NameEncoding::Oem, std::uint8_t attributes = 0x20) {
  ManifestEntry entry;
  entry.storedName = std::move(name);
  entry.nameEncoding = encoding;
  entry.dosAttributes = attributes;
  return entry;
}

// Keeps the given order, which matters to the cases where a file and a folder of one name meet in
// either order.
std::vector<ManifestEntry> Lines(const std::vector<std::string>& names) {
  std::vector<ManifestEntry> lines;
  for (const std::string& name : names) lines.push_back(Line(name));
  return lines;
}

TEST(PackageNames, TakesAnOrdinaryPackage) {
  // The manifest's name is taken inside "docs" because it is reserved only at the top of the
  // package. "LPT" without a digit and "com10" are no devices, both separators may occur in one
  // package, and a folder such as "docs" needs no entry of its own.
  std::vector<ManifestEntry> lines =
      Lines({"ZuRa program 1.25/", "ZuRa program 1.25/ZuRa program.exe", "ZuRa program 1.25/data/",
             "ZuRa program 1.25/data/readme.txt", "ZuRa program 1.25\\plugins\\a.dll", "links.txt", ".config/settings",
             "docs/ZuRa.Updater.manifest", "LPT/com10.txt"});
  lines.push_back(
      Line("docs/\xC3\xBC"
           "ber.txt",
           NameEncoding::Utf8));
  // Differs from the name before it in more than the case of its first letter, so the two do not
  // clash.
  lines.push_back(
      Line("docs/\xC3\x9C"
           "berall.txt",
           NameEncoding::Utf8));
  // A folder by its attribute alone, with entries inside it.
  lines.push_back(Line("bin", NameEncoding::Oem, 0x10));
  // Accepted only because the 0x10 attribute makes "bin" a folder. As a file it would be refused
  // like "data" with "data/readme.txt" below.
  lines.push_back(Line("bin/a.dll"));
  // The longest name: three parts of 170 bytes, each within Windows' 255 characters.
  const std::string part(170, 'n');
  lines.push_back(Line(part + "/" + part + "/" + part));
  // Three parts of 170 and two separators make 512 bytes. The case refused below has 171 in its
  // last part and so 513.
  ASSERT_EQ(lines.back().storedName.size(), kPackageEntryNameMaxSize);
  EXPECT_EQ(RefusedPackageNames(lines), std::nullopt);
  EXPECT_EQ(RefusedPackageNames({}), std::nullopt);
}

TEST(PackageNames, RefusesWhatWindowsWouldWriteOtherwise) {
  // The reason is the piece of the message that tells one rule from another. The 256-character
  // part stays under the 512-byte limit for a whole name, so it meets the limit for a part
  // instead. Folders are compared even when they occur only inside paths, as "Bin" and "bin" do,
  // and both separators count as the same before names are compared. File and folder conflicts are
  // listed in both orders, since the file may come before or after the path that needs the folder.
  const struct {
    const char* what;
    std::vector<ManifestEntry> lines;
    const char* reason;
  } cases[] = {
      {"a trailing dot", Lines({"ZuRa.Updater.exe."}), "ZuRa.Updater.exe."},
      {"a trailing space", Lines({"ZuRa.Updater.exe "}), "Windows would write otherwise"},
      {"a trailing dot in a folder", Lines({"bin./a.dll"}), "the part \"bin.\""},
      {"a device", Lines({"CON"}), "the part \"CON\""},
      {"a device with an extension", Lines({"data/nul.txt"}), "the part \"nul.txt\""},
      {"a numbered device", Lines({"com1.log"}), "com1.log"},
      {"a device as a folder", Lines({"LPT9/readme.txt"}), "LPT9"},
      {"a superscript device", {Line("COM\xC2\xB9", NameEncoding::Utf8)}, "COM"},
      {"a control character", Lines({"a\tb.txt"}), "a control character"},
      {"a reserved character", Lines({"what?.txt"}), "what?.txt"},
      {"a drive", Lines({"C:/Windows/evil.dll"}), "C:"},
      {"a climb", Lines({"../evil.dll"}), "\"..\""},
      {"a dot part", Lines({"./a.dll"}), "\".\""},
      {"a leading separator", Lines({"/etc/evil"}), "an empty part"},
      {"a double separator", Lines({"bin//a.dll"}), "an empty part"},
      {"a folder's two separators", Lines({"bin//"}), "an empty part"},
      {"an empty name", Lines({""}), "a name of 0 bytes"},
      {"too long a name", Lines({std::string(170, 'n') + "/" + std::string(170, 'n') + "/" + std::string(171, 'n')}),
       "513 bytes"},
      {"too long a part", Lines({std::string(256, 'n')}), "Windows would write otherwise"},
      {"ill-formed UTF-8", {Line("\xC3.txt", NameEncoding::Utf8)}, "Windows would write otherwise"},
      {"OEM bytes beyond ASCII",
       {Line("\x81"
             "ber.txt")},
       "OEM code page beyond ASCII"},
      {"the manifest's name in another case", Lines({"zura.updater.MANIFEST"}), "the manifest's name"},
      {"a folder of the manifest's name", Lines({"ZuRa.Updater.manifest/a.txt"}), "the manifest's name"},
      {"two names that differ in case", Lines({"Readme.txt", "README.TXT"}), "differs only in case"},
      {"two folders that differ in case", Lines({"Bin/a.dll", "bin/b.dll"}), "differs only in case"},
      {"a folder entry and a path that differ in case", Lines({"data/", "Data/x.txt"}), "differs only in case"},
      {"non-ASCII letters that differ in case",
       {Line("\xC3\xBC"
             "ber.txt",
             NameEncoding::Utf8),
        Line("\xC3\x9C"
             "BER.txt",
             NameEncoding::Utf8)},
       "differs only in case"},
      {"separators of both kinds for one path", Lines({"bin/a.dll", "bin\\a.dll"}), "listed twice"},
      {"a name twice", Lines({"a.txt", "b.txt", "a.txt"}), "listed twice"},
      {"a folder twice", Lines({"data/", "data/"}), "listed twice"},
      {"a file where a folder is needed", Lines({"data", "data/readme.txt"}), "a folder where another entry is a file"},
      {"a folder needed where a file came later", Lines({"data/readme.txt", "data"}),
       "a folder where another entry is a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> refused = RefusedPackageNames(c.lines);
    // Stops the test before an empty result is dereferenced, so the cases after a wrongly accepted
    // one do not run.
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, testing::HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace zura::update
