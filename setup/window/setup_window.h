// svcinstall's window, when the program has a display: the installation's log shown in a
// dialog. Without a display the program prints the log instead (see svcinstall.cc).
#ifndef KVSETUP_WINDOW_SETUP_WINDOW_H
#define KVSETUP_WINDOW_SETUP_WINDOW_H

#include <optional>
#include <string>

namespace kvsetup {

// Runs the installation in the current directory (`directory`, see EnterInstallation)
// with its windows: the warning of a failed installation in a message box, then the log
// in the setup dialog until the user closes it. Returns the exit status, 0 or 1 after a
// failure; nothing, with nothing done, when no display can be used (none is named in
// DISPLAY or WAYLAND_DISPLAY, or the toolkit cannot open it; a program built without the
// window toolkit never has one).
std::optional<int> RunInWindow(const std::string& directory);

}  // namespace kvsetup

#endif  // KVSETUP_WINDOW_SETUP_WINDOW_H
