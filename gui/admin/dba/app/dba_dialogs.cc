// The administration tool's dialog boxes.
#include "dba_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "kvui/background_windows.h"
#include "kvui/wx_surface.h"

namespace kvdba_app {

using kvdba::DbaCommands;

namespace {

// Texts are UTF-8 in std::string throughout this code; these two convert at the border to the wx
// controls, in both directions.
wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }
std::string Std(const wxString& text) { return std::string(text.utf8_str()); }

// A message of a dialog's own check.
void Tell(wxWindow* parent, const std::string& text) {
  // A scripted message hook, when set, takes the text in place of the box, so no modal window
  // waits for a user.
  if (kvui::WxSurface::scripted().message) return kvui::WxSurface::scripted().message(text);
  kvui::MessageBox(parent, text, "kv_dba", wxOK | wxICON_EXCLAMATION);
}

// The list's columns must be inserted beforehand, because fields beyond the column count are
// dropped. A row without fields still gets a blank line, which keeps the item number equal to the
// index in rows; callers use the item number to look up their own data.
void FillRows(wxListCtrl* list, const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> columns = RowColumns(rows[i]);
    const long item = list->InsertItem(static_cast<long>(i), columns.empty() ? wxString() : Wx(columns[0]));
    for (size_t c = 1; c < columns.size() && static_cast<int>(c) < list->GetColumnCount(); ++c) {
      list->SetItem(item, static_cast<int>(c), Wx(columns[c]));
    }
  }
}

}  // namespace

// Gives the selected item numbers in ascending order, or an empty vector. The search starts at -1
// so that item 0 is included, and each further search starts after the item just found.
std::vector<long> SelectedItems(wxListCtrl* list) {
  std::vector<long> items;
  for (long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
       item = list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    items.push_back(item);
  }
  return items;
}

// Splits at tabs and leaves out empty fields, so "a\t\tb" gives {"a", "b"} and the later fields
// move to the left.
std::vector<std::string> RowColumns(const std::string& row) {
  std::vector<std::string> columns;
  size_t start = 0;
  while (start <= row.size()) {
    // Without a further tab, find gives npos and min turns it into the row's end; start then
    // becomes size + 1, which ends the loop. For "a\tb" the pairs of start and end are 0, 1 and 2,
    // 3.
    const size_t end = std::min(row.find('\t', start), row.size());
    if (end > start) columns.push_back(row.substr(start, end - start));
    start = end + 1;
  }
  return columns;
}

// Accepts a decimal number with blanks around it and nothing else: " 500 " gives 500, while "",
// "12k" and "10 000" give nullopt. A minus sign is accepted, so the range is for the caller to
// judge.
std::optional<int64_t> ReadNumber(const wxString& text) {
  const std::string digits = Std(text.Strip(wxString::both));
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look out of range.
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// The base of the dialogs here: controls are stacked from top to bottom in the order they are
// added, then AddButtons puts the button row below them and Finish makes the layout take effect.
// The template id becomes the window id.
DbaDialog::DbaDialog(wxWindow* parent, int template_id, const std::string& caption)
    : wxDialog(parent, template_id, Wx(caption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      template_id_(template_id),
      sizer_(new wxBoxSizer(wxVERTICAL)) {
  SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "MS Sans Serif"));
}

wxWindow* DbaDialog::AddStatic(const std::string& text, int id) {
  auto* label = new wxStaticText(this, id, Wx(text));
  sizer_->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 8);
  return label;
}

wxTextCtrl* DbaDialog::AddEdit(int id, const std::string& text, long style, int max_length) {
  // A multi-line field starts large and takes the spare height when the dialog is resized
  // (proportion 1); a one-line field only grows in width. A max_length of 0 sets no limit.
  auto* edit = new wxTextCtrl(this, id, Wx(text), wxDefaultPosition,
                              (style & wxTE_MULTILINE) != 0 ? wxSize(520, 300) : wxSize(260, -1), style);
  if (max_length > 0) edit->SetMaxLength(static_cast<unsigned long>(max_length));
  sizer_->Add(edit, (style & wxTE_MULTILINE) != 0 ? 1 : 0, wxEXPAND | wxALL, 8);
  return edit;
}

wxListCtrl* DbaDialog::AddList(int id, const std::vector<std::pair<std::string, int>>& columns, long style) {
  // Report mode is added to whatever style the caller gives, since columns are shown only in that
  // mode. A style of 0 leaves multiple selection on; wxLC_SINGLE_SEL turns it off.
  auto* list = new wxListCtrl(this, id, wxDefaultPosition, wxSize(520, 200), wxLC_REPORT | style);
  for (size_t i = 0; i < columns.size(); ++i) {
    list->InsertColumn(static_cast<long>(i), Wx(columns[i].first), wxLIST_FORMAT_LEFT, columns[i].second);
  }
  sizer_->Add(list, 1, wxEXPAND | wxALL, 8);
  return list;
}

// The control must have been created with this dialog as its parent; this only gives it a place in
// the layout.
void DbaDialog::Place(wxWindow* control, int proportion) { sizer_->Add(control, proportion, wxEXPAND | wxALL, 8); }

void DbaDialog::AddButtons(const std::string& ok_label, bool cancel) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // The spacer takes the free width and so pushes the buttons to the right edge.
  row->AddStretchSpacer();
  // The main button is the default: Return in a one-line field presses it.
  auto* ok = new wxButton(this, wxID_OK, Wx(ok_label));
  ok->SetDefault();
  row->Add(ok, 0, wxALL, 4);
  if (cancel) row->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
  sizer_->Add(row, 0, wxEXPAND | wxALL, 4);
}

void DbaDialog::Finish() {
  // Comes after the last control has been added, because the size is computed from what the sizer
  // holds at this moment. From here on the dialog owns the sizer.
  SetSizerAndFit(sizer_);
  CentreOnParent();
}

int DbaDialog::ShowModal() {
  // A dialog that follows an operation which ended while the user turned to another
  // program (Restore's after the pre-initialisation) stays behind that program, asking
  // for attention.
  kvui::AskAttentionUnlessActive(this);
  return wxDialog::ShowModal();
}

// Returns the index of the chosen row in rows, or nullopt after Cancel or when there was nothing
// to choose. With no rows at all OK simply closes the dialog, and the result is still nullopt.
std::optional<int> ShowSelectDialog(wxWindow* parent, const std::vector<std::string>& rows) {
  DbaDialog dialog(parent, 132, "Select Database");
  auto* list = new wxListCtrl(&dialog, 1003, wxDefaultPosition, wxSize(560, 220), wxLC_REPORT | wxLC_SINGLE_SEL);
  const char* columns[] = {"Database", "Status", "Owner", "Protection", "Creation Date"};
  const int widths[] = {130, 80, 80, 80, 160};
  for (int i = 0; i < 5; ++i) list->InsertColumn(i, columns[i], wxLIST_FORMAT_LEFT, widths[i]);
  FillRows(list, rows);
  dialog.Place(list, 1);
  dialog.AddButtons();
  dialog.Finish();
  // The row with the focus is the one chosen: the first as the dialog opens, and the
  // one the arrow keys move to; Return or a double-click choose the row they act on.
  if (list->GetItemCount() > 0) {
    list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  list->SetFocus();
  // Space chooses the row with the focus (the list itself does nothing with it); Ctrl+Space,
  // the list's own, takes the choice away.
  list->Bind(wxEVT_KEY_DOWN, [list](wxKeyEvent& event) {
    const long focused = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    // Skip hands other keys on to the list, which needs them for the arrows and for Return.
    if (event.GetKeyCode() != WXK_SPACE || event.HasAnyModifiers() || focused < 0) return event.Skip();
    list->SetItemState(focused, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  });
  list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&dialog, list](wxListEvent& event) {
    // The activated row is selected before the dialog ends, because the result is read from the
    // selection afterwards.
    if (event.GetIndex() >= 0) list->SetItemState(event.GetIndex(), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    dialog.EndModal(wxID_OK);
  });
  // OK with rows but none chosen says so and stays, rather than close as if one were.
  dialog.Bind(
      wxEVT_BUTTON,
      [&dialog, list](wxCommandEvent&) {
        if (list->GetItemCount() > 0 && list->GetSelectedItemCount() == 0) {
          Tell(&dialog, "Select a database");
          list->SetFocus();
          return;
        }
        dialog.EndModal(wxID_OK);
      },
      wxID_OK);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  // The list is a child of the dialog, which still exists after ShowModal returns, so its
  // selection can be read here.
  const long chosen = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (chosen < 0) return std::nullopt;
  return static_cast<int>(chosen);
}

namespace {

// One text window for two uses: editing, with Cancel beside OK, and viewing, with a read-only
// field and OK alone. The two uses also give the field different control ids.
class TextDialog : public DbaDialog {
 public:
  TextDialog(wxWindow* parent, int id, const std::string& caption, const std::string& label, const std::string& path,
             const std::string& text, bool read_only)
      : DbaDialog(parent, id, caption) {
    AddStatic(label);
    AddStatic(path.substr(0, 80), 1002);
    edit_ = AddEdit(read_only ? 1004 : 1001, text,
                    wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP | (read_only ? wxTE_READONLY : 0));
    AddButtons("OK", !read_only);
    Finish();
  }
  // Public so that the caller can read the edited text after the dialog has ended; the dialog owns
  // the control.
  wxTextCtrl* edit_;
};

}  // namespace

std::optional<std::string> ShowConfigDialog(wxWindow* parent, const std::string& caption, const std::string& path,
                                            const std::string& text) {
  TextDialog dialog(parent, 131, caption, "File Location:", path, text, false);
  // Only OK hands the text back, whether it was changed or not; Cancel gives nullopt, which
  // differs from a text that was emptied.
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return Std(dialog.edit_->GetValue());
}

void ShowLogDialog(wxWindow* parent, const std::string& path, const std::string& text) {
  TextDialog dialog(parent, 134, "View Log File", "File:", path, text, true);
  dialog.ShowModal();
}

namespace {

// One dialog serves the login, add and update forms. All controls are built each time and the ones
// a form does not use are hidden; each change of a field then runs UpdateOk, which switches the OK
// button by the form's rule.
class UserDialog : public DbaDialog {
 public:
  UserDialog(wxWindow* parent, kvdba::UserForm form, const std::string& name, int privilege)
      : DbaDialog(parent, 158, form == kvdba::UserForm::kLogin ? "Give Korvane User ID"
                               : form == kvdba::UserForm::kAdd ? "Add User"
                                                               : "Update User"),
        form_(form),
        privilege_(privilege) {
    AddStatic("User Name", 1041);
    name_ = AddEdit(1042, form == kvdba::UserForm::kAdd ? "" : name, 0, 31);
    AddStatic("Password", 1043);
    password_ = AddEdit(1044, "", wxTE_PASSWORD, 31);
    new_ = new wxCheckBox(this, 1036, "New");
    Place(new_);
    AddStatic("Privilege", 1045);
    choice_ = new wxChoice(this, 1007);
    // The order matters: the position in this list is the privilege number, 0 for READ ONLY, 1 for
    // READ/WRITE and 2 for ADMIN. OkAllowed and Entry use the position directly.
    for (const char* text : {"READ ONLY", "READ/WRITE", "ADMIN"}) choice_->Append(text);
    choice_->SetSelection(form == kvdba::UserForm::kUpdate ? std::clamp(privilege, 0, 2) : 0);
    Place(choice_);
    AddButtons();
    Finish();
    const bool login = form == kvdba::UserForm::kLogin;
    // The label's pointer was not kept, so it is found by its id. A login hides the privilege,
    // whose selection then stays at 0.
    FindWindow(1045)->Show(!login);
    choice_->Show(!login);
    new_->Show(form == kvdba::UserForm::kUpdate);
    // An update cannot rename the user, and the password opens only once New is ticked.
    if (form == kvdba::UserForm::kUpdate) {
      name_->SetEditable(false);
      password_->SetEditable(false);
    }
    new_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      if (new_->GetValue()) {
        password_->SetEditable(true);
        password_->SetFocus();
      } else {
        // Unticking New throws away what was typed. ChangeValue sends no text event, which is one
        // reason why UpdateOk is called directly below.
        password_->ChangeValue("");
        password_->SetEditable(false);
      }
      UpdateOk();
    });
    name_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
    password_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
    choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateOk(); });
    // Finish measured the dialog with all controls visible; laying it out and fitting it again
    // closes the gaps left by the hidden ones.
    Layout();
    Fit();
    // Sets OK's first state, as no event has come yet: a login, for example, opens with OK off
    // because the password is empty.
    UpdateOk();
  }

  // OK's rule of each form; an administrator always needs a password.
  bool OkAllowed() const {
    const bool named = !name_->GetValue().empty();
    const bool typed = !password_->GetValue().empty();
    switch (form_) {
      case kvdba::UserForm::kLogin: return named && typed;
      case kvdba::UserForm::kAdd: return named && (choice_->GetSelection() != 2 || typed);
      case kvdba::UserForm::kUpdate:
        // An update needs a change: New ticked, or a privilege other than the one the dialog
        // opened with. From privilege 0, choosing 1 with New off is enough; New ticked with ADMIN
        // chosen and no password typed is refused.
        return (new_->GetValue() || choice_->GetSelection() != privilege_) &&
               !(choice_->GetSelection() == 2 && new_->GetValue() && !typed);
    }
    return false;
  }
  void UpdateOk() {
    wxWindow* ok = FindWindow(wxID_OK);
    const bool allowed = OkAllowed();
    ok->Enable(allowed);
    if (allowed) SetDefaultItem(ok);
  }
  kvdba::UserEntry Entry() const {
    // The order follows the fields of UserEntry: name, password, the New flag, privilege. In the
    // update form the password is empty while New is off.
    return {Std(name_->GetValue()), Std(password_->GetValue()), new_->GetValue(), choice_->GetSelection()};
  }

 private:
  kvdba::UserForm form_;
  int privilege_;
  wxTextCtrl* name_;
  wxTextCtrl* password_;
  wxCheckBox* new_;
  wxChoice* choice_;
};

}  // namespace

std::optional<kvdba::UserEntry> ShowUserDialog(wxWindow* parent, kvdba::UserForm form, const std::string& name,
                                               int privilege) {
  UserDialog dialog(parent, form, name, privilege);
  // The form's rule is checked once more after the dialog ends, so an entry that breaks it is not
  // returned even if the dialog ended with OK.
  if (dialog.ShowModal() != wxID_OK || !dialog.OkAllowed()) return std::nullopt;
  return dialog.Entry();
}

// Shows the data files for reading only. Each row is taken apart and joined again with tabs, so
// that FillRows can put the id and the path into separate columns.
void ShowSiloListDialog(wxWindow* parent, const std::vector<std::string>& rows) {
  DbaDialog dialog(parent, 135, "List Data Files");
  wxListCtrl* list = dialog.AddList(1005, {{"ID", 40}, {"Path", 300}, {"Capacity (K)", 90}, {"Used (K)", 90}},
                                    wxLC_SINGLE_SEL);
  std::vector<std::string> split;
  for (const std::string& row : rows) {
    // "%3d %-32s" holds the id and the path in one field.
    std::vector<std::string> columns = RowColumns(row);
    // Leaving out a row here shifts the ones after it, which does no harm because no item number
    // of this list is used.
    if (columns.empty()) continue;
    std::string first = columns[0];
    // The id takes the first three characters, the fourth is the space between, and the path
    // starts at index 4: "  1 /data/a" gives "  1" and "/data/a". The erase below removes the
    // blanks that pad the path.
    std::string id = first.substr(0, std::min<size_t>(3, first.size()));
    std::string path = first.size() > 4 ? first.substr(4) : "";
    path.erase(path.find_last_not_of(' ') + 1);
    std::string joined = id + "\t" + path;
    for (size_t i = 1; i < columns.size(); ++i) joined += "\t" + columns[i];
    split.push_back(joined);
  }
  FillRows(list, split);
  dialog.AddButtons("Close", false);
  dialog.Finish();
  dialog.ShowModal();
}

// The list of silos must not be empty, since the first one fills the capacity field. The records
// stay the caller's and must live until the dialog has closed.
void ShowSiloDialog(wxWindow* parent, DbaCommands& commands, kvdba::SiloForm form,
                    const std::vector<dba_silo_record*>& silos) {
  const bool extend = form == kvdba::SiloForm::kExtend;
  DbaDialog dialog(parent, 136, extend ? "Extend a Data File" : "Delete a Data File");
  dialog.AddStatic("Provide the following information");
  dialog.AddStatic("Pathname");
  auto* paths = new wxChoice(&dialog, 1006);
  // Paths are added in the order of silos, so the selected position is also the index of the
  // record.
  for (const dba_silo_record* silo : silos) paths->Append(wxString::FromUTF8(silo->path));
  paths->SetSelection(0);
  dialog.Place(paths);
  dialog.AddStatic("Capacity", 1009);
  // The capacity can be typed only when extending; for a deletion it just shows the size of the
  // chosen file.
  wxTextCtrl* capacity = dialog.AddEdit(1007, std::to_string(silos[0]->capacity_kb), extend ? 0 : wxTE_READONLY);
  dialog.AddStatic("Kbytes", 1008);
  dialog.AddButtons();
  dialog.Finish();
  paths->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) {
    const int chosen = paths->GetSelection();
    if (chosen >= 0) capacity->ChangeValue(std::to_string(silos[static_cast<size_t>(chosen)]->capacity_kb));
  });
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    // The handler sees every button of the dialog; passing on the others lets wxDialog close
    // itself on Cancel.
    if (event.GetId() != wxID_OK) return event.Skip();
    const int chosen = paths->GetSelection();
    const dba_silo_record* silo = chosen >= 0 ? silos[static_cast<size_t>(chosen)] : nullptr;
    // SiloOk decides whether the dialog ends: on false it stays open with its entries. It gets a
    // null silo when no path is selected and nullopt when the capacity is not a number, so it has
    // to deal with both.
    if (commands.SiloOk(form, silo, ReadNumber(capacity->GetValue()))) dialog.EndModal(wxID_OK);
  });
  dialog.ShowModal();
}

void ShowCreateSiloDialog(wxWindow* parent, DbaCommands& commands) {
  DbaDialog dialog(parent, 159, "Create a New Data File");
  dialog.AddStatic("Enter Directory Path and Capacity");
  dialog.AddStatic("Pathname");
  wxTextCtrl* path = dialog.AddEdit(1046, "", 0, 255);
  dialog.AddStatic("Capacity", 1009);
  wxTextCtrl* capacity = dialog.AddEdit(1047, "10000");
  dialog.AddStatic("Kbytes", 1008);
  dialog.AddButtons();
  dialog.Finish();
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    // As with the other data file dialog, the command checks the input, and a false result leaves
    // the dialog open for another try. The path goes over as typed, the capacity as nullopt if it
    // cannot be read.
    if (commands.CreateSiloOk(Std(path->GetValue()), ReadNumber(capacity->GetValue()))) dialog.EndModal(wxID_OK);
  });
  dialog.ShowModal();
}

std::optional<int> ShowCollectDialog(wxWindow* parent) {
  DbaDialog dialog(parent, 139, "Collect Version");
  dialog.AddStatic("Collect Level");
  auto* levels = new wxChoice(&dialog, 1006);
  for (const char* level : {"0", "1", "2"}) levels->Append(level);
  levels->SetSelection(0);
  dialog.Place(levels);
  dialog.AddButtons();
  dialog.Finish();
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  // The labels are "0", "1" and "2" in this order, so the position is the collect level itself.
  return levels->GetSelection();
}

void ShowRestoreDialog(wxWindow* parent, DbaCommands& commands) {
  DbaDialog dialog(parent, 145, "Restore");
  dialog.AddStatic("Tape device or filename:");
  wxTextCtrl* device = dialog.AddEdit(1007, "");
  auto* shutdown = new wxCheckBox(&dialog, 1036, "Shutdown the database after restore");
  shutdown->SetValue(true);
  dialog.Place(shutdown);
  dialog.AddButtons("Restore");
  dialog.Finish();
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    wxWindow* button = dialog.FindWindow(wxID_OK);
    // One restore at a time: the button stays off while it runs.
    button->Disable();
    // RestoreOk runs inside the button's handler. When it returns true the dialog ends with the
    // button still off; when it returns false the button comes back, so that the user can correct
    // the device name and try again.
    const bool done = commands.RestoreOk(Std(device->GetValue()), shutdown->GetValue());
    if (done) return dialog.EndModal(wxID_OK);
    button->Enable();
  });
  dialog.ShowModal();
}

void ShowStimeDialog(wxWindow* parent, DbaCommands& commands, kvdba::StimeForm form,
                     const std::vector<std::string>& rows) {
  const bool list_form = form == kvdba::StimeForm::kList;
  DbaDialog dialog(parent, 147, list_form ? "List Savetime" : "Undeclare Savetime");
  // The list is filled from this sorted copy, and the selected items must be looked up in the same
  // copy: their numbers do not fit the order of rows.
  std::vector<std::string> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  wxListCtrl* list = dialog.AddList(1005, {{"Name", 200}, {"Logical time", 120}}, 0);
  FillRows(list, sorted);
  dialog.AddButtons(list_form ? "&Close" : "OK", !list_form);
  dialog.Finish();
  // Shared by the button and by activating a line, so a double-click in the undeclare form
  // undeclares the selected savetimes at once. The list form only closes.
  auto ok = [&] {
    if (!list_form) {
      std::vector<std::string> chosen;
      // The command gets the whole row, tabs included, and not just the name. With nothing
      // selected it gets an empty vector.
      for (long item : SelectedItems(list)) chosen.push_back(sorted[static_cast<size_t>(item)]);
      commands.UndeclareStimes(chosen);
    }
    dialog.EndModal(wxID_OK);
  };
  list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&](wxListEvent&) { ok(); });
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    ok();
  });
  dialog.ShowModal();
}

std::optional<std::string> ShowDeclareStimeDialog(wxWindow* parent) {
  DbaDialog dialog(parent, 148, "Declare Savetime");
  dialog.AddStatic("Provide the following information");
  dialog.AddStatic("Save Time Name");
  wxTextCtrl* name = dialog.AddEdit(1007, "", 0, 32);
  dialog.AddButtons();
  dialog.Finish();
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    // Returning without EndModal keeps the dialog open, so an empty name never reaches the caller.
    if (name->GetValue().empty()) return Tell(&dialog, "Enter a name to save the current logical time");
    dialog.EndModal(wxID_OK);
  });
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return Std(name->GetValue());
}

// rows and ids run in parallel: ids[i] is the transaction shown in rows[i]. The rows are therefore
// shown in the order given, without sorting.
void ShowTransactionDialog(wxWindow* parent, DbaCommands& commands, const std::vector<std::string>& rows,
                           const std::vector<int32_t>& ids) {
  DbaDialog dialog(parent, 150, "Active Transactions");
  wxListCtrl* list = dialog.AddList(
      1005, {{"TranID", 70}, {"UserID", 80}, {"HostName", 90}, {"StartTime", 80}, {"Read", 60}, {"Modif", 60}}, 0);
  FillRows(list, rows);
  dialog.AddButtons();
  dialog.Finish();
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    std::vector<int32_t> chosen;
    for (long item : SelectedItems(list)) chosen.push_back(ids[static_cast<size_t>(item)]);
    // The first argument tells the command whether there were transactions at all, so it can tell
    // an empty list from one where nothing was selected. The dialog ends only if it returns true.
    if (commands.AbortTransactions(!rows.empty(), chosen)) dialog.EndModal(wxID_OK);
  });
  dialog.ShowModal();
}

// Lists users for viewing, dropping or updating. Dropping leaves the dialog open so that several
// users can go one after another, while updating ends it and then goes on with the chosen user.
void ShowUsersDialog(wxWindow* parent, DbaCommands& commands, kvdba::UsersForm form,
                     const std::vector<dba_user_record*>& users) {
  DbaDialog dialog(parent, 156, "Users List");
  wxListCtrl* list = dialog.AddList(1039, {{"Name", 227}, {"Privilege", 90}}, wxLC_SINGLE_SEL);
  // A copy that shrinks together with the list, so that an item number stays a valid index after a
  // drop; the caller's vector is left as it was.
  std::vector<dba_user_record*> shown = users;
  for (size_t i = 0; i < shown.size(); ++i) {
    const int privilege = shown[i]->privilege;
    const long item = list->InsertItem(static_cast<long>(i), wxString::FromUTF8(shown[i]->name));
    list->SetItem(item, 1, privilege == 0 ? "READ ONLY" : privilege == 1 ? "READ/WRITE" : "ADMIN");
  }
  const bool list_form = form == kvdba::UsersForm::kList;
  dialog.AddButtons(list_form ? "Close" : form == kvdba::UsersForm::kDrop ? "Drop" : "Update ...", !list_form);
  // The second button keeps its cancel id but reads "Close", because drops made earlier are not
  // undone by leaving.
  if (!list_form) dialog.FindWindow(wxID_CANCEL)->SetLabel("Close");
  dialog.Finish();
  const dba_user_record* to_update = nullptr;
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) return event.Skip();
    if (list_form) return dialog.EndModal(wxID_OK);
    const long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (item < 0) {
      wxBell();
      return Tell(&dialog, "No user selected");
    }
    dba_user_record* user = shown[static_cast<size_t>(item)];
    if (form == kvdba::UsersForm::kUpdate) {
      // Only noted here; the update itself starts below, once this dialog's modal loop has ended.
      to_update = user;
      return dialog.EndModal(wxID_OK);
    }
    if (!commands.DropUserOk(user)) return;
    list->DeleteItem(item);
    // The list line and the vector entry go together. With users A, B and C, dropping item 1
    // leaves C as item 1 in both.
    shown.erase(shown.begin() + item);
    // When a drop leaves a single user, the Drop button goes off, so that last one cannot be
    // dropped from here: of three users, two can go.
    if (shown.size() == 1) dialog.FindWindow(wxID_OK)->Disable();
  });
  dialog.ShowModal();
  if (to_update != nullptr) commands.UpdateUserOk(to_update);
}

// A window with a caption but no buttons and no close box, so the code that shows it also has to
// take it away.
WaitWindow::WaitWindow(wxWindow* parent, const std::string& title, const std::string& text)
    : wxDialog(parent, 151, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  std::string shown = text;
  // Line ends become a plain "\n" for the label: only the "\r" of each pair is erased, so "a\r\nb"
  // becomes "a\nb", and the search goes on from the same position.
  for (size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at)) shown.erase(at, 1);
  sizer->Add(new wxStaticText(this, 1035, wxString::FromUTF8(shown)), 0, wxALL, 16);
  SetSizerAndFit(sizer);
  CentreOnParent();
}

}  // namespace kvdba_app
