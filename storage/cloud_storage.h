#pragma once
// The storage clients' common face: what the updater sets on a client and the operations it calls.
// TAdvDropBox implements them over the service's HTTP API; the two clients that are configured but
// never selected (TAdvGDrive, TAdvSkyDrive) refuse every operation.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/message_pump.h"
#include "storage/cloud_item.h"
#include "storage/token_block.h"

namespace zura::storage {

class TCloudStorage;

// Position: bytes of the reply so far. Total: the item's size during a download, 0 while the
// replies of other requests are read.
using TProgressEvent =
    std::function<void(TCloudStorage& Sender, const std::string& FileName, std::int64_t Position, std::int64_t Total)>;
using TNotifyEvent = std::function<void(TCloudStorage& Sender)>;

struct TAppCredentials {
  std::string Key;
  std::string Secret;
};

enum TPersistLocation { plIniFile, plRegistry };

struct TPersistTokens {
  TPersistLocation Location = plIniFile;
  std::string Section;
  std::string Key;  // for plIniFile: the token file's name, resolved against the current folder
};

struct TAuthFormSettings {
  std::string Caption;
  int Width = 0;
  int Height = 0;
};

// An operation this client does not offer.
class ENotSupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A download that did not deliver the item: an error answer, a reply of the wrong size or
// content, or a connection that kept breaking.
class EDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A ranged read that the service answered with the whole item or with other bytes than asked for:
// the caller reads the item some other way (the whole of it) rather than trust such a reply.
class ERangeRefused : public EDownloadError {
 public:
  using EDownloadError::EDownloadError;
};

// The listed revision of the item is no longer on the service: it was replaced after the listing.
// The listing has to be read again before anything of the item is.
class ERevisionGone : public EDownloadError {
 public:
  using EDownloadError::EDownloadError;
};

// Where the bytes of one request stand in a larger transfer, for the progress event: Position is
// Base plus the bytes of this request so far, Total as given. A caller reading several ranges
// gives each the bytes of the ranges before it and the sum of them all, so the bar counts them
// together.
struct TProgressSpan {
  std::int64_t Base = 0;
  std::int64_t Total = 0;
};

// Receives the bytes of a ranged read in order.
using TRangeSink = std::function<void(std::string_view bytes)>;

class TCloudStorage {
 public:
  virtual ~TCloudStorage() = default;
  TCloudStorage(const TCloudStorage&) = delete;
  TCloudStorage& operator=(const TCloudStorage&) = delete;

  TAppCredentials App;
  std::string Agent;  // the user-agent text of every request
  TPersistTokens PersistTokens;
  TAuthFormSettings AuthFormSettings;
  bool Logging = false;  // kept for the configuration; no client here writes a traffic log
  TTokenValues Tokens;

  TProgressEvent OnDownloadProgress;
  TProgressEvent OnUploadProgress;
  TNotifyEvent OnReceivedAccessToken;
  TNotifyEvent OnAuthFormClose;

  // Replaces the five token values with those of a token block held in memory, read as an INI
  // token file of that content under PersistTokens.Section.
  void LoadTokens(std::string_view tokenBlock);

  // False without a request when the access token is empty; true when the service accepts it;
  // false when the service rejects it; an error when the service cannot be reached.
  virtual bool TestTokens();
  // Renews the access token through the refresh token; false without a request when none is held.
  virtual bool RefreshAccess();
  // The interactive sign-in: shows the service's sign-in in the client's window and returns when
  // that window has closed.
  virtual void DoAuth();
  // Empties Drive and fills it with the entries of the storage root, in the service's order.
  virtual void GetDriveInfo();
  // Writes the five token values, each protected for the current user, to the token file.
  virtual void SaveTokens();
  // Fetches the item's content into targetFile; on success the file holds exactly the item.
  bool Download(const TCloudItem& item, const std::string& targetFile) { return Download(item, targetFile, {}); }
  // As above; with a keptPart path, the bytes are received into that file and kept there with a
  // small state file beside it (keptPart + ".state") until the download succeeds, so that a
  // download cut off by a kill, a logoff or a power cut continues on the next run with the same
  // keptPart. The caller chooses where the part lives.
  virtual bool Download(const TCloudItem& item, const std::string& targetFile, const std::string& keptPart);
  // Reads [offset, offset + length) of the item at its listed revision and hands the bytes to
  // sink in order, reporting progress within the span. Throws ERangeRefused when the service
  // answered with the whole item or other bytes than asked for, ERevisionGone when the revision
  // is no longer there, EDownloadError for other failures (after the usual retries; a broken
  // connection resumes after the last byte received). Never reads beyond the range.
  virtual void ReadRange(const TCloudItem& item, std::uint64_t offset, std::uint64_t length, const TRangeSink& sink,
                         const TProgressSpan& progress);

  const TCloudItems& Drive() const { return drive_; }

 protected:
  TCloudStorage() = default;

  // The service's name for messages ("Dropbox").
  virtual std::string ServiceName() const = 0;
  [[noreturn]] void RaiseNotSupported() const;

  // The token file as SaveTokens writes it; raises "Unable to write to %s".
  void WriteTokenFile() const;
  // Raises OnDownloadProgress, then lets the window process its pending messages (throttled).
  void ReportProgress(const std::string& fileName, std::int64_t position, std::int64_t total);

  TCloudItems drive_;
  // One for all requests of the client: each reply block is a chance to process messages, taken
  // only every few tens of milliseconds.
  platform::ui::MessagePumpThrottle messagePump_;
};

}  // namespace zura::storage
