#pragma once
// The text of an INI file, parsed into sections and kept in order so that writing it back loses
// nothing the program does not know about. IniFile adds the file and its encoding around it; the
// provisioned token block, which lives in memory only, is read with it directly.
//
// Reading follows Windows' profile functions: names compare without regard to ASCII case, spaces
// around names and values are dropped, the first of duplicate sections or keys wins. Lines that are
// neither a section nor "key=value" (comments) stay where they were; empty lines are not kept,
// since the written layout puts one empty line after each section.

#include <string>
#include <string_view>
#include <vector>

namespace zura {

class IniDocument {
 public:
  static IniDocument Parse(std::string_view utf8Text);

  // Nothing when the section or key is absent.
  const std::string* Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& defaultValue) const;
  // Replaces the value of an existing key, or appends the key to its section, or the section to the end.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // "[Section]", its lines, one empty line; each line ended by CR LF.
  std::string ToText() const;

 private:
  struct Line {
    std::string key;   // empty for a line kept as it was read
    std::string text;  // the value, or the whole line
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

}  // namespace zura
