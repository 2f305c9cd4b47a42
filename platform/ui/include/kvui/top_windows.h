// How the suite's top-level windows meet the window manager: a dialog that comes to the
// front with the focus each time it is shown, a window wide enough for its caption, a
// main window laid out at its own size before it first goes up, what waits until a
// window is on the screen, and a window that hands its focus on before it goes.
#ifndef KVUI_TOP_WINDOWS_H
#define KVUI_TOP_WINDOWS_H

#include <wx/toplevel.h>

#include <functional>

namespace kvui {

// Each time `window` is shown it asks the window manager to raise it and give it the
// focus, once the show has reached the manager. A modal dialog opened while its parent
// frame is still being mapped would otherwise end up under that frame.
void ComeForwardWhenShown(wxTopLevelWindow* window);

// Widens `window` (and its minimum size) so that the window manager's title bar shows the
// whole caption next to its buttons. Call after the window's sizer has fitted it.
void WidenForCaption(wxTopLevelWindow* window);

// Lays `window` out at the size it is about to be shown with. A top window never shown is
// otherwise realized at a 2 x 1 stand-in size and laid out at that size once while the
// window manager tells its frame sizes, which squeezes its menu bar, tool bar and lists
// below their minimum (GTK warns about each). Call before the window's first Show; a
// window already realized or laid out is left alone.
void LayOutBeforeFirstShow(wxTopLevelWindow* window);

// Runs `then` from the event loop once the window manager has put `window`, just shown, on
// the screen (at the next pass when it is there already). The toolkit shows a program's
// first main window only once the manager has told the size of its frame, so a dialog
// opened over it at once can reach the manager first, and the main window, managed after
// it, then comes over it. A dialog opened from `then` comes over its main window.
void WhenOnScreen(wxTopLevelWindow* window, std::function<void()> then);

// Call just before `window` is hidden or destroyed. When it has the focus, the focus goes at
// once to `heir`, another window of this program on the screen (the one the user worked in
// before `window` came), as a program may move the focus among its own windows; otherwise
// nothing happens. Left to find a new holder, the window manager skips the windows that
// are about to go too: when the heir goes right after `window` (a dialog that closes with
// the wait window over it), it skips the heir and every window the heir blocks, and gives
// the focus to another program.
void PassFocusOn(wxTopLevelWindow* window, wxTopLevelWindow* heir);

}  // namespace kvui

#endif  // KVUI_TOP_WINDOWS_H
