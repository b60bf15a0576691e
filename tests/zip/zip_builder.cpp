/*
 * Turns entry descriptions into the bytes of a ZIP archive by appending little-endian fields to
 * one growing string. BuildZip first writes each entry's local header and data, encrypting if
 * asked, and keeps the resulting offset, sizes, CRC and flags in a Written record. A second pass
 * reads those records by index to write the central directory, and the end records use the offsets
 * measured around it. CRC and size overrides in an entry win over computed values, so headers can
 * disagree with the data.
 */
#include "tests/zip/zip_builder.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace zura::test {

namespace {

// Low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped, and the wider
// writers are built on this one.
void Put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint64_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t value) {
  Put32(out, value & 0xFFFFFFFF);
  Put32(out, value >> 32);
}

// The keys carry over from password to data, so one object serves one entry, whose header and data
// must pass through it as a single sequence.
class PkwareEncryptor {
 public:
  explicit PkwareEncryptor(const std::string& password) {
    for (const char c : password) Update(static_cast<unsigned char>(c));
  }
  std::string Encrypt(const std::string& plain) {
    std::string out = plain;
    for (char& c : out) {
      const std::uint32_t temp = (keys_[2] & 0xFFFF) | 2;
      const auto p = static_cast<unsigned char>(c);
      c = static_cast<char>(p ^ ((temp * (temp ^ 1)) >> 8));
      // The keys advance on the plain byte, saved before c was overwritten, because a decryptor
      // has only the recovered plain byte to advance its own.
      Update(p);
    }
    return out;
  }

 private:
  void Update(unsigned char p) {
    const z_crc_t* table = get_crc_table();
    keys_[0] = static_cast<std::uint32_t>(table[(keys_[0] ^ p) & 0xFF]) ^ (keys_[0] >> 8);
    // Relies on unsigned 32-bit wraparound. Each key mixes in the one just updated, so these three
    // lines cannot be reordered.
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813 + 1;
    keys_[2] = static_cast<std::uint32_t>(table[(keys_[2] ^ (keys_[1] >> 24)) & 0xFF]) ^ (keys_[2] >> 8);
  }
  std::array<std::uint32_t, 3> keys_ = {0x12345678, 0x23456789, 0x34567890};
};

struct Written {
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint16_t flags = 0;
};

std::string Zip64Extra(const Written& w, bool withOffset) {
  std::string data;
  // The uncompressed size comes first, the reverse of the ordinary headers. The data is 16 bytes,
  // or 24 with the offset.
  Put64(data, w.uncompressedSize);
  Put64(data, w.compressedSize);
  if (withOffset) Put64(data, w.offset);
  std::string extra;
  Put16(extra, 0x0001);
  Put16(extra, data.size());
  return extra + data;
}

}  // namespace

std::uint32_t Crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string UnicodePathExtra(const std::string& storedName, const std::string& utf8Name) {
  std::string data(1, '\x01');
  // The CRC of the stored name lets a reader ignore this field if the entry was renamed without
  // updating it.
  Put32(data, Crc32(storedName));
  data += utf8Name;
  std::string extra;
  Put16(extra, 0x7075);
  Put16(extra, data.size());
  return extra + data;
}

std::string Deflate(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits give raw deflate, without the zlib header and trailer.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // Room for the worst case lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&stream, bytes.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string BuildZip(const std::vector<FixtureEntry>& entries, const ArchiveOptions& options) {
  std::string out = options.prefix;
  const std::uint64_t base = out.size();  // offsets are counted from the archive's own start
  std::vector<Written> written;
  for (const FixtureEntry& e : entries) {
    Written w;
    w.offset = out.size() - base;
    w.crc = e.crc.value_or(Crc32(e.content));
    w.uncompressedSize = e.uncompressedSize.value_or(e.content.size());
    w.flags = e.extraFlags;
    if (e.dataDescriptor) w.flags |= 0x0008;
    // Raw data wins over the method. Without it, any method but 8 writes the content unchanged.
    std::string data = e.rawData ? *e.rawData : e.method == 8 ? Deflate(e.content) : e.content;
    if (e.password) {
      w.flags |= 0x0001;
      std::string header = "0123456789a";  // fixed "random" bytes keep fixtures reproducible
      // The twelfth header byte lets a reader check the password. With a descriptor the local
      // header has no CRC, so the time's high byte serves: the default time 0x6CB5 gives 0x6C.
      header += static_cast<char>(e.dataDescriptor ? (e.dosTime >> 8) : (w.crc >> 24));
      PkwareEncryptor encryptor(*e.password);
      data = encryptor.Encrypt(header + data);
    }
    // Counted after encryption, so it includes the 12-byte header: 5 stored bytes become 17.
    w.compressedSize = data.size();

    const bool hideSizes = e.dataDescriptor;
    std::string local;
    Put32(local, 0x04034B50);
    Put16(local, e.zip64 ? 45 : 20);
    Put16(local, w.flags);
    Put16(local, e.method);
    Put16(local, e.dosTime);
    Put16(local, e.dosDate);
    Put32(local, hideSizes ? 0 : w.crc);
    Put32(local, e.zip64 ? 0xFFFFFFFF : hideSizes ? 0 : w.compressedSize);
    Put32(local, e.zip64 ? 0xFFFFFFFF : hideSizes ? 0 : w.uncompressedSize);
    // With a descriptor, the ZIP64 sizes here are zeros from a blank Written; the real ones follow
    // the data.
    const std::string extra = (e.zip64 ? Zip64Extra(hideSizes ? Written{} : w, false) : std::string()) + e.extra;
    Put16(local, e.name.size());
    Put16(local, extra.size());
    out += local + e.name + extra + data;
    if (e.dataDescriptor) {
      if (e.descriptorSignature) Put32(out, 0x08074B50);
      Put32(out, w.crc);
      if (e.zip64) {
        Put64(out, w.compressedSize);
        Put64(out, w.uncompressedSize);
      } else {
        Put32(out, w.compressedSize);
        Put32(out, w.uncompressedSize);
      }
    }
    written.push_back(w);
  }
  // Leaves out the end records too, whatever zip64End says.
  if (!options.centralDirectory) return out + options.suffix;

  const std::uint64_t cdOffset = out.size() - base;
  for (size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    const Written& w = written[i];
    const std::string extra = (e.zip64 ? Zip64Extra(w, true) : std::string()) + e.extra;
    Put32(out, 0x02014B50);
    Put16(out, (0 << 8) | 45);  // made by MS-DOS, so the attributes are DOS ones
    Put16(out, e.zip64 ? 45 : 20);
    Put16(out, w.flags);
    Put16(out, e.method);
    Put16(out, e.dosTime);
    Put16(out, e.dosDate);
    Put32(out, w.crc);
    Put32(out, e.zip64 ? 0xFFFFFFFF : w.compressedSize);
    Put32(out, e.zip64 ? 0xFFFFFFFF : w.uncompressedSize);
    Put16(out, e.name.size());
    Put16(out, extra.size());
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, e.externalAttributes);
    Put32(out, e.zip64 ? 0xFFFFFFFF : w.offset);
    out += e.name + extra;
  }
  // Taken before any end record is written, so it is also the ZIP64 end record's position, which
  // the locator needs.
  const std::uint64_t cdEnd = out.size() - base;
  const std::uint64_t cdSize = cdEnd - cdOffset;
  if (options.zip64End) {
    Put32(out, 0x06064B50);
    // Bytes after this field: 2+2+4+4 and four 8-byte values make 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries.size());
    Put64(out, entries.size());
    Put64(out, cdSize);
    Put64(out, cdOffset);
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, cdEnd);
    Put32(out, 1);
  }
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, options.zip64End ? 0xFFFF : entries.size() & 0xFFFF);
  Put16(out, options.zip64End ? 0xFFFF : entries.size() & 0xFFFF);
  Put32(out, options.zip64End ? 0xFFFFFFFF : cdSize);
  Put32(out, options.zip64End ? 0xFFFFFFFF : cdOffset);
  // Zero comment length, so a suffix lies outside the end record.
  Put16(out, 0);
  return out + options.suffix;
}

}  // namespace zura::test
