// The object editor's modal dialogs.
#include "editor_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "kveditor/editor_state.h"
#include "kveditor/editor_texts.h"
#include "kvui/wx_surface.h"

namespace kveditor_app {
namespace {

wxString W(const std::string& text) { return wxString::FromUTF8(text); }
std::string S(const wxString& text) { return std::string(text.utf8_str()); }

void Message(wxWindow* parent, const std::string& text, long icon = wxICON_EXCLAMATION) {
  if (kvui::WxSurface::scripted().message) return kvui::WxSurface::scripted().message(text);
  wxMessageBox(W(text), "kv_editor", wxOK | icon, parent);
}

// A dialog whose controls are found by number, with OK and Cancel at the bottom.
class NumberedDialog : public wxDialog {
 public:
  NumberedDialog(wxWindow* parent, const std::string& title)
      : wxDialog(parent, wxID_ANY, W(title), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    sizer_ = new wxBoxSizer(wxVERTICAL);
  }
  wxTextCtrl* AddEdit(int id, const std::string& label, long style = 0, int max_length = 0) {
    if (!label.empty()) sizer_->Add(new wxStaticText(this, wxID_ANY, W(label)), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(260, -1), style);
    if (max_length > 0) edit->SetMaxLength(max_length);
    sizer_->Add(edit, style & wxTE_MULTILINE ? 1 : 0, wxEXPAND | wxALL, 8);
    return edit;
  }
  void Finish(bool with_cancel = true, const wxString& ok_label = wxEmptyString) {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, ok_label);
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 4);
    if (with_cancel) buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 4);
    sizer_->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    SetSizerAndFit(sizer_);
  }
  wxBoxSizer* sizer() { return sizer_; }

 private:
  wxBoxSizer* sizer_;
};

}  // namespace

std::optional<int> RunListChooser(wxWindow* parent, const std::string& title, const std::string& label,
                                  const std::vector<std::string>& items) {
  NumberedDialog dialog(parent, title);
  dialog.sizer()->Add(new wxStaticText(&dialog, 1009, W(label)), 0, wxALL, 8);
  auto* list = new wxListBox(&dialog, 1008, wxDefaultPosition, wxSize(320, 240), 0, nullptr,
                             wxLB_SORT | wxLB_SINGLE | wxLB_NEEDED_SB);
  for (size_t i = 0; i < items.size(); ++i) {
    // The list sorts: each item carries its place in the caller's array.
    list->Append(W(items[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  }
  dialog.sizer()->Add(list, 1, wxEXPAND | wxALL, 8);
  list->Bind(wxEVT_LISTBOX_DCLICK, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
  dialog.Finish();
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  int selected = list->GetSelection();
  if (selected == wxNOT_FOUND) return std::nullopt;
  return static_cast<int>(reinterpret_cast<intptr_t>(list->GetClientData(static_cast<unsigned>(selected))));
}

bool RunConnectionDialog(wxWindow* parent, kveditor::ConnectionFields* fields) {
  NumberedDialog dialog(parent, "Korvane Client Connection");
  wxTextCtrl* database = dialog.AddEdit(1006, "Database:");
  wxTextCtrl* host = dialog.AddEdit(1005, "Host:");
  wxTextCtrl* user = dialog.AddEdit(1008, "User Name:", 0, 31);
  wxTextCtrl* password = dialog.AddEdit(1009, "Password:", wxTE_PASSWORD, 31);
  auto* choose = new wxCheckBox(&dialog, 1012, "Choose version");
  dialog.sizer()->Add(choose, 0, wxALL, 8);
  dialog.Finish();
  database->ChangeValue(W(fields->database));
  host->ChangeValue(W(fields->host));
  user->ChangeValue(W(fields->user));
  password->ChangeValue(W(fields->password));
  choose->SetValue(fields->choose_version);
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    std::optional<std::string> refused = kveditor::CheckConnectionFields(S(host->GetValue()), S(database->GetValue()));
    if (refused) return Message(&dialog, *refused);
    event.Skip();
  }, wxID_OK);
  if (dialog.ShowModal() != wxID_OK) return false;
  *fields = kveditor::ConnectionFields{S(host->GetValue()), S(database->GetValue()), S(user->GetValue()),
                                       S(password->GetValue()), choose->GetValue()};
  return true;
}

bool RunObjectIdDialog(wxWindow* parent, KvOid* object) {
  NumberedDialog dialog(parent, "Retrieve an object from its identifier");
  wxTextCtrl* edit = dialog.AddEdit(1006, "Enter an object identifier:", 0, 32);
  dialog.Finish();
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (!kveditor::ParseObjectIdentifier(S(edit->GetValue()), object)) {
      return Message(&dialog, "Format not recognized:\r\nEnter an integer (12345 or 0xef45)");
    }
    event.Skip();
  }, wxID_OK);
  return dialog.ShowModal() == wxID_OK;
}

bool RunVersionNameDialog(wxWindow* parent, std::string* typed) {
  NumberedDialog dialog(parent, "Enter a version name");
  wxTextCtrl* edit = dialog.AddEdit(1013, "Enter a version name", 0, 20);
  dialog.Finish();
  if (dialog.ShowModal() != wxID_OK) return false;
  *typed = S(edit->GetValue());
  return true;
}

void RunErrorDialog(wxWindow* parent, const std::string& text) {
  NumberedDialog dialog(parent, "Error");
  dialog.sizer()->Add(new wxStaticText(&dialog, wxID_ANY, "The following error occured while processing your request:"),
                      0, wxALL, 8);
  auto* edit = new wxTextCtrl(&dialog, 1015, W(text), wxDefaultPosition, wxSize(420, 200),
                              wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  dialog.sizer()->Add(edit, 1, wxEXPAND | wxALL, 8);
  dialog.Finish(false, "&Close");
  dialog.ShowModal();
}

bool RunEntryPointDialog(wxWindow* parent, kveditor::EditorState& state, std::string* value,
                         std::string* dictionary) {
  NumberedDialog dialog(parent, "Korvane Entry Point");
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, &dialog, "Choose Entry Point");
  auto* attributes = new wxListBox(&dialog, 1008, wxDefaultPosition, wxSize(200, 160), 0, nullptr, wxLB_SORT);
  auto* classes = new wxListBox(&dialog, 1009, wxDefaultPosition, wxSize(200, 160), 0, nullptr, wxLB_SORT);
  box->Add(attributes, 1, wxEXPAND | wxALL, 4);
  box->Add(classes, 1, wxEXPAND | wxALL, 4);
  dialog.sizer()->Add(box, 1, wxEXPAND | wxALL, 8);
  wxTextCtrl* edit = dialog.AddEdit(1015, "Entry Point", 0, 256);
  dialog.Finish();
  std::vector<std::string> names;
  state.ListEntryPointDictionaries(&names);
  for (size_t i = 0; i < names.size(); ++i) {
    attributes->Append(W(names[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  }
  attributes->Bind(wxEVT_LISTBOX, [&](wxCommandEvent&) {
    classes->Clear();
    int selected = attributes->GetSelection();
    if (selected == wxNOT_FOUND) return;
    std::vector<std::string> owners;
    state.ListEntryPointClasses(
        static_cast<int>(reinterpret_cast<intptr_t>(attributes->GetClientData(static_cast<unsigned>(selected)))),
        &owners);
    for (const std::string& owner : owners) classes->Append(W(owner));
    if (owners.size() == 1) classes->SetSelection(0);
  });
  if (dialog.ShowModal() != wxID_OK) return false;
  *value = S(edit->GetValue());
  *dictionary = attributes->GetSelection() == wxNOT_FOUND ? std::string() : S(attributes->GetStringSelection());
  return true;
}

namespace {

// The SQL console: the runner writes into its list.
class SqlQueryDialog : public wxDialog, public kveditor::ResultDisplay {
 public:
  SqlQueryDialog(wxWindow* parent, kveditor::EditorDocument& document)
      : wxDialog(parent, wxID_ANY, "Korvane SQL Query", wxDefaultPosition, wxSize(640, 480),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        document_(&document) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* query_box = new wxStaticBoxSizer(wxVERTICAL, this, "Enter a query (or 'help')");
    query_ = new wxTextCtrl(this, 1015, W(document.sql_text()), wxDefaultPosition, wxSize(-1, 100),
                            wxTE_MULTILINE | wxVSCROLL);
    query_box->Add(query_, 1, wxEXPAND);
    sizer->Add(query_box, 0, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, 3, "&Execute"), 0, wxALL, 3);
    buttons->Add(new wxButton(this, 4, "C&lear"), 0, wxALL, 3);
    auto* close = new wxButton(this, wxID_OK, "&Close");
    close->SetDefault();
    buttons->Add(close, 0, wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT);
    auto* result_box = new wxStaticBoxSizer(wxVERTICAL, this, "Result");
    list_ = new wxListCtrl(this, 1008, wxDefaultPosition, wxSize(-1, 220), wxLC_LIST);
    list_->SetFont(wxFont(9, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    result_box->Add(list_, 1, wxEXPAND);
    sizer->Add(result_box, 1, wxEXPAND | wxALL, 6);
    status_ = new wxStaticText(this, 1014, wxEmptyString);
    sizer->Add(status_, 0, wxEXPAND | wxALL, 6);
    SetSizer(sizer);
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Execute(); }, 3);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      query_->Clear();
      status_->SetLabel(wxEmptyString);
    }, 4);
    // Close ends with Cancel; Escape and the close box end with OK.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { End(wxID_CANCEL); }, wxID_OK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { End(wxID_OK); });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE) return End(wxID_OK);
      event.Skip();
    });
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
      KvOid object = static_cast<KvOid>(list_->GetItemData(event.GetIndex()));
      if (object != 0) document_->Browse(object);
    });
  }

  void AddColumn(int column, const std::string& title, int width, bool right_aligned) override {
    if (list_->GetColumnCount() == 0) list_->SetWindowStyleFlag(wxLC_REPORT);
    list_->InsertColumn(column - 1, W(title), right_aligned ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, width * 7);
  }
  void AddCell(int column, const std::string& text, KvOid object) override {
    if (list_->GetColumnCount() == 0) {
      list_->SetWindowStyleFlag(wxLC_REPORT | wxLC_NO_HEADER);
      list_->InsertColumn(0, "dummy hdr", wxLIST_FORMAT_LEFT, 480);
    }
    if (column == 1) {
      long row = list_->InsertItem(list_->GetItemCount(), W(text));
      list_->SetItemData(row, static_cast<long>(object));
    } else if (list_->GetItemCount() > 0) {
      list_->SetItem(list_->GetItemCount() - 1, column - 1, W(text));
    }
  }
  void SetStatusText(const std::string& text) override { status_text_ = text; }

 private:
  void Execute() {
    document_->sql_text() = S(query_->GetValue());
    status_text_.clear();
    long top = list_->GetTopItem();
    long per_page = list_->GetCountPerPage();
    list_->Freeze();
    list_->ClearAll();
    list_->SetWindowStyleFlag(wxLC_LIST);
    document_->sql_runner().Run(document_->sql_text(), *this);
    list_->Thaw();
    long visible = top + per_page - 1;
    if (visible >= 0 && visible < list_->GetItemCount()) list_->EnsureVisible(visible);
    list_->Refresh();
    status_->SetLabel(W(status_text_));
  }
  void End(int result) {
    document_->sql_text() = S(query_->GetValue());
    EndModal(result);
  }

  kveditor::EditorDocument* document_;
  wxTextCtrl* query_;
  wxListCtrl* list_;
  wxStaticText* status_;
  std::string status_text_;
};

}  // namespace

bool RunSqlQueryDialog(wxWindow* parent, kveditor::EditorDocument& document) {
  SqlQueryDialog dialog(parent, document);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace kveditor_app
