// The program profile and the saved window rectangle.
#include "kvui/window_profile.h"

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#ifdef KVUI_GTK3
#include <gtk/gtk.h>
#endif

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace kvui {
namespace {

std::unique_ptr<wxFileConfig> OpenProfile(const std::string& program) {
  std::string path = ProfilePath(program);
  wxFileName::Mkdir(wxFileName(wxString::FromUTF8(path)).GetPath(), 0700, wxPATH_MKDIR_FULL);
  return std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString,
                                        wxCONFIG_USE_LOCAL_FILE);
}

}  // namespace

std::string ProfilePath(const std::string& program) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/korvane/" + program;
}

kveditor::WindowRect ReadWindowRect(const std::string& program) {
  auto profile = OpenProfile(program);
  wxMemoryBuffer buffer;
  kveditor::WindowRect rect;
  if (profile->Read("Options/WindowSize", &buffer) && buffer.GetDataLen() == 16) {
    int32_t values[4];
    std::memcpy(values, buffer.GetData(), sizeof values);
    rect = kveditor::WindowRect{values[0], values[1], values[2], values[3]};
  }
  return rect;
}

void WriteWindowRect(const std::string& program, const kveditor::WindowRect& rect) {
  auto profile = OpenProfile(program);
  int32_t values[4] = {rect.left, rect.top, rect.right, rect.bottom};
  wxMemoryBuffer buffer;
  buffer.AppendData(values, sizeof values);
  profile->Write("Options/WindowSize", buffer);
  profile->Flush();
}

namespace {

// Where each program's main window was placed at start: the saved rectangle and its clip,
// or, for a saved place off the display, the size alone.
struct Placement {
  kveditor::WindowRect saved, placed;
  bool size_only = false;
};

std::map<std::string, Placement>& Placements() {
  static std::map<std::string, Placement> placements;
  return placements;
}

// Gives `window`, not yet shown, the place and size of `rect`. The toolkit drops a move to
// where it believes the window to be, and it believes a window never placed to be at
// (0, 0): the window manager would then put one placed there where it chooses.
void PlaceBeforeShow(wxTopLevelWindow* window, const kveditor::WindowRect& rect) {
  window->SetSize(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
#ifdef KVUI_GTK3
  if (GtkWidget* widget = window->GetHandle()) gtk_window_move(GTK_WINDOW(widget), rect.left, rect.top);
#endif
}

}  // namespace

bool PlaceAtSavedRect(wxTopLevelWindow* window, const std::string& program) {
  Placements().erase(program);
  const wxRect screen = wxDisplay(0u).GetGeometry();
  // A window the user left partly off the display comes back at the part of its place on the
  // display, rather than at the window manager's place.
  const kveditor::WindowRect saved = ReadWindowRect(program);
  const kveditor::WindowRect place = kveditor::ClipSavedRect(saved, screen.width, screen.height);
  if (!place.empty()) {
    PlaceBeforeShow(window, place);
    Placements()[program] = Placement{saved, place};
    return true;
  }
  // A place on a display no longer there: the window manager chooses the place, and the
  // window keeps the size the user gave it.
  const kveditor::WindowRect size = kveditor::SavedSize(saved, screen.width, screen.height);
  if (size.empty()) return false;
  window->SetSize(size.right, size.bottom);
  Placements()[program] = Placement{saved, size, true};
  return true;
}

void SaveWindowRect(const wxTopLevelWindow* window, const std::string& program) {
  if (window->IsIconized() || window->IsMaximized()) return;
  const wxRect r = window->GetRect();
  const kveditor::WindowRect now{r.x, r.y, r.x + r.width, r.y + r.height};
  // The cut to this display is for this run: a window the user did not resize keeps its size.
  const auto placement = Placements().find(program);
  if (placement == Placements().end()) {
    WriteWindowRect(program, now);
    return;
  }
  const Placement& at_start = placement->second;
  WriteWindowRect(program, at_start.size_only ? kveditor::RememberedSize(at_start.saved, at_start.placed, now)
                                              : kveditor::RememberedRect(at_start.saved, at_start.placed, now));
}

}  // namespace kvui
