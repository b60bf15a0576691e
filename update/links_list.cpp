#include "update/links_list.h"

#include "platform/file.h"
#include "util/ascii_case.h"

namespace zura {

std::string LinksFilePath(std::string_view programFolder) {
  return AsciiLowerCase(std::string(programFolder) + "links.txt");
}

void LoadLinksList(TLinksList& list, const std::string& path) {
  const std::optional<std::string> bytes = platform::ReadWholeFileDenyingWriters(path);
  if (!bytes) return;
  DecodedText text = DecodeText(*bytes);
  list.Lines = SplitLines(text.utf8);
  list.Encoding = text.encoding;
}

}  // namespace zura
