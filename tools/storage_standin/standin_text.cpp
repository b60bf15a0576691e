/*
 * Turns text from outside into values and back: form bodies, query parts, base64, a hashed
 * verifier and the JSON settings. The form and base64 decoders are lenient and keep or skip what
 * they cannot read, while the settings parsers throw std::invalid_argument on an unknown key or a
 * wrong type. ApplySettingsJson hands the faults object to ApplyFaultsJson; both write straight
 * into the caller's object, so after a throw it may be partly changed.
 */
#include "tools/storage_standin/standin_text.h"

#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zura::standin {

using json = nlohmann::json;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plus becomes a space and %XX a byte: "%41" gives 4 * 16 + 1 = 65, "A". An incomplete or non-hex
// escape such as "%4" or "%zz" stays as written.
std::string DecodeFormPart(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::vector<std::string> SplitNames(const std::string& text) {
  // Lists given on the command line separate names by "/", which no name of a folder holds.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    // Empty pieces are dropped: "a//b/" gives "a" and "b".
    if (slash > start) names.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

// Takes a single string, split at slashes, or a JSON array, whose strings are kept whole. Anything
// else throws, as does an array with an element that is no string.
std::vector<std::string> NameList(const json& value, const char* key) {
  if (value.is_string()) return SplitNames(value.get<std::string>());
  if (!value.is_array()) throw std::invalid_argument(std::string(key) + ": a list of names is expected");
  std::vector<std::string> names;
  for (const json& name : value) {
    if (!name.is_string()) throw std::invalid_argument(std::string(key) + ": a list of names is expected");
    names.push_back(name);
  }
  return names;
}

template <typename T>
T Get(const json& value, const std::string& key) {
  // The library's exception is turned into std::invalid_argument, so callers have one type to
  // handle and a message that names the key.
  try {
    return value.get<T>();
  } catch (const json::exception&) {
    throw std::invalid_argument(key + ": a value of the wrong type");
  }
}

// Only the keys present are changed; the other switches keep their values, so {"slow_ms": 0} turns
// off the delay alone.
void ApplyFaultsJson(const json& object, Faults& faults) {
  if (!object.is_object()) throw std::invalid_argument("faults: a JSON object is expected");
  for (const auto& [key, value] : object.items()) {
    if (key == "reject_tokens") faults.rejectTokens = Get<bool>(value, key);
    else if (key == "empty_root") faults.emptyRoot = Get<bool>(value, key);
    else if (key == "download_error") faults.downloadError = Get<bool>(value, key);
    else if (key == "wrong_content_hash") faults.wrongContentHash = Get<bool>(value, key);
    else if (key == "malformed_json") faults.malformedJson = Get<bool>(value, key);
    else if (key == "deny_sign_in") faults.denySignIn = Get<bool>(value, key);
    else if (key == "cut_after") faults.cutAfter = Get<std::int64_t>(value, key);
    else if (key == "slow_ms") faults.slow = std::chrono::milliseconds(Get<std::int64_t>(value, key));
    else if (key == "rate_limited") faults.rateLimited = Get<int>(value, key);
    else if (key == "retry_after") faults.retryAfter = Get<int>(value, key);
    else if (key == "server_errors") faults.serverErrors = Get<int>(value, key);
    else if (key == "server_error_status") faults.serverErrorStatus = Get<int>(value, key);
    else if (key == "ignore_range") faults.ignoreRange = Get<bool>(value, key);
    else if (key == "change_revision_after") faults.changeRevisionAfter = Get<int>(value, key);
    else if (key == "corrupt_ranges") faults.corruptRanges = Get<bool>(value, key);
    else if (key == "refuse_ranges") faults.refuseRanges = Get<bool>(value, key);
    else if (key == "endpoint") faults.endpoint = Get<std::string>(value, key);
    else throw std::invalid_argument("faults: unknown key " + key);
  }
}

}  // namespace

std::string Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its name or value. "a=1&b"
// gives a = "1" and an empty b; a value may hold further equals signs.
std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t amp = std::min(body.find('&', start), body.size());
    const std::string_view pair = body.substr(start, amp - start);
    const std::size_t equals = pair.find('=');
    // try_emplace keeps the first value of a repeated name: "a=1&a=2" gives "1".
    fields.try_emplace(DecodeFormPart(pair.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : DecodeFormPart(pair.substr(equals + 1)));
    start = amp + 1;
  }
  return fields;
}

// Letters, digits and four marks pass unchanged; other bytes are escaped, a space as "%20" and not
// as a plus. A UTF-8 character of several bytes becomes several escapes.
std::string EncodeQuery(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, because isalnum is undefined for negative values and c >> 4 must stay within 0 to
  // 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Collects six bits per character and hands out a byte once eight are there. For "TWFu", "T" (19)
// and "W" (22) make 19 * 64 + 22 = 1238; shifted right by 4 that is 77, "M". Bits left over at the
// end are dropped.
std::string DecodeBase64(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string decoded;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return decoded;
}

// Gives the SHA-256 digest in base64url without padding, the form of a PKCE S256 challenge. The 32
// bytes are 256 bits: 42 characters take 252 of them and a last one holds the other 4, so the
// result has 43 characters.
std::string Base64UrlSha256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char byte : digest) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      encoded += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) encoded += kAlphabet[(bits << (6 - count)) & 63];
  return encoded;
}

bool IsLoopbackRedirect(std::string_view uri) {
  for (const std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!uri.starts_with(prefix)) continue;
    const std::string_view rest = uri.substr(prefix.size());
    // What follows the host must be a port or a path, so a longer host name that merely begins
    // with "localhost" is refused.
    return rest.empty() || rest.front() == ':' || rest.front() == '/';
  }
  return false;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing pushes the buffered bytes out now, so a failed write is noticed before the function
  // returns. A failed open also ends up here, since the stream keeps its failure state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Keys left out keep their values, while order and deleted replace the whole list. The argument
// has to be a JSON object, which ApplyJson checks before the call.
void ApplySettingsJson(const json& object, Settings& settings) {
  for (const auto& [key, value] : object.items()) {
    if (key == "root") settings.root = Get<std::string>(value, key);
    else if (key == "access_token") settings.accessToken = Get<std::string>(value, key);
    else if (key == "refresh_token") settings.refreshToken = Get<std::string>(value, key);
    else if (key == "refresh_token_pkce") settings.refreshTokenPkce = Get<bool>(value, key);
    else if (key == "app_key") settings.appKey = Get<std::string>(value, key);
    else if (key == "app_secret") settings.appSecret = Get<std::string>(value, key);
    else if (key == "account_id") settings.accountId = Get<std::string>(value, key);
    else if (key == "page_size") settings.pageSize = Get<std::size_t>(value, key);
    else if (key == "block_size") settings.blockSize = Get<std::size_t>(value, key);
    else if (key == "chunked") settings.chunked = Get<bool>(value, key);
    else if (key == "order") settings.order = NameList(value, "order");
    else if (key == "deleted") settings.deleted = NameList(value, "deleted");
    else if (key == "faults") ApplyFaultsJson(value, settings.faults);
    else if (key == "expire_tokens") Get<bool>(value, key);  // an action, taken by the caller
    else throw std::invalid_argument("unknown key " + key);
  }
}

}  // namespace zura::standin
