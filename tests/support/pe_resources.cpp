/*
 * Reads the resources out of a Windows executable without any Windows call, and decodes a version
 * resource into its fields. The PeResources constructor loads the file into an Image, which finds
 * the sections and the resource tree, then walks the tree with ReadDirectory and copies the data
 * out; lookups afterwards work on those copies alone. ParseVersionInfo is separate and takes the
 * bytes of a version block, such as a lookup returns. Integers are fetched through Read, which
 * checks bounds, and damaged input ends in a std::runtime_error from Malformed.
 */
#include "tests/support/pe_resources.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/unicode.h"

namespace zura::test {

namespace {

[[noreturn]] void Malformed(const std::string& what) { throw std::runtime_error("malformed: " + what); }

// Assembles a little-endian number of at most 4 bytes: 50 45 00 00 gives 0x00004550. The check
// compares size with what is left after offset, because offset + size could wrap for a huge
// offset.
std::uint32_t Read(const std::string& bytes, std::size_t offset, std::size_t size) {
  if (offset > bytes.size() || bytes.size() - offset < size) Malformed("read beyond the end");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}
std::uint16_t U16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(Read(bytes, offset, 2));
}
std::uint32_t U32(const std::string& bytes, std::size_t offset) { return Read(bytes, offset, 4); }

// UTF-16 text of count units at offset.
std::string Utf16At(const std::string& bytes, std::size_t offset, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(U16(bytes, offset + 2 * i)));
  return platform::Utf16ToUtf8(text);
}

// Where a section lies in memory and where its bytes lie in the file. Image fills it by position,
// so the order of the members matters.
struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

class Image {
 public:
  explicit Image(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) Malformed("no MZ header");
    // The last field of the 0x40-byte MZ header holds the file offset of the PE signature.
    const std::uint32_t pe = U32(bytes_, 0x3C);
    if (Read(bytes_, pe, 4) != 0x00004550) Malformed("no PE signature");
    // The 20-byte file header follows the 4-byte signature, which puts the optional header at pe +
    // 24.
    const std::uint16_t sectionCount = U16(bytes_, pe + 6);
    const std::uint16_t optionalSize = U16(bytes_, pe + 20);
    const std::size_t optional = pe + 24;
    const std::uint16_t magic = U16(bytes_, optional);
    // PE32+ (64-bit) and PE32 place the data directories at different offsets.
    const std::size_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    if (directories == optional) Malformed("unknown optional header");
    // The directory count sits just before the directories, 8 bytes each. Resources are the third,
    // so a file with fewer keeps the address 0, which stands for no resources.
    const std::uint32_t directoryCount = U32(bytes_, directories - 4);
    if (directoryCount > 2) resourceRva_ = U32(bytes_, directories + 2 * 8);
    // The section table starts where the optional header's recorded size ends, not after the last
    // directory.
    const std::size_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::size_t header = table + 40u * i;
      sections_.push_back(
          {U32(bytes_, header + 12), U32(bytes_, header + 8), U32(bytes_, header + 16), U32(bytes_, header + 20)});
    }
  }

  std::uint32_t ResourceRva() const { return resourceRva_; }

  // Turns a memory address into a file offset. With a section at 0x3000 stored from 0x1800,
  // address 0x3010 becomes 0x1810. The limit is rawSize because memory beyond it has no bytes in
  // the file.
  std::size_t OffsetOf(std::uint32_t rva) const {
    for (const auto& section : sections_) {
      if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
        return section.rawOffset + (rva - section.virtualAddress);
      }
    }
    Malformed("address outside every section");
  }

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::vector<Section> sections_;
  std::uint32_t resourceRva_ = 0;
};

// One entry of a directory at any level of the tree; its key carries either a name or a number.
struct DirectoryEntry {
  ResourceKey key;
  bool isDirectory;
  std::uint32_t offset;  // from the start of the resource tree
};

std::vector<DirectoryEntry> ReadDirectory(const std::string& bytes, std::size_t root, std::uint32_t offset) {
  const std::size_t at = root + offset;
  // A directory has a 16-byte header ending in two counts, named entries and numbered ones,
  // followed by 8 bytes per entry.
  const std::size_t count = std::size_t{U16(bytes, at + 12)} + U16(bytes, at + 14);
  if (count > 4096) Malformed("resource directory too large");
  std::vector<DirectoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t name = U32(bytes, at + 16 + 8 * i);
    const std::uint32_t target = U32(bytes, at + 16 + 8 * i + 4);
    ResourceKey key;
    // A set top bit means the other 31 bits are an offset from the tree's root to a UTF-16 string
    // with its length in front; otherwise the value is the number itself.
    if (name & 0x80000000u) {
      const std::size_t text = root + (name & 0x7FFFFFFFu);
      key.name = Utf16At(bytes, text + 2, U16(bytes, text));
    } else {
      key.id = static_cast<std::uint16_t>(name);
    }
    // The top bit of the target tells a subdirectory from a data entry: 0x80000018 is a directory
    // at 0x18, 0x48 a data entry at 0x48.
    entries.push_back({key, (target & 0x80000000u) != 0, target & 0x7FFFFFFFu});
  }
  return entries;
}

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One node of the version resource: its key, value bytes and children.
struct VersionNode {
  std::string key;
  std::string value;
  bool textValue = false;
  std::vector<VersionNode> children;
};

// Parses the node at offset and, recursively, its children, and sets end to where the node stops
// so the caller can find the next sibling. Padding is counted from the start of the block, so
// children get the whole block and an offset, never a substring.
VersionNode ParseNode(const std::string& block, std::size_t offset, std::size_t& end) {
  const std::uint16_t length = U16(block, offset);
  const std::uint16_t valueLength = U16(block, offset + 2);
  const std::uint16_t type = U16(block, offset + 4);
  // The minimum of 6, the size of the three header fields, also makes each child advance the loop
  // below.
  if (length < 6 || offset + length > block.size()) Malformed("version node length");
  end = offset + length;
  VersionNode node;
  std::size_t at = offset + 6;
  std::u16string key;
  for (;; at += 2) {
    const char16_t unit = static_cast<char16_t>(U16(block, at));
    if (unit == 0) break;
    key.push_back(unit);
  }
  node.key = platform::Utf16ToUtf8(key);
  at = Align4(at + 2);
  // A text value's length counts UTF-16 units, a binary one's bytes.
  node.textValue = type == 1;
  const std::size_t valueBytes = node.textValue ? std::size_t{valueLength} * 2 : valueLength;
  if (at + valueBytes > end) Malformed("version value length");
  node.value = block.substr(at, valueBytes);
  at = Align4(at + valueBytes);
  while (at < end) {
    std::size_t childEnd = 0;
    node.children.push_back(ParseNode(block, at, childEnd));
    at = Align4(childEnd);
  }
  return node;
}

// Drops one closing null if the stored length includes it: four units "1.0" plus null give "1.0".
std::string TextValue(const std::string& value) {
  std::string text = Utf16At(value, 0, value.size() / 2);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

PeResources::PeResources(const std::filesystem::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + executable.string());
  const Image image(std::string(std::istreambuf_iterator<char>(in), {}));
  // An executable without resources is valid and just leaves nothing to find.
  if (image.ResourceRva() == 0) return;
  const std::string& bytes = image.Bytes();
  const std::size_t root = image.OffsetOf(image.ResourceRva());
  // Three levels: type, name, language.
  for (const auto& type : ReadDirectory(bytes, root, 0)) {
    if (!type.isDirectory) Malformed("type entry without directory");
    for (const auto& name : ReadDirectory(bytes, root, type.offset)) {
      if (!name.isDirectory) Malformed("name entry without directory");
      const auto languages = ReadDirectory(bytes, root, name.offset);
      // Only the first language of each resource is kept.
      if (languages.empty() || languages.front().isDirectory) Malformed("no language entry");
      const std::size_t dataEntry = root + languages.front().offset;
      // Unlike the offsets inside the tree, the data's address is a memory address and must go
      // through OffsetOf.
      const std::size_t data = image.OffsetOf(U32(bytes, dataEntry));
      const std::uint32_t size = U32(bytes, dataEntry + 4);
      // Needed because substr would silently return a shorter piece when the data runs past the
      // end.
      if (data > bytes.size() || bytes.size() - data < size) Malformed("resource data beyond the end");
      entries_.push_back({type.key, name.key, bytes.substr(data, size)});
    }
  }
}

std::optional<std::string> PeResources::Find(const ResourceKey& type, const ResourceKey& name) const {
  for (const auto& entry : entries_) {
    if (entry.type == type && entry.name == name) return entry.data;
  }
  return std::nullopt;
}

std::vector<ResourceKey> PeResources::Names(const ResourceKey& type) const {
  std::vector<ResourceKey> names;
  for (const auto& entry : entries_) {
    if (entry.type == type) names.push_back(entry.name);
  }
  return names;
}

VersionInfo ParseVersionInfo(const std::string& block) {
  std::size_t end = 0;
  const VersionNode root = ParseNode(block, 0, end);
  if (root.key != "VS_VERSION_INFO") Malformed("version root key " + root.key);
  // The fixed part is 13 fields of 4 bytes, opened by its signature.
  if (root.value.size() != 52 || U32(root.value, 0) != 0xFEEF04BDu) Malformed("no fixed file information");
  VersionInfo info;
  // Splits two 32-bit values into four version numbers, high half first: 0x00010019 and 0x00000003
  // give 1, 25, 0, 3.
  const auto halves = [&](std::size_t offset, std::uint16_t(&out)[4]) {
    const std::uint32_t high = U32(root.value, offset);
    const std::uint32_t low = U32(root.value, offset + 4);
    out[0] = static_cast<std::uint16_t>(high >> 16);
    out[1] = static_cast<std::uint16_t>(high);
    out[2] = static_cast<std::uint16_t>(low >> 16);
    out[3] = static_cast<std::uint16_t>(low);
  };
  halves(8, info.fileVersion);
  halves(16, info.productVersion);
  // The field at 24 is a mask of the flag bits that are valid; the others are cleared.
  info.fileFlags = U32(root.value, 28) & U32(root.value, 24);
  info.fileType = U32(root.value, 36);
  for (const auto& child : root.children) {
    // Only the first string table is taken; once stringTable has its key, later ones are passed
    // over.
    if (child.key == "StringFileInfo" && !child.children.empty() && info.stringTable.empty()) {
      const VersionNode& table = child.children.front();
      info.stringTable = table.key;
      for (const auto& value : table.children) info.strings[value.key] = TextValue(value.value);
    } else if (child.key == "VarFileInfo") {
      for (const auto& var : child.children) {
        if (var.key != "Translation") continue;
        // Each translation is 4 bytes, language in the low half and code page in the high: 09 04
        // B0 04 is stored as 0x04B00409. A shorter remainder is ignored.
        for (std::size_t at = 0; at + 4 <= var.value.size(); at += 4) {
          info.translations.push_back(U32(var.value, at));
        }
      }
    }
  }
  return info;
}

}  // namespace zura::test
