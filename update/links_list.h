#pragma once
// "links.txt" in the program folder: its lines are kept across an update. Each tick reads them
// into LinksList before anything else can move the file away.

#include <string>
#include <string_view>
#include <vector>

#include "util/leak_report.h"
#include "util/text_encoding.h"

namespace zura {

class TLinksList : public LeakTracked<TLinksList> {
 public:
  static constexpr const char* kClassName = "TLinksList";

  std::vector<std::string> Lines;
  // As detected when the file was read, so that it is written back the same way.
  TextEncoding Encoding = TextEncoding::Ansi;
};

// ProgramFolder + "links.txt" with the letters A to Z lower-cased, the folder part too: on a
// case-insensitive file system the same file; on a case-sensitive one the rule decides.
std::string LinksFilePath(std::string_view programFolder);

// Fills the list from the file at path when a file exists there (read while others may not write
// it); leaves it empty otherwise. Raises std::runtime_error when the file exists but cannot be read.
void LoadLinksList(TLinksList& list, const std::string& path);

}  // namespace zura
