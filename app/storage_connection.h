#pragma once
// The window's storage connection: the three storage clients, the hidden selector RadioGroup1,
// CONNECT (provisioned tokens, token test, root listing, or the interactive sign-in), and the
// clients' event handlers. TForm4 owns one; the product's cycle step calls CONNECT.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/adv_dropbox.h"
#include "storage/other_clients.h"

namespace zura {

class TForm4;

// The hidden radio group whose ItemIndex selects the storage client. Never shown; it holds the
// single item "DropBox", so the Dropbox client is always the one in use.
struct TRadioGroup {
  std::string Caption = "Select cloud storage";
  std::vector<std::string> Items = {"DropBox"};
  int ItemIndex = 0;
  bool Visible = false;
  bool Enabled = true;
};

// Where CONNECT takes the deployment settings from: the executable's resources unless a test
// says otherwise. Each is read when CONNECT needs it, on every connection.
struct TConnectionSettings {
  std::function<std::string()> ApplicationKey;
  std::function<std::string()> ApplicationSecret;
  std::function<std::string()> ProvisionedTokenBlock;
  std::function<storage::TServiceEndpoints()> ServiceEndpoints;
  std::function<std::string()> RedirectUrl;

  static TConnectionSettings FromResources();
};

class TStorageConnection {
 public:
  explicit TStorageConnection(TForm4& form);
  TStorageConnection(const TStorageConnection&) = delete;
  TStorageConnection& operator=(const TStorageConnection&) = delete;

  // Connects with the provisioned tokens and lists the storage root; sets "Connected!" and
  // switches tmr1 on when that works. Otherwise runs the interactive sign-in and returns with the
  // status and the timer as they were.
  void CONNECT();

  // The selected client; nullptr for an ItemIndex that selects none.
  storage::TCloudStorage* Storage();

  void DoConnect();
  void DoDisconnect();

  void AdvDropBox1ReceivedAccessToken(storage::TCloudStorage& Sender);
  void AdvDropBox1AuthFormClose(storage::TCloudStorage& Sender);
  void AdvDropBox1DownloadProgress(storage::TCloudStorage& Sender, const std::string& FileName, std::int64_t Position,
                                   std::int64_t Total);
  void AdvDropBox1UploadProgress(storage::TCloudStorage& Sender, const std::string& FileName, std::int64_t Position,
                                 std::int64_t Total);
  void AdvGDrive1DownloadProgress(storage::TCloudStorage& Sender, const std::string& FileName, std::int64_t Position,
                                  std::int64_t Total);
  void AdvGDrive1UploadProgress(storage::TCloudStorage& Sender, const std::string& FileName, std::int64_t Position,
                                std::int64_t Total);
  void AdvSkyDrive1DownloadProgress(storage::TCloudStorage& Sender, const std::string& FileName, std::int64_t Position,
                                    std::int64_t Total);

  storage::TAdvDropBox AdvDropBox1;
  storage::TAdvGDrive AdvGDrive1;
  storage::TAdvSkyDrive AdvSkyDrive1;
  TRadioGroup RadioGroup1;
  bool Authenticated = false;

  TConnectionSettings Settings;
  // Told the name of each connection method and handler as it starts; for tests only.
  std::function<void(const char* name)> Trace;

 private:
  void SetProgress(std::int64_t position, std::int64_t total);
  void Note(const char* name) const {
    if (Trace) Trace(name);
  }

  TForm4& form_;
};

}  // namespace zura
