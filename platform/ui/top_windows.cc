// Top-level windows and the window manager.
#include "kvui/top_windows.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#ifdef KVUI_GTK3
#include <gtk/gtk.h>

#include <algorithm>
#endif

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
  // By its client size: the toolkit then keeps the fitted height whatever frame the
  // manager puts round the window, where a whole size set before the first show would
  // lose the frame's height from the client area (and squash the buttons at the bottom).
  const wxSize client = window->GetClientSize();
  window->SetClientSize(wxSize(client.x + needed - size.x, client.y));
}

void LayOutBeforeFirstShow(wxTopLevelWindow* window) {
#ifdef KVUI_GTK3
  GtkWidget* widget = window->GetHandle();
  if (widget == nullptr || gtk_widget_get_realized(widget)) return;
  GtkAllocation current;
  gtk_widget_get_allocation(widget, &current);
  // 1 x 1 is the size of a widget never laid out.
  if (current.width != 1 || current.height != 1) return;
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  // The size the toolkit is about to ask the window manager for.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  GtkAllocation size = {0, 0, std::max(width, minimum.width), std::max(height, minimum.height)};
  gtk_widget_size_allocate(widget, &size);
#else
  (void)window;
#endif
}

void WhenOnScreen(wxTopLevelWindow* window, std::function<void()> then) {
#ifdef KVUI_GTK3
  GtkWidget* widget = window->GetHandle();
  if (widget != nullptr && !gtk_widget_get_mapped(widget)) {
    struct Pending {
      wxTopLevelWindow* window;
      std::function<void()> then;
      gulong handler = 0;
    };
    auto* pending = new Pending{window, std::move(then)};
    // Once: the handler goes with its first call (or with the window, unmapped).
    pending->handler = g_signal_connect_data(
        widget, "map-event", G_CALLBACK(+[](GtkWidget* mapped, GdkEvent*, gpointer data) -> gboolean {
          auto* waiting = static_cast<Pending*>(data);
          waiting->window->CallAfter(std::move(waiting->then));
          g_signal_handler_disconnect(mapped, waiting->handler);
          return FALSE;
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    return;
  }
#endif
  window->CallAfter(std::move(then));
}

}  // namespace kvui
