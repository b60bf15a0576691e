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
  virtual bool Download(const TCloudItem& item, const std::string& targetFile);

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
