// The editor's status reporting over the windows: message boxes for failed client
// statuses, the fatal check that handles a lost connection, the deadlock check, the wait
// cursor and the status bar. Implements EditorUi for the whole editor.
#ifndef KVEDITOR_STATUS_REPORTER_H
#define KVEDITOR_STATUS_REPORTER_H

#include <string>

#include "kveditor/editor_ui.h"

namespace kveditor {

class EditorState;

// What the windows offer the reporter.
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  virtual void MessageBox(const std::string& text, MessageIcon icon) = 0;
  virtual bool AskOkCancel(const std::string& question) = 0;
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  // Ends the program at once with status.
  virtual void Exit(int status) = 0;
};

// What the reporter asks of the document, when one exists.
class DocumentHooks {
 public:
  virtual ~DocumentHooks() = default;
  // After a lost connection was answered with Reset: disconnect, title, reset.
  virtual void ResetAfterFatal() = 0;
  // Back to a version access on the latest state, transaction flag cleared, full refresh.
  virtual void BackToVersionAccess() = 0;
};

class StatusReporter : public EditorUi {
 public:
  explicit StatusReporter(WindowSurface& surface) : surface_(&surface) {}
  void set_state(const EditorState* state) { state_ = state; }
  void set_document(DocumentHooks* document) { document_ = document; }

  void ReportStatus(KvStatus status, const std::string& prefix) override;
  KvStatus FatalCheck(KvStatus status) override;
  bool DeadlockCheck(KvStatus status) override;
  void ShowMessage(const std::string& text, MessageIcon icon) override { surface_->MessageBox(text, icon); }
  bool AskOkCancel(const std::string& question) override { return surface_->AskOkCancel(question); }
  void BeginWaitCursor() override { surface_->BeginWait(); }
  void EndWaitCursor() override { surface_->EndWait(); }
  void SetStatusText(const std::string& text) override { surface_->SetStatusText(text); }

 private:
  WindowSurface* surface_;
  const EditorState* state_ = nullptr;
  DocumentHooks* document_ = nullptr;
  bool in_fatal_ = false;
};

}  // namespace kveditor

#endif  // KVEDITOR_STATUS_REPORTER_H
