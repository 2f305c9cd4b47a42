// The program profile and the saved window rectangle.
#include "kvui/window_profile.h"

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include <cstdlib>
#include <cstring>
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

bool PlaceAtSavedRect(wxTopLevelWindow* window, const std::string& program) {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  // A window the user left partly off the display comes back at its place, cut to the
  // display, rather than at the window manager's.
  const kveditor::WindowRect place = kveditor::ClipSavedRect(ReadWindowRect(program), screen.width, screen.height);
  if (place.empty()) return false;
  window->SetSize(place.left, place.top, place.right - place.left, place.bottom - place.top);
  return true;
}

void SaveWindowRect(const wxTopLevelWindow* window, const std::string& program) {
  if (window->IsIconized() || window->IsMaximized()) return;
  const wxRect r = window->GetRect();
  WriteWindowRect(program, kveditor::WindowRect{r.x, r.y, r.x + r.width, r.y + r.height});
}

}  // namespace kvui
