#pragma once
// The settings the updater window gives its three storage clients. Event handlers are wired by the
// window; application credentials are set on every connection from the deployment settings.

#include "storage/adv_dropbox.h"
#include "storage/other_clients.h"

namespace zura::storage {

void ConfigureAdvDropBox1(TAdvDropBox& client);
void ConfigureAdvGDrive1(TAdvGDrive& client);
void ConfigureAdvSkyDrive1(TAdvSkyDrive& client);

}  // namespace zura::storage
