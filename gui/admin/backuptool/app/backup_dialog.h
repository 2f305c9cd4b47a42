// kv_backuptool's windows: the backup dialog "Korvane Backup" with its controls under their
// numbers (type 1002/1003, device 1007, capacity 1001, units 1010-1012, texts 1009, 1013,
// 1005, 1006, progress bar 1004), and the connection dialog "Korvane Connection" (edit 1000).
#ifndef KVBACKUP_APP_BACKUP_DIALOG_H
#define KVBACKUP_APP_BACKUP_DIALOG_H

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kvbackup/backup_session.h"

class wxButton;
class wxGauge;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

namespace kvbackup_app {

enum ControlId {
  kIdCapacity = 1001,
  kIdFull = 1002,
  kIdIncremental = 1003,
  kIdProgress = 1004,
  kIdStatus = 1005,
  kIdSecondStatus = 1006,
  kIdDevice = 1007,
  kIdInstruction = 1009,
  kIdKBytes = 1010,
  kIdMBytes = 1011,
  kIdGBytes = 1012,
  kIdSize = 1013,
  kIdAbout = 1014,
  kIdTarget = 1000,
};

// Message boxes of the backup tool; a test may answer them instead of the user. The hook
// gets the text and the wx style and returns wxOK, wxYES or wxNO.
using MessageHook = std::function<int(const std::string& text, long style)>;
void SetMessageHook(MessageHook hook);

class BackupDialog : public wxDialog, public kvbackup::BackupWindow {
 public:
  BackupDialog(wxWindow* parent, const kvbackup::Target& target, const kvbackup::Credentials& credentials);
  ~BackupDialog() override;

  kvbackup::BackupSession& session() { return *session_; }

  // BackupWindow
  void PostStateChange() override;
  void PostProgressChange() override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;

 private:
  void Build();
  kvbackup::BackupControls ReadControls() const;
  void Render();
  void OnOk(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnType(wxCommandEvent& event);
  void Finish(int code);

  std::unique_ptr<kvbackup::BackupSession> session_;
  wxRadioButton* full_ = nullptr;
  wxRadioButton* incremental_ = nullptr;
  wxStaticText* instruction_ = nullptr;
  wxTextCtrl* device_ = nullptr;
  wxTextCtrl* capacity_ = nullptr;
  wxRadioButton* units_[3] = {};
  wxStaticText* size_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxGauge* progress_ = nullptr;
  wxStaticText* second_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
};

// The connection dialog holding `text`; the text accepted, or none for Cancel.
std::optional<std::string> RunConnectionDialog(wxWindow* parent, const std::string& text);

}  // namespace kvbackup_app

#endif  // KVBACKUP_APP_BACKUP_DIALOG_H
