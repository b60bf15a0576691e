#include "update/update_cancellation.h"

#include "platform/ui/message_pump.h"

namespace zura {

namespace {

bool underWay = false;
bool cancelRequested = false;

void ThrowIfCancelRequested() {
  if (!underWay || !cancelRequested) return;
  cancelRequested = false;
  throw UpdateCancelled{};
}

}  // namespace

UpdateUnderWay::UpdateUnderWay() {
  underWay = true;
  cancelRequested = false;
  platform::ui::SetInterruptionCheck(ThrowIfCancelRequested);
}

UpdateUnderWay::~UpdateUnderWay() { End(); }

void UpdateUnderWay::End() {
  if (ended_) return;
  ended_ = true;
  underWay = false;
  cancelRequested = false;
  platform::ui::SetInterruptionCheck(nullptr);
}

bool IsUpdateUnderWay() { return underWay; }

void RequestUpdateCancel() {
  if (underWay) cancelRequested = true;
}

}  // namespace zura
