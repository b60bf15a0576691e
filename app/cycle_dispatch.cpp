/*
 * Looks the shown status text up in a fixed table to choose the tick's next step.
 */
#include "app/cycle_dispatch.h"

#include "update/status_texts.h"

namespace zura {

namespace {

struct Dispatch {
  std::string_view statusText;
  CycleStep step;
};

// The match is exact and case-sensitive, so a text that differs by one character falls through to
// Nothing.
constexpr Dispatch kDispatchTable[] = {
    {"", CycleStep::Connect},
    {status::kConnected, CycleStep::CheckAndInstall},
    {status::kDone, CycleStep::Terminate},
    {status::kAppIsUpdated, CycleStep::Terminate},
    {status::kServerFilesMissing, CycleStep::Terminate},
};

}  // namespace

CycleStep StepForStatus(std::string_view statusText) {
  for (const Dispatch& entry : kDispatchTable) {
    if (entry.statusText == statusText) return entry.step;
  }
  return CycleStep::Nothing;
}

}  // namespace zura
