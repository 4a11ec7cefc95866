#pragma once
// The outcome of a restore that no window has shown yet. A cloud restore
// runs on a queue of its own and says how it went on the main queue; a
// close or a termination signal waits for the restore to end, but the main
// queue never runs again, so the user would never hear that the restore
// did not go through (a full disk refused it, say). The screen keeps here
// what the window would have said, changes it when its alert shows (the
// restore has ended, but the user may not have read it), takes it back once
// that alert is answered, and whatever is left at the exit is kept for the
// next start to say.
//
// Each restore keeps its own: a later restore may end while an earlier
// one's alert still waits for its answer, and that answer says nothing of
// the later one.
//
// Thread-safe.

#include <optional>
#include <string>

// Names one restore's notice; a new one for every restore started.
int newUntoldRestore();
// Kept, or changed, until the window has said it (nothing: there is
// nothing to say of that restore, or it was said). Another restore's
// notice stays as it is.
void setUntoldRestore(int restore, std::optional<std::string> notice);
// Every notice not said yet, oldest restore first, as one text; none from
// now on.
std::optional<std::string> takeUntoldRestore();
