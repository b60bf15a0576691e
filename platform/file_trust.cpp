#include "platform/file_trust.h"

// The words are the same on every system; what is checked is per system.

namespace zura::platform {

std::string DescribeDistrust(const EntryTrust& trust) {
  switch (trust.verdict) {
    case TrustVerdict::Trusted:
      return {};
    case TrustVerdict::Missing:
      return "does not exist";
    case TrustVerdict::Link:
      return "is a link";
    case TrustVerdict::ForeignOwner:
      return "is owned by " + trust.detail;
    case TrustVerdict::OthersMayWrite:
      return "may be changed by " + trust.detail;
    case TrustVerdict::Unreadable:
      break;
  }
  return "cannot be checked: " + trust.detail;
}

}  // namespace zura::platform
