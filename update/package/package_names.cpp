#include "update/package/package_names.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "platform/unicode.h"
#include "platform/windows_names.h"

namespace zura::update {

namespace {

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entry's path as the unpacking reads it ("\"-separated, without a folder's last separator):
// UTF-8 either way, since an OEM name is ASCII here.
std::string PathOf(const ManifestEntry& entry) {
  std::string path = entry.storedName;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Why the path's parts are not all plain names, or nothing.
std::optional<std::string> RefusedPart(std::string_view path) {
  for (size_t start = 0;;) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "has an empty part";
    if (!platform::IsPlainWindowsName(part)) {
      return "has the part \"" + std::string(part) +
             "\", which Windows would write otherwise or take for a device (a dot or space at its end, a device "
             "name, a control character or one of < > : \" | ? *)";
    }
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

// Upper-cased as Windows compares names, unit by unit, so a prefix of units is a prefix of parts.
std::u16string Folded(const std::u16string& units) {
  std::u16string folded = units;
  for (char16_t& unit : folded) unit = platform::WindowsUpperCase(unit);
  return folded;
}

}  // namespace

std::optional<std::string> RefusedPackageNames(const std::vector<ManifestEntry>& entries) {
  // Every folder on an entry's path and every entry's own path, by their case-blind form: what it
  // is spelled as, and whether it is a file.
  struct Place {
    std::u16string spelling;
    bool file = false;
    bool entry = false;
  };
  std::unordered_map<std::u16string, Place> places;
  for (const ManifestEntry& entry : entries) {
    const std::string label = "the entry \"" + entry.storedName + "\" ";
    if (entry.storedName.empty() || entry.storedName.size() > kPackageEntryNameMaxSize) {
      return label + "has a name of " + std::to_string(entry.storedName.size()) + " bytes: 1 to " +
             std::to_string(kPackageEntryNameMaxSize) + " are allowed";
    }
    if (entry.nameEncoding == NameEncoding::Oem && !IsAscii(entry.storedName)) {
      return label +
             "has a name in the OEM code page beyond ASCII, which each machine reads in its own code page; store "
             "it in UTF-8";
    }
    const std::string path = PathOf(entry);
    if (const std::optional<std::string> refused = RefusedPart(path)) return label + *refused;
    if (platform::SameWindowsName(path.substr(0, path.find('\\')), kPackageManifestName)) {
      return label + "takes the manifest's name " + std::string(kPackageManifestName);
    }

    const std::u16string units = platform::Utf8ToUtf16(path);
    const std::u16string folded = Folded(units);
    const bool isFile =
        (entry.dosAttributes & 0x10) == 0 && entry.storedName.back() != '/' && entry.storedName.back() != '\\';
    for (size_t end = 0; end <= units.size(); ++end) {
      if (end < units.size() && units[end] != u'\\') continue;
      const bool own = end == units.size();
      const auto [place, added] = places.try_emplace(folded.substr(0, end), Place{units.substr(0, end), false, false});
      if (place->second.spelling != units.substr(0, end)) {
        return label + "differs only in case from another entry's name \"" +
               platform::Utf16ToUtf8(place->second.spelling) + "\", which Windows takes for the same";
      }
      if (own && place->second.entry) return label + "is listed twice";
      if ((own && isFile && !added) || (!own && place->second.file)) {
        return label + "needs a folder where another entry is a file";
      }
      if (own) {
        place->second.entry = true;
        place->second.file = isFile;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zura::update
