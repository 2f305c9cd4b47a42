// Status reporting, the fatal and deadlock checks.
#include "kveditor/status_reporter.h"

#include "kvbase/status.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_texts.h"

namespace kveditor {

void StatusReporter::ReportStatus(KvStatus status, const std::string& prefix) {
  // Once the connection was given up after a fatal error, the command under way still
  // fails on it: the user has been told already.
  const bool connection_gone = status == STS_KORVANE_CONNLOST || status == STS_KORVANE_NOCURRENTCONNECTION;
  if (connection_gone && state_ != nullptr && !state_->IsConnected()) return;
  static const std::string kNone;
  const std::string& host = state_ != nullptr ? state_->host() : kNone;
  const std::string& database = state_ != nullptr ? state_->database() : kNone;
  std::optional<std::string> text = StatusReportText(status, prefix, host, database, KvError());
  if (!text) return;
  surface_->MessageBox(*text, MessageIcon::kError);
  if (status == STS_KORVANE_CHECKERRORABORT && document_ != nullptr) document_->BackToVersionAccess();
}

KvStatus StatusReporter::FatalCheck(KvStatus status) {
  // The reset disconnects, and the calls it makes on a lost connection come back here.
  if ((status != STS_KORVANE_CONNLOST && status != STS_KORVANE_SYSTEMERROR) || in_fatal_) return status;
  in_fatal_ = true;
  surface_->MessageBox(KvError(), MessageIcon::kError);
  if (!surface_->AskOkCancel(kFatalQuestion)) {
    // Cancel ends the program at once, as a chosen end.
    surface_->Exit(0);
  } else if (document_ != nullptr) {
    document_->ResetAfterFatal();
  }
  in_fatal_ = false;
  return status;
}

bool StatusReporter::DeadlockCheck(KvStatus status) {
  if (status != STS_KORVANE_DEADLOCKABORT) return false;
  ReportStatus(status, std::string());
  if (document_ != nullptr) document_->BackToVersionAccess();
  return true;
}

}  // namespace kveditor
