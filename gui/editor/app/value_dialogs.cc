// The value-edit dialogs: widgets only; every decision is the models'.
#include "value_dialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

namespace kveditor_app {
namespace {

using kveditor::EditItem;

// The models hold UTF-8 and the widgets wxString; W() and S() convert between the two at every
// crossing.
wxString W(const std::string& text) { return wxString::FromUTF8(text); }
std::string S(const wxString& text) { return std::string(text.utf8_str()); }

// Numbers of the dialogs' own buttons and lists.
enum : int {
  kRestoreButton = 3,
  // Shares 4 with kMoveUpButton, as kValueEdit shares 1015 with kMinimumEdit. That works because
  // each pair is split between two dialogs, and an id only has to be unique within its own dialog.
  kDeleteValueButton = 4,
  kMoveUpButton = 4,
  kMoveDownButton = 5,
  kTypeChoice = 1000,
  kAddButton = 1004,
  kRemoveButton = 1006,
  kTypeList = 1008,
  kPossibleList = 1009,
  kSuccessorList = 1010,
  kValueEdit = 1015,
  kMinimumEdit = 1015,
  kMaximumEdit = 1016,
};

constexpr long kDialogStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER;

// The dialog is the buttons' parent and destroys them. The returned row belongs to the sizer it is
// added to. Clicks travel up to the dialog, where handlers are bound by id.
wxBoxSizer* ButtonRow(wxDialog* dialog, std::initializer_list<std::pair<int, const char*>> buttons) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  for (const auto& [id, label] : buttons) row->Add(new wxButton(dialog, id, label), 0, wxALL, 4);
  return row;
}

// Fills a list box from items, with their selection.
void Fill(wxListBox* list, const std::vector<EditItem>& items) {
  list->Freeze();
  list->Clear();
  for (const EditItem& item : items) list->Append(W(item.text));
  // Selecting waits until every row is in place, so row i is item i. The lists must stay unsorted
  // for that to hold. In a multiple-selection list SetSelection() adds to the selection, so
  // several rows can end up selected.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].selected) list->SetSelection(static_cast<int>(i));
  }
  list->Thaw();
}

// The list box's selection, row by row.
std::vector<bool> SelectionOf(wxListBox* list) {
  std::vector<bool> selected(list->GetCount());
  for (size_t i = 0; i < selected.size(); ++i) selected[i] = list->IsSelected(static_cast<int>(i));
  return selected;
}

}  // namespace

// The model holds the state: show() copies it to the widgets, and handlers store the typed text
// before an action that has to keep it. The lambdas capture locals by reference, which works
// because ShowModal() returns only after the dialog has ended. True means the model answered kOk.
bool ValueDialogs::EditAttribute(kveditor::AttributeEdit& edit) {
  wxDialog dialog(parent_, wxID_ANY, "Edit Attribute", wxDefaultPosition, wxDefaultSize, kDialogStyle);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* types = new wxChoice(&dialog, kTypeChoice);
  for (const auto& choice : edit.choices()) types->Append(W(choice.name));
  auto* value = new wxTextCtrl(&dialog, kValueEdit, wxEmptyString, wxDefaultPosition, wxSize(320, 120),
                               wxTE_MULTILINE | wxVSCROLL);
  sizer->Add(types, 0, wxEXPAND | wxALL, 8);
  sizer->Add(value, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  sizer->Add(ButtonRow(&dialog, {{wxID_OK, "OK"},
                                 {wxID_CANCEL, "Cancel"},
                                 {kRestoreButton, "Restore"},
                                 {kDeleteValueButton, "Delete Value"}}),
             0, wxALIGN_RIGHT | wxALL, 4);
  dialog.SetSizerAndFit(sizer);
  // Looked up by id because ButtonRow() returns only the sizer.
  dialog.FindWindow(kDeleteValueButton)->Enable(edit.delete_enabled());
  auto show = [&] {
    // A type name that is not among the choices clears the selection instead of leaving the former
    // type showing.
    if (!types->SetStringSelection(W(edit.type_name()))) types->SetSelection(wxNOT_FOUND);
    // Unlike SetValue(), ChangeValue() sends no text event.
    value->ChangeValue(W(edit.text()));
    value->SetEditable(!edit.read_only());
  };
  show();
  types->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) {
    // The text goes to the model first; otherwise show() would overwrite what was typed with the
    // model's older text.
    edit.SetText(S(value->GetValue()));
    edit.ChooseType(S(types->GetStringSelection()));
    show();
  });
  dialog.Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent&) {
        // The typed text is not stored here: show() replaces it with whatever the model holds
        // after restoring.
        edit.Restore();
        show();
      },
      kRestoreButton);
  dialog.Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent&) {
        edit.DeleteValue();
        show();
      },
      kDeleteValueButton);
  dialog.Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent&) {
        // This handler takes the place of wxDialog's own handling of OK, so the dialog closes only
        // where EndModal() is called below.
        edit.SetText(S(value->GetValue()));
        switch (edit.Ok(transaction_open_)) {
          case kveditor::AttributeEdit::Outcome::kRefused:
            // Without show(), the refused text stays in the field for correction.
            wxBell();
            break;
          case kveditor::AttributeEdit::Outcome::kStayOpen:
            show();
            break;
          case kveditor::AttributeEdit::Outcome::kOk:
            dialog.EndModal(wxID_OK);
            break;
          case kveditor::AttributeEdit::Outcome::kCancel:
            // The model can end the dialog from OK as well, and the caller then gets false just as
            // for the Cancel button.
            dialog.EndModal(wxID_CANCEL);
            break;
        }
      },
      wxID_OK);
  return dialog.ShowModal() == wxID_OK;
}

// Each button changes the model at once, so there is no Cancel button. Close keeps wxID_OK and
// wxDialog's default handling, which makes the result true. False comes from an action that asked
// for the dialog to close.
bool ValueDialogs::EditRelationship(kveditor::RelationshipEdit& edit) {
  wxDialog dialog(parent_, wxID_ANY, "Edit Relationship", wxDefaultPosition, wxDefaultSize, kDialogStyle);
  auto* possible = new wxListBox(&dialog, kPossibleList, wxDefaultPosition, wxSize(220, 200), 0, nullptr,
                                 wxLB_EXTENDED | wxLB_NEEDED_SB);
  auto* successors = new wxListBox(&dialog, kSuccessorList, wxDefaultPosition, wxSize(220, 200), 0, nullptr,
                                   wxLB_EXTENDED | wxLB_NEEDED_SB);
  auto* lists = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(new wxStaticText(&dialog, wxID_ANY, "possible successors"), 0, wxALL, 4);
  left->Add(possible, 1, wxEXPAND | wxALL, 4);
  auto* middle = new wxBoxSizer(wxVERTICAL);
  middle->Add(new wxButton(&dialog, kAddButton, "&Add ->"), 0, wxALL, 4);
  middle->Add(new wxButton(&dialog, kRemoveButton, "<- &Remove"), 0, wxALL, 4);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(new wxStaticText(&dialog, wxID_ANY, "successors"), 0, wxALL, 4);
  right->Add(successors, 1, wxEXPAND | wxALL, 4);
  lists->Add(left, 1, wxEXPAND);
  lists->Add(middle, 0, wxALIGN_CENTER_VERTICAL);
  lists->Add(right, 1, wxEXPAND);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(lists, 1, wxEXPAND | wxALL, 4);
  sizer->Add(
      ButtonRow(&dialog, {{kMoveUpButton, "Move &Up"}, {kMoveDownButton, "Move &Dn"}, {wxID_OK, "&Close"}}),
      0, wxALIGN_RIGHT | wxALL, 4);
  dialog.SetSizerAndFit(sizer);
  // Escape and the window's close box count as Close, so they return true as well.
  dialog.SetEscapeId(wxID_OK);
  auto show = [&] {
    Fill(possible, edit.possible());
    Fill(successors, edit.successors());
  };
  show();
  // Runs one change with the lists' selection; closes when the transaction went away.
  auto change = [&](bool (kveditor::RelationshipEdit::*action)(const kveditor::TransactionOpen&)) {
    // Both selections are read before the action, since show() rebuilds the lists. Unselected rows
    // are passed too, which clears old marks in the model: with rows 0 and 2 of three selected,
    // the calls carry true, false, true. Row numbers match the model because the last show()
    // filled the lists from it.
    std::vector<bool> left_rows = SelectionOf(possible), right_rows = SelectionOf(successors);
    for (size_t i = 0; i < left_rows.size(); ++i) edit.SelectPossible(i, left_rows[i]);
    for (size_t i = 0; i < right_rows.size(); ++i) edit.SelectSuccessor(i, right_rows[i]);
    const bool close = (edit.*action)(transaction_open_);
    // Refills both lists, with the selection now taken from the model's items.
    show();
    if (close) dialog.EndModal(wxID_CANCEL);
  };
  using kveditor::RelationshipEdit;
  dialog.Bind(
      wxEVT_BUTTON, [&](wxCommandEvent&) { change(&RelationshipEdit::Add); }, kAddButton);
  dialog.Bind(
      wxEVT_BUTTON, [&](wxCommandEvent&) { change(&RelationshipEdit::Remove); }, kRemoveButton);
  dialog.Bind(
      wxEVT_BUTTON, [&](wxCommandEvent&) { change(&RelationshipEdit::MoveUp); }, kMoveUpButton);
  dialog.Bind(
      wxEVT_BUTTON, [&](wxCommandEvent&) { change(&RelationshipEdit::MoveDown); }, kMoveDownButton);
  // The first click of a double click has already selected the row, so the action finds it in the
  // selection.
  possible->Bind(wxEVT_LISTBOX_DCLICK, [&](wxCommandEvent&) { change(&RelationshipEdit::Add); });
  successors->Bind(wxEVT_LISTBOX_DCLICK, [&](wxCommandEvent&) { change(&RelationshipEdit::Remove); });
  return dialog.ShowModal() == wxID_OK;
}

bool ValueDialogs::EditCardinality(kveditor::CardinalityEdit& edit) {
  wxDialog dialog(parent_, wxID_ANY, "Korvane Cardinality Editor", wxDefaultPosition, wxDefaultSize,
                  kDialogStyle);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dialog, wxID_ANY, "Minimum"), 0, wxLEFT | wxRIGHT | wxTOP, 8);
  // The validator lets only digits be typed, so no minus sign can be entered. The maximum is free
  // text, passed to the model as it stands.
  auto* minimum = new wxTextCtrl(&dialog, kMinimumEdit, wxString::Format("%d", edit.minimum),
                                 wxDefaultPosition, wxSize(160, -1), 0, wxTextValidator(wxFILTER_DIGITS));
  sizer->Add(minimum, 0, wxEXPAND | wxALL, 8);
  sizer->Add(new wxStaticText(&dialog, wxID_ANY, "Maximum"), 0, wxLEFT | wxRIGHT, 8);
  auto* maximum = new wxTextCtrl(&dialog, kMaximumEdit, W(edit.maximum), wxDefaultPosition, wxSize(160, -1));
  sizer->Add(maximum, 0, wxEXPAND | wxALL, 8);
  sizer->Add(ButtonRow(&dialog, {{wxID_OK, "OK"}, {wxID_CANCEL, "Cancel"}}), 0, wxALIGN_RIGHT | wxALL, 4);
  dialog.SetSizerAndFit(sizer);
  dialog.Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent&) {
        long typed = 0;
        // ToLong() fails on an empty field. The second test matters where long has 64 bits:
        // 3000000000 converts there but does not fit int32_t, while 2147483647 passes.
        if (!minimum->GetValue().ToLong(&typed) || typed > INT32_MAX) {
          ui_->ShowMessage("Please enter an integer.", kveditor::MessageIcon::kExclamation);
          return;
        }
        // Both fields are written before Ok() checks them and are not put back here if the user
        // then cancels, so the caller must go by the returned bool.
        edit.minimum = static_cast<int32_t>(typed);
        edit.maximum = S(maximum->GetValue());
        if (edit.Ok(*ui_)) dialog.EndModal(wxID_OK);
      },
      wxID_OK);
  return dialog.ShowModal() == wxID_OK;
}

bool ValueDialogs::EditType(kveditor::TypeEdit& edit) {
  wxDialog dialog(parent_, wxID_ANY, "Korvane Type Editor", wxDefaultPosition, wxDefaultSize, kDialogStyle);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* list = new wxListBox(&dialog, kTypeList, wxDefaultPosition, wxSize(220, 260), 0, nullptr,
                             wxLB_EXTENDED | wxLB_NEEDED_SB);
  Fill(list, edit.names());
  sizer->Add(list, 1, wxEXPAND | wxALL, 8);
  sizer->Add(ButtonRow(&dialog, {{wxID_OK, "OK"}, {wxID_CANCEL, "Cancel"}}), 0, wxALIGN_RIGHT | wxALL, 4);
  dialog.SetSizerAndFit(sizer);
  // Serves the OK button and a double click alike. Every row's state is handed over, selected or
  // not, and the dialog stays open while Ok() returns false.
  auto ok = [&](wxCommandEvent&) {
    std::vector<bool> rows = SelectionOf(list);
    for (size_t i = 0; i < rows.size(); ++i) edit.Select(i, rows[i]);
    if (edit.Ok(*ui_)) dialog.EndModal(wxID_OK);
  };
  dialog.Bind(wxEVT_BUTTON, ok, wxID_OK);
  list->Bind(wxEVT_LISTBOX_DCLICK, ok);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace kveditor_app
