/*
 * Fetches each setting from its named resource on every call and keeps no copy here, so a missing
 * one shows only when it is asked for.
 */
#include "storage/deployment_settings.h"

#include "platform/resources.h"

namespace zura::storage {

std::string LoadApplicationKey() { return platform::LoadRawResource("APP_KEY"); }
std::string LoadApplicationSecret() { return platform::LoadRawResource("APP_SECRET"); }
std::string LoadProvisionedTokenBlock() { return platform::LoadRawResource(kTokensResource); }

std::string LoadRedirectUrl() { return platform::LoadRawResource("REDIRECT_URL"); }
std::string LoadPackagePublicKey() { return platform::LoadRawResource("PACKAGE_PUBLIC_KEY"); }

TServiceEndpoints LoadServiceEndpoints() {
  // Passed by position: the order must stay the one TServiceEndpoints takes.
  return {platform::LoadRawResource("API_URL"), platform::LoadRawResource("CONTENT_URL"),
          platform::LoadRawResource("AUTH_URL")};
}

}  // namespace zura::storage
