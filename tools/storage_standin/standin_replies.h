#pragma once
// The stand-in server's reply shapes, which follow the service's (JSON errors with ".tag",
// plain-text 400 for malformed calls), and the names and texts its endpoints share.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zura::standin {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* kAccountPath = "/2/users/get_current_account";
inline constexpr const char* kListPath = "/2/files/list_folder";
inline constexpr const char* kContinuePath = "/2/files/list_folder/continue";
inline constexpr const char* kDownloadPath = "/2/files/download";
inline constexpr const char* kTokenPath = "/oauth2/token";
inline constexpr const char* kAuthorizePath = "/oauth2/authorize";

void SetJson(httplib::Response& res, int status, const json& body);
// The service answers a malformed call with a plain-text explanation and status 400.
void SetBadRequest(httplib::Response& res, const std::string& path, const std::string& why);
// 409 with the error and its summary ("path/not_found/..").
void SetEndpointError(httplib::Response& res, const json& error);
json PathNotFound();

std::string Lower(std::string text);
std::string Hex64(std::uint64_t value);
std::uint64_t Fnv1a(std::string_view text);
// The service's UTC time text.
std::string UtcText(std::chrono::system_clock::time_point time);

// A name of the root as the control endpoints and the service's paths give it: every component
// plain (no "..", no backslash), so nothing outside the root is ever reached.
std::optional<fs::path> RelativePath(std::string_view text);
// A service path ("/name", "/folder/name") relative to the root; nothing when malformed.
std::optional<fs::path> ServicePath(const std::string& path);
std::string Utf8Name(const fs::path& path);
std::string GenericUtf8(const fs::path& relative);
// The path the service shows for an entry of the root: "/" and the relative path.
std::string DisplayPath(const fs::path& relative);

std::string RandomText(std::size_t length);
std::optional<std::string> BearerToken(const httplib::Request& req);

}  // namespace zura::standin
