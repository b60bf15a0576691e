/*
 * Writes a KeptPartState as one line of ASCII JSON and reads such text back. Formatting takes the
 * struct as it is and checks nothing; parsing gives a complete state or nothing. It bounds the
 * nesting first, then requires the expected format number and block size, and only then looks at
 * the fields, since the block digests mean nothing for another block size.
 */
#include "storage/kept_part_state.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "storage/content_hash.h"
#include "storage/dropbox_replies.h"

namespace zura::storage {

namespace {

using nlohmann::json;

constexpr int kFormat = 1;
// Far more than any package: 65,536 blocks are 256 GiB.
constexpr size_t kMaxBlocks = 65536;

// Upper-case hex is refused, so a digest has one spelling.
bool IsDigestText(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The pointer refers into object and is valid only while object lives unchanged.
const json* Member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> StringMember(const json& object, const char* key) {
  const json* value = Member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The parser types only non-negative integers as unsigned, so -1, 1.5 and "5" all give nothing.
// The range check keeps the cast from turning a value above the signed maximum negative.
std::optional<std::int64_t> SizeMember(const json& object, const char* key) {
  const json* value = Member(object, key);
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  const auto size = value->get<std::uint64_t>();
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

}  // namespace

std::string KeptPartStatePath(const std::string& keptPart) { return keptPart + ".state"; }

std::string FormatKeptPartState(const KeptPartState& state) {
  const json object = {{"kept_part", kFormat},
                       {"path", state.path},
                       {"rev", state.rev},
                       {"size", state.size},
                       {"content_hash", state.contentHash},
                       {"block_size", ContentHasher::kBlockSize},
                       {"blocks", state.blocks}};
  // ASCII only, like the download's argument; a path that is not UTF-8 is kept recognisably.
  return object.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace) + "\n";
}

std::optional<KeptPartState> ParseKeptPartState(std::string_view text) {
  // Flat by design: any nesting beyond the one array is not a state file.
  bool tooDeep = false;
  // The outer object starts at level 0 and the blocks array at level 1, so anything opened inside
  // that array is at level 2 and sets tooDeep.
  const json::parser_callback_t limit = [&](int level, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (level > 1) tooDeep = true;
    }
    return !tooDeep;
  };
  // Malformed text gives a discarded value instead of an exception, and that is not an object
  // either.
  const json object = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (tooDeep || !object.is_object()) return std::nullopt;

  const json* format = Member(object, "kept_part");
  if (format == nullptr || !format->is_number_unsigned() || format->get<std::uint64_t>() != kFormat)
    return std::nullopt;
  const std::optional<std::int64_t> blockSize = SizeMember(object, "block_size");
  // An empty optional compares unequal too, so an absent or mistyped block size also ends here.
  if (blockSize != ContentHasher::kBlockSize) return std::nullopt;

  KeptPartState state;
  std::optional<std::string> path = StringMember(object, "path");
  std::optional<std::string> rev = StringMember(object, "rev");
  std::optional<std::int64_t> size = SizeMember(object, "size");
  std::optional<std::string> contentHash = StringMember(object, "content_hash");
  // All four must be present, but only the path must also be non-empty.
  if (!path || path->empty() || !rev || !size || !contentHash) return std::nullopt;
  if (!rev->empty() && !dropbox::IsRevision(*rev)) return std::nullopt;
  if (!contentHash->empty() && !IsDigestText(*contentHash)) return std::nullopt;
  state.path = std::move(*path);
  state.rev = std::move(*rev);
  state.size = *size;
  state.contentHash = std::move(*contentHash);

  const json* blocks = Member(object, "blocks");
  if (blocks == nullptr || !blocks->is_array() || blocks->size() > kMaxBlocks) return std::nullopt;
  // Only whole blocks count: a size of 10485760 is two and a half blocks, so two digests pass and
  // a third is refused.
  if (static_cast<std::int64_t>(blocks->size()) > state.size / ContentHasher::kBlockSize) return std::nullopt;
  for (const json& block : *blocks) {
    if (!block.is_string() || !IsDigestText(block.get<std::string>())) return std::nullopt;
    state.blocks.push_back(block.get<std::string>());
  }
  return state;
}

}  // namespace zura::storage
