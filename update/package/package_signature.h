#pragma once
// The vendor's signature of an update package. Nothing of a package is unpacked unless it was
// signed with the vendor's private key and the signature checks out with the public key built
// into the updater (a deployment setting), so whoever can write to the storage account still
// cannot run code on the customers' machines.
//
// The signature binds the release as well as the content: a package the vendor once signed
// cannot be posted again under another version's name (a downgrade, or a version so high that no
// later update is installed), nor as another product's package.
//
// It signs the package's manifest (update/package_manifest.h), which lists every other entry with
// the SHA-256 of its content, rather than the archive's bytes: each entry can then be checked on
// its own, whichever way its bytes arrived, and the signature can be checked from the package's
// tail alone (update/signed_package.h).
//
// The signature travels in the archive comment of the ZIP end record, so the package stays a
// standard ZIP that every tool opens. The comment is ASCII:
//
//   "ZURASIG3" " " key id " " signature LF product LF version
//
// - key id: the first 8 bytes of the SHA-256 of the public key's 65-byte point, 16 lower-case hex
//   digits; it tells a package signed with another key from a damaged one;
// - signature: ECDSA P-256 over SHA-256, r then s (32 bytes each, big-endian), in standard base64
//   with padding (88 characters);
// - product and version: the release the package was signed for, 1 to 64 printable ASCII
//   characters each ("ZuRa program", and the version as the package's name carries it: "1.25").
//
// Signed message: "ZURASIG3" LF product LF version LF, then the SHA-256 of the manifest's bytes
// (the stored data of its entry) as 64 lower-case hex digits, then LF; the hex form, so that the
// message can be built with coreutils alone. The comment must end the file: the end record is
// the last "PK\5\6" within the last 65,557 bytes whose comment length reaches exactly to the end
// of the file. Anything after the comment, a comment not in this form, or a key id or signature
// that does not fit, is refused. The earlier formats ZURASIG1 (the archive's bytes alone) and
// ZURASIG2 (the release and the archive's bytes) are refused as old.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/signature.h"
#include "zip/archive_source.h"

namespace zura::update {

inline constexpr std::string_view kPackageSignatureTag = "ZURASIG3";
inline constexpr size_t kPackageKeyIdSize = 16;
// The comment up to the LF before the product.
inline constexpr size_t kPackageSignatureHeadSize = 114;
inline constexpr size_t kPackageReleaseFieldMaxSize = 64;
// The longest comment of this format: head, LF, product, LF, version.
inline constexpr size_t kPackageSignatureMaxSize = kPackageSignatureHeadSize + 2 + 2 * kPackageReleaseFieldMaxSize;
// The one product whose packages the updater installs.
inline constexpr std::string_view kPackageProduct = "ZuRa program";

// The release a package is signed for.
struct PackageRelease {
  std::string product;
  std::string version;
  bool operator==(const PackageRelease&) const = default;
};

// Whether the text may be a product or version of a signature: 1 to 64 printable ASCII characters.
bool IsPackageReleaseField(std::string_view text);
// The message that is signed: "ZURASIG3" LF product LF version LF, the manifest's SHA-256 in
// lower-case hex, LF.
std::string SignedPackageMessage(const PackageRelease& release, const platform::Sha256Digest& manifestDigest);

// The public key's text form, the value of the deployment setting: the 65-byte uncompressed point
// in standard base64 (88 characters, one token).
std::string FormatPackagePublicKey(std::string_view publicPoint);
// The point, or nothing when the text is not exactly that form (surrounding white space aside).
std::optional<std::string> ParsePackagePublicKey(std::string_view text);
std::string PackageKeyId(std::string_view publicPoint);

// The private key file of the vendor's tools: "#" comment lines, then "public-key: " with the
// public key's text form and "private-key: " with the 32-byte scalar in base64.
std::string FormatPackageSigningKey(const platform::EcdsaP256KeyPair& key, std::string_view commentLines);
// Nothing when the text does not hold both lines in that form.
std::optional<platform::EcdsaP256KeyPair> ParsePackageSigningKey(std::string_view text);

// Why a package was refused; each has its own message for the user.
enum class SignatureProblem {
  NotSigned,     // no end record, or a comment that is not a signature of ours
  OldFormat,     // a signature of an earlier format, which signed the archive's bytes
  Damaged,       // our tag, but a comment cut short, garbled or followed by other bytes, or a
                 // manifest that is missing, not stored, out of its place or unreadable
  OtherKey,      // signed, by a key that is not the updater's
  Mismatch,      // signed by the updater's key, but the manifest is not the one that was signed,
                 // or the archive's entries are not those the manifest lists
  OtherProduct,  // a good signature, for a product that is not the one this updater installs
  OtherRelease,  // a good signature, for a version other than the one the package is listed as
  InvalidKey,    // the updater's own public key setting is not a valid key
};

class PackageSignatureError : public std::runtime_error {
 public:
  explicit PackageSignatureError(SignatureProblem problem);
  SignatureProblem Problem() const { return problem_; }

 private:
  SignatureProblem problem_;
};

// Where a package's end record is and the comment it carries.
struct PackageEnd {
  std::uint64_t endRecordOffset = 0;
  std::string comment;
};

// The end record whose comment reaches exactly to the end of the archive, or nothing. When there
// is one whose comment can be a signature of this format, only the file's last bytes that hold it
// are read. Read errors of the source pass through; a source that reads short is a FileError that
// names path.
std::optional<PackageEnd> FindPackageEnd(const zip::ArchiveSource& source, const std::string& path);
// The same for the file at path. Throws platform::FileError.
std::optional<PackageEnd> FindPackageEnd(const std::string& path);

// The fields of a signature comment.
struct PackageSignatureComment {
  std::string keyId;
  std::string signature;  // r || s
  PackageRelease release;
};

// The comment's fields, or PackageSignatureError: NotSigned (no end record, or not our tag),
// OldFormat, Damaged. Reads the end as FindPackageEnd does.
PackageSignatureComment ReadPackageSignatureComment(const zip::ArchiveSource& source, const std::string& path,
                                                    PackageEnd* end = nullptr);
// The comment's text.
std::string FormatPackageSignatureComment(const PackageSignatureComment& comment);

// Checks the signature of the open package (path only names it in messages) against the public
// key in its text form and returns the release it was signed for: the signature of its manifest,
// and that the archive's entries are those the manifest lists (update/signed_package.h). Throws
// PackageSignatureError when the package is refused, and platform::FileError when the file cannot
// be read. An empty key is InvalidKey like any other: only a build made with
// ZURA_ALLOW_UNSIGNED_PACKAGES=ON has an empty key setting (storage::LoadPackagePublicKey), and
// only there may the caller skip this check.
PackageRelease CheckPackageSignature(const platform::ReadOnlyFile& package, const std::string& path,
                                     std::string_view publicKey);
// The same for the package at path.
PackageRelease CheckPackageSignature(const std::string& path, std::string_view publicKey);

// As CheckPackageSignature, and the signature must be for the expected release: OtherProduct or
// OtherRelease otherwise.
void VerifyPackageSignature(const platform::ReadOnlyFile& package, const std::string& path, std::string_view publicKey,
                            const PackageRelease& expected);

// Signs the package at packagePath in place for the release (update/package_signing.cpp): every
// local entry is copied as it is, then comes a new manifest of the entries (an earlier one is
// dropped), the central directory with the manifest's record last, and the end record with the
// signature comment. The new file is written beside the old one and moved over it when complete.
// Throws std::invalid_argument for a release whose fields are not in the signature's form,
// std::runtime_error with the reason for an archive that cannot be signed (not a ZIP archive,
// ZIP64 records, an entry that cannot be decoded, an entry named like the manifest that is not
// the manifest...), platform::FileError and platform::CryptoError.
void SignPackage(const std::string& packagePath, const platform::EcdsaP256KeyPair& key, const PackageRelease& release);

}  // namespace zura::update
