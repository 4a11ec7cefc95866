#pragma once
// The outcome of a restore that no window has shown yet. A cloud restore
// runs on a queue of its own and says how it went on the main queue; a
// close or a termination signal waits for the restore to end, but the main
// queue never runs again, so the user would never hear that the restore
// did not go through (a full disk refused it, say). The screen keeps here
// what the window would have said, changes it when its alert shows (shown,
// but not yet answered), takes it back once it is answered, and whatever
// is left at the exit is kept for the next start to say.
//
// Each restore keeps its own notice: a second restore does not take the
// place of an earlier one whose alert was not answered.
//
// Thread-safe.

#include <cstdint>
#include <optional>
#include <string>

// A new key for one restore's notice.
uint64_t newUntoldRestore();
// Kept until the window says it (nothing: it was said).
void setUntoldRestore(uint64_t restore, std::optional<std::string> notice);
// The notices not said yet, oldest first, each a paragraph; none from now on.
std::optional<std::string> takeUntoldRestore();
