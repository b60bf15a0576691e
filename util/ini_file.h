#pragma once
// An INI file read whole when opened, changed in memory and written back whole.
//
// Encoding: taken from a byte-order mark (UTF-8, UTF-16 LE or BE); without one, the system's ANSI
// code page. Written back in the encoding it was read in; a new file, or one without a byte-order
// mark, in the ANSI code page without one. Layout written: for each section "[Section]", then
// "key=value" lines in the order the keys were first created, then one empty line; every line ends
// in CR LF. Sections and keys the program does not know are kept. Section and key names compare
// without regard to ASCII case, as Windows INI files do.

#include <string>

#include "util/ini_document.h"
#include "util/text_encoding.h"

namespace zura {

class IniFile {
 public:
  // Reads the file when it exists; a missing file gives an empty INI that Save creates.
  // Throws std::runtime_error with a user-facing message when an existing file cannot be read.
  explicit IniFile(std::string path);

  // The value, or defaultValue when the section or key is absent.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // Writes the whole file. Throws std::runtime_error with a user-facing message on failure.
  void Save() const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  IniDocument document_;
  TextEncoding encoding_ = TextEncoding::Ansi;
};

}  // namespace zura
