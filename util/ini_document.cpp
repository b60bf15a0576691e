#include "util/ini_document.h"

#include <utility>

#include "util/ascii_case.h"
#include "util/text_encoding.h"

namespace zura {

namespace {

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiUpperCase(a) == AsciiUpperCase(b);
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view utf8Text) {
  IniDocument document;
  for (const std::string& rawLine : SplitLines(utf8Text)) {
    const std::string_view line = Trim(rawLine);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        document.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
        continue;
      }
    }
    if (document.sections_.empty()) {
      document.preamble_.emplace_back(line);
      continue;
    }
    Line kept;
    const size_t equals = line.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view() : Trim(line.substr(0, equals));
    if (!key.empty() && line.front() != ';') {
      kept = {std::string(key), std::string(Trim(line.substr(equals + 1)))};
    } else {
      kept = {std::string(), std::string(line)};
    }
    document.sections_.back().lines.push_back(std::move(kept));
  }
  return document;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const std::string* IniDocument::Find(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return nullptr;
  for (const Line& line : found->lines) {
    if (!line.key.empty() && SameName(line.key, key)) return &line.text;
  }
  return nullptr;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    const std::string& defaultValue) const {
  const std::string* value = Find(section, key);
  return value != nullptr ? *value : defaultValue;
}

void IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section* found = FindSection(section);
  if (found == nullptr) {
    sections_.push_back({std::string(section), {}});
    found = &sections_.back();
  }
  for (Line& line : found->lines) {
    if (!line.key.empty() && SameName(line.key, key)) {
      line.text = value;
      return;
    }
  }
  found->lines.push_back({std::string(key), std::string(value)});
}

std::string IniDocument::ToText() const {
  std::string text;
  for (const std::string& line : preamble_) text += line + "\r\n";
  if (!preamble_.empty()) text += "\r\n";
  for (const Section& section : sections_) {
    text += "[" + section.name + "]\r\n";
    for (const Line& line : section.lines) {
      text += line.key.empty() ? line.text : line.key + "=" + line.text;
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace zura
