#include "platform/file.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/temporary_file_name.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

using win32::FileFailure;

namespace {

// A protected access list with one entry, full access for the file's owner, nothing inherited:
// for files that hold secrets.
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(const std::string& pathForErrors) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
      throw FileFailure("Cannot create file", pathForErrors, ::GetLastError());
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

ReplacingFileWriter::ReplacingFileWriter(std::string targetPath, FileAccess access)
    : targetPath_(std::move(targetPath)), handle_(std::make_unique<Handle>()) {
  std::optional<OwnerOnlySecurity> ownerOnly;
  if (access == FileAccess::OwnerOnly) ownerOnly.emplace(targetPath_);
  for (int attempt = 0;; ++attempt) {
    temporaryPath_ = detail::TemporaryNameBeside(targetPath_);
    handle_->file = win32::ScopedFileHandle(::CreateFileW(win32::LongPath(temporaryPath_).c_str(), GENERIC_WRITE, 0,
                                                          ownerOnly ? ownerOnly->Attributes() : nullptr, CREATE_NEW,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle_->file) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 9) throw FileFailure("Cannot create file", targetPath_, error);
  }
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_) Discard();
}

void ReplacingFileWriter::Discard() noexcept {
  handle_->file.Reset();
  ::DeleteFileW(win32::LongPath(temporaryPath_).c_str());
}

void ReplacingFileWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle_->file.Get(), bytes.data(), chunk, &put, nullptr)) {
      throw FileFailure("Cannot write file", targetPath_, ::GetLastError());
    }
    bytes.remove_prefix(put);
    size_ += put;
  }
}

void ReplacingFileWriter::Truncate() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_->file.Get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_->file.Get())) {
    throw FileFailure("Cannot write file", targetPath_, ::GetLastError());
  }
  size_ = 0;
}

void ReplacingFileWriter::Flush() {
  if (!::FlushFileBuffers(handle_->file.Get())) throw FileFailure("Cannot write file", targetPath_, ::GetLastError());
}

void ReplacingFileWriter::Commit() {
  handle_->file.Reset();
  if (!::MoveFileExW(win32::LongPath(temporaryPath_).c_str(), win32::LongPath(targetPath_).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    throw FileFailure("Cannot create file", targetPath_, ::GetLastError());
  }
  committed_ = true;
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  OwnerOnlySecurity ownerOnly(path);
  const std::wstring widePath = win32::LongPath(path);
  win32::ScopedFileHandle file(::CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, ownerOnly.Attributes(), CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw FileFailure("Cannot create file", path, ::GetLastError());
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
    throw FileFailure("Cannot write file", path, error);
  }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access) {
  ReplacingFileWriter writer(path, access);
  writer.Write(bytes);
  writer.Flush();
  writer.Commit();
}

}  // namespace zura::platform
