#pragma once
// Turns an entry's stored bytes back into its content: the traditional PKWARE decryption, stored
// copy or raw inflate, and the checks of size and CRC-32.

#include <memory>
#include <optional>
#include <string>

#include "zip/archive_window.h"
#include "zip/zip_entry.h"

namespace zura::zip {

// Where decoded content goes: a file on disk, or memory in tests. Write may throw to end the
// entry (a full disk).
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Write(const unsigned char* data, size_t size) = 0;
};

// One per archive: its read-ahead window, buffers and inflate state are reused from entry to entry.
class EntryDecoder {
 public:
  explicit EntryDecoder(const ArchiveSource& source);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // ZipError 55 for Deflate64, 8 for any other method or encryption the reader cannot decode, so
  // nobody is asked for a password it could not use.
  static void CheckSupported(const ZipEntry& entry);

  // For an encrypted entry: the bytes of the password (as typed, or in the ANSI code page, as
  // older tools stored it) whose check byte fits; nothing when neither fits.
  std::optional<std::string> FittingPassword(const ZipEntry& entry, const std::string& password);

  // Writes the content to the sink, never more than the entry's declared size, and checks the
  // size and CRC-32 at the end. ZipError 8 on any mismatch, damaged or cut-off data.
  // passwordBytes is what FittingPassword returned; ignored for an unencrypted entry.
  void Decode(const ZipEntry& entry, const std::string& passwordBytes, EntrySink& sink);

 private:
  std::uint64_t DataStart(const ZipEntry& entry);

  struct Inflater;
  ArchiveWindow window_;
  std::unique_ptr<Inflater> inflater_;
  // Allocated when first needed, not zeroed: only what inflate or decryption wrote is used.
  std::unique_ptr<unsigned char[]> output_;
  std::unique_ptr<unsigned char[]> decrypted_;
};

}  // namespace zura::zip
