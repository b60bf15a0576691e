#include "zip/entry_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "platform/codepage.h"
#include "zip/local_header.h"
#include "zip/zip_error.h"

namespace zura::zip {

namespace {

constexpr size_t kEncryptionHeaderSize = 12;
// A large inflate target is what makes unpacking fast: most entries inflate in one call.
constexpr size_t kOutputSize = 1 << 20;
// What a local header's name and extra field take, as far as a read-ahead should count on it.
constexpr size_t kHeaderFieldsGuess = 1024;

// The traditional PKWARE stream cipher ("ZipCrypto").
class PkwareCipher {
 public:
  explicit PkwareCipher(std::string_view password) : table_(get_crc_table()) {
    for (const char c : password) Update(static_cast<unsigned char>(c));
  }

  // From the stored bytes to plain ones.
  void Decrypt(const unsigned char* stored, unsigned char* plain, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const std::uint32_t temp = (keys_[2] & 0xFFFF) | 2;
      plain[i] = static_cast<unsigned char>(stored[i] ^ ((temp * (temp ^ 1)) >> 8));
      Update(plain[i]);
    }
  }

 private:
  void Update(unsigned char plain) {
    keys_[0] = Crc(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813 + 1;
    keys_[2] = Crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  std::uint32_t Crc(std::uint32_t crc, unsigned char byte) const {
    return static_cast<std::uint32_t>(table_[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
  }

  const z_crc_t* table_;
  std::array<std::uint32_t, 3> keys_ = {0x12345678, 0x23456789, 0x34567890};
};

std::string_view AsText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The byte the last decrypted header byte must equal: the CRC's high byte, or the time's when
// the CRC was not known before the data was written.
unsigned char CheckByte(const ZipEntry& entry) {
  return (entry.flags & flag::kDataDescriptor) != 0 ? static_cast<unsigned char>(entry.dosTime >> 8)
                                                    : static_cast<unsigned char>(entry.crc32 >> 24);
}

}  // namespace

struct EntryDecoder::Inflater {
  Inflater() {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  z_stream stream{};
};

EntryDecoder::EntryDecoder(const ArchiveSource& source) : window_(source) {}
EntryDecoder::~EntryDecoder() = default;

void EntryDecoder::CheckSupported(const ZipEntry& entry) {
  if ((entry.flags & (flag::kStrongEncryption | flag::kMaskedHeaders)) != 0) throw BadDataError();
  if (entry.method == method::kDeflate64) throw Deflate64Error();
  if (entry.method != method::kStored && entry.method != method::kDeflated) throw BadDataError();
}

std::uint64_t EntryDecoder::DataStart(const ZipEntry& entry) {
  // The data follows the header, so one read can bring both.
  const std::uint64_t headerAndData =
      kLocalHeaderFixedSize + kHeaderFieldsGuess + std::min<std::uint64_t>(entry.compressedSize, ArchiveWindow::kSize);
  const std::span<const unsigned char> fixedPart =
      window_.At(entry.localHeaderOffset, kLocalHeaderFixedSize, headerAndData);
  const std::optional<size_t> headerSize = LocalHeaderSize(AsText(fixedPart));
  if (!headerSize) throw BadDataError();
  const std::span<const unsigned char> header = window_.At(entry.localHeaderOffset, *headerSize, headerAndData);
  if (header.size() < *headerSize) throw BadDataError();
  // The data read is the entry the directory describes, never another one a streaming reader
  // would take from this header.
  if (!LocalHeaderAgrees(ParseLocalHeader(AsText(header).substr(0, *headerSize)), entry)) throw BadDataError();
  return entry.localHeaderOffset + *headerSize;
}

std::optional<std::string> EntryDecoder::FittingPassword(const ZipEntry& entry, const std::string& password) {
  const std::uint64_t start = DataStart(entry);
  if (entry.compressedSize < kEncryptionHeaderSize) throw BadDataError();
  const std::span<const unsigned char> stored = window_.At(start, kEncryptionHeaderSize, entry.compressedSize);
  if (stored.size() < kEncryptionHeaderSize) throw BadDataError();
  const std::string ansi = platform::Utf8ToAnsi(password);
  for (const std::string* candidate : {&password, &ansi}) {
    if (candidate == &ansi && ansi == password) break;
    unsigned char header[kEncryptionHeaderSize];
    PkwareCipher cipher(*candidate);
    cipher.Decrypt(stored.data(), header, sizeof(header));
    if (header[kEncryptionHeaderSize - 1] == CheckByte(entry)) return *candidate;
  }
  return std::nullopt;
}

void EntryDecoder::Decode(const ZipEntry& entry, const std::string& passwordBytes, EntrySink& sink) {
  CheckSupported(entry);
  const std::uint64_t archiveSize = window_.Source().Size();
  std::uint64_t position = DataStart(entry);
  std::uint64_t remaining = entry.compressedSize;
  if (position > archiveSize || remaining > archiveSize - position) throw BadDataError();  // cut off

  std::optional<PkwareCipher> cipher;
  if (entry.IsEncrypted()) {
    if (remaining < kEncryptionHeaderSize) throw BadDataError();
    const std::span<const unsigned char> stored = window_.At(position, kEncryptionHeaderSize, remaining);
    if (stored.size() < kEncryptionHeaderSize) throw BadDataError();
    unsigned char header[kEncryptionHeaderSize];
    cipher.emplace(passwordBytes);
    cipher->Decrypt(stored.data(), header, sizeof(header));
    position += kEncryptionHeaderSize;
    remaining -= kEncryptionHeaderSize;
  }

  // The next piece of stored data, decrypted, straight from the window; ZipError 8 when the file
  // ends early. Decryption writes elsewhere: the window's bytes may belong to other entries too.
  const auto nextInput = [&]() -> std::span<const unsigned char> {
    std::span<const unsigned char> piece = window_.At(position, 1, remaining);
    if (piece.empty()) throw BadDataError();
    piece = piece.first(static_cast<size_t>(std::min<std::uint64_t>(piece.size(), remaining)));
    if (cipher) {
      if (!decrypted_) decrypted_ = std::make_unique_for_overwrite<unsigned char[]>(ArchiveWindow::kSize);
      cipher->Decrypt(piece.data(), decrypted_.get(), piece.size());
      piece = {decrypted_.get(), piece.size()};
    }
    position += piece.size();
    remaining -= piece.size();
    return piece;
  };

  const std::uint64_t declared = entry.uncompressedSize;
  std::uint64_t written = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  const auto emit = [&](const unsigned char* data, size_t size) {
    // The declared size is a promise of the input: hold it to it before anything reaches the disk.
    if (size > declared - written) throw BadDataError();
    crc = crc32_z(crc, data, size);
    sink.Write(data, size);
    written += size;
  };

  if (entry.method == method::kStored) {
    if (remaining != declared) throw BadDataError();
    while (remaining > 0) {
      const std::span<const unsigned char> piece = nextInput();
      emit(piece.data(), piece.size());
    }
  } else {
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    if (!output_) output_ = std::make_unique_for_overwrite<unsigned char[]>(kOutputSize);
    z_stream& stream = inflater_->stream;
    inflateReset(&stream);
    stream.avail_in = 0;
    // The output buffer is handed on only when it is full or the entry ends, so an entry whose
    // stored data spans two reads still reaches the sink in one piece.
    stream.next_out = output_.get();
    stream.avail_out = static_cast<uInt>(kOutputSize);
    for (;;) {
      if (stream.avail_in == 0 && remaining > 0) {
        const std::span<const unsigned char> piece = nextInput();
        // inflate only reads its input; zlib declares it const only when built with ZLIB_CONST.
        stream.next_in = const_cast<unsigned char*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
      }
      // Z_FINISH: an entry that ends within this call needs no sliding window, so inflate does not
      // copy its output there; one that does not end goes on as with Z_NO_FLUSH.
      const int result = inflate(&stream, Z_FINISH);
      if (result == Z_MEM_ERROR) throw std::bad_alloc();
      const bool ended = result == Z_STREAM_END;
      if (ended || stream.avail_out == 0) {
        emit(output_.get(), kOutputSize - stream.avail_out);
        if (ended) break;
        stream.next_out = output_.get();
        stream.avail_out = static_cast<uInt>(kOutputSize);
      } else if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_in != 0 || remaining == 0) {
        // Damaged, or cut off: the data ended before the deflate stream did.
        throw BadDataError();
      }
    }
  }
  if (written != declared || static_cast<std::uint32_t>(crc) != entry.crc32) throw BadDataError();
}

}  // namespace zura::zip
