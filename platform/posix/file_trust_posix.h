#pragma once
// The trust check on an open descriptor, for the other services of this layer that open files
// themselves (the continued file).

#include "platform/file_trust.h"

namespace zura::platform::posix {

EntryTrust CheckOpenFileTrust(int fd);

}  // namespace zura::platform::posix
