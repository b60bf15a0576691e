/*
 * Holds what the storage clients share: reading and writing tokens, reporting progress, and
 * default operations that refuse. A client overrides the operations it offers. Token loading and
 * saving both use PersistTokens.Section, so it must be set before either runs.
 */
#include "storage/cloud_storage.h"

#include "platform/crypto.h"
#include "platform/ui/message_pump.h"
#include "util/binary_text.h"
#include "util/ini_file.h"

namespace zura::storage {

void TCloudStorage::LoadTokens(std::string_view tokenBlock) {
  Tokens = ReadTokenBlock(tokenBlock, PersistTokens.Section);
}

// These defaults need no return value, since RaiseNotSupported is [[noreturn]] and leaves by
// throwing.
bool TCloudStorage::TestTokens() { RaiseNotSupported(); }
bool TCloudStorage::RefreshAccess() { RaiseNotSupported(); }
void TCloudStorage::DoAuth() { RaiseNotSupported(); }
void TCloudStorage::GetDriveInfo() { RaiseNotSupported(); }
void TCloudStorage::SaveTokens() { RaiseNotSupported(); }
bool TCloudStorage::Download(const TCloudItem&, const std::string&, const std::string&) { RaiseNotSupported(); }
void TCloudStorage::ReadRange(const TCloudItem&, std::uint64_t, std::uint64_t, const TRangeSink&,
                              const TProgressSpan&) {
  RaiseNotSupported();
}

void TCloudStorage::RaiseNotSupported() const {
  throw ENotSupported("The " + ServiceName() + " storage is not supported by this updater");
}

void TCloudStorage::WriteTokenFile() const {
  const std::string& fileName = PersistTokens.Key;
  try {
    IniFile file(fileName);
    for (const TokenKey& key : kTokenKeys) {
      // key.value is a pointer to a member of Tokens, so kTokenKeys alone decides which fields are
      // written. A throw here skips Save.
      file.WriteString(PersistTokens.Section, key.name, ToBase64(platform::ProtectForUser(Tokens.*key.value)));
    }
    file.Save();
  } catch (const std::exception&) {
    // The platform's own message names a temporary file or a system detail; the user is told
    // about the token file.
    throw std::runtime_error("Unable to write to " + fileName);
  }
}

void TCloudStorage::ReportProgress(const std::string& fileName, std::int64_t position, std::int64_t total) {
  // Calling an empty std::function would throw, hence the test; messages are processed even when
  // no handler is set.
  if (OnDownloadProgress) OnDownloadProgress(*this, fileName, position, total);
  messagePump_.Breathe();
}

}  // namespace zura::storage
