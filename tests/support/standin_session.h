#pragma once
// A storage stand-in of the test's own, the same way on both builds: natively an in-process
// StorageStandin; under Wine a fresh instance of the native program zura-storage-standin, whose
// address scripts/standin-session puts in ZURA_STANDIN_URL (Wine passes the variable through).
// Each session has its own root folder, settings and counters, so tests run in parallel.
//
// The settings are the JSON keys listed in tools/storage_standin/storage_standin.h.

#include <cstdint>
#include <memory>
#include <string>

namespace zura::test {

class StandinSession {
 public:
  virtual ~StandinSession() = default;

  // "http://127.0.0.1:PORT": the base of the service's endpoints for this session.
  virtual std::string Url() const = 0;
  virtual void Apply(const std::string& settingsJson) = 0;
  // NAME is relative to the root, "/" between folders.
  virtual void PutFile(const std::string& name, const std::string& bytes) = 0;
  virtual void PutFolder(const std::string& name) = 0;
  virtual void ExpireAccessTokens() = 0;
  virtual std::string IssuedAccessToken() = 0;
  virtual int RequestCount(const std::string& endpoint) = 0;
  // Body bytes sent in replies to the endpoint; with an empty endpoint, to all of the service's.
  virtual std::int64_t BytesSent(const std::string& endpoint) = 0;
  // Sets every request and byte counter back to 0.
  virtual void ResetCounters() = 0;
};

// A new session set up with the settings; nullptr when no stand-in can be had (under Wine without
// ZURA_STANDIN_URL), with the reason for GTEST_SKIP in *whyNot.
std::unique_ptr<StandinSession> StartStandin(const std::string& settingsJson, std::string* whyNot);

// A new instance of the stand-in program at programUrl; throws when that fails.
std::unique_ptr<StandinSession> StartRemoteStandin(const std::string& programUrl, const std::string& settingsJson);

}  // namespace zura::test
