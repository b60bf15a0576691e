#pragma once
// The leak report at exit. It watches the objects that own the updater's memory (the window, the
// lists and objects of a tick), not every heap block: with RAII everywhere those are the only
// things that can stay behind, and only when the process ends in the middle of a tick ("X" during
// a download). A replaced global operator new would see more, but would also count the C++ run
// time's own blocks and would take the place of the sanitizers' allocator in the native build.

#include <cstddef>
#include <string>
#include <vector>

namespace zura {

struct LiveObjects {
  const char* className;
  std::size_t size;
  std::size_t count;
};

namespace leak_report {
void Count(const char* className, std::size_t size, int change) noexcept;
}

// Derive T from LeakTracked<T> and give T `static constexpr const char* kClassName` to have its
// live instances counted.
template <typename T>
class LeakTracked {
 protected:
  LeakTracked() noexcept { leak_report::Count(T::kClassName, sizeof(T), +1); }
  LeakTracked(const LeakTracked&) noexcept { leak_report::Count(T::kClassName, sizeof(T), +1); }
  LeakTracked& operator=(const LeakTracked&) noexcept = default;
  ~LeakTracked() { leak_report::Count(T::kClassName, sizeof(T), -1); }
};

// Every tracked class with instances still alive, in the order the classes were first seen.
std::vector<LiveObjects> LiveTrackedObjects();

// The report's text: empty when nothing is held. Small blocks are grouped in 8-byte size ranges,
// one line per range with each kind and its count; blocks above 2608 bytes are listed by size.
std::string LeakReportText(const std::vector<LiveObjects>& live);

// Switched on by the window's creation; off at process start.
void SetLeakReportEnabled(bool enabled);

// The last exit step: when the report is on and objects are still alive, a task-modal error box
// titled "Unexpected Memory Leak" lists them.
void ReportLeaksAtExit();

}  // namespace zura
