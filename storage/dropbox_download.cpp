// TAdvDropBox::Download: the whole item into a file, checked, at its listed revision; into a
// temporary file beside the target, or into a part kept across runs.

#include <memory>
#include <optional>

#include "platform/file.h"
#include "storage/adv_dropbox.h"
#include "storage/content_hash.h"
#include "storage/content_range.h"
#include "storage/dropbox_exchange.h"
#include "storage/dropbox_replies.h"
#include "storage/kept_part.h"
#include "util/ascii_case.h"

namespace zura::storage {

namespace http = platform::http;
using namespace dropbox_detail;

namespace {

// Where the received bytes go while they arrive.
class Destination {
 public:
  virtual ~Destination() = default;
  // Bytes of the item held before the first request.
  virtual std::int64_t Held() const = 0;
  virtual void Write(std::string_view bytes) = 0;
  // After every piece that arrived: a moment to note what is safely kept, never to wait.
  virtual void Received() {}
  virtual void StartOver() = 0;
  // The item is complete and checked: it takes the target's name.
  virtual void Commit(const std::string& target) = 0;
  // The download failed in a way the next run may get past: what arrived, with the bytes not
  // yet written, is left for it.
  virtual void Keep(std::string_view unwritten) = 0;
  // What arrived is worthless (wrong content, another revision): nothing of it is left.
  virtual void Discard() = 0;
};

// A temporary file beside the target, removed unless it took the target's name.
class TemporaryDestination final : public Destination {
 public:
  explicit TemporaryDestination(const std::string& target) : file_(target) {}
  std::int64_t Held() const override { return 0; }
  void Write(std::string_view bytes) override { file_.Write(bytes); }
  void StartOver() override { file_.Truncate(); }
  void Commit(const std::string&) override { file_.Commit(); }
  void Keep(std::string_view) override {}
  void Discard() override {}

 private:
  platform::ReplacingFileWriter file_;
};

class KeptDestination final : public Destination {
 public:
  KeptDestination(const std::string& path, const TCloudItem& item, ContentHasher& hasher) : part_(path, item, hasher) {}
  std::int64_t Held() const override { return part_.Size(); }
  void Write(std::string_view bytes) override { part_.Write(bytes); }
  void Received() override { part_.RecordHashed(); }
  void StartOver() override { part_.StartOver(); }
  void Commit(const std::string& target) override { part_.MoveOver(target); }
  void Keep(std::string_view unwritten) override {
    part_.Write(unwritten);
    part_.Record();
  }
  void Discard() override { part_.Discard(); }

 private:
  KeptPart part_;
};

}  // namespace

bool TAdvDropBox::Download(const TCloudItem& item, const std::string& targetFile, const std::string& keptPart) {
  const std::string url = Join(Endpoints.Content, "/2/files/download");
  const std::string argument = dropbox::DownloadArgument(dropbox::ContentPath(item));
  const std::string what = "Download of \"" + item.FileName + "\" failed: ";

  ContentHasher hasher;
  std::unique_ptr<Destination> destination;
  if (keptPart.empty()) {
    destination = std::make_unique<TemporaryDestination>(targetFile);
  } else {
    destination = std::make_unique<KeptDestination>(keptPart, item, hasher);
  }
  std::string pending;  // received, not yet written
  pending.reserve(kWriteBlock);
  std::int64_t received = destination->Held();  // bytes of the item held, written or pending
  bool firstBlock = true;
  bool worthless = false;  // set before a failure that proves the received bytes wrong

  const auto startOver = [&] {
    destination->StartOver();
    hasher.Reset();
    pending.clear();
    received = 0;
  };
  const auto makeRequest = [&] {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Dropbox-API-Arg", argument);
    // After a broken connection, or with a part kept by an earlier run, ask only for the rest.
    if (received > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(received) + "-");
    return request;
  };
  const auto onBlock = [&](const http::Response& head, std::string_view block) {
    if (firstBlock) {
      firstBlock = false;
      if (head.status == 206) {
        const std::string* header = http::FindHeader(head.headers, "Content-Range");
        const std::optional<ContentRange> range = header ? ParseContentRange(*header) : std::nullopt;
        const auto size = static_cast<std::uint64_t>(item.Size);
        if (!range || range->first != static_cast<std::uint64_t>(received) || range->last + 1 != size ||
            range->total != size) {
          throw EDownloadError(what + "the service sent the wrong part");
        }
      } else if (received > 0) {
        startOver();  // the whole item again, in this very reply
      }
    }
    if (static_cast<std::int64_t>(block.size()) > item.Size - received) {
      worthless = true;
      throw EDownloadError(what + "the service sent more than " + std::to_string(item.Size) + " bytes");
    }
    pending.append(block);
    hasher.Update(block);
    const bool wholeBlockDone =
        (received % ContentHasher::kBlockSize) + static_cast<std::int64_t>(block.size()) >= ContentHasher::kBlockSize;
    received += static_cast<std::int64_t>(block.size());
    // A whole block is written at once, so that a kept part can record it as soon as it is hashed.
    if (pending.size() >= kWriteBlock || wholeBlockDone) {
      destination->Write(pending);
      pending.clear();
    }
    destination->Received();
    ReportProgress(item.FileName, received, item.Size);
  };

  try {
    Reply reply{200, {}, {}};
    // A part that holds the whole item needs no request: only its check.
    const bool wholeItemKept = received > 0 && received == item.Size;
    if (received > 0) ReportProgress(item.FileName, received, item.Size);
    try {
      if (!wholeItemKept) {
        reply = Exchange(*this, /*authorized=*/true, /*reportProgress=*/false)
                    .Run(
                        makeRequest, onBlock, [&] { firstBlock = true; }, [&] { return received >= item.Size; });
      }
    } catch (const EConnectionLost&) {
      throw EDownloadError(what + "the connection was lost after " + std::to_string(received) + " of " +
                           std::to_string(item.Size) + " bytes");
    }
    if (!IsSuccess(reply.status)) {
      if (reply.status == 409 && !item.Rev.empty() && dropbox::ErrorTagPath(reply.body) == "path/not_found") {
        worthless = true;
        throw ERevisionGone(what + "the item was replaced on the service after it was listed");
      }
      throw EDownloadError(what + "the service answered with status " + std::to_string(reply.status));
    }
    if (const std::string* result = http::FindHeader(reply.headers, "Dropbox-API-Result")) {
      const std::optional<std::int64_t> size = dropbox::ResultSize(*result);
      if (size && *size != item.Size) {
        worthless = true;
        throw EDownloadError(what + "the item is now " + std::to_string(*size) + " bytes, not " +
                             std::to_string(item.Size));
      }
    }
    if (received != item.Size) {
      throw EDownloadError(what + "received " + std::to_string(received) + " of " + std::to_string(item.Size) +
                           " bytes");
    }
    if (!item.ContentHash.empty() && hasher.HexDigest() != AsciiLowerCase(item.ContentHash)) {
      worthless = true;
      throw EDownloadError(what + "the content does not match its hash");
    }
    destination->Write(pending);
    destination->Commit(targetFile);
    return true;
  } catch (...) {
    try {
      if (worthless) {
        destination->Discard();
      } else {
        destination->Keep(pending);
      }
    } catch (const std::exception&) {
      // The failure that brought us here is the one to report; a part that could not be
      // recorded is checked again by the next run like any other.
    }
    throw;
  }
}

}  // namespace zura::storage
