/*
 * Gives each storage client its fixed settings through one shared helper, after which two of the
 * three also receive the scopes their service is asked for.
 */
#include "storage/client_configuration.h"

namespace zura::storage {

namespace {

void ConfigureCommon(TCloudStorage& client, const char* tokenFile, bool logging) {
  client.Agent = "Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101";
  client.AuthFormSettings = {"Authorize", 900, 600};
  // The section is the same for all three clients, so only the separate file names keep their
  // tokens apart.
  client.PersistTokens = {plIniFile, "TOKENS", tokenFile};
  client.Logging = logging;
}

}  // namespace

void ConfigureAdvDropBox1(TAdvDropBox& client) { ConfigureCommon(client, ".\\DTOKENS.INI", false); }

void ConfigureAdvGDrive1(TAdvGDrive& client) {
  ConfigureCommon(client, ".\\GTOKENS.INI", true);
  client.Scopes = {"https://www.googleapis.com/auth/drive", "https://www.googleapis.com/auth/drive.file"};
}

void ConfigureAdvSkyDrive1(TAdvSkyDrive& client) {
  ConfigureCommon(client, ".\\STOKENS.INI", true);
  client.Scopes = {"wl.signin", "wl.basic", "wl.offline_access", "wl.skydrive", "wl.skydrive_update"};
}

}  // namespace zura::storage
