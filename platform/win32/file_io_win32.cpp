#include "platform/file_io.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace {

// The system's text for an error code, without the trailing line break and full stop.
std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 ? std::wstring(text, length) : L"System error " + std::to_wstring(error);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return win32::Narrow(message);
}

FileError Failure(const char* what, const std::string& path, DWORD error) {
  return FileError(std::string(what) + " \"" + path + "\". " + Reason(error));
}

std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%04x", random(), counter++ & 0xFFFF);
  return text;
}

// A protected access list with one entry, full access for the file's owner, nothing inherited:
// for files that hold secrets.
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(const std::string& pathForErrors) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
      throw Failure("Cannot create file", pathForErrors, ::GetLastError());
    }
    descriptor_.reset(descriptor);
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor, FALSE};
  }

  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor_{nullptr, &::LocalFree};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

struct ReplacingFileWriter::Handle {
  win32::ScopedFileHandle file;
};

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const win32::ScopedFileHandle file(::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Failure("Cannot open file", path, error);
  }
  std::string content;
  char block[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.Get(), block, sizeof block, &got, nullptr))
      throw Failure("Cannot open file", path, ::GetLastError());
    if (got == 0) return content;
    content.append(block, got);
  }
}

ReplacingFileWriter::ReplacingFileWriter(std::string targetPath, FileAccess access)
    : targetPath_(std::move(targetPath)), handle_(std::make_unique<Handle>()) {
  std::optional<OwnerOnlySecurity> ownerOnly;
  if (access == FileAccess::OwnerOnly) ownerOnly.emplace(targetPath_);
  for (int attempt = 0;; ++attempt) {
    temporaryPath_ = targetPath_ + ".~" + RandomSuffix() + ".part";
    handle_->file = win32::ScopedFileHandle(
        ::CreateFileW(win32::Widen(temporaryPath_).c_str(), GENERIC_WRITE, 0, ownerOnly ? ownerOnly->Attributes() : nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle_->file) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 9) throw Failure("Cannot create file", targetPath_, error);
  }
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_) Discard();
}

void ReplacingFileWriter::Discard() noexcept {
  handle_->file.Reset();
  ::DeleteFileW(win32::Widen(temporaryPath_).c_str());
}

void ReplacingFileWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle_->file.Get(), bytes.data(), chunk, &put, nullptr)) {
      throw Failure("Cannot write file", targetPath_, ::GetLastError());
    }
    bytes.remove_prefix(put);
    size_ += put;
  }
}

void ReplacingFileWriter::Truncate() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_->file.Get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_->file.Get())) {
    throw Failure("Cannot write file", targetPath_, ::GetLastError());
  }
  size_ = 0;
}

void ReplacingFileWriter::Commit() {
  handle_->file.Reset();
  if (!::MoveFileExW(win32::Widen(temporaryPath_).c_str(), win32::Widen(targetPath_).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    throw Failure("Cannot create file", targetPath_, ::GetLastError());
  }
  committed_ = true;
}

struct FileBlockReader::Handle {
  win32::ScopedFileHandle file;
};

FileBlockReader::FileBlockReader(const std::string& path) : path_(path), handle_(std::make_unique<Handle>()) {
  handle_->file = win32::ScopedFileHandle(::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!handle_->file || !::GetFileSizeEx(handle_->file.Get(), &size)) throw Failure("Cannot open file", path, ::GetLastError());
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

FileBlockReader::~FileBlockReader() = default;

size_t FileBlockReader::ReadAt(std::uint64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_->file.Get(), buffer + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw Failure("Cannot read file", path_, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  OwnerOnlySecurity ownerOnly(path);
  const std::wstring widePath = win32::Widen(path);
  win32::ScopedFileHandle file(::CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, ownerOnly.Attributes(), CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("Cannot create file", path, ::GetLastError());
  DWORD error = 0;
  while (error == 0 && !bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file.Get(), bytes.data(), want, &put, nullptr)) error = ::GetLastError();
    bytes.remove_prefix(put);
  }
  if (error == 0 && !::FlushFileBuffers(file.Get())) error = ::GetLastError();
  file = win32::ScopedFileHandle();
  if (error != 0) {
    ::DeleteFileW(widePath.c_str());
    throw Failure("Cannot write file", path, error);
  }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access) {
  ReplacingFileWriter writer(path, access);
  writer.Write(bytes);
  writer.Commit();
}

}  // namespace zura::platform
