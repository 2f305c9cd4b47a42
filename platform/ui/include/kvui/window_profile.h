// The program profile (wxFileConfig under $XDG_CONFIG_HOME/korvane/<program>) and the saved
// main-window rectangle kept in it as a 16-byte binary value.
#ifndef KVUI_WINDOW_PROFILE_H
#define KVUI_WINDOW_PROFILE_H

#include <wx/toplevel.h>

#include <string>

#include "kveditor/editor_texts.h"

namespace kvui {

std::string ProfilePath(const std::string& program);
// "Options"/"WindowSize"; empty when absent or malformed.
kveditor::WindowRect ReadWindowRect(const std::string& program);
void WriteWindowRect(const std::string& program, const kveditor::WindowRect& rect);

// Gives `window`, before its first show, the place and size `program` saved, cut to the
// display. When less than 10 pixels of it either way would be on the display (a place on
// a display no longer there), the window gets the saved size alone, cut to the display,
// and the window manager places it. False, leaving the window as it is, when nothing was
// saved.
bool PlaceAtSavedRect(wxTopLevelWindow* window, const std::string& program);
// Saves the place and size of `window` for `program`'s next start; nothing while the window
// is iconized or maximized. The cut PlaceAtSavedRect made is for this run only: along each
// axis the user did not resize the window in, the saved size stays (and the saved place,
// unless the user moved the window or the saved place was off the display).
void SaveWindowRect(const wxTopLevelWindow* window, const std::string& program);

}  // namespace kvui

#endif  // KVUI_WINDOW_PROFILE_H
