// Top-level windows and the window manager.
#include "kvui/top_windows.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#ifdef KVUI_GTK3
#include <gtk/gtk.h>

#include <algorithm>
#ifdef KVUI_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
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

#if defined(KVUI_GTK3) && defined(KVUI_X11)
namespace {

// True when the display's focus is on `window` or inside it (the toolkit focuses a child of
// its own): asked of the display, which knows before the toolkit has heard of it.
bool HoldsFocus(Display* display, ::Window window) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

}  // namespace
#endif

void PassFocusOn(wxTopLevelWindow* window, wxTopLevelWindow* heir) {
#if defined(KVUI_GTK3) && defined(KVUI_X11)
  if (window == nullptr || heir == nullptr || heir == window || !heir->IsShown()) return;
  GtkWidget* going = window->GetHandle();
  GtkWidget* staying = heir->GetHandle();
  if (going == nullptr || staying == nullptr || !gtk_widget_get_realized(going) || !gtk_widget_get_mapped(staying)) {
    return;
  }
  GdkWindow* target = gtk_widget_get_window(staying);
  GdkDisplay* display = gdk_window_get_display(target);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* x_display = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  // Straight to the display, not through the window manager: the request takes effect
  // before `window` goes, so the manager never sees the focus without a holder. The time
  // is the server's own: the manager gave `window` the focus at a time of its choosing,
  // and a request stamped earlier would be ignored.
  if (HoldsFocus(x_display, GDK_WINDOW_XID(gtk_widget_get_window(going)))) {
    XSetInputFocus(x_display, GDK_WINDOW_XID(target), RevertToParent, CurrentTime);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
#else
  (void)window;
  (void)heir;
#endif
}

}  // namespace kvui
