#include "app/cycle_steps.h"

#include "app/main_form.h"

namespace zura {

// The storage connection and the check-and-install pass plug in here. Until they do, the cycle
// stops at "Connecting..." as it does when the connection falls back to the sign-in.
void InstallCycleSteps(TForm4&) {}

}  // namespace zura
