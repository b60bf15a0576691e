#pragma once
// The HTTP side of the loopback listener, shared by both socket implementations. Not for use
// outside platform/.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_listener.h"

namespace zura::platform::detail {

// Enough for any request line a browser sends after a redirect; more is not read.
inline constexpr size_t kMaxLoopbackRequest = 16 * 1024;

// True once the head of the request has arrived (or as much of it as will be read).
bool LoopbackRequestComplete(std::string_view received);

struct LoopbackExchange {
  std::string replyBytes;
  std::optional<std::string> target;  // set for a GET, whose answer came from the caller
};

// The reply to the request head: the caller's answer for a GET, 405 for any other method, 400 for
// something that is not HTTP.
LoopbackExchange AnswerLoopbackRequest(std::string_view head,
                                       const std::function<LoopbackReply(std::string_view target)>& answer);

}  // namespace zura::platform::detail
