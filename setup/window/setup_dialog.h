// The setup dialog "KORVANE Setup": the installation's log in a read-only multi-line text
// (1000), the Close button, and the About button (16) that opens the About box. The
// texts keep their CR LF pairs; the window shows one line break for each.
#ifndef KVSETUP_WINDOW_SETUP_DIALOG_H
#define KVSETUP_WINDOW_SETUP_DIALOG_H

#include <wx/dialog.h>

#include <functional>
#include <string>

namespace kvsetup {

enum ControlId {
  kIdAbout = 16,
  kIdLog = 1000,
};

// Message boxes of the installation; a test may answer them instead of the user. The
// hook gets the caption, the text and the wx style and returns wxOK.
using MessageHook = std::function<int(const std::string& caption, const std::string& text, long style)>;
void SetMessageHook(MessageHook hook);

// The About box (kvui::AboutBox): its caption "About svcinstall", the program's name and the
// product's.
inline constexpr const char* kAboutTitle = "About svcinstall";
inline constexpr const char* kAboutText = "svcinstall\nKorvane Setup";

class SetupDialog : public wxDialog {
 public:
  SetupDialog(wxWindow* parent, const std::string& log);

 private:
  void ShowAbout();
};

// With the toolkit running: runs the installation in the current directory, shows the
// warning of a failure in a message box, then the dialog with the log until it is
// closed. The exit status, 0 or 1 after a failure.
int InstallWithDialog(const std::string& directory);

}  // namespace kvsetup

#endif  // KVSETUP_WINDOW_SETUP_DIALOG_H
