// Top-level windows and the window manager.
#include "kvui/top_windows.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace kvui {
namespace {

// Room a title bar takes besides the caption: the window's icon and the minimise,
// maximise and close buttons with their margins.
constexpr int kTitleBarExtras = 150;

}  // namespace

void ComeForwardWhenShown(wxTopLevelWindow* window) {
  window->Bind(wxEVT_SHOW, [window](wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown()) return;
    // After the show: the manager handles requests in order, so the raise comes after the
    // mapping of every window shown before this one.
    window->CallAfter([window] {
      if (window->IsShown()) window->Raise();
    });
  });
}

void WidenForCaption(wxTopLevelWindow* window) {
  wxClientDC dc(window);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
  const int needed = dc.GetTextExtent(window->GetTitle()).x + kTitleBarExtras;
  const wxSize size = window->GetSize();
  if (size.x >= needed) return;
  window->SetMinSize(wxSize(needed, window->GetMinSize().y));
  window->SetSize(wxSize(needed, size.y));
}

}  // namespace kvui
