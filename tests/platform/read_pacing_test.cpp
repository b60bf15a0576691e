#include "platform/read_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace zura::platform::http {
namespace {

using namespace std::chrono_literals;

struct Read {
  bool full;  // the read got all it asked for
  std::chrono::milliseconds took;
};

struct Case {
  const char* name;
  std::vector<Read> reads;
  std::size_t expected;
};

TEST(ReadPacing, GrowsOnQuickFullReadsAndShrinksOnSlowOnesWithinItsBounds) {
  const Case cases[] = {
      {"nothing read yet", {}, 64 * 1024},
      {"one quick full read", {{true, 1ms}}, 128 * 1024},
      {"quick full reads stop at the largest", std::vector<Read>(10, {true, 1ms}), ReadPacing::kLargest},
      {"a quick short read is the end, not a reason to grow", {{false, 1ms}}, 64 * 1024},
      {"neither quick nor slow keeps the size", {{true, 50ms}}, 64 * 1024},
      {"one slow read", {{true, 300ms}}, 32 * 1024},
      {"slow reads stop at the smallest", std::vector<Read>(10, {false, 300ms}), ReadPacing::kSmallest},
      {"a link that speeds up again", {{true, 300ms}, {true, 300ms}, {true, 1ms}, {true, 1ms}}, 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPacing pacing;
    for (const Read& read : c.reads) pacing.Record(read.full ? pacing.Next() : pacing.Next() / 3, read.took);
    EXPECT_EQ(pacing.Next(), c.expected);
  }
}

}  // namespace
}  // namespace zura::platform::http
