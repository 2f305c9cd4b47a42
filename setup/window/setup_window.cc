#include "setup_window.h"

#include <stdlib.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "setup_dialog.h"

namespace kvsetup {

namespace {

bool Named(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && value[0] != '\0';
}

wxAppConsole* CreateApp() { return new wxApp; }

}  // namespace

std::optional<int> RunInWindow(const std::string& directory) {
  // A server installed over a remote shell has no display: the toolkit is not even tried.
  if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY")) return std::nullopt;
  // The toolkit sees the program's name alone: the command line is the installation's.
  char name[] = "svcinstall";
  char* arguments[] = {name, nullptr};
  int count = 1;
  // The toolkit makes the application object itself once its messages have a place that
  // needs no display (standard error), as it does for a program of its own.
  wxApp::SetInitializerFunction(&CreateApp);
  // A display that cannot be opened: the toolkit's reason goes to standard error and the
  // installation goes on without it.
  if (!wxEntryStart(count, arguments)) {
    delete wxLog::SetActiveTarget(nullptr);
    return std::nullopt;
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return std::nullopt;
  }
  const int status = InstallWithDialog(directory);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}

}  // namespace kvsetup
