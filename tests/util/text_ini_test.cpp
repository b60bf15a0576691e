/*
 * Checks text decoding and encoding against exact bytes, and then INI files that are read, changed
 * and saved in each encoding. The INI tests construct an IniFile on a path, read and write values
 * through it, call Save and compare the raw bytes on disk, so that a lost byte order mark or a
 * changed encoding shows. A missing file counts as empty, while a path that cannot be read or
 * written throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/ini_file.h"
#include "util/text_encoding.h"

namespace zura {
namespace {

using test::TempFolder;

// "Grüße 😀" in UTF-8: two-byte, and four-byte (a surrogate pair in UTF-16).
const std::string kSample =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x98\x80";

TEST(TextEncoding, DecodesAndEncodesEachEncodingWithItsByteOrderMark) {
  struct Case {
    TextEncoding encoding;
    std::string bytes;
  };
  // The UTF-16 literals hold zero bytes, so their length is given: 2 for the mark and 8 units of 2
  // bytes make 18. The emoji takes two of those units, D83D and DE00.
  const Case cases[] = {
      {TextEncoding::Utf8WithBom, "\xEF\xBB\xBF" + kSample},
      {TextEncoding::Utf16LeWithBom, std::string("\xFF\xFEG\0r\0\xFC\0\xDF\0e\0 \0\x3D\xD8\x00\xDE", 18)},
      {TextEncoding::Utf16BeWithBom, std::string("\xFE\xFF\0G\0r\0\xFC\0\xDF\0e\0 \xD8\x3D\xDE\x00", 18)},
  };
  for (const Case& c : cases) {
    const DecodedText decoded = DecodeText(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.utf8, kSample);
    EXPECT_EQ(EncodeText(decoded.utf8, c.encoding), c.bytes);
  }
  const DecodedText ansi = DecodeText("plain ASCII");
  EXPECT_EQ(ansi.encoding, TextEncoding::Ansi);
  EXPECT_EQ(ansi.utf8, "plain ASCII");
  EXPECT_EQ(EncodeText("plain ASCII", TextEncoding::Ansi), "plain ASCII");
}

TEST(TextEncoding, IllFormedInputBecomesReplacementCharacters) {
  // A cut-off sequence gives one replacement, not one for each byte: the two bytes E2 82 at the
  // end become a single one.
  const std::string replacement = "\xEF\xBF\xBD";
  // UTF-8: a stray continuation byte, a byte that never occurs, a cut-off sequence at the end.
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF"
                       "a\x80"
                       "b\xFF"
                       "c\xE2\x82")
                .utf8,
            "a" + replacement + "b" + replacement + "c" + replacement);
  // UTF-16 LE: a lone high surrogate, then an odd byte at the end.
  EXPECT_EQ(DecodeText(std::string("\xFF\xFE\x3D\xD8"
                                   "a\0"
                                   "b",
                                   7))
                .utf8,
            replacement + "a" + replacement);
}

TEST(TextEncoding, SplitsLinesAtEveryKindOfBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"\r\n", {""}},
      {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

// GoogleTest appends the name to the test's own, so it must be unique and hold only letters and
// digits.
struct IniRoundTrip {
  const char* name;
  TextEncoding encoding;
};

class IniFileRoundTrip : public testing::TestWithParam<IniRoundTrip> {};

TEST_P(IniFileRoundTrip, KeepsUnknownSectionsAndTheEncoding) {
  const TempFolder folder;
  const auto path = folder.Path() / "settings.ini";
  const std::string original =
      "; made by hand\r\n[Other]\r\nkeep=me\r\n; a note\r\n\r\n[Program]\r\nVersion = 1.24 \r\nName=" + kSample +
      "\n[other]\nlater=ignored\n";
  // The ANSI case uses an ASCII-only source without kSample, whose emoji an ANSI code page may not
  // hold.
  const bool ansi = GetParam().encoding == TextEncoding::Ansi;
  const std::string source = ansi ? "[Other]\r\nkeep=me\r\n[Program]\r\nVersion=1.24\r\n" : original;
  test::WriteFile(path, EncodeText(source, GetParam().encoding));

  IniFile ini(test::ToCorePath(path));
  // Names match whatever their case, and spaces around the key and value are dropped: "Version =
  // 1.24 " reads as 1.24.
  EXPECT_EQ(ini.ReadString("PROGRAM", "version", "-"), "1.24");
  EXPECT_EQ(ini.ReadString("Other", "keep", "-"), "me");
  EXPECT_EQ(ini.ReadString("Other", "later", "-"), "-");  // the first of two same-named sections wins
  EXPECT_EQ(ini.ReadString("Absent", "Version", "default"), "default");
  if (!ansi) {
    EXPECT_EQ(ini.ReadString("Program", "Name", "-"), kSample);
  }

  // Names already in the file keep their spelling there: writing VERSION in program changes the
  // Version line under [Program]. A new key goes after its section's last one, and a new section
  // to the end.
  ini.WriteString("program", "VERSION", "1.25");
  ini.WriteString("Program", "Installed", "yes");
  ini.WriteString("New", "Key", "value");
  ini.Save();

  // Save also evens out the layout: line breaks become CR LF, and one blank line follows the
  // opening comment and each section. The second [other] is kept although the read above does not
  // reach it.
  const std::string expected =
      ansi
          ? "[Other]\r\nkeep=me\r\n\r\n[Program]\r\nVersion=1.25\r\nInstalled=yes\r\n\r\n[New]\r\nKey=value\r\n\r\n"
          : "; made by hand\r\n\r\n[Other]\r\nkeep=me\r\n; a note\r\n\r\n[Program]\r\nVersion=1.25\r\nName=" + kSample +
                "\r\nInstalled=yes\r\n\r\n[other]\r\nlater=ignored\r\n\r\n[New]\r\nKey=value\r\n\r\n";
  EXPECT_EQ(test::ReadFile(path), EncodeText(expected, GetParam().encoding));
}

INSTANTIATE_TEST_SUITE_P(Encodings, IniFileRoundTrip,
                         testing::Values(IniRoundTrip{"Ansi", TextEncoding::Ansi},
                                         IniRoundTrip{"Utf8", TextEncoding::Utf8WithBom},
                                         IniRoundTrip{"Utf16Le", TextEncoding::Utf16LeWithBom},
                                         IniRoundTrip{"Utf16Be", TextEncoding::Utf16BeWithBom}),
                         [](const testing::TestParamInfo<IniRoundTrip>& param) { return param.param.name; });

TEST(IniFile, CreatesAMissingFileInAnsiAndReportsOneItCannotRead) {
  const TempFolder folder;
  const auto path = folder.Path() / "new.ini";
  IniFile ini(test::ToCorePath(path));
  EXPECT_EQ(ini.ReadString("S", "K", "none"), "none");
  ini.WriteString("S", "K", "v");
  ini.Save();
  EXPECT_EQ(test::ReadFile(path), "[S]\r\nK=v\r\n\r\n");

  // A folder where the file should be cannot be read as one.
  test::fs::create_directory(folder.Path() / "folder.ini");
  EXPECT_THROW(IniFile(test::ToCorePath(folder.Path() / "folder.ini")), std::runtime_error);
  // Nor written: no temporary file is left behind either.
  IniFile inMissingFolder(test::ToCorePath(folder.Path() / "missing" / "x.ini"));
  inMissingFolder.WriteString("S", "K", "v");
  // Constructing on this path works because a missing file is no error; the failure shows only
  // here, and Save does not create the folder.
  EXPECT_THROW(inMissingFolder.Save(), std::runtime_error);
  EXPECT_FALSE(test::fs::exists(folder.Path() / "missing"));
}

}  // namespace
}  // namespace zura
