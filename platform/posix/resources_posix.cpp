#include "platform/resources.h"

#include <map>
#include <string_view>

#include "platform/posix/resource_table.h"

namespace zura::platform {

namespace {

// Built on first use, since the generated tables register from their own static initialisers.
std::map<std::string, std::string_view, std::less<>>& Table() {
  static std::map<std::string, std::string_view, std::less<>> table;
  return table;
}

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

namespace posix {

bool RegisterRawResources(const RawResourceEntry* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Table()[UpperCase(entries[i].name)] = std::string_view(entries[i].data, entries[i].size);
  }
  return true;
}

}  // namespace posix

// Names are matched without regard to ASCII case, as Windows matches resource names.
std::string LoadRawResource(const std::string& name) {
  const auto found = Table().find(UpperCase(name));
  if (found == Table().end()) throw ResourceNotFound(name);
  return std::string(found->second);
}

}  // namespace zura::platform
