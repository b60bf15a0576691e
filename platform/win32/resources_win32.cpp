#include "platform/resources.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace zura::platform {

// Resources of a loaded module need no freeing: they live as long as the module.
std::string LoadRawResource(const std::string& name) {
  const HRSRC resource = ::FindResourceW(nullptr, win32::Widen(name).c_str(), RT_RCDATA);
  if (resource == nullptr) throw ResourceNotFound(name);
  const DWORD size = ::SizeofResource(nullptr, resource);
  const HGLOBAL loaded = ::LoadResource(nullptr, resource);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (size == 0) return std::string();
  if (data == nullptr) throw ResourceNotFound(name);
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace zura::platform
