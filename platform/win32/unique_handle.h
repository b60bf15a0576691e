#pragma once
// Move-only owners of Win32 handles, one type per invalid-handle sentinel: a process handle is
// invalid at null, a snapshot or file handle at INVALID_HANDLE_VALUE. Mixing the two up is the
// classic leak (or double close), so the sentinel is part of the type.

#include <windows.h>

#include <utility>

namespace zura::platform::win32 {

template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() noexcept : handle_(Traits::InvalidValue()) {}
  explicit UniqueHandle(Type handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  [[nodiscard]] bool IsValid() const noexcept { return handle_ != Traits::InvalidValue(); }
  explicit operator bool() const noexcept { return IsValid(); }
  [[nodiscard]] Type Get() const noexcept { return handle_; }

  Type Release() noexcept { return std::exchange(handle_, Traits::InvalidValue()); }
  void Reset(Type handle = Traits::InvalidValue()) noexcept {
    if (IsValid()) Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Type handle_;
};

// Process, thread, event and other kernel handles that are invalid at null.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type handle) noexcept { ::CloseHandle(handle); }
};

// Handles that are invalid at INVALID_HANDLE_VALUE: files, Toolhelp snapshots.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type InvalidValue() noexcept { return INVALID_HANDLE_VALUE; }
  static void Free(Type handle) noexcept { ::CloseHandle(handle); }
};

// Folder searches: FindFirstFileW's handle is closed by FindClose, not CloseHandle.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type InvalidValue() noexcept { return INVALID_HANDLE_VALUE; }
  static void Free(Type handle) noexcept { ::FindClose(handle); }
};

// Windows, invalid at null; destroying one destroys its child windows with it.
struct WindowHandleTraits {
  using Type = HWND;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type window) noexcept { ::DestroyWindow(window); }
};

// Fonts, brushes and other GDI objects, invalid at null.
template <typename Object>
struct GdiObjectTraits {
  using Type = Object;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type object) noexcept { ::DeleteObject(object); }
};

// What the system allocated for the caller with LocalAlloc: security descriptors, SID texts.
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type memory) noexcept { ::LocalFree(memory); }
};

using ScopedHandle = UniqueHandle<KernelHandleTraits>;
using ScopedFileHandle = UniqueHandle<FileHandleTraits>;
using ScopedFindHandle = UniqueHandle<FindHandleTraits>;
using ScopedWindow = UniqueHandle<WindowHandleTraits>;
using ScopedFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using ScopedBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using ScopedLocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace zura::platform::win32
