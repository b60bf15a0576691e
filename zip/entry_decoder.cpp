#include "zip/entry_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "platform/codepage.h"
#include "zip/byte_order.h"
#include "zip/zip_error.h"

namespace zura::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEncryptionHeaderSize = 12;
// Large reads and large inflate targets are what make unpacking fast.
constexpr size_t kInputSize = 1 << 20;
constexpr size_t kOutputSize = 1 << 20;

// The traditional PKWARE stream cipher ("ZipCrypto").
class PkwareCipher {
 public:
  explicit PkwareCipher(std::string_view password) : table_(get_crc_table()) {
    for (const char c : password) Update(static_cast<unsigned char>(c));
  }

  void Decrypt(unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const std::uint32_t temp = (keys_[2] & 0xFFFF) | 2;
      const auto plain = static_cast<unsigned char>(data[i] ^ ((temp * (temp ^ 1)) >> 8));
      Update(plain);
      data[i] = plain;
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

EntryDecoder::EntryDecoder() = default;
EntryDecoder::~EntryDecoder() = default;

void EntryDecoder::CheckSupported(const ZipEntry& entry) {
  if ((entry.flags & (flag::kStrongEncryption | flag::kMaskedHeaders)) != 0) throw BadDataError();
  if (entry.method == method::kDeflate64) throw Deflate64Error();
  if (entry.method != method::kStored && entry.method != method::kDeflated) throw BadDataError();
}

std::uint64_t EntryDecoder::DataStart(const ArchiveSource& source, const ZipEntry& entry) {
  unsigned char header[kLocalHeaderSize];
  if (source.ReadAt(entry.localHeaderOffset, header, sizeof(header)) != sizeof(header)) throw BadDataError();
  ByteCursor cursor(std::string_view(reinterpret_cast<const char*>(header), sizeof(header)));
  if (cursor.U32() != kLocalSignature) throw BadDataError();
  cursor.Skip(22);
  const std::uint16_t nameLength = cursor.U16();
  const std::uint16_t extraLength = cursor.U16();
  return entry.localHeaderOffset + kLocalHeaderSize + nameLength + extraLength;
}

std::optional<std::string> EntryDecoder::FittingPassword(const ArchiveSource& source, const ZipEntry& entry,
                                                         const std::string& password) {
  const std::uint64_t start = DataStart(source, entry);
  unsigned char stored[kEncryptionHeaderSize];
  if (entry.compressedSize < kEncryptionHeaderSize ||
      source.ReadAt(start, stored, sizeof(stored)) != sizeof(stored)) {
    throw BadDataError();
  }
  const std::string ansi = platform::Utf8ToAnsi(password);
  for (const std::string* candidate : {&password, &ansi}) {
    if (candidate == &ansi && ansi == password) break;
    unsigned char header[kEncryptionHeaderSize];
    std::copy(std::begin(stored), std::end(stored), header);
    PkwareCipher cipher(*candidate);
    cipher.Decrypt(header, sizeof(header));
    if (header[kEncryptionHeaderSize - 1] == CheckByte(entry)) return *candidate;
  }
  return std::nullopt;
}

void EntryDecoder::Decode(const ArchiveSource& source, const ZipEntry& entry, const std::string& passwordBytes,
                          EntrySink& sink) {
  CheckSupported(entry);
  std::uint64_t position = DataStart(source, entry);
  std::uint64_t remaining = entry.compressedSize;
  if (position > source.Size() || remaining > source.Size() - position) throw BadDataError();  // cut off

  std::optional<PkwareCipher> cipher;
  if (entry.IsEncrypted()) {
    if (remaining < kEncryptionHeaderSize) throw BadDataError();
    unsigned char header[kEncryptionHeaderSize];
    if (source.ReadAt(position, header, sizeof(header)) != sizeof(header)) throw BadDataError();
    cipher.emplace(passwordBytes);
    cipher->Decrypt(header, sizeof(header));
    position += kEncryptionHeaderSize;
    remaining -= kEncryptionHeaderSize;
  }

  // The buffers grow to what the entries need, up to their full size, and stay for later entries.
  const size_t inputWanted = static_cast<size_t>(std::min<std::uint64_t>(kInputSize, std::max<std::uint64_t>(remaining, 1)));
  if (input_.size() < inputWanted) input_.resize(inputWanted);
  // Reads the next piece of stored data, decrypted; ZipError 8 when the file ends early.
  const auto readInput = [&]() -> size_t {
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(remaining, input_.size()));
    if (source.ReadAt(position, input_.data(), wanted) != wanted) throw BadDataError();
    if (cipher) cipher->Decrypt(input_.data(), wanted);
    position += wanted;
    remaining -= wanted;
    return wanted;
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
      const size_t got = readInput();
      emit(input_.data(), got);
    }
  } else {
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    // One byte more than declared is enough to catch an entry that inflates past its size.
    const size_t outputWanted =
        static_cast<size_t>(std::min<std::uint64_t>(kOutputSize, std::max<std::uint64_t>(declared + 1, 64 * 1024)));
    if (output_.size() < outputWanted) output_.resize(outputWanted);
    z_stream& stream = inflater_->stream;
    inflateReset(&stream);
    stream.avail_in = 0;
    for (;;) {
      if (stream.avail_in == 0 && remaining > 0) {
        stream.avail_in = static_cast<uInt>(readInput());
        stream.next_in = input_.data();
      }
      stream.next_out = output_.data();
      stream.avail_out = static_cast<uInt>(output_.size());
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_MEM_ERROR) throw std::bad_alloc();
      emit(output_.data(), output_.size() - stream.avail_out);
      if (result == Z_STREAM_END) break;
      // Z_BUF_ERROR: no progress possible, which with output room means the input ran out.
      if (result != Z_OK && !(result == Z_BUF_ERROR && remaining > 0)) throw BadDataError();
    }
  }
  if (written != declared || static_cast<std::uint32_t>(crc) != entry.crc32) throw BadDataError();
}

}  // namespace zura::zip
