// The report-and-ask surface over wxWidgets: message boxes with the editor's icons, the
// OK/Cancel and Yes/No/Cancel questions, the wait cursor, the status bar's only pane.
#ifndef KVUI_WX_SURFACE_H
#define KVUI_WX_SURFACE_H

#include <wx/frame.h>

#include <functional>
#include <string>

#include "kveditor/status_reporter.h"

namespace kvui {

// A test can answer the questions and message boxes instead of the user.
struct ScriptedAnswers {
  std::function<bool(const std::string&)> ok_cancel;
  std::function<void(const std::string&)> message;
};

class WxSurface : public kveditor::WindowSurface {
 public:
  explicit WxSurface(wxFrame* frame) : frame_(frame) {}
  void set_frame(wxFrame* frame) { frame_ = frame; }
  void MessageBox(const std::string& text, kveditor::MessageIcon icon) override;
  bool AskOkCancel(const std::string& question) override;
  void BeginWait() override;
  void EndWait() override;
  void SetStatusText(const std::string& text) override;
  void Exit(int status) override;
  static ScriptedAnswers& scripted();

 private:
  wxFrame* frame_;
  int wait_depth_ = 0;
};

// Yes (1), No (0) or Cancel (-1).
int AskYesNoCancel(wxWindow* parent, const std::string& question);

}  // namespace kvui

#endif  // KVUI_WX_SURFACE_H
