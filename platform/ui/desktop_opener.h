#pragma once
// Handing a page, a file or a mail to the desktop (xdg-open, xdg-email), and
// telling the user when that cannot work. The program never waits for the
// opener; an opener that is not installed is known at once, one that runs
// but ends in failure (xdg-open found no browser or no application for the
// file) only when it exits, and both are said in an alert with the
// opener's name, what it was to open and what the user can do.
//
// Main thread only (the opener is reaped on a worker, and its failure
// reported back on the main queue).

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up on the PATH) with `argv`; false when it cannot
// be started. `what` names the thing to open for the alert of a failed
// run ("the page https://...").
bool startDesktopOpener(const std::vector<std::string>& argv, const std::string& what);

// The alert of an opener that cannot be started: "Cannot Open" with the
// opener and what it was to open.
void showOpenerMissingAlert(const std::string& opener, const std::string& what);
std::string openerMissingMessage(const std::string& opener, const std::string& what);
// The alert's text for an opener that ended with `status` (its exit code).
std::string openerFailedMessage(const std::string& opener, const std::string& what, int status);

// "the page <url>" or, for a file address, "the file <path>".
std::string describeAddress(const std::string& url);

inline constexpr const char* kOpenerAlertTitle = "Cannot Open";

}  // namespace platform
