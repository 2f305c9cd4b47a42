// What the window tests count as the toolkit complaining, in one place for every window
// test: a warning or a failed check ("critical") of GTK, GDK or GObject, whether the test
// process itself logs it (the check that RunWindowTests installs, wx_window_test.h) or a
// program the test started prints it on its standard error (DesktopProgram,
// x11_desktop.h). A complaint fails the test it comes up in. Header-only; needs GLib.
#ifndef KORVANE_TESTS_SUPPORT_TOOLKIT_COMPLAINTS_H
#define KORVANE_TESTS_SUPPORT_TOOLKIT_COMPLAINTS_H

#include <glib.h>

#include <cstring>
#include <string>

namespace kvtest {

// The log domains of the toolkit's own checks: a widget laid out below its minimum size,
// a call on a wrong object, a signal that does not exist ...
inline constexpr const char* kToolkitDomains[] = {"Gtk", "Gdk", "GLib-GObject"};

// True for a message of one of those domains at the warning or critical level.
inline bool IsToolkitComplaint(const char* domain, GLogLevelFlags level) {
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) == 0 || domain == nullptr) {
    return false;
  }
  for (const char* toolkit : kToolkitDomains) {
    if (std::strcmp(domain, toolkit) == 0) return true;
  }
  return false;
}

// True for a line in which GLib printed such a message ("(kv_dba:42): Gtk-CRITICAL **:
// 10:12:13.456: gtk_widget_show: assertion ... failed").
inline bool IsToolkitComplaintLine(const std::string& line) {
  for (const char* toolkit : kToolkitDomains) {
    for (const char* kind : {"-WARNING", "-CRITICAL", "-ERROR"}) {
      if (line.find(std::string(toolkit) + kind) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_TOOLKIT_COMPLAINTS_H
