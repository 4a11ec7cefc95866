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
// Thread-safe.

#include <optional>
#include <string>

// Kept until the window says it (nothing: it was said).
void setUntoldRestore(std::optional<std::string> notice);
// The notice not said yet, and none from now on.
std::optional<std::string> takeUntoldRestore();
