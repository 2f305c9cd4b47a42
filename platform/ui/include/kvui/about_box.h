// The About box of the suite's programs: a caption, a centred text and OK.
#ifndef KVUI_ABOUT_BOX_H
#define KVUI_ABOUT_BOX_H

#include <wx/dialog.h>

#include <string>

namespace kvui {

// `title` as the caption, `text` centred (a line break for each '\n') and OK, which has the
// focus; Return and Escape close the box too. Fitted to its text, then widened so that the
// window manager's title bar shows the whole caption: a short text would otherwise leave
// the caption cut in the middle. Shown with ShowModal.
class AboutBox : public wxDialog {
 public:
  AboutBox(wxWindow* parent, const std::string& title, const std::string& text);
};

}  // namespace kvui

#endif  // KVUI_ABOUT_BOX_H
