// The one way the editor's core reaches the user: message boxes, questions, the wait
// cursor, the status bar, and the three checks every failed client status goes through.
// The window layer implements it with the editor's own texts; tests implement it with a
// fake that records what was shown and answers what was asked.
//
// Threading: everything runs on the user-interface thread.
#ifndef KVEDITOR_EDITOR_UI_H
#define KVEDITOR_EDITOR_UI_H

#include <string>

#include "kvbase/status.h"

namespace kveditor {

enum class MessageIcon { kExclamation, kError, kInformation };

class EditorUi {
 public:
  virtual ~EditorUi() = default;

  // Shows the message box that belongs to a failed client status, after the prefix line
  // (empty for none). SUCCESS shows nothing.
  virtual void ReportStatus(KvStatus status, const std::string& prefix) = 0;
  // Handles a lost connection or a system error (it may reset the editor or end the
  // program); returns the status unchanged. Every client status passes through it.
  virtual KvStatus FatalCheck(KvStatus status) = 0;
  // For DEADLOCKABORT: reports it, puts the editor back on the latest state and answers
  // true. Any other status shows nothing and answers false.
  virtual bool DeadlockCheck(KvStatus status) = 0;

  virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool AskOkCancel(const std::string& question) = 0;

  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // The status bar's only pane, redrawn at once.
  virtual void SetStatusText(const std::string& text) = 0;
  void ClearStatusText() { SetStatusText(std::string()); }
};

// The wait cursor for the life of a scope.
class WaitCursor {
 public:
  explicit WaitCursor(EditorUi& ui) : ui_(&ui) { ui_->BeginWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  ~WaitCursor() { End(); }
  // Ends it before the scope does (at most once).
  void End() {
    if (ui_ != nullptr) ui_->EndWaitCursor();
    ui_ = nullptr;
  }

 private:
  EditorUi* ui_;
};

}  // namespace kveditor

#endif  // KVEDITOR_EDITOR_UI_H
