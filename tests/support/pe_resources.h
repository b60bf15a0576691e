#pragma once
// The resources of a Windows executable, read from the file's bytes the way the loader finds them
// (resource directory of the optional header, sections mapped back to file offsets), so a test sees
// exactly what the build put into the program, signed or not.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zura::test {

// A resource type or name: a number, or a name (ASCII, as the resource script wrote it).
struct ResourceKey {
  std::uint16_t id = 0;
  std::string name;

  static ResourceKey Id(std::uint16_t value) { return {value, {}}; }
  static ResourceKey Named(std::string value) { return {0, std::move(value)}; }
  bool operator==(const ResourceKey&) const = default;
};

inline constexpr std::uint16_t kResourceTypeIcon = 3;
inline constexpr std::uint16_t kResourceTypeGroupIcon = 14;
inline constexpr std::uint16_t kResourceTypeVersion = 16;
inline constexpr std::uint16_t kResourceTypeManifest = 24;

class PeResources {
 public:
  // Throws std::runtime_error when the file is not a PE image or its resource tree is damaged.
  explicit PeResources(const std::filesystem::path& executable);

  // The data of the resource in its first language; nothing when there is none.
  std::optional<std::string> Find(const ResourceKey& type, const ResourceKey& name) const;
  // The names of every resource of that type, in the directory's order.
  std::vector<ResourceKey> Names(const ResourceKey& type) const;

 private:
  struct Entry {
    ResourceKey type;
    ResourceKey name;
    std::string data;
  };
  std::vector<Entry> entries_;
};

// The version resource (VS_VERSIONINFO) taken apart.
struct VersionInfo {
  std::uint16_t fileVersion[4] = {};
  std::uint16_t productVersion[4] = {};
  std::uint32_t fileFlags = 0;
  std::uint32_t fileType = 0;
  // StringFileInfo values of the first string table, with the table's key ("040904B0").
  std::string stringTable;
  std::map<std::string, std::string> strings;
  // VarFileInfo\Translation: language and code page pairs.
  std::vector<std::uint32_t> translations;
};

// Throws std::runtime_error when the block is malformed.
VersionInfo ParseVersionInfo(const std::string& block);

}  // namespace zura::test
