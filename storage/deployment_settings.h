#pragma once
// The deployment settings built into the executable as raw-data resources (platform/resources.h):
// CMake's ZURA_APP_KEY, ZURA_APP_SECRET, ZURA_TOKENS_FILE, ZURA_API_URL, ZURA_CONTENT_URL,
// ZURA_AUTH_URL, ZURA_REDIRECT_URL and ZURA_PACKAGE_PUBLIC_KEY. A missing resource raises
// "Resource %s not found". None of them is ever logged.

#include <string>

#include "storage/adv_dropbox.h"

namespace zura::storage {

inline constexpr const char* kTokensResource = "TOKENS";

std::string LoadApplicationKey();
std::string LoadApplicationSecret();
// The provisioned token block; read on every connection and never written to disk.
std::string LoadProvisionedTokenBlock();
TServiceEndpoints LoadServiceEndpoints();
// The sign-in's loopback redirect address, as registered with the service.
std::string LoadRedirectUrl();

// The public key that update packages must be signed with, in its text form
// (update/package_signature.h). Empty only in a build made with ZURA_ALLOW_UNSIGNED_PACKAGES=ON.
std::string LoadPackagePublicKey();

}  // namespace zura::storage
