// Linked into every test program. Its output goes to a file or pipe, where the C library would
// hold it back until the program exits: a test that crashes would then show nothing of what it
// printed, and under Wine it could not be told from a program that never started.

#include <cstdio>

namespace {

[[maybe_unused]] const bool kOutputUnbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace
