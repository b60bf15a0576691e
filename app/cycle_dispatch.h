#pragma once
// What a tick does after its prelude, decided by the status text alone.

#include <string_view>

namespace zura {

enum class CycleStep {
  Connect,          // the empty text: connect to the storage
  CheckAndInstall,  // "Connected!": the check-and-install pass
  Terminate,        // a final status text: end the application
  Nothing,          // any other text: the tick ends after its prelude
};

CycleStep StepForStatus(std::string_view statusText);

}  // namespace zura
