#pragma once
// The native build's stand-in for the executable's resource section: the source that
// zura_add_resources generates registers its entries here before main runs.

#include <cstddef>

namespace zura::platform::posix {

struct RawResourceEntry {
  const char* name;
  const char* data;
  std::size_t size;
};

// Returns a value so that a generated source can call it from a namespace-scope initialiser.
bool RegisterRawResources(const RawResourceEntry* entries, std::size_t count);

}  // namespace zura::platform::posix
