#include "util/ini_file.h"

#include <optional>
#include <utility>

#include "platform/file.h"

namespace zura {

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  // FileError carries the platform's "Cannot open file" text, which is what the caller shows.
  const std::optional<std::string> bytes = platform::ReadFileIfExists(path_);
  if (!bytes) return;
  DecodedText text = DecodeText(*bytes);
  encoding_ = text.encoding;
  document_ = IniDocument::Parse(text.utf8);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  return document_.ReadString(section, key, defaultValue);
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  document_.WriteString(section, key, value);
}

void IniFile::Save() const { platform::WriteFileReplacing(path_, EncodeText(document_.ToText(), encoding_)); }

}  // namespace zura
