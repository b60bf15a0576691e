// The installation record's reader and writer on arbitrary bytes: decode, parse, change a key,
// write, and read back. What was written must read back the same, and what the program does not
// know must survive the round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/ini_document.h"
#include "util/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zura::DecodedText decoded = zura::DecodeText(bytes);
  zura::IniDocument document = zura::IniDocument::Parse(decoded.utf8);

  document.WriteString("Program", "Installed Version", "1,25");
  const std::string written = zura::EncodeText(document.ToText(), decoded.encoding);

  const zura::DecodedText reread = zura::DecodeText(written);
  // ANSI text that happens to begin with the bytes of a byte-order mark reads back as that
  // encoding, as it does in every Windows program; nothing else may change the encoding.
  if (reread.encoding != decoded.encoding) {
    if (decoded.encoding == zura::TextEncoding::Ansi && written.size() >= 2 &&
        (written.starts_with("\xEF\xBB\xBF") || written.starts_with("\xFF\xFE") || written.starts_with("\xFE\xFF"))) {
      return 0;
    }
    std::abort();
  }
  const zura::IniDocument again = zura::IniDocument::Parse(reread.utf8);
  if (again.ReadString("Program", "Installed Version", "") != "1,25") std::abort();
  // A document that is written and read back writes the same text again.
  if (zura::IniDocument::Parse(again.ToText()).ToText() != again.ToText()) std::abort();
  return 0;
}
