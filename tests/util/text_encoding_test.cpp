/*
 * Checks splitting text at line breaks and converting between bytes and UTF-8. Decoding picks the
 * encoding from the leading bytes and returns it with the text, so a caller can encode the result
 * back the same way; without a mark the bytes count as ANSI.
 */
#include "util/text_encoding.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace zura {
namespace {

using Lines = std::vector<std::string>;

// A break closes the line before it, so a final one adds no extra empty line: empty text has no
// lines, and a lone CR LF has one empty line.
TEST(SplitLines, BreaksAtEveryKindOfLineEnd) {
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\nc", {"a", "b", "c"}},
      {"a\r\nb\r\nc\r\n", {"a", "b", "c"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitLines(c.text), c.lines);
  }
}

TEST(TextEncoding, DetectsTheByteOrderMarkAndEncodesBackTheSame) {
  const std::string text = "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80";  // Zürich € 😀
  const struct {
    TextEncoding encoding;
    std::string bom;
  } cases[] = {
      {TextEncoding::Utf8WithBom, "\xEF\xBB\xBF"},
      {TextEncoding::Utf16LeWithBom, "\xFF\xFE"},
      {TextEncoding::Utf16BeWithBom, "\xFE\xFF"},
  };
  for (const auto& c : cases) {
    const std::string bytes = EncodeText(text, c.encoding);
    ASSERT_TRUE(bytes.starts_with(c.bom));
    const DecodedText decoded = DecodeText(bytes);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.utf8, text);
  }
  // The explicit length 4 keeps the zero bytes, which would otherwise end the string, and the
  // split literal stops A from being read as another hex digit of \xFE.
  EXPECT_EQ(EncodeText("A", TextEncoding::Utf16LeWithBom), std::string("\xFF\xFE" "A\0", 4));
  EXPECT_EQ(EncodeText("A", TextEncoding::Utf16BeWithBom), std::string("\xFE\xFF\0A", 4));
}

TEST(TextEncoding, WithoutAByteOrderMarkReadsTheAnsiCodePage) {
  const DecodedText decoded = DecodeText("plain\r\ntext");
  EXPECT_EQ(decoded.encoding, TextEncoding::Ansi);
  EXPECT_EQ(decoded.utf8, "plain\r\ntext");
  // Whatever the system's ANSI code page, a round trip keeps what it can hold.
  const std::string ansi = EncodeText(platform::AnsiToUtf8("caf\xE9"), TextEncoding::Ansi);
  EXPECT_EQ(ansi, "caf\xE9");
}

TEST(TextEncoding, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF" "a\xFF" "b").utf8, "a\xEF\xBF\xBD" "b");
  // After the mark come 41 00 and 00 D8, in little-endian order the units 0041 and D800.
  EXPECT_EQ(DecodeText(std::string_view("\xFF\xFE" "A\0\0\xD8", 6)).utf8, "A\xEF\xBF\xBD");  // lone high surrogate
  EXPECT_EQ(DecodeText(std::string_view("\xFE\xFF\0A\0", 5)).utf8, "A\xEF\xBF\xBD");        // odd byte count
}

}  // namespace
}  // namespace zura
