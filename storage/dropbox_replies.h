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

// The error's kinds from the outermost in, joined by "/": "path/not_found" for a download of a
// path (or revision) that is not there. Empty when the body is not an API error.
std::string ErrorTagPath(std::string_view body);

// Whether the text is a revision as the service writes them: 9 or more lower-case hex digits.
bool IsRevision(std::string_view text);

// "account_id" of an account record; empty when the body holds none.
std::string AccountId(std::string_view body);

// "access_token" of a token answer; empty when the body holds none.
std::string AccessTokenOf(std::string_view body);
// "refresh_token" of a token answer; empty when the body holds none.
std::string RefreshTokenOf(std::string_view body);

struct ListingPage {
  // In the service's order, deleted entries left out; a file's Rev only when it is a revision.
  std::vector<TCloudItem> entries;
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
// The argument's path for an item: "rev:" and its revision when the listing gave one, so that what
// is read is what was listed; otherwise its path.
std::string ContentPath(const TCloudItem& item);
// {"path": ...} with every character from 0x7F up written as \uXXXX (surrogate pairs above
// U+FFFF), since an HTTP header carries ASCII only.
std::string DownloadArgument(const std::string& path);
// application/x-www-form-urlencoded of name/value pairs.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zura::storage::dropbox
