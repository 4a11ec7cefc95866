#pragma once
// Saying, where the user acted, that a file the user asked for was not
// written: what it was, where it was to go, the system's reason and what to
// do next, in an alert with one button.
//
// Main thread only.

#include <string>

#include "platform/foundation/atomic_file.h"

namespace platform {

// The title of the alert of a setting or a file that did not reach the disk.
inline constexpr const char* kNotSavedTitle = "Not Saved";

// "<file>: <reason>" of a failure (the reason alone when no file is named);
// the file as shownPath() writes it.
std::string failedWriteText(const WriteFailure& failure);

// When the same write can land: "once there is room on the disk" when the
// disk was full, else "once the disk lets the program write there again"
// (a read-only disk, a folder the user may not write), which it does not
// by itself.
std::string whenTheDiskTakesIt(const WriteFailure& failure);

// Shows `message` under `title` with one `button`.
void showWriteFailureAlert(const std::string& title, const std::string& message, const std::string& button = "OK");

}  // namespace platform
