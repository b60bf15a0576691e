/*
 * Builds the exceptions for archive failures: each factory pairs a fixed native error number with
 * its text and returns the error by value, leaving the throw to the caller.
 */
#include "zip/zip_error.h"

#include <cstdio>

namespace zura::zip {

namespace {

std::string WithNumber(const std::string& text, int nativeError) {
  char number[16];
  // Pads to five digits, so 8 becomes 00008; even the longest int, eleven characters with its
  // sign, fits the buffer.
  std::snprintf(number, sizeof(number), "%05d", nativeError);
  return text + " - Native error: " + number;
}

}  // namespace

// what() carries the numbered text, while text_ keeps the bare one for Text().
ZipError::ZipError(int nativeError, const std::string& text)
    : std::runtime_error(WithNumber(text, nativeError)), nativeError_(nativeError), text_(text) {}

ZipError FileNotFoundError(const std::string& path) {
  return ZipError(native_error::kFileNotFound, "File \"" + path + "\" not found");
}

ZipError InvalidArchiveError() { return ZipError(native_error::kInvalidArchive, "Invalid archive file."); }

ZipError CannotCreateFolderError(const std::string& folder) {
  return ZipError(native_error::kCannotCreateFolder, "Cannot create directory \"" + folder + "\"");
}

ZipError CannotCreateFileError(const std::string& path) {
  return ZipError(native_error::kCannotCreateFile, "Cannot create file \"" + path + "\"");
}

ZipError BadDataError() {
  return ZipError(native_error::kBadData, "Invalid size or check sum of file or unsupported compression format");
}

// Its own number lets NativeError() tell this case from BadDataError.
ZipError Deflate64Error() {
  return ZipError(native_error::kDeflate64, "Deflate64 compression method is not supported");
}

}  // namespace zura::zip
