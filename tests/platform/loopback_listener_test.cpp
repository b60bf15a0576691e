// The sign-in's loopback listener: a port that another socket listens on is refused, and a port
// whose connections were just answered can be listened on again at once.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/loopback_listener.h"
#include "tests/support/test_support.h"

namespace zura::platform {
namespace {

TEST(LoopbackListener, RefusesAHeldPortAndListensAgainRightAfterAnAnsweredRequest) {
  int port = 0;
  {
    LoopbackListener first(0);
    port = first.Port();
    EXPECT_THROW(LoopbackListener second(port), ListenError);

    // Answered and closed by us, which leaves the connection in TIME_WAIT on this port.
    http::Request request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/authorize?code=c";
    int status = 0;
    std::thread browser([&] { status = http::Send(request, [](const http::Response&, std::string_view) {}).status; });
    std::optional<std::string> target;
    test::WaitFor(
        [&] {
          target = first.Poll([](std::string_view) { return LoopbackReply{200, "done"}; });
          return target.has_value();
        },
        std::chrono::seconds(10));
    browser.join();
    EXPECT_EQ(target, "/authorize?code=c");
    EXPECT_EQ(status, 200);
  }
  EXPECT_NO_THROW(LoopbackListener again(port));
}

}  // namespace
}  // namespace zura::platform
