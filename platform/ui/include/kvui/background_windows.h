// Windows a program opens on its own, while the user may be working in another program (a
// message box or dialog that follows an operation that ended meanwhile). They are shown
// without bringing any window forward, so the window manager puts them in front with the
// focus while the user works in the program, and behind the window the user works in
// otherwise (it compares the times of the user's last input in each program); in that
// case they ask for attention instead (the window manager marks them).
#ifndef KVUI_BACKGROUND_WINDOWS_H
#define KVUI_BACKGROUND_WINDOWS_H

#include <wx/toplevel.h>

#include <string>

namespace kvui {

// True when one of this program's windows has the focus.
bool ProgramActive();

// Makes `window`, about to be shown, ask for attention when the program is not active;
// nothing otherwise. The request ends when the user turns to the window.
void AskAttentionUnlessActive(wxTopLevelWindow* window);

// A message box over `parent` with `caption`, as wxMessageBox takes its style (wxOK,
// wxOK | wxCANCEL or wxYES_NO, and an icon); wxOK, wxCANCEL, wxYES or wxNO. Unlike
// wxMessageBox, which brings its parent forward with the focus before it shows the box,
// it leaves the window manager to place it.
int MessageBox(wxWindow* parent, const std::string& text, const std::string& caption, long style);

}  // namespace kvui

#endif  // KVUI_BACKGROUND_WINDOWS_H
