#include "app/cycle_steps.h"

#include "app/main_form.h"

namespace zura {

// The check-and-install pass plugs in here. Until it does, the cycle stops at "Connected!".
void InstallCycleSteps(TForm4& form) {
  form.CONNECT = [&form] { form.Connection.CONNECT(); };
}

}  // namespace zura
