#pragma once
// The Google Drive and SkyDrive clients: configured like the Dropbox client but never selected.
// No protocol is built for them; every operation raises ENotSupported.

#include <string>
#include <vector>

#include "storage/cloud_storage.h"

namespace zura::storage {

class TAdvGDrive : public TCloudStorage {
 public:
  std::vector<std::string> Scopes;

 protected:
  std::string ServiceName() const override { return "Google Drive"; }
};

class TAdvSkyDrive : public TCloudStorage {
 public:
  std::vector<std::string> Scopes;

 protected:
  std::string ServiceName() const override { return "SkyDrive"; }
};

}  // namespace zura::storage
