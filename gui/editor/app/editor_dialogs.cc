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

#include <algorithm>

#include "kveditor/editor_state.h"
#include "kveditor/editor_texts.h"
#include "kvui/top_windows.h"
#include "kvui/wx_surface.h"

namespace kveditor_app {
namespace {

// FromUTF8 gives an empty string when the bytes are not valid UTF-8.
wxString W(const std::string& text) { return wxString::FromUTF8(text); }
// The buffer from utf8_str is a temporary that lives until the end of the expression, long enough
// for its bytes to be copied into the string.
std::string S(const wxString& text) { return std::string(text.utf8_str()); }

// When a scripted message handler is set it takes the text in place of the message box, so nothing
// blocks waiting for a click. The icon is not passed to it.
void Message(wxWindow* parent, const std::string& text, long icon = wxICON_EXCLAMATION) {
  if (kvui::WxSurface::scripted().message) return kvui::WxSurface::scripted().message(text);
  wxMessageBox(W(text), "kv_editor", wxOK | icon, parent);
}

// A dialog whose controls are found by number, with OK and Cancel at the bottom.
class NumberedDialog : public wxDialog {
 public:
  // The sizer is filled by AddEdit and through sizer(), and reaches the dialog in Finish. Controls
  // appear from top to bottom in the order they are added.
  NumberedDialog(wxWindow* parent, const std::string& title)
      : wxDialog(parent, wxID_ANY, W(title), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    sizer_ = new wxBoxSizer(wxVERTICAL);
    kvui::ComeForwardWhenShown(this);
  }
  // An empty label adds no text above the field, and a max_length of 0 sets no limit. A multi-line
  // field gets proportion 1 and takes up spare height, while a single-line one keeps its own.
  wxTextCtrl* AddEdit(int id, const std::string& label, long style = 0, int max_length = 0) {
    if (!label.empty()) sizer_->Add(new wxStaticText(this, wxID_ANY, W(label)), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(260, -1), style);
    if (max_length > 0) edit->SetMaxLength(max_length);
    sizer_->Add(edit, style & wxTE_MULTILINE ? 1 : 0, wxEXPAND | wxALL, 8);
    return edit;
  }
  // This must be the last step of building: it puts the buttons below everything added so far and
  // sizes the dialog to its contents. An empty ok_label lets the toolkit use its standard text for
  // OK.
  void Finish(bool with_cancel = true, const wxString& ok_label = wxEmptyString) {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, ok_label);
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 4);
    if (with_cancel) buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 4);
    sizer_->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    // From here on the dialog owns the sizer and deletes it.
    SetSizerAndFit(sizer_);
    kvui::WidenForCaption(this);
  }
  wxBoxSizer* sizer() { return sizer_; }

 private:
  wxBoxSizer* sizer_;
};

}  // namespace

// The result is the chosen item's place in `items`, not its row on screen. For {"b", "a"} the list
// shows a first, and choosing it returns 1. Cancel gives nullopt.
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
  // A double click ends the dialog with the same code as OK, so both take the same path below.
  list->Bind(wxEVT_LISTBOX_DCLICK, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
  dialog.Finish();
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  int selected = list->GetSelection();
  // OK without a selection is treated like Cancel.
  if (selected == wxNOT_FOUND) return std::nullopt;
  return static_cast<int>(reinterpret_cast<intptr_t>(list->GetClientData(static_cast<unsigned>(selected))));
}

// The fields give the starting values and receive the result. They are replaced together once the
// dialog ends with OK, so Cancel leaves them as they were.
bool RunConnectionDialog(wxWindow* parent, kveditor::ConnectionFields* fields) {
  NumberedDialog dialog(parent, "Korvane Client Connection");
  wxTextCtrl* database = dialog.AddEdit(1006, "Database:");
  wxTextCtrl* host = dialog.AddEdit(1005, "Host:");
  wxTextCtrl* user = dialog.AddEdit(1008, "User Name:", 0, 31);
  wxTextCtrl* password = dialog.AddEdit(1009, "Password:", wxTE_PASSWORD, 31);
  auto* choose = new wxCheckBox(&dialog, 1012, "Choose version");
  dialog.sizer()->Add(choose, 0, wxALL, 8);
  dialog.Finish();
  // ChangeValue sets the text without sending a text event, unlike SetValue.
  database->ChangeValue(W(fields->database));
  host->ChangeValue(W(fields->host));
  user->ChangeValue(W(fields->user));
  password->ChangeValue(W(fields->password));
  choose->SetValue(fields->choose_version);
  // The check runs before the toolkit's own handling of OK. Returning without Skip ends the event
  // here, so after a refusal the dialog stays open with what was typed; Skip lets the toolkit go
  // on and close it.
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

// The identifier is parsed straight into the caller's variable when OK is pressed. Text that does
// not parse gets a message and the dialog stays open, so a true result means that the last parse
// succeeded.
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

// The text is returned as typed, without a check, and may be empty. After Cancel `typed` is
// unchanged.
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
  // A read-only text field is used for the message so that a long one can be scrolled and its text
  // selected and copied.
  auto* edit = new wxTextCtrl(&dialog, 1015, W(text), wxDefaultPosition, wxSize(420, 200),
                              wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  dialog.sizer()->Add(edit, 1, wxEXPAND | wxALL, 8);
  dialog.Finish(false, "&Close");
  dialog.ShowModal();
}

// The dialog is built and sized first, then the dictionaries are listed, so the size has to be
// corrected afterwards. Choosing a dictionary fills the class list; `value` and `dictionary` are
// set only after OK.
bool RunEntryPointDialog(wxWindow* parent, kveditor::EditorState& state, std::string* value,
                         std::string* dictionary) {
  NumberedDialog dialog(parent, "Korvane Entry Point");
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, &dialog, "Choose Entry Point");
  // The lists and labels are made children of the box itself, as the toolkit expects for controls
  // laid out inside a static box.
  wxWindow* inside = box->GetStaticBox();
  // A labelled list: the label above it, in one column of the group.
  auto labelled_list = [&](int id, const char* label) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(inside, wxID_ANY, label), 0, wxLEFT | wxRIGHT | wxTOP, 4);
    auto* list = new wxListBox(inside, id, wxDefaultPosition, wxSize(200, 160), 0, nullptr, wxLB_SORT);
    column->Add(list, 1, wxEXPAND | wxALL, 4);
    box->Add(column, 1, wxEXPAND);
    return list;
  };
  wxListBox* attributes = labelled_list(1008, "Attributes");
  wxListBox* classes = labelled_list(1009, "Classes");
  dialog.sizer()->Add(box, 1, wxEXPAND | wxALL, 8);
  wxTextCtrl* edit = dialog.AddEdit(1015, "Entry Point", 0, 256);
  dialog.Finish();
  std::vector<std::string> names;
  state.ListEntryPointDictionaries(&names);
  int widest = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // The list sorts its rows, so each one carries its index in `names`, which is the number
    // ListEntryPointClasses is given later.
    attributes->Append(W(names[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    widest = std::max(widest, attributes->GetTextExtent(W(names[i])).x);
  }
  // The dictionaries' names are long ("name <KvEntryPointDictionary ...>"): the list is
  // as wide as the longest, with room for its scroll bar.
  constexpr int kListMargin = 40;
  // With a longest name of 300 pixels the list needs 340, so a minimum of 200 is raised and the
  // dialog fitted again. The height is kept, and a minimum that is already wide enough is left
  // alone.
  if (widest + kListMargin > attributes->GetMinSize().x) {
    attributes->SetMinSize(wxSize(widest + kListMargin, attributes->GetMinSize().y));
    dialog.Fit();
  }
  // The classes are cleared before anything else, so those of the former dictionary do not stay
  // when the selection is gone or the new dictionary has none.
  attributes->Bind(wxEVT_LISTBOX, [&](wxCommandEvent&) {
    classes->Clear();
    int selected = attributes->GetSelection();
    if (selected == wxNOT_FOUND) return;
    std::vector<std::string> owners;
    state.ListEntryPointClasses(
        static_cast<int>(reinterpret_cast<intptr_t>(attributes->GetClientData(static_cast<unsigned>(selected)))),
        &owners);
    for (const std::string& owner : owners) classes->Append(W(owner));
    // A single class leaves nothing to choose, so it is selected at once.
    if (owners.size() == 1) classes->SetSelection(0);
  });
  if (dialog.ShowModal() != wxID_OK) return false;
  *value = S(edit->GetValue());
  *dictionary = attributes->GetSelection() == wxNOT_FOUND ? std::string() : S(attributes->GetStringSelection());
  return true;
}

namespace {

// The SQL console: the runner writes into its list. The list has three faces: a plain list
// when nothing was run, a report with column headers for the rows of a SELECT, and a
// report of one headerless "dummy hdr" column for texts such as help. The toolkit does not
// switch a list between faces reliably, so each change of face makes a new list in place
// of the old one.
class SqlQueryDialog : public wxDialog, public kveditor::ResultDisplay {
 public:
  // The dialog keeps a pointer to the document, which must outlive it. The query field starts with
  // the text the document holds, so a query is still there when the dialog is opened again.
  SqlQueryDialog(wxWindow* parent, kveditor::EditorDocument& document)
      : wxDialog(parent, wxID_ANY, "Korvane SQL Query", wxDefaultPosition, wxSize(760, 560),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        document_(&document) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* query_box = new wxStaticBoxSizer(wxVERTICAL, this, "Enter a query (or 'help')");
    query_ = new wxTextCtrl(query_box->GetStaticBox(), 1015, W(document.sql_text()), wxDefaultPosition,
                            wxSize(-1, 100), wxTE_MULTILINE | wxVSCROLL);
    query_box->Add(query_, 1, wxEXPAND | wxALL, 4);
    sizer->Add(query_box, 0, wxEXPAND | wxALL, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, 3, "&Execute"), 0, wxALL, 3);
    buttons->Add(new wxButton(this, 4, "C&lear"), 0, wxALL, 3);
    auto* close = new wxButton(this, wxID_OK, "&Close");
    close->SetDefault();
    buttons->Add(close, 0, wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxRIGHT, 5);
    result_box_ = new wxStaticBoxSizer(wxVERTICAL, this, "Result");
    result_box_->GetStaticBox()->SetId(1005);
    sizer->Add(result_box_, 1, wxEXPAND | wxALL, 8);
    status_ = new wxStaticText(this, 1014, wxEmptyString);
    sizer->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(sizer);
    // UseList puts the list into result_box_ and lays the dialog out, so it has to come after the
    // box is made and the sizer is set.
    UseList(Face::kList);
    // This turns off the toolkit's own handling of Escape, so that the key handler below decides
    // the result.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Execute(); }, 3);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      query_->Clear();
      status_->SetLabel(wxEmptyString);
    }, 4);
    // Close ends with Cancel; Escape and the close box end with OK.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { End(wxID_CANCEL); }, wxID_OK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { End(wxID_OK); });
    // This event reaches the dialog before the control that has the focus. Keys other than Escape
    // must be skipped, or nothing could be typed into the query.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE) return End(wxID_OK);
      event.Skip();
    });
    kvui::ComeForwardWhenShown(this);
  }

  // A list in list face has no column of ours, whatever it reports.
  void AddColumn(int column, const std::string& title, int width, bool right_aligned) override {
    // Each run starts in list face, so the first column switches to the report and later ones are
    // added to that same list. Columns are numbered from 1 by the caller and from 0 by the
    // control.
    if (face_ == Face::kList) UseList(Face::kColumns);
    list_->InsertColumn(column - 1, W(title), right_aligned ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT,
                        ColumnPixels(width));
  }
  // Column 1 starts a new row and higher columns fill in the last one, so a row's cells must
  // arrive with column 1 first. A cell that comes before any column means plain text, and the list
  // changes to the text face.
  void AddCell(int column, const std::string& text, KvOid object) override {
    if (face_ == Face::kList) {
      UseList(Face::kText);
      list_->InsertColumn(0, "dummy hdr", wxLIST_FORMAT_LEFT, 480);
    }
    if (column == 1) {
      long row = list_->InsertItem(list_->GetItemCount(), W(text));
      // The object goes with the row as its item data, from where the selection handler takes it
      // to open the object.
      list_->SetItemData(row, static_cast<long>(object));
    } else if (list_->GetItemCount() > 0 && face_ != Face::kList && column <= list_->GetColumnCount()) {
      // Column 3 of a row goes to index 2 of the last item. A cell beyond the columns that were
      // added is dropped, as is one that comes before any row.
      list_->SetItem(list_->GetItemCount() - 1, column - 1, W(text));
    }
  }
  // The text is just kept here; Execute shows it once the run is over.
  void SetStatusText(const std::string& text) override { status_text_ = text; }

 private:
  enum class Face { kList, kColumns, kText };
  static constexpr int kCharWidth = 7;
  static constexpr int kCellMargins = 12;

  // A column `characters` wide: 7 pixels a character, or more when the list's font is
  // wider, so that a value of the column's width is never cut.
  int ColumnPixels(int characters) const {
    // For 10 characters in a font 8 pixels wide this gives 80 + 12 = 92 against 70, so 92 is used.
    // For 20 characters at 6 pixels it gives 132, and the 7-pixel rule wins with 140.
    const int fitted = list_->GetTextExtent(wxString('0', characters)).x + kCellMargins;
    return std::max(characters * kCharWidth, fitted);
  }

  // Puts an empty list of the given face in the result box.
  void UseList(Face face) {
    long style = wxLC_LIST;
    if (face == Face::kColumns) style = wxLC_REPORT | wxLC_SINGLE_SEL;
    if (face == Face::kText) style = wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL;
    auto* list = new wxListCtrl(result_box_->GetStaticBox(), 1008, wxDefaultPosition, wxSize(-1, 240),
                                style | wxBORDER_SUNKEN);
    // A fixed-width font keeps text lines aligned, and it also makes a row of zeros a fair measure
    // in ColumnPixels.
    list->SetFont(wxFont(9, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    // The handler captures the list it is bound to and not list_, which changes with each new
    // face, so the item data comes from the list that sent the event.
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [this, list](wxListEvent& event) {
      KvOid object = static_cast<KvOid>(list->GetItemData(event.GetIndex()));
      // A row whose object is 0 has nothing to open.
      if (object != 0) document_->Browse(object);
    });
    // The constructor's call finds no list yet and adds one. Later calls swap it in the sizer, so
    // the new list keeps the old one's place; Replace must come before Destroy because it looks
    // for the old list in the sizer.
    if (list_ == nullptr) {
      result_box_->Add(list, 1, wxEXPAND | wxALL, 4);
    } else {
      result_box_->Replace(list_, list);
      list_->Destroy();
    }
    list_ = list;
    face_ = face;
    Layout();
  }
  // The run works through this object: Run calls AddColumn, AddCell and SetStatusText while it
  // goes on, and the status appears after it returns. The query is stored in the document first,
  // since the runner gets the text from there.
  void Execute() {
    document_->sql_text() = S(query_->GetValue());
    // Without this, a run that sets no status would show the previous one again.
    status_text_.clear();
    // The rows in view before the run, to show the same place after it (a list without
    // columns has no top row).
    const bool rows = list_->InReportView();
    long top = rows ? list_->GetTopItem() : 0;
    long per_page = rows ? list_->GetCountPerPage() : 0;
    // The window is frozen while lists are replaced and filled, so the steps in between are not
    // drawn.
    Freeze();
    // Every run must begin in list face, because AddColumn and AddCell take that face to mean that
    // nothing has been written yet.
    UseList(Face::kList);
    document_->sql_runner().Run(document_->sql_text(), *this);
    Thaw();
    // This is the last row that was in view. With top row 10 and 20 rows a page it is 29, and
    // bringing 29 into view in the new list, which starts at the top, shows row 10 onwards again.
    // After a list face it is 0 + 0 - 1 = -1 and nothing is scrolled; the same goes for a result
    // with too few rows.
    long visible = top + per_page - 1;
    if (visible >= 0 && visible < list_->GetItemCount()) list_->EnsureVisible(visible);
    list_->Refresh();
    status_->SetLabel(W(status_text_));
  }
  // Each way of closing comes through here, so the query text is stored in the document even if it
  // was never run.
  void End(int result) {
    document_->sql_text() = S(query_->GetValue());
    EndModal(result);
  }

  kveditor::EditorDocument* document_;
  wxTextCtrl* query_ = nullptr;
  wxStaticBoxSizer* result_box_ = nullptr;
  wxListCtrl* list_ = nullptr;
  // It must match the style list_ was made with, so UseList sets both together.
  Face face_ = Face::kList;
  wxStaticText* status_ = nullptr;
  std::string status_text_;
};

}  // namespace

// The result tells how the dialog was left, not whether a query ran: true after Escape or the
// close box, false after the Close button.
bool RunSqlQueryDialog(wxWindow* parent, kveditor::EditorDocument& document) {
  SqlQueryDialog dialog(parent, document);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace kveditor_app
