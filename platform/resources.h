#pragma once
// Raw-data resources built into the executable: the deployment settings (application key and
// secret, the provisioned token block, the service's addresses). Windows keeps them as RCDATA
// resources compiled by windres; natively a generated table registers them at start-up. The
// CMake function zura_add_resources (cmake/ZuraResources.cmake) makes either from given values.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zura::platform {

class ResourceNotFound : public std::runtime_error {
 public:
  explicit ResourceNotFound(const std::string& name) : std::runtime_error("Resource " + name + " not found") {}
};

// The bytes of the raw-data resource of that name. Throws ResourceNotFound ("Resource %s not found").
std::string LoadRawResource(const std::string& name);

}  // namespace zura::platform
