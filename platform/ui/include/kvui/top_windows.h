// How the suite's top-level windows meet the window manager: a dialog that comes to the
// front with the focus each time it is shown, and a window wide enough for its caption.
#ifndef KVUI_TOP_WINDOWS_H
#define KVUI_TOP_WINDOWS_H

#include <wx/toplevel.h>

namespace kvui {

// Each time `window` is shown it asks the window manager to raise it and give it the
// focus, once the show has reached the manager. A modal dialog opened while its parent
// frame is still being mapped would otherwise end up under that frame.
void ComeForwardWhenShown(wxTopLevelWindow* window);

// Widens `window` (and its minimum size) so that the window manager's title bar shows the
// whole caption next to its buttons. Call after the window's sizer has fitted it.
void WidenForCaption(wxTopLevelWindow* window);

}  // namespace kvui

#endif  // KVUI_TOP_WINDOWS_H
