#pragma once
// The first tick's recovery in the window: an update the last run left unfinished is undone while
// the window tells the user so, before the cycle reads the folder or connects.

namespace zura {

class TForm4;

// TForm4::RecoverLastUpdate of the product: false when there was no journal or nothing to show
// (the tick goes on at once); true when it rolled an update back (the cycle starts at the next
// tick) or failed (the user is told where the old files are, and the updater ends).
bool RecoverLastUpdateInWindow(TForm4& form);

}  // namespace zura
