// The administration tool's dialog boxes over wxWidgets. Controls carry the numeric
// identifiers of the tool's templates, so tests find them by id; every check and server
// operation their OK buttons run belongs to the commands (kvdba::DbaCommands).
#ifndef KVDBA_APP_DBA_DIALOGS_H
#define KVDBA_APP_DBA_DIALOGS_H

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "kvdba/dba_commands.h"

namespace kvdba_app {

// A dialog laid out top to bottom, OK (1), its default button, and Cancel (2) at the
// bottom.
class DbaDialog : public wxDialog {
 public:
  DbaDialog(wxWindow* parent, int template_id, const std::string& caption);
  int template_id() const { return template_id_; }
  // Places a control made on this dialog below the ones placed before.
  void Place(wxWindow* control, int proportion = 0);

  wxWindow* AddStatic(const std::string& text, int id = wxID_STATIC);
  wxTextCtrl* AddEdit(int id, const std::string& text, long style = 0, int max_length = 0);
  wxListCtrl* AddList(int id, const std::vector<std::pair<std::string, int>>& columns, long style);
  void AddButtons(const std::string& ok_label = "OK", bool cancel = true);
  void Finish();
  int ShowModal() override;
  wxSizer* sizer() { return sizer_; }

 private:
  int template_id_;
  wxSizer* sizer_;
};

// The columns of a '\t' row (empty fields dropped).
std::vector<std::string> RowColumns(const std::string& row);
// The selected rows of a list, in order.
std::vector<long> SelectedItems(wxListCtrl* list);
// A number typed in a capacity field; nothing when it is not one.
std::optional<int64_t> ReadNumber(const wxString& text);

std::optional<int> ShowSelectDialog(wxWindow* parent, const std::vector<std::string>& rows);
std::optional<std::string> ShowConfigDialog(wxWindow* parent, const std::string& caption, const std::string& path,
                                            const std::string& text);
void ShowLogDialog(wxWindow* parent, const std::string& path, const std::string& text);
std::optional<kvdba::UserEntry> ShowUserDialog(wxWindow* parent, kvdba::UserForm form, const std::string& name,
                                               int privilege);
void ShowSiloListDialog(wxWindow* parent, const std::vector<std::string>& rows);
void ShowSiloDialog(wxWindow* parent, kvdba::DbaCommands& commands, kvdba::SiloForm form,
                    const std::vector<dba_silo_record*>& silos);
void ShowCreateSiloDialog(wxWindow* parent, kvdba::DbaCommands& commands);
std::optional<int> ShowCollectDialog(wxWindow* parent);
void ShowRestoreDialog(wxWindow* parent, kvdba::DbaCommands& commands);
void ShowStimeDialog(wxWindow* parent, kvdba::DbaCommands& commands, kvdba::StimeForm form,
                     const std::vector<std::string>& rows);
std::optional<std::string> ShowDeclareStimeDialog(wxWindow* parent);
void ShowTransactionDialog(wxWindow* parent, kvdba::DbaCommands& commands, const std::vector<std::string>& rows,
                           const std::vector<int32_t>& ids);
void ShowUsersDialog(wxWindow* parent, kvdba::DbaCommands& commands, kvdba::UsersForm form,
                     const std::vector<dba_user_record*>& users);

// The modeless wait window (151).
class WaitWindow : public wxDialog {
 public:
  WaitWindow(wxWindow* parent, const std::string& title, const std::string& text);
};

}  // namespace kvdba_app

#endif  // KVDBA_APP_DBA_DIALOGS_H
