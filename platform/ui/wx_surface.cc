// The report-and-ask surface over wxWidgets.
#include "kvui/wx_surface.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <cstdlib>

namespace kvui {
namespace {

long IconStyle(kveditor::MessageIcon icon) {
  switch (icon) {
    case kveditor::MessageIcon::kError: return wxICON_ERROR;
    case kveditor::MessageIcon::kInformation: return wxICON_INFORMATION;
    default: return wxICON_EXCLAMATION;
  }
}

}  // namespace

// One static set of hooks serves the whole process, so AskYesNoCancel sees the same answers as
// each surface. It comes back by reference: a hook assigned here takes effect on the next call.
ScriptedAnswers& WxSurface::scripted() {
  static ScriptedAnswers answers;
  return answers;
}

void WxSurface::MessageBox(const std::string& text, kveditor::MessageIcon icon) {
  // A set hook replaces the dialog and receives the text alone; the icon is dropped.
  if (scripted().message) return scripted().message(text);
  wxMessageBox(wxString::FromUTF8(text), wxTheApp->GetAppName(), wxOK | IconStyle(icon), frame_);
}

bool WxSurface::AskOkCancel(const std::string& question) {
  if (scripted().ok_cancel) return scripted().ok_cancel(question);
  return wxMessageBox(wxString::FromUTF8(question), wxTheApp->GetAppName(), wxOK | wxCANCEL | wxICON_QUESTION,
                      frame_) == wxOK;
}

void WxSurface::BeginWait() {
  // Waits nest: Begin, Begin, End, End takes the depth through 1, 2, 1, 0, and the cursor changes
  // only at the first and last step.
  if (wait_depth_++ == 0) wxBeginBusyCursor();
}

void WxSurface::EndWait() {
  // The test before the decrement keeps an unmatched EndWait from driving the depth below zero,
  // which would stop the next BeginWait from showing the cursor.
  if (wait_depth_ > 0 && --wait_depth_ == 0) wxEndBusyCursor();
}

void WxSurface::SetStatusText(const std::string& text) {
  if (frame_ == nullptr || frame_->GetStatusBar() == nullptr) return;
  frame_->SetStatusText(wxString::FromUTF8(text));
  // Repaints at once, so the text shows even if the caller goes on working without returning to
  // the event loop.
  frame_->GetStatusBar()->Update();
}

void WxSurface::Exit(int status) { std::exit(status); }

int AskYesNoCancel(wxWindow* parent, const std::string& question) {
  // The hook knows two answers, so a script can yield yes or cancel but not 0 (no).
  if (WxSurface::scripted().ok_cancel) return WxSurface::scripted().ok_cancel(question) ? 1 : -1;
  int answer = wxMessageBox(wxString::FromUTF8(question), wxTheApp->GetAppName(),
                            wxYES_NO | wxCANCEL | wxICON_QUESTION, parent);
  return answer == wxYES ? 1 : answer == wxNO ? 0 : -1;
}

}  // namespace kvui
