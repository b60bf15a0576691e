#pragma once
// Fills in the steps of the update cycle (CONNECT, the check-and-install pass) of the updater
// executable. The executable links one definition: the product's, or a test build's.

namespace zura {

class TForm4;

void InstallCycleSteps(TForm4& form);

}  // namespace zura
