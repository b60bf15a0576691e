#pragma once
// The reader's own error, in the words of the archive component the updater was written for: a text,
// then " - Native error: " and the component's five-digit error number, as in
// "Invalid archive file. - Native error: 00035".

#include <stdexcept>
#include <string>

namespace zura::zip {

namespace native_error {
constexpr int kBadData = 8;  // size or CRC-32 mismatch, data that does not inflate, unsupported method
constexpr int kFileNotFound = 12;
constexpr int kCannotCreateFile = 19;
constexpr int kCannotCreateFolder = 20;
constexpr int kInvalidArchive = 35;
constexpr int kDeflate64 = 55;
}  // namespace native_error

class ZipError : public std::runtime_error {
 public:
  ZipError(int nativeError, const std::string& text);

  int NativeError() const noexcept { return nativeError_; }
  // The text without the native error number.
  const std::string& Text() const noexcept { return text_; }

 private:
  int nativeError_;
  std::string text_;
};

ZipError FileNotFoundError(const std::string& path);
ZipError InvalidArchiveError();
ZipError CannotCreateFolderError(const std::string& folder);
ZipError CannotCreateFileError(const std::string& path);
ZipError BadDataError();
ZipError Deflate64Error();

}  // namespace zura::zip
