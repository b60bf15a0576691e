// libFuzzer target over everything the storage client reads from the service: the account, token
// and error answers, listing pages, the download's Dropbox-API-Result and Content-Range headers and
// time texts, plus what it reads back from the disk: the persisted token form and a kept part's
// state file. Any input must parse to something or nothing, never crash, hang or
// leak; what parses must obey the client's own rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/content_hash.h"
#include "storage/content_range.h"
#include "storage/dropbox_replies.h"
#include "storage/kept_part_state.h"
#include "storage/token_form.h"

using namespace zura::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  dropbox::ErrorTag(input);
  dropbox::ErrorTagPath(input);
  dropbox::AccountId(input);
  dropbox::AccessTokenOf(input);
  if (const auto size_ = dropbox::ResultSize(input)) {
    if (*size_ < 0) std::abort();
  }
  dropbox::ParseServiceTime(input);
  if (const auto page = dropbox::ParseListingPage(input)) {
    for (const TCloudItem& item : page->entries) {
      // A root entry is a bare, non-empty name with a sane size.
      if (item.FileName.empty() || item.FileName.find('/') != std::string::npos || item.Size < 0) std::abort();
      if (item.Path != "/" + item.FileName) std::abort();
      if (!item.Rev.empty() && !dropbox::IsRevision(item.Rev)) std::abort();
    }
  }
  if (const auto range = ParseContentRange(input)) {
    if (range->first > range->last || range->last >= range->total) std::abort();
  }
  // A state that reads names no more whole blocks than its size holds, and reads back the same.
  if (const auto state = ParseKeptPartState(input)) {
    if (state->size < 0 || static_cast<std::int64_t>(state->blocks.size()) > state->size / ContentHasher::kBlockSize) {
      std::abort();
    }
    const auto again = ParseKeptPartState(FormatKeptPartState(*state));
    if (!again || again->path != state->path || again->rev != state->rev || again->size != state->size ||
        again->contentHash != state->contentHash || again->blocks != state->blocks) {
      std::abort();
    }
  }
  // The download argument must be pure ASCII whatever the name holds.
  for (const char c : dropbox::DownloadArgument(std::string(input))) {
    if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  // The persisted form: every token survives the round trip, and a text that decodes is canonical.
  if (FromPersistedTokenForm(ToPersistedTokenForm(input)) != std::string(input)) std::abort();
  if (const auto token = FromPersistedTokenForm(input)) {
    if (ToPersistedTokenForm(*token) != input) std::abort();
  }
  return 0;
}
