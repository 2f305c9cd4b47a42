// Windows a program opens on its own: message boxes that bring nothing forward, and the
// request for attention while the user works in another program.
#include "kvui/background_windows.h"

#include <wx/msgdlg.h>

#ifdef KVUI_GTK3
#include <gtk/gtk.h>
#endif

namespace kvui {
namespace {

#ifdef KVUI_GTK3
// Sets the hint on a window not yet shown and leaves a focus-in handler on it, which clears the
// hint once the user turns to the window.
void AskAttentionUnlessActive(GtkWindow* window) {
  if (ProgramActive()) return;
  gtk_window_set_urgency_hint(window, TRUE);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                     // FALSE lets the toolkit's own focus handling run as well.
                     return FALSE;
                   }),
                   nullptr);
}

// The text as the box shows it: line feeds only.
std::string Lines(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // A carriage return is dropped only before a line feed: "a\r\nb" becomes "a\nb", while a lone
    // or final '\r' stays.
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') lines += text[i];
  }
  return lines;
}
#endif

}  // namespace

// Asks the toolkit about its whole list of top-level windows, so a box made directly with GTK
// counts too; without GTK 3 the answer is a fixed true.
bool ProgramActive() {
#ifdef KVUI_GTK3
  bool active = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next) {
    if (gtk_window_is_active(GTK_WINDOW(window->data))) active = true;
  }
  // Frees the list alone; the windows in it still belong to the toolkit.
  g_list_free(windows);
  return active;
#else
  return true;
#endif
}

void AskAttentionUnlessActive(wxTopLevelWindow* window) {
#ifdef KVUI_GTK3
  AskAttentionUnlessActive(GTK_WINDOW(window->GetHandle()));
#else
  (void)window;
#endif
}

int MessageBox(wxWindow* parent, const std::string& text, const std::string& caption, long style) {
#ifdef KVUI_GTK3
  // The first match wins, error before question before information; a style with none of these
  // gets the warning icon.
  const GtkMessageType type = (style & wxICON_ERROR) != 0         ? GTK_MESSAGE_ERROR
                              : (style & wxICON_QUESTION) != 0    ? GTK_MESSAGE_QUESTION
                              : (style & wxICON_INFORMATION) != 0 ? GTK_MESSAGE_INFO
                                                                  : GTK_MESSAGE_WARNING;
  // wxYES_NO is two bits, wxYES and wxNO, so both must be set.
  const bool yes_no = (style & wxYES_NO) == wxYES_NO;
  const GtkButtonsType buttons = yes_no ? GTK_BUTTONS_YES_NO : (style & wxCANCEL) != 0 ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
  GtkWindow* owner = parent != nullptr ? GTK_WINDOW(wxGetTopLevelParent(parent)->GetHandle()) : nullptr;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, buttons, "%s", Lines(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  // Must precede gtk_dialog_run, which shows the box and returns only once it is answered.
  AskAttentionUnlessActive(GTK_WINDOW(box));
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  switch (response) {
    case GTK_RESPONSE_OK: return wxOK;
    case GTK_RESPONSE_YES: return wxYES;
    case GTK_RESPONSE_NO: return wxNO;
    // The Cancel button lands here too.
    default: return yes_no ? wxNO : wxCANCEL;  // closed, or Escape
  }
#else
  return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style, parent);
#endif
}

}  // namespace kvui
