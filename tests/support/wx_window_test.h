// What window tests share: the pictures they leave for review (never compared) and their
// main, which starts the toolkit once for every test. Header-only, for binaries that link
// wxWidgets and define KV_SCREENSHOT_DIR.
#ifndef KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H
#define KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <chrono>
#include <string>
#include <thread>

#include "wx_dialog_driver.h"

namespace kvtest {

// Saves what `window` shows as KV_SCREENSHOT_DIR/<name>.png.
inline void Screenshot(wxWindow* window, const std::string& name) {
  // The toolkit draws on its own time: let it catch up with the last changes first.
  window->Refresh();
  for (int i = 0; i < 10; ++i) {
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  window->Update();
  SaveWindowPicture(window, KV_SCREENSHOT_DIR, name);
}

// The body of a window test binary's main.
inline int RunWindowTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  wxInitAllImageHandlers();
  // A toolkit assertion fails the test instead of opening a dialog nobody answers.
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << file << ":" << line << " " << cond << " " << msg;
      });
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H
