#pragma once
// Opening an address in the user's own web browser (the sign-in page of the storage service,
// which refuses sign-ins inside embedded browsers).

#include <string>

namespace zura::platform {

// Hands the address to the system's default browser; false when the system could not start one.
// Returns without waiting for the browser.
bool OpenInBrowser(const std::string& url);

}  // namespace zura::platform
