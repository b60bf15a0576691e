#pragma once
// "X" during an update: from the first move into the backup to the commit, the updater does not
// end at once, as that would leave the program stopped and its files in the backup until some
// later start. The press is noted, the update stops at its next breath (the window's message
// processing in the middle of a listing, the download or the unpacking), is rolled back, the
// program it stopped is started again, and then the updater ends.

namespace zura {

// Thrown at the update's next breath after "X". Not a std::exception: no handler of errors on the
// way may take it for one and report it.
struct UpdateCancelled {};

// The stretch of an update during which "X" cancels rather than ends: one at a time.
class UpdateUnderWay {
 public:
  UpdateUnderWay();
  ~UpdateUnderWay();
  UpdateUnderWay(const UpdateUnderWay&) = delete;
  UpdateUnderWay& operator=(const UpdateUnderWay&) = delete;
  // The update has reached its commit, or its rollback: "X" ends the updater at once again.
  void End();

 private:
  bool ended_ = false;
};

bool IsUpdateUnderWay();
// "X" was pressed while an update is under way.
void RequestUpdateCancel();

}  // namespace zura
