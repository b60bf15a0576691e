/*
 * Signs a ZIP package inside its own end-record comment and checks such a signature again. Both
 * directions search for the end record from the back of the file, then hash the release header,
 * the archive up to the comment-length field, and a zero length, so the digest does not depend on
 * the comment that carries the signature. A check goes from the key's text through the comment and
 * key id to the digest, and gives out the release only once the signature holds. Problems with the
 * signature or the public key are thrown as PackageSignatureError, short reads as
 * platform::FileError.
 */
#include "update/package_signature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "util/binary_text.h"

namespace zura::update {

namespace {

constexpr std::string_view kEndRecordMark = "PK\x05\x06";
constexpr size_t kEndRecordSize = 22;        // without its comment
constexpr size_t kCommentLengthOffset = 20;  // inside the end record
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kHashBlockSize = size_t{1} << 20;  // large reads; the package never whole
// The comment's head is the tag, a space, the key id, a space and the signature in Base64; the + 1
// here and in kSignatureOffset step over the spaces. A newline, the product, a newline and the
// version follow the head.
constexpr size_t kKeyIdOffset = kPackageSignatureTag.size() + 1;
constexpr size_t kSignatureOffset = kKeyIdOffset + kPackageKeyIdSize + 1;
// A signature of 64 bytes takes 22 groups of four Base64 characters: 22 * 4 = 88, padding
// included.
constexpr size_t kSignatureTextSize = 88;
static_assert(kSignatureOffset + kSignatureTextSize == kPackageSignatureHeadSize);
// The earlier format signed the archive's bytes alone; its packages could be listed as any release.
constexpr std::string_view kOldSignatureTag = "ZURASIG1";

const char* MessageOf(SignatureProblem problem) {
  // There is no default case, so a compiler can warn when a new problem has no message; the return
  // after the switch serves a value outside the enumerators.
  switch (problem) {
    case SignatureProblem::NotSigned:
      return "The update package is not signed by the vendor.";
    case SignatureProblem::OldFormat:
      return "The update package is signed in an old format that this updater does not accept.";
    case SignatureProblem::Damaged:
      return "The update package's signature is damaged.";
    case SignatureProblem::OtherKey:
      return "The update package is signed with a key that this updater does not accept.";
    case SignatureProblem::Mismatch:
      return "The update package does not match its signature.";
    case SignatureProblem::OtherProduct:
      return "The update package was signed for another product.";
    case SignatureProblem::OtherRelease:
      return "The update package was signed for another release.";
    case SignatureProblem::InvalidKey:
      return "The updater's key for checking update packages is not valid.";
  }
  return "The update package's signature cannot be checked.";
}

// Base64 of exactly the given size, in the one canonical spelling, or nothing.
std::optional<std::string> DecodeExactBase64(std::string_view text, size_t size) {
  std::optional<std::string> bytes = FromBase64(text);
  // Encoding the bytes again and comparing refuses other spellings of the same value. For example,
  // "QQ==" is the canonical form of the byte 'A', while "QR==" differs only in bits that a lenient
  // decoder drops.
  if (!bytes || bytes->size() != size || ToBase64(*bytes) != text) return std::nullopt;
  return bytes;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

unsigned LittleEndian16(const char* bytes) {
  // Each byte goes through unsigned char first, since a plain char of 0x80 or more may be negative
  // and would set the upper bits. The bytes 2C 01 give 0x2C + 0x01 * 256 = 300.
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

// The file's last end record. exact: its comment reaches exactly to the end of the file; when no
// record does, the last one found at all is given with exact false, so a comment cut short can
// still be told from a package that never had a signature.
struct FoundEnd {
  PackageEnd end;
  bool exact = false;
};

std::optional<FoundEnd> ScanForEnd(const platform::ReadOnlyFile& reader, const std::string& path) {
  const std::uint64_t size = reader.Size();
  // An end record cannot start further back than its 22 bytes and the longest comment, 22 + 65,535
  // = 65,557 bytes, so a larger file is searched in its tail alone.
  const size_t tailSize = static_cast<size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
  if (tailSize < kEndRecordSize) return std::nullopt;
  const std::uint64_t tailStart = size - tailSize;
  std::string tail(tailSize, '\0');
  if (reader.ReadAt(tailStart, tail.data(), tail.size()) != tail.size()) {
    throw platform::FileError("Cannot read file \"" + path + "\". The file changed while it was read");
  }
  std::optional<FoundEnd> loose;
  // The first position tried is tailSize - 22, the last where a whole record fits, and position 0
  // is tried too. This bound also keeps the reading of the length field and the subtraction for
  // available within the tail.
  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (std::string_view(tail).substr(at, kEndRecordMark.size()) != kEndRecordMark) continue;
    const size_t commentSize = LittleEndian16(tail.data() + at + kCommentLengthOffset);
    const size_t available = tailSize - at - kEndRecordSize;
    // The comment is cut to the bytes that are there: with a declared length of 200 and 150 bytes
    // left, the 150 are kept and exact stays false. Bytes left over after a shorter comment make
    // the record inexact as well.
    FoundEnd found{{tailStart + at, tail.substr(at + kEndRecordSize, std::min(commentSize, available))}, false};
    if (commentSize == available) {
      found.exact = true;
      return found;
    }
    // The scan runs backwards, so the first inexact record met is the file's last. It is only a
    // fallback, and the search goes on for one that fits exactly.
    if (!loose) loose = std::move(found);
  }
  return loose;
}

// SHA-256 of the release header, then the archive as it is without its comment: every byte before
// the end record's comment-length field, then that field as zero.
platform::Sha256Digest SignedDigest(const PackageRelease& release, const platform::ReadOnlyFile& reader,
                                    std::uint64_t endRecordOffset, const std::string& path,
                                    platform::ReplacingFileWriter* copy) {
  // With the end record at 1000, bytes 0 to 1019 are hashed from the file and the length field at
  // 1020 and 1021 is replaced by two zeros. Signing and checking must use the same bound, or no
  // signature would verify.
  const std::uint64_t signedSize = endRecordOffset + kCommentLengthOffset;
  platform::Sha256 hash;
  hash.Update(SignedReleaseHeader(release));
  std::vector<char> block(static_cast<size_t>(std::min<std::uint64_t>(kHashBlockSize, signedSize)));
  for (std::uint64_t offset = 0; offset < signedSize;) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(block.size(), signedSize - offset));
    const size_t got = reader.ReadAt(offset, block.data(), want);
    if (got != want) throw platform::FileError("Cannot read file \"" + path + "\". The file changed while it was read");
    const std::string_view bytes(block.data(), got);
    hash.Update(bytes);
    // The copy gets just the archive bytes that were hashed, neither the release header nor the
    // length field. The caller has to write the length and the comment after it.
    if (copy != nullptr) copy->Write(bytes);
    offset += got;
  }
  hash.Update(std::string_view("\0\0", 2));
  return hash.Finish();
}

struct SignatureComment {
  // Points into the comment of the FoundEnd that was parsed, which must therefore outlive this
  // struct; the signature is held as a string of its own.
  std::string_view keyId;
  std::string signature;
  PackageRelease release;
};

// The comment's fields, or the problem that keeps it from being a signature of ours.
SignatureComment ParseSignatureComment(const std::optional<FoundEnd>& found) {
  // A missing end record is treated as an empty comment and so ends as NotSigned below. Past the
  // tag checks, found therefore holds a value.
  const std::string_view comment = found ? std::string_view(found->end.comment) : std::string_view();
  if (comment.substr(0, kOldSignatureTag.size()) == kOldSignatureTag)
    throw PackageSignatureError(SignatureProblem::OldFormat);
  if (comment.substr(0, kPackageSignatureTag.size()) != kPackageSignatureTag) {
    throw PackageSignatureError(SignatureProblem::NotSigned);
  }
  // Exactness is tested only after the tag, so a signature comment that was cut short is reported
  // as Damaged and not as NotSigned. The size test comes before the separators are indexed.
  if (!found->exact || comment.size() <= kPackageSignatureHeadSize || comment[kKeyIdOffset - 1] != ' ' ||
      comment[kSignatureOffset - 1] != ' ' || comment[kPackageSignatureHeadSize] != '\n') {
    throw PackageSignatureError(SignatureProblem::Damaged);
  }
  const std::string_view release = comment.substr(kPackageSignatureHeadSize + 1);
  const size_t lineEnd = release.find('\n');
  if (lineEnd == std::string_view::npos) throw PackageSignatureError(SignatureProblem::Damaged);
  SignatureComment fields;
  fields.release.product = release.substr(0, lineEnd);
  // The version is everything after the first newline. A further newline ends up in it and is
  // refused by IsPackageReleaseField.
  fields.release.version = release.substr(lineEnd + 1);
  fields.keyId = comment.substr(kKeyIdOffset, kPackageKeyIdSize);
  const bool hexKeyId = std::all_of(fields.keyId.begin(), fields.keyId.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  std::optional<std::string> signature =
      DecodeExactBase64(comment.substr(kSignatureOffset, kSignatureTextSize), platform::kEcdsaP256SignatureSize);
  if (!hexKeyId || !signature || !IsPackageReleaseField(fields.release.product) ||
      !IsPackageReleaseField(fields.release.version)) {
    throw PackageSignatureError(SignatureProblem::Damaged);
  }
  fields.signature = std::move(*signature);
  return fields;
}

}  // namespace

bool IsPackageReleaseField(std::string_view text) {
  // Without control characters a field cannot contain the newline that separates the fields in the
  // comment and in the signed header. Bytes above 0x7E fail whether char is signed or not.
  return !text.empty() && text.size() <= kPackageReleaseFieldMaxSize &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string SignedReleaseHeader(const PackageRelease& release) {
  // The newlines keep product and version apart: "ab" with "c" and "a" with "bc" give different
  // headers. As this text is hashed ahead of the archive, changing either field in the comment
  // changes the digest.
  return std::string(kPackageSignatureTag) + "\n" + release.product + "\n" + release.version + "\n";
}

PackageSignatureError::PackageSignatureError(SignatureProblem problem)
    : std::runtime_error(MessageOf(problem)), problem_(problem) {}

std::string FormatPackagePublicKey(std::string_view publicPoint) { return ToBase64(publicPoint); }

std::optional<std::string> ParsePackagePublicKey(std::string_view text) {
  std::optional<std::string> point = DecodeExactBase64(Trim(text), platform::kEcdsaP256PublicPointSize);
  // 0x04 is the first byte of an uncompressed elliptic-curve point. The decoding has already fixed
  // the size, so the first byte exists.
  if (!point || (*point)[0] != '\x04') return std::nullopt;
  return point;
}

std::string PackageKeyId(std::string_view publicPoint) {
  const platform::Sha256Digest digest = platform::Sha256::Of(publicPoint);
  // Each digest byte becomes two hex characters, so half of kPackageKeyIdSize bytes are taken from
  // the start of the digest.
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), kPackageKeyIdSize / 2));
}

std::string FormatPackageSigningKey(const platform::EcdsaP256KeyPair& key, std::string_view commentLines) {
  // The text must be empty or lines that start with '#' and end with a newline. Otherwise
  // ParsePackageSigningKey refuses the result, or the public key's line is joined to the last
  // comment line.
  std::string text(commentLines);
  text += "public-key: " + FormatPackagePublicKey(key.publicPoint) + "\n";
  text += "private-key: " + ToBase64(key.privateScalar) + "\n";
  return text;
}

std::optional<platform::EcdsaP256KeyPair> ParsePackageSigningKey(std::string_view text) {
  std::optional<std::string> publicPoint;
  std::optional<std::string> privateScalar;
  while (!text.empty()) {
    // A last line without a newline is taken to the end of the text. In "a\nb" the first pass
    // removes two characters and the second the remaining one, so the loop ends.
    const size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, lineEnd));
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "public-key" && !publicPoint) {
      publicPoint = ParsePackagePublicKey(value);
      if (!publicPoint) return std::nullopt;
    } else if (name == "private-key" && !privateScalar) {
      privateScalar = DecodeExactBase64(value, platform::kEcdsaP256PrivateScalarSize);
      if (!privateScalar) return std::nullopt;
    } else {
      // Unknown names end here, and so does a second line for a key already read, since its
      // condition above no longer holds. The two lines may come in either order.
      return std::nullopt;
    }
  }
  if (!publicPoint || !privateScalar) return std::nullopt;
  return platform::EcdsaP256KeyPair{*publicPoint, *privateScalar};
}

std::optional<PackageEnd> FindPackageEnd(const std::string& path) {
  const platform::ReadOnlyFile reader = platform::ReadOnlyFile::OpenExisting(path);
  std::optional<FoundEnd> found = ScanForEnd(reader, path);
  if (!found || !found->exact) return std::nullopt;
  return found->end;
}

PackageRelease CheckPackageSignature(const platform::ReadOnlyFile& package, const std::string& path,
                                     std::string_view publicKey) {
  const std::optional<std::string> publicPoint = ParsePackagePublicKey(publicKey);
  if (!publicPoint) throw PackageSignatureError(SignatureProblem::InvalidKey);

  const std::optional<FoundEnd> found = ScanForEnd(package, path);
  SignatureComment comment = ParseSignatureComment(found);
  // Comparing key ids first tells a package signed with another key from a changed one, and does
  // so before the whole archive is read.
  if (comment.keyId != PackageKeyId(*publicPoint)) throw PackageSignatureError(SignatureProblem::OtherKey);

  const platform::Sha256Digest digest =
      SignedDigest(comment.release, package, found->end.endRecordOffset, path, nullptr);
  bool good = false;
  try {
    good = platform::VerifyEcdsaP256(*publicPoint, digest, comment.signature);
  } catch (const platform::CryptoError&) {
    // An exception from the verification is put down to the key, while a plain false means that
    // the package and its signature do not match.
    throw PackageSignatureError(SignatureProblem::InvalidKey);
  }
  if (!good) throw PackageSignatureError(SignatureProblem::Mismatch);
  return std::move(comment.release);
}

PackageRelease CheckPackageSignature(const std::string& path, std::string_view publicKey) {
  const platform::ReadOnlyFile package = platform::ReadOnlyFile::OpenExisting(path);
  return CheckPackageSignature(package, path, publicKey);
}

void VerifyPackageSignature(const platform::ReadOnlyFile& package, const std::string& path, std::string_view publicKey,
                            const PackageRelease& expected) {
  // The release is compared only once its signature holds. The comparison is of exact text, so
  // "1.0" is not "1.0.0", and a package that differs in both fields is reported as OtherProduct.
  const PackageRelease release = CheckPackageSignature(package, path, publicKey);
  if (release.product != expected.product) throw PackageSignatureError(SignatureProblem::OtherProduct);
  if (release.version != expected.version) throw PackageSignatureError(SignatureProblem::OtherRelease);
}

void SignPackage(const std::string& packagePath, const platform::EcdsaP256KeyPair& key, const PackageRelease& release) {
  // The same rule is applied when the comment is parsed, so a release that failed it would give a
  // package that every check calls Damaged.
  if (!IsPackageReleaseField(release.product) || !IsPackageReleaseField(release.version)) {
    throw std::invalid_argument("a product and a version of 1 to 64 printable ASCII characters are signed");
  }
  platform::ReplacingFileWriter writer(packagePath);
  std::string signature;
  {
    // Closed before the new file is moved over it: Windows does not replace an open file.
    const platform::ReadOnlyFile reader = platform::ReadOnlyFile::OpenExisting(packagePath);
    const std::optional<FoundEnd> found = ScanForEnd(reader, packagePath);
    if (!found || !found->exact) {
      throw std::runtime_error("\"" + packagePath + "\" is not a ZIP archive: no end record at its end");
    }
    // One pass both hashes the archive and copies it to the new file. An earlier signature comment
    // is left out of both, so signing a signed package again replaces its signature.
    const platform::Sha256Digest digest =
        SignedDigest(release, reader, found->end.endRecordOffset, packagePath, &writer);
    signature = platform::SignEcdsaP256(key, digest);
    // A key file whose halves do not belong together would sign packages nobody can verify.
    if (!platform::VerifyEcdsaP256(key.publicPoint, digest, signature)) {
      throw platform::CryptoError("The signing key's private part does not belong to its public key");
    }
  }
  const std::string comment = std::string(kPackageSignatureTag) + " " + PackageKeyId(key.publicPoint) + " " +
                              ToBase64(signature) + "\n" + release.product + "\n" + release.version;
  // Low byte first, as ZIP stores it: a comment of 300 bytes gives 2C 01. The limit on the release
  // fields keeps the size within these 16 bits.
  const char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  writer.Write(std::string_view(length, 2));
  writer.Write(comment);
  // Comes last, when the signature has been verified, the reader is closed and the comment is
  // written.
  writer.Commit();
}

}  // namespace zura::update
