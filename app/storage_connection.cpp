/*
 * Connects the window to its storage and passes transfer progress on to its progress bar. The
 * constructor sets up the clients and their events, and CONNECT then works on the one that
 * RadioGroup1 selects. When the tokens work, the new status text and the restarted timer hand
 * control back to the update cycle. Otherwise the interactive sign-in runs and reports through the
 * token and form-close events, which share the Authenticated flag.
 */
#include "app/storage_connection.h"

#include "app/main_form.h"
#include "update/status_texts.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialogs.h"
#include "storage/client_configuration.h"
#include "storage/deployment_settings.h"

namespace zura {

using storage::TCloudStorage;

namespace {

constexpr const char* kNoApplicationKey = "Please provide a valid application ID for the Storage component";

// The progress bar takes 32-bit values: the low 32 bits, read as a signed number.
int Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The hourglass for as long as it lives, the default cursor after, also when an error unwinds.
class HourGlass {
 public:
  HourGlass() { platform::ui::SetScreenCursor(platform::ui::ScreenCursor::HourGlass); }
  // Sets the default cursor, not the one shown before, so a nested HourGlass would end the outer
  // one's effect early.
  ~HourGlass() { platform::ui::SetScreenCursor(platform::ui::ScreenCursor::Default); }
  HourGlass(const HourGlass&) = delete;
  HourGlass& operator=(const HourGlass&) = delete;
};

}  // namespace

TConnectionSettings TConnectionSettings::FromResources() {
  // These are the loader functions themselves, not their results, so nothing is read until CONNECT
  // calls them. The order must follow the fields of TConnectionSettings: two swapped loaders of
  // the same type would still compile.
  return {&storage::LoadApplicationKey, &storage::LoadApplicationSecret, &storage::LoadProvisionedTokenBlock,
          &storage::LoadServiceEndpoints, &storage::LoadRedirectUrl};
}

// Runs while TForm4 is still being constructed, before its window, progress bar and timer members
// exist, so the form may only be stored here, not used.
TStorageConnection::TStorageConnection(TForm4& form) : Settings(TConnectionSettings::FromResources()), form_(form) {
  storage::ConfigureAdvDropBox1(AdvDropBox1);
  storage::ConfigureAdvGDrive1(AdvGDrive1);
  storage::ConfigureAdvSkyDrive1(AdvSkyDrive1);

  // Despite their names, these two handlers serve all the clients; the sender argument tells which
  // one raised the event. They capture this, so the object must stay where it is, and copying is
  // deleted.
  const auto received = [this](TCloudStorage& sender) { AdvDropBox1ReceivedAccessToken(sender); };
  const auto closed = [this](TCloudStorage& sender) { AdvDropBox1AuthFormClose(sender); };
  for (TCloudStorage* client : {static_cast<TCloudStorage*>(&AdvDropBox1), static_cast<TCloudStorage*>(&AdvGDrive1),
                                static_cast<TCloudStorage*>(&AdvSkyDrive1)}) {
    client->OnReceivedAccessToken = received;
    client->OnAuthFormClose = closed;
  }
  using namespace std::placeholders;
  AdvDropBox1.OnDownloadProgress = std::bind(&TStorageConnection::AdvDropBox1DownloadProgress, this, _1, _2, _3, _4);
  AdvDropBox1.OnUploadProgress = std::bind(&TStorageConnection::AdvDropBox1UploadProgress, this, _1, _2, _3, _4);
  AdvGDrive1.OnDownloadProgress = std::bind(&TStorageConnection::AdvGDrive1DownloadProgress, this, _1, _2, _3, _4);
  AdvGDrive1.OnUploadProgress = std::bind(&TStorageConnection::AdvGDrive1UploadProgress, this, _1, _2, _3, _4);
  AdvSkyDrive1.OnDownloadProgress = std::bind(&TStorageConnection::AdvSkyDrive1DownloadProgress, this, _1, _2, _3, _4);
  // One handler serves both directions for this client.
  AdvSkyDrive1.OnUploadProgress = AdvSkyDrive1.OnDownloadProgress;
}

void TStorageConnection::CONNECT() {
  Note("CONNECT");
  AdvDropBox1.App.Key = Settings.ApplicationKey();
  AdvDropBox1.App.Secret = Settings.ApplicationSecret();
  // The selection stays locked until DoDisconnect enables it again.
  RadioGroup1.Enabled = false;

  TCloudStorage* client = Storage();
  if (client->App.Key.empty()) {
    platform::ui::ShowDialog(form_.Application.Title, kNoApplicationKey, platform::ui::DialogIcon::None,
                             platform::ui::DialogButtons::Ok);
    return;
  }
  // The service's addresses are settings of the same deployment; the Dropbox client needs them
  // before its first request.
  AdvDropBox1.Endpoints = Settings.ServiceEndpoints();
  AdvDropBox1.RedirectUrl = Settings.RedirectUrl();

  // Held in memory only: the block never reaches the disk.
  client->LoadTokens(Settings.ProvisionedTokenBlock());

  bool ok = client->TestTokens();
  // Refreshing is tried only after the test has failed, and its result then decides alone between
  // the connected path and the sign-in.
  if (!ok) ok = client->RefreshAccess();

  if (ok) {
    {
      // The inner block restores the cursor before the status changes, and also when the listing
      // throws.
      HourGlass hourGlass;
      client->GetDriveInfo();
    }
    DoConnect();
    // The text comes before the timer: the next tick dispatches on it and goes to CheckAndInstall,
    // whereas "Connecting..." would lead to Nothing.
    form_.SetStatus(status::kConnected);
    form_.tmr1.SetEnabled(true);
    return;
  }
  client->DoAuth();
  client->SaveTokens();
}

TCloudStorage* TStorageConnection::Storage() {
  switch (RadioGroup1.ItemIndex) {
    case 0:
      return &AdvDropBox1;
    case 1:
      return &AdvGDrive1;
    case 2:
      return &AdvSkyDrive1;
    default:
      return nullptr;
  }
}

// The window's other storage controls are never shown; the radio group is all that changes.
void TStorageConnection::DoConnect() {
  Note("DoConnect");
  RadioGroup1.Enabled = false;
}

void TStorageConnection::DoDisconnect() {
  Note("DoDisconnect");
  Authenticated = false;
  RadioGroup1.Enabled = true;
}

void TStorageConnection::AdvDropBox1ReceivedAccessToken(TCloudStorage& Sender) {
  Note("AdvDropBox1ReceivedAccessToken");
  // Set first, so that a sign-in form closing from here on is not taken by
  // AdvDropBox1AuthFormClose for an abandoned sign-in. CONNECT does not set this flag when the
  // provisioned tokens work.
  Authenticated = true;
  Sender.GetDriveInfo();
  Sender.SaveTokens();
  DoConnect();
}

void TStorageConnection::AdvDropBox1AuthFormClose(TCloudStorage&) {
  Note("AdvDropBox1AuthFormClose");
  // Closing the form without having received a token resets the connection state; after a token
  // the connection is kept.
  if (!Authenticated) DoDisconnect();
}

// Shared by the progress handlers of all the clients. Values of 2^32 and above wrap: 5,000,000,000
// reaches the bar as 705,032,704.
void TStorageConnection::SetProgress(std::int64_t position, std::int64_t total) {
  form_.ProgressBar1.SetPosition(Low32(position));
  form_.ProgressBar1.SetMax(Low32(total));
}

void TStorageConnection::AdvDropBox1DownloadProgress(TCloudStorage&, const std::string&, std::int64_t Position,
                                                     std::int64_t Total) {
  SetProgress(Position, Total);
}
void TStorageConnection::AdvDropBox1UploadProgress(TCloudStorage&, const std::string&, std::int64_t Position,
                                                   std::int64_t Total) {
  SetProgress(Position, Total);
}
void TStorageConnection::AdvGDrive1DownloadProgress(TCloudStorage&, const std::string&, std::int64_t Position,
                                                    std::int64_t Total) {
  SetProgress(Position, Total);
}
void TStorageConnection::AdvGDrive1UploadProgress(TCloudStorage&, const std::string&, std::int64_t Position,
                                                  std::int64_t Total) {
  SetProgress(Position, Total);
}
void TStorageConnection::AdvSkyDrive1DownloadProgress(TCloudStorage&, const std::string&, std::int64_t Position,
                                                      std::int64_t Total) {
  SetProgress(Position, Total);
}

}  // namespace zura
