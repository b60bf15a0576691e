// Windows tests reach the native stand-in program that the test script started beside Wine.

#include <cstdlib>

#include "tests/support/standin_session.h"

namespace zura::test {

std::unique_ptr<StandinSession> StartStandin(const std::string& settingsJson, std::string* whyNot) {
  const char* programUrl = std::getenv("ZURA_STANDIN_URL");
  if (!programUrl || !*programUrl) {
    if (whyNot) {
      *whyNot =
          "ZURA_STANDIN_URL is not set: start the native zura-storage-standin first "
          "(scripts/test does; by hand: source scripts/standin-session && standin_start build/native)";
    }
    return nullptr;
  }
  return StartRemoteStandin(programUrl, settingsJson);
}

}  // namespace zura::test
