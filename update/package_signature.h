#pragma once
// The vendor's signature of an update package. Nothing of a package is unpacked unless it was
// signed with the vendor's private key and the signature checks out with the public key built
// into the updater (a deployment setting), so whoever can write to the storage account still
// cannot run code on the customers' machines.
//
// The signature travels in the archive comment of the ZIP end record, so the package stays a
// standard ZIP that every tool opens. The comment is exactly 114 ASCII bytes:
//
//   "ZURASIG1" " " key id " " signature
//
// - key id: the first 8 bytes of the SHA-256 of the public key's 65-byte point, 16 lower-case hex
//   digits; it tells a package signed with another key from a damaged one;
// - signature: ECDSA P-256 over SHA-256, r then s (32 bytes each, big-endian), in standard base64
//   with padding (88 characters).
//
// Signed bytes: the archive as it is without its comment, that is every byte from the start of
// the file to the end record's comment-length field, then that field as zero (two zero bytes).
// The comment must end the file: the end record is the last "PK\5\6" within the last 65,557
// bytes whose comment length reaches exactly to the end of the file. Anything after the
// comment, a comment not in this form, or a key id or signature that does not fit, is refused.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/signature.h"

namespace zura::update {

inline constexpr std::string_view kPackageSignatureTag = "ZURASIG1";
inline constexpr size_t kPackageKeyIdSize = 16;
inline constexpr size_t kPackageSignatureCommentSize = 114;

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
  NotSigned,    // no end record, or a comment that is not a signature of ours
  Damaged,      // our tag, but a comment cut short, garbled or followed by other bytes
  OtherKey,     // signed, by a key that is not the updater's
  Mismatch,     // signed by the updater's key, but the bytes are not those that were signed
  InvalidKey,   // the updater's own public key setting is not a valid key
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

// The end record of the file at path, or nothing when it has none. Throws platform::FileError.
std::optional<PackageEnd> FindPackageEnd(const std::string& path);

// Checks the package at packagePath against the public key in its text form. Returns when the
// signature is good; throws PackageSignatureError otherwise, and platform::FileError when the
// file cannot be read. The package is read once, in large blocks, never whole. An empty key is
// InvalidKey like any other: only a build made with ZURA_ALLOW_UNSIGNED_PACKAGES=ON has an empty
// key setting (storage::LoadPackagePublicKey), and only there may the caller skip this check.
void VerifyPackageSignature(const std::string& packagePath, std::string_view publicKey);

// Signs the package at packagePath in place: adds the signature comment, or replaces the comment
// it has. Nothing else changes. The new file is written beside the old one and moved over it when
// complete. Throws std::runtime_error when the file is not a ZIP archive, platform::FileError and
// platform::CryptoError.
void SignPackage(const std::string& packagePath, const platform::EcdsaP256KeyPair& key);

}  // namespace zura::update
