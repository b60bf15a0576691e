/*
 * Finds the ZIP end record at a package's tail, takes the signature comment apart and builds it
 * again, and converts the vendor's keys to and from text. Reading runs from ScanForEnd, which
 * picks the end record, to ParseSignatureComment, which turns its comment into fields or throws
 * the SignatureProblem that fits. Signing goes the other way, through SignedPackageMessage and
 * FormatPackageSignatureComment. No cryptographic check happens here: the check and verify
 * functions open a source and hand it to the signed package code. The functions share no state
 * beyond the layout constants, which writer and reader must both follow.
 */
#include "update/package/package_signature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/package/signed_package.h"
#include "util/binary_text.h"

namespace zura::update {

namespace {

constexpr std::string_view kEndRecordMark = "PK\x05\x06";
constexpr size_t kEndRecordSize = 22;        // without its comment
constexpr size_t kCommentLengthOffset = 20;  // inside the end record
// The end record keeps its comment's length in 16 bits, so a record with its comment takes at most
// 22 + 65,535 = 65,557 bytes.
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kKeyIdOffset = kPackageSignatureTag.size() + 1;
constexpr size_t kSignatureOffset = kKeyIdOffset + kPackageKeyIdSize + 1;
constexpr size_t kSignatureTextSize = 88;
// The offsets follow from the tag's size: the key id starts at 8 + 1 = 9, the signature at 9 + 16
// + 1 = 26, and the head ends at 26 + 88 = 114. The 88 characters are the base64 of 64 bytes,
// padding included.
static_assert(kSignatureOffset + kSignatureTextSize == kPackageSignatureHeadSize);
// The earlier formats signed the archive's bytes: the first alone, so that its packages could be
// listed as any release, the second after the release. Neither lets an entry be checked on its own.
constexpr std::string_view kOldSignatureTags[] = {"ZURASIG1", "ZURASIG2"};

const char* MessageOf(SignatureProblem problem) {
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
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator lacks its message.
  return "The update package's signature cannot be checked.";
}

// Base64 of exactly the given size, in the one canonical spelling, or nothing.
std::optional<std::string> DecodeExactBase64(std::string_view text, size_t size) {
  std::optional<std::string> bytes = FromBase64(text);
  // Encoding the bytes again and comparing refuses any other spelling the decoder may accept, so
  // one signature or key has a single text form.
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

// The bytes go through unsigned char because plain char may be signed: 0xF4 would otherwise widen
// to a negative number and spoil the result. Bytes F4 00 give 244.
unsigned LittleEndian16(const char* bytes) {
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

// The file's last end record. exact: its comment reaches exactly to the end of the file; when no
// record does, the last one found at all is given with exact false, so a comment cut short can
// still be told from a package that never had a signature.
struct FoundEnd {
  PackageEnd end;
  bool exact = false;
};

// The last end record within the file's last `window` bytes; see ScanForEnd.
std::optional<FoundEnd> ScanWindowForEnd(const zip::ArchiveSource& source, const std::string& path, size_t window) {
  const std::uint64_t size = source.Size();
  // The minimum is taken in 64 bits before narrowing, so a file larger than size_t can hold still
  // gives the right tail size.
  const size_t tailSize = static_cast<size_t>(std::min<std::uint64_t>(size, window));
  if (tailSize < kEndRecordSize) return std::nullopt;
  const std::uint64_t tailStart = size - tailSize;
  std::string tail(tailSize, '\0');
  if (source.ReadAt(tailStart, tail.data(), tail.size()) != tail.size()) {
    throw platform::FileError("Cannot read file \"" + path + "\". The file changed while it was read");
  }
  std::optional<FoundEnd> loose;
  // Tries each offset where a whole fixed record still fits, from the last down to 0. The
  // decrement sits in the condition because size_t cannot go below zero: a tail of 22 bytes starts
  // at 1 and runs the body once, with 0.
  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (std::string_view(tail).substr(at, kEndRecordMark.size()) != kEndRecordMark) continue;
    const size_t commentSize = LittleEndian16(tail.data() + at + kCommentLengthOffset);
    const size_t available = tailSize - at - kEndRecordSize;
    // A comment that declares more than the file holds keeps what is there: with 132 bytes
    // declared and 100 left, those 100 are returned. Its tag can then still be recognised, and the
    // package reported as damaged instead of unsigned.
    FoundEnd found{{tailStart + at, tail.substr(at + kEndRecordSize, std::min(commentSize, available))}, false};
    if (commentSize == available) {
      found.exact = true;
      return found;
    }
    // Only the inexact record nearest the end is kept. The scan goes on, since an exact one
    // farther forward takes precedence.
    if (!loose) loose = std::move(found);
  }
  return loose;
}

// A signed package's end record lies within the last bytes that a signature comment takes, and
// reading only those keeps a check from the tail within the tail. Anything else is looked for in
// the last 65,557 bytes, where any end record lies; the record found first from the end is the
// same either way.
std::optional<FoundEnd> ScanForEnd(const zip::ArchiveSource& source, const std::string& path) {
  // This first window is 22 + 244 = 266 bytes.
  std::optional<FoundEnd> near = ScanWindowForEnd(source, path, kEndRecordSize + kPackageSignatureMaxSize);
  if (near && near->exact) return near;
  // An inexact record in the small window settles nothing, because an exact one with a longer
  // comment may start before it. The wide scan therefore begins anew from the end.
  return ScanWindowForEnd(source, path, kEndRecordSize + kMaxCommentSize);
}

// The comment's fields, or the problem that keeps it from being a signature of ours.
PackageSignatureComment ParseSignatureComment(const std::optional<FoundEnd>& found) {
  const std::string_view comment = found ? std::string_view(found->end.comment) : std::string_view();
  // Tags are compared before the exact flag is looked at, so an old signature that was cut short
  // or has bytes after it still counts as OldFormat.
  for (const std::string_view oldTag : kOldSignatureTags) {
    if (comment.substr(0, oldTag.size()) == oldTag) throw PackageSignatureError(SignatureProblem::OldFormat);
  }
  if (comment.substr(0, kPackageSignatureTag.size()) != kPackageSignatureTag) {
    throw PackageSignatureError(SignatureProblem::NotSigned);
  }
  // found has a value here, since without a record the comment is empty and was refused as
  // NotSigned above. The size test must come before the indexing: it guarantees that the head's
  // 114 bytes and the LF at index 114 exist.
  if (!found->exact || comment.size() <= kPackageSignatureHeadSize || comment[kKeyIdOffset - 1] != ' ' ||
      comment[kSignatureOffset - 1] != ' ' || comment[kPackageSignatureHeadSize] != '\n') {
    throw PackageSignatureError(SignatureProblem::Damaged);
  }
  const std::string_view release = comment.substr(kPackageSignatureHeadSize + 1);
  // The first LF ends the product and the rest is the version. A further LF would land in the
  // version, where IsPackageReleaseField refuses it; an empty version is refused there too.
  const size_t lineEnd = release.find('\n');
  if (lineEnd == std::string_view::npos) throw PackageSignatureError(SignatureProblem::Damaged);
  PackageSignatureComment fields;
  fields.release.product = release.substr(0, lineEnd);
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

// Excluding control characters keeps LF out of both fields, which is what makes the line-based
// comment and signed message unambiguous. Bytes from 0x80 fail whether char is signed or not.
bool IsPackageReleaseField(std::string_view text) {
  return !text.empty() && text.size() <= kPackageReleaseFieldMaxSize &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Signer and checker must build these bytes identically, down to the last LF. The fields are not
// checked here; SignPackage does so before it calls this.
std::string SignedPackageMessage(const PackageRelease& release, const platform::Sha256Digest& manifestDigest) {
  return std::string(kPackageSignatureTag) + "\n" + release.product + "\n" + release.version + "\n" +
         ToHex(std::string_view(reinterpret_cast<const char*>(manifestDigest.data()), manifestDigest.size())) + "\n";
}

PackageSignatureError::PackageSignatureError(SignatureProblem problem)
    : std::runtime_error(MessageOf(problem)), problem_(problem) {}

std::string FormatPackagePublicKey(std::string_view publicPoint) { return ToBase64(publicPoint); }

std::optional<std::string> ParsePackagePublicKey(std::string_view text) {
  std::optional<std::string> point = DecodeExactBase64(Trim(text), platform::kEcdsaP256PublicPointSize);
  // The exact size makes the first byte available even for empty input, which is refused earlier.
  // 0x04 marks an uncompressed point; whether the point lies on the curve is not tested here.
  if (!point || (*point)[0] != '\x04') return std::nullopt;
  return point;
}

std::string PackageKeyId(std::string_view publicPoint) {
  const platform::Sha256Digest digest = platform::Sha256::Of(publicPoint);
  // Two hex digits stand for one byte, so the 16-digit id takes the digest's first 8 bytes.
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), kPackageKeyIdSize / 2));
}

// commentLines is copied unchanged, so each of its lines must start with "#" and the last must end
// with LF; otherwise ParsePackageSigningKey refuses the text. The result holds the private key in
// plain form.
std::string FormatPackageSigningKey(const platform::EcdsaP256KeyPair& key, std::string_view commentLines) {
  std::string text(commentLines);
  text += "public-key: " + FormatPackagePublicKey(key.publicPoint) + "\n";
  text += "private-key: " + ToBase64(key.privateScalar) + "\n";
  return text;
}

std::optional<platform::EcdsaP256KeyPair> ParsePackageSigningKey(std::string_view text) {
  std::optional<std::string> publicPoint;
  std::optional<std::string> privateScalar;
  while (!text.empty()) {
    const size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, lineEnd));
    // The minimum covers a last line without LF, where lineEnd + 1 would pass the end of the text.
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    // A name is accepted only while its value is unset, so a repeated line falls through to the
    // refusal below, as an unknown name does. The two lines may come in either order.
    if (name == "public-key" && !publicPoint) {
      publicPoint = ParsePackagePublicKey(value);
      if (!publicPoint) return std::nullopt;
    } else if (name == "private-key" && !privateScalar) {
      privateScalar = DecodeExactBase64(value, platform::kEcdsaP256PrivateScalarSize);
      if (!privateScalar) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!publicPoint || !privateScalar) return std::nullopt;
  // Only the form of the two halves has been checked. That they belong together shows when
  // SignPackage verifies its own fresh signature.
  return platform::EcdsaP256KeyPair{*publicPoint, *privateScalar};
}

std::optional<PackageEnd> FindPackageEnd(const zip::ArchiveSource& source, const std::string& path) {
  std::optional<FoundEnd> found = ScanForEnd(source, path);
  // An inexact record serves only to explain a refusal, so callers that need the archive's real
  // end get nothing for it.
  if (!found || !found->exact) return std::nullopt;
  return std::move(found->end);
}

std::optional<PackageEnd> FindPackageEnd(const std::string& path) {
  return FindPackageEnd(zip::FileSource(platform::ReadOnlyFile::OpenExisting(path)), path);
}

PackageSignatureComment ReadPackageSignatureComment(const zip::ArchiveSource& source, const std::string& path,
                                                    PackageEnd* end) {
  const std::optional<FoundEnd> found = ScanForEnd(source, path);
  PackageSignatureComment comment = ParseSignatureComment(found);
  // Set only after parsing has succeeded, which also proves that found has a value and is exact.
  // When an error is thrown, the caller's end stays as it was.
  if (end != nullptr) *end = found->end;
  return comment;
}

// The inverse of ParseSignatureComment, without its checks: the key id must have 16 digits and the
// signature 64 bytes, or the fixed offsets no longer fit. For "ZuRa program" and "1.25" the
// comment takes 114 + 1 + 12 + 1 + 4 = 132 bytes.
std::string FormatPackageSignatureComment(const PackageSignatureComment& comment) {
  return std::string(kPackageSignatureTag) + " " + comment.keyId + " " + ToBase64(comment.signature) + "\n" +
         comment.release.product + "\n" + comment.release.version;
}

PackageRelease CheckPackageSignature(const platform::ReadOnlyFile& package, const std::string& path,
                                     std::string_view publicKey) {
  return CheckSignedPackage(zip::OpenFileSource(package), path, publicKey).release;
}

PackageRelease CheckPackageSignature(const std::string& path, std::string_view publicKey) {
  // Opened once and held until the check returns, so the whole check reads through the same open
  // file.
  const platform::ReadOnlyFile package = platform::ReadOnlyFile::OpenExisting(path);
  return CheckPackageSignature(package, path, publicKey);
}

void VerifyPackageSignature(const platform::ReadOnlyFile& package, const std::string& path, std::string_view publicKey,
                            const PackageRelease& expected) {
  VerifySignedPackage(zip::OpenFileSource(package), path, publicKey, expected);
}

}  // namespace zura::update
