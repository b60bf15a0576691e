#pragma once
// The service's JSON answers, read defensively: any body may be cut short, malformed or of another
// shape, and none of these functions throws for that. They see only bytes, so they are fuzzed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cloud_item.h"

namespace zura::storage::dropbox {

// The error's kind: error[".tag"] of an API error ("expired_access_token"), or the "error" string
// of an OAuth error ("invalid_grant"). Empty when the body is neither. The human "error_summary"
// is never looked at.
std::string ErrorTag(std::string_view body);

// "account_id" of an account record; empty when the body holds none.
std::string AccountId(std::string_view body);

// "access_token" of a token answer; empty when the body holds none.
std::string AccessTokenOf(std::string_view body);
// "refresh_token" of a token answer; empty when the body holds none.
std::string RefreshTokenOf(std::string_view body);

struct ListingPage {
  std::vector<TCloudItem> entries;  // in the service's order, deleted entries left out
  std::string cursor;
  bool hasMore = false;
};
// Nothing when the body is not a listing (no "entries" array).
std::optional<ListingPage> ParseListingPage(std::string_view body);

// "size" of a download's Dropbox-API-Result header; nothing when absent or malformed.
std::optional<std::int64_t> ResultSize(std::string_view apiResult);

// The service's UTC time text "%Y-%m-%dT%H:%M:%SZ"; nothing when malformed.
std::optional<TDateTime> ParseServiceTime(std::string_view text);

// Request bodies and the download's argument header.
std::string ListFolderBody();
std::string ListFolderContinueBody(const std::string& cursor);
// {"path": ...} with every character from 0x7F up written as \uXXXX (surrogate pairs above
// U+FFFF), since an HTTP header carries ASCII only.
std::string DownloadArgument(const std::string& path);
// application/x-www-form-urlencoded of name/value pairs.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zura::storage::dropbox
