// Native tests run the stand-in in their own process.

#include <fstream>

#include "tests/support/standin_session.h"
#include "tools/storage_standin/storage_standin.h"

namespace zura::test {

namespace {

class LocalStandin final : public StandinSession {
 public:
  LocalStandin() : standin_(standin::Settings{}) {}

  std::string Url() const override { return standin_.Url(); }
  void Apply(const std::string& settingsJson) override { standin_.ApplyJson(settingsJson); }
  void PutFile(const std::string& name, const std::string& bytes) override {
    const std::filesystem::path path = standin_.Root() / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void PutFolder(const std::string& name) override {
    std::filesystem::create_directories(standin_.Root() /
                                        std::filesystem::path(std::u8string(name.begin(), name.end())));
  }
  void ExpireAccessTokens() override { standin_.ExpireAccessTokens(); }
  std::string IssuedAccessToken() override { return standin_.IssuedAccessToken(); }
  int RequestCount(const std::string& endpoint) override { return standin_.RequestCount(endpoint); }
  std::int64_t BytesSent(const std::string& endpoint) override { return standin_.BytesSent(endpoint); }
  void ResetCounters() override { standin_.ResetCounters(); }

 private:
  standin::StorageStandin standin_;
};

}  // namespace

std::unique_ptr<StandinSession> StartStandin(const std::string& settingsJson, std::string*) {
  auto session = std::make_unique<LocalStandin>();
  session->Apply(settingsJson);
  return session;
}

}  // namespace zura::test
