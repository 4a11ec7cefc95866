#pragma once
// The dialog of a second start: a small window of its own with the
// program's alert, shown before anything of the instrument exists. It
// returns when the user answers the alert or closes the window.
//
// The window back end draws it itself (the desktop's own message boxes need
// core X fonts or zenity, which a desktop may not have).

#include <string>

// False when no window could be opened (no display answered).
bool showAlreadyRunningDialog(const std::string& message, double pixelsPerPoint);
