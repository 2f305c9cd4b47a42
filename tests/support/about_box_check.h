// What the window tests ask of an About box (kvui::AboutBox) once it is up: that the window
// manager's title bar shows its whole caption, and that Escape closes it as the user closes
// it. Header-only, for window tests (wx_window_test.h's binaries).
#ifndef KORVANE_TESTS_SUPPORT_ABOUT_BOX_CHECK_H
#define KORVANE_TESTS_SUPPORT_ABOUT_BOX_CHECK_H

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <string>

#include "title_bar.h"
#include "wx_window_test.h"

namespace kvtest {

// The About box's caption and text, as the test found them.
struct AboutBoxSeen {
  std::string title;
  std::string text;
};

// For a DialogDriver action on an open About box: notes its caption and text in *seen,
// leaves its picture with the manager's frame as `picture`.png, checks that the title bar
// has room for the whole caption, and closes the box with Escape; a box that will not close
// is ended with Cancel, so that nothing waits for a click that never comes.
inline void CheckAboutBox(wxDialog* box, const std::string& picture, AboutBoxSeen* seen) {
  seen->title = box->GetTitle().utf8_string();
  for (wxWindow* child : box->GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child)) seen->text = label->GetLabel().utf8_string();
  }
  ScreenshotWithFrame(box, picture);
  const Window shown = XWindowOf(box);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  std::string why;
  EXPECT_TRUE(WaitUntil([&] { return TitleFits(display, shown, seen->title, &why); })) << why;
  X11Display desktop;
  EXPECT_TRUE(WaitUntil([&] { return desktop.HasInputFocus(shown); }));
  EXPECT_TRUE(desktop.PressKeys({XK_Escape}));
  EXPECT_TRUE(WaitUntil([&] { return !box->IsModal(); }));
  if (box->IsModal()) box->EndModal(wxID_CANCEL);
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_ABOUT_BOX_CHECK_H
