// TAdvDropBox::ReadRange: some bytes of an item, at its listed revision, one range per request.

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "storage/adv_dropbox.h"
#include "storage/content_range.h"
#include "storage/dropbox_exchange.h"
#include "storage/dropbox_replies.h"

namespace zura::storage {

namespace http = platform::http;
using namespace dropbox_detail;

// Runs one range download through Exchange: makeRequest builds each request, checkHead vets the
// reply's head, onBlock passes the bytes to sink. The three share received and firstBlock, so a
// request made after a broken connection continues where the last block ended. Bytes already given
// to sink stay there when a later step throws.
void TAdvDropBox::ReadRange(const TCloudItem& item, std::uint64_t offset, std::uint64_t length, const TRangeSink& sink,
                            const TProgressSpan& progress) {
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.Size, 0));
  // Subtracting instead of adding offset and length keeps huge values from wrapping. With size 100
  // and offset 90, a length of 10 passes and 11 throws.
  if (offset > size || length > size - offset) {
    throw std::out_of_range("ReadRange: bytes " + std::to_string(offset) + "+" + std::to_string(length) +
                            " lie beyond the " + std::to_string(size) + " bytes of \"" + item.FileName + "\"");
  }
  // Must come before last is computed: with offset 0 and length 0, offset + length - 1 would wrap.
  if (length == 0) return;
  const std::string url = Join(Endpoints.Content, "/2/files/download");
  const std::string argument = dropbox::DownloadArgument(dropbox::ContentPath(item));
  const std::string what = "Download of \"" + item.FileName + "\" failed: ";
  // Range ends are inclusive: offset 100 and length 50 end at byte 149.
  const std::uint64_t last = offset + length - 1;
  const std::string asked = "bytes " + std::to_string(offset) + "-" + std::to_string(last);

  std::uint64_t received = 0;
  bool firstBlock = true;

  // Only a partial reply with exactly the bytes still missing is read; a whole item answered
  // instead is refused at its first block, so no more of it arrives than the HTTP layer holds.
  const auto checkHead = [&](int status, const http::Headers& headers) {
    if (status != 206) {
      throw ERangeRefused(what + "the service answered " + asked + " with status " + std::to_string(status));
    }
    const std::string* header = http::FindHeader(headers, "Content-Range");
    const std::optional<ContentRange> range = header ? ParseContentRange(*header) : std::nullopt;
    // The range must start at the first byte still missing, or the joined bytes would have a gap
    // or an overlap. With offset 100, length 50 and 20 bytes received, only 120-149 of the listed
    // size passes.
    if (!range || range->first != offset + received || range->last != last || range->total != size) {
      throw ERangeRefused(what + "the service answered " + asked + " with " +
                          (header ? "\"" + *header + "\"" : std::string("no Content-Range")));
    }
  };
  const auto makeRequest = [&] {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Dropbox-API-Arg", argument);
    // After a broken connection, only what is still missing.
    request.headers.emplace_back("Range", "bytes=" + std::to_string(offset + received) + "-" + std::to_string(last));
    return request;
  };
  const auto onBlock = [&](const http::Response& head, std::string_view block) {
    if (firstBlock) {
      firstBlock = false;
      checkHead(head.status, head.headers);
    }
    // Checked before sink sees the block, so received never exceeds length and this subtraction
    // cannot wrap.
    if (block.size() > length - received) {
      throw EDownloadError(what + "the service sent more than the " + std::to_string(length) + " bytes asked for");
    }
    sink(block);
    received += block.size();
    ReportProgress(item.FileName, progress.Base + static_cast<std::int64_t>(received), progress.Total);
  };

  Reply reply;
  try {
    reply = Exchange(*this, /*authorized=*/true, /*reportProgress=*/false)
                .Run(
                    makeRequest, onBlock, [&] { firstBlock = true; }, [&] { return received >= length; });
  } catch (const EConnectionLost&) {
    throw EDownloadError(what + "the connection was lost after " + std::to_string(received) + " of " +
                         std::to_string(length) + " bytes");
  }
  if (!IsSuccess(reply.status)) {
    // Only a request that named a revision can report it gone. For an item without Rev the same
    // answer means a missing path and falls through to the general error.
    if (reply.status == 409 && !item.Rev.empty() && dropbox::ErrorTagPath(reply.body) == "path/not_found") {
      throw ERevisionGone(what + "the item was replaced on the service after it was listed");
    }
    throw EDownloadError(what + "the service answered " + asked + " with status " + std::to_string(reply.status));
  }
  // No block came, so onBlock never checked this head.
  if (firstBlock) checkHead(reply.status, reply.headers);  // a reply without a body
  if (received != length) {
    throw EDownloadError(what + "received " + std::to_string(received) + " of the " + std::to_string(length) +
                         " bytes asked for");
  }
}

}  // namespace zura::storage
