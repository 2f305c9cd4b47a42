/*
 * Shows a backup session as a wxWidgets dialog and feeds the user's input to it. The constructor
 * builds the controls, creates the session with the dialog as its window, opens it and draws the
 * result. The OK and type handlers then pass the session a fresh snapshot of the controls, while
 * cancelling and closing ask it whether the window may go. What the session wants shown comes back
 * through look(), which Render copies to the controls. State and progress changes are queued for
 * the event loop, so session and controls are updated there. A separate modal dialog asks which
 * database to connect to.
 */
#include "backup_dialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "kvui/about_box.h"

namespace kvbackup_app {

namespace {

constexpr const char* kTitle = "Korvane Backup";
// The About box's text under the caption kTitle: the program's name and the product's.
constexpr const char* kAboutText = "kv_backuptool\nKorvane Backup";

// The one hook of the process, created on first use, so it can be set before a dialog exists.
// While it is empty, real message boxes appear.
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

// The hook's return value takes the place of wxMessageBox's, so it has to use the same codes:
// AskYesNo counts only wxYES as agreement.
int MessageBox(wxWindow* parent, const std::string& text, long style) {
  if (Hook()) return Hook()(text, style);
  return wxMessageBox(wxString::FromUTF8(text), kTitle, style, parent);
}

// The texts keep their CR LF pairs; the labels show one line break for each.
wxString Label(const std::string& text) {
  wxString label = wxString::FromUTF8(text);
  label.Replace("\r\n", "\n");
  return label;
}

}  // namespace

// An empty function, such as nullptr, brings the real message boxes back.
void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

BackupDialog::BackupDialog(wxWindow* parent, const kvbackup::Target& target,
                           const kvbackup::Credentials& credentials)
    : wxDialog(parent, wxID_ANY, kTitle) {
  // Build comes first because ReadControls and Render follow control pointers that are null until
  // then.
  Build();
  session_ = std::make_unique<kvbackup::BackupSession>(target, credentials, this);
  wxBusyCursor busy;
  session_->Open(ReadControls());
  Render();
}

BackupDialog::~BackupDialog() {
  // The threads end before the window goes: nothing can reach it afterwards.
  wxBusyCursor busy;
  // Done in the destructor's body, while the controls and the wxDialog base still exist; they are
  // destroyed only after it.
  session_->Exit();
}

void BackupDialog::Build() {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* type_box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Backup type");
  type_box->GetStaticBox()->SetId(1008);
  // wxRB_GROUP starts a new group and the next radio button without the flag joins it, so choosing
  // one clears the other.
  full_ = new wxRadioButton(type_box->GetStaticBox(), kIdFull, "Full", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  incremental_ = new wxRadioButton(type_box->GetStaticBox(), kIdIncremental, "Incremental");
  full_->SetValue(true);
  type_box->Add(full_, 0, wxALL, 4);
  type_box->Add(incremental_, 0, wxALL, 4);
  top->Add(type_box, 0, wxEXPAND | wxALL, 6);

  auto* device_box = new wxStaticBoxSizer(wxVERTICAL, this, "Backup device");
  wxWindow* device_parent = device_box->GetStaticBox();
  // The texts that change with the state keep a fixed room (the instruction up to four
  // lines), and the hidden gauge keeps its place: the controls stay where they are.
  instruction_ = new wxStaticText(device_parent, kIdInstruction, "", wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE);
  instruction_->SetMinSize(wxSize(-1, 4 * instruction_->GetCharHeight() + 4));
  device_box->Add(instruction_, 0, wxEXPAND | wxALL, 4);
  auto* grid = new wxFlexGridSizer(2, 4, 4);
  grid->Add(new wxStaticText(device_parent, wxID_ANY, "Tape device or filename"), 0, wxALIGN_CENTER_VERTICAL);
  device_ = new wxTextCtrl(device_parent, kIdDevice, kvbackup::kDefaultDevice, wxDefaultPosition, wxSize(260, -1));
  grid->Add(device_, 1, wxEXPAND);
  grid->Add(new wxStaticText(device_parent, wxID_ANY, "Capacity"), 0, wxALIGN_CENTER_VERTICAL);
  auto* capacity_row = new wxBoxSizer(wxHORIZONTAL);
  // The validator filters what is typed, but the field can still be left empty; ReadControls turns
  // that into 0.
  capacity_ = new wxTextCtrl(device_parent, kIdCapacity, "2000", wxDefaultPosition, wxSize(100, -1), 0,
                             wxTextValidator(wxFILTER_DIGITS));
  capacity_row->Add(capacity_, 0, wxRIGHT, 6);
  const char* unit_names[3] = {"KBytes", "MBytes", "GBytes"};
  for (int i = 0; i < 3; ++i) {
    // The numbers run from kIdKBytes, so i = 2 gives 1012, kIdGBytes. The order of the names, the
    // numbers in ControlId and the indexes used in ReadControls must agree.
    units_[i] = new wxRadioButton(device_parent, kIdKBytes + i, unit_names[i], wxDefaultPosition, wxDefaultSize,
                                  i == 0 ? wxRB_GROUP : 0);
    capacity_row->Add(units_[i], 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  }
  units_[1]->SetValue(true);
  grid->Add(capacity_row);
  grid->AddGrowableCol(1);
  device_box->Add(grid, 0, wxEXPAND | wxALL, 4);
  top->Add(device_box, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

  auto* size_row = new wxBoxSizer(wxHORIZONTAL);
  size_row->Add(new wxStaticText(this, wxID_ANY, "Backup Size:"), 0, wxRIGHT, 6);
  size_ = new wxStaticText(this, kIdSize, "");
  size_row->Add(size_, 1);
  top->Add(size_row, 0, wxEXPAND | wxALL, 6);

  auto* status_box = new wxStaticBoxSizer(wxVERTICAL, this, "Backup status");
  wxWindow* status_parent = status_box->GetStaticBox();
  status_ = new wxStaticText(status_parent, kIdStatus, "", wxDefaultPosition, wxSize(380, 48), wxST_NO_AUTORESIZE);
  // The range is 100, so the look's progress position has to lie between 0 and 100.
  progress_ = new wxGauge(status_parent, kIdProgress, 100);
  second_ = new wxStaticText(status_parent, kIdSecondStatus, "", wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE);
  second_->SetMinSize(wxSize(-1, 2 * second_->GetCharHeight()));
  status_box->Add(status_, 0, wxEXPAND | wxALL, 4);
  status_box->Add(progress_, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
  status_box->Add(second_, 0, wxEXPAND | wxALL, 4);
  top->Add(status_box, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  ok_ = new wxButton(this, wxID_OK, "Backup");
  cancel_ = new wxButton(this, wxID_CANCEL, "Cancel");
  auto* about = new wxButton(this, kIdAbout, "About...");
  buttons->Add(ok_, 0, wxALL, 4);
  buttons->Add(cancel_, 0, wxALL, 4);
  buttons->AddStretchSpacer();
  buttons->Add(about, 0, wxALL, 4);
  top->Add(buttons, 0, wxEXPAND | wxALL, 6);
  ok_->SetDefault();
  SetSizerAndFit(top);

  // These handlers run instead of wxDialog's own treatment of OK and Cancel, which would close the
  // window at once. Here the session decides.
  Bind(wxEVT_BUTTON, &BackupDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &BackupDialog::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &BackupDialog::OnClose, this);
  // The range covers just 1002 and 1003. A change of unit or capacity reaches the session only
  // with the next ReadControls.
  Bind(wxEVT_RADIOBUTTON, &BackupDialog::OnType, this, kIdFull, kIdIncremental);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { kvui::AboutBox(this, kTitle, kAboutText).ShowModal(); }, kIdAbout);
}

kvbackup::BackupControls BackupDialog::ReadControls() const {
  kvbackup::BackupControls controls;
  controls.type = incremental_->GetValue() ? kvbackup::BackupType::kIncremental : kvbackup::BackupType::kFull;
  controls.device = device_->GetValue().ToStdString(wxConvUTF8);
  unsigned long long capacity = 0;
  // An empty text or a number too large for the type makes the conversion fail, and the capacity
  // is then 0.
  controls.capacity = capacity_->GetValue().ToULongLong(&capacity) ? capacity : 0;
  controls.unit = units_[2]->GetValue()   ? kvbackup::CapacityUnit::kGBytes
                  : units_[0]->GetValue() ? kvbackup::CapacityUnit::kKBytes
                                          : kvbackup::CapacityUnit::kMBytes;
  return controls;
}

// Copies in one direction only: device, capacity and unit are left alone, so what the user entered
// survives each redraw.
void BackupDialog::Render() {
  const kvbackup::DialogLook look = session_->look();
  instruction_->SetLabel(Label(look.instruction));
  size_->SetLabel(Label(look.size_text));
  status_->SetLabel(Label(look.status));
  second_->SetLabel(Label(look.second));
  // The parent is the static box, so the whole "Backup type" group is switched together with its
  // two buttons.
  full_->GetParent()->Enable(look.type_enabled);
  full_->Enable(look.type_enabled);
  incremental_->Enable(look.type_enabled);
  if (ok_->GetLabel() != look.ok_title) ok_->SetLabel(look.ok_title);
  ok_->Enable(look.ok_enabled);
  cancel_->Enable(look.cancel_enabled);
  progress_->Show(look.progress_visible);
  progress_->SetValue(look.progress_position);
  Layout();
}

// CallAfter puts the work in the window's event queue and returns at once, so this may be called
// from a thread other than the GUI's. The session takes in the change before Render, which would
// otherwise draw the old look.
void BackupDialog::PostStateChange() {
  CallAfter([this] {
    session_->OnStateChange();
    Render();
    // A dialog that Finish has hidden comes back when the session reaches a state other than
    // kNothing.
    if (session_->state() != kvbackup::BackupState::kNothing && !IsShown()) Show();
  });
}

void BackupDialog::PostProgressChange() {
  CallAfter([this] {
    session_->OnProgressChange();
    Render();
  });
}

// On the main thread this returns after the user has answered; on another thread it returns at
// once and the box opens later. The lambda holds its own copy of the text, since the caller's
// string may be gone by then.
void BackupDialog::ShowMessage(const std::string& text) {
  if (wxThread::IsMain()) {
    MessageBox(this, text, wxOK | wxICON_EXCLAMATION);
  } else {
    CallAfter([this, text] { MessageBox(this, text, wxOK | wxICON_EXCLAMATION); });
  }
}

// The answer is needed at once, so nothing is queued and the call has to come from the main
// thread.
bool BackupDialog::AskYesNo(const std::string& question) {
  return MessageBox(this, question, wxYES_NO | wxICON_QUESTION) == wxYES;
}

// Only kClose ends the dialog. After any other result it stays open with the new look drawn, for
// example when the device name is empty.
void BackupDialog::OnOk(wxCommandEvent&) {
  const kvbackup::BackupSession::OkResult result = session_->Ok(ReadControls());
  Render();
  if (result == kvbackup::BackupSession::OkResult::kClose) Finish(wxID_OK);
}

void BackupDialog::OnCancel(wxCommandEvent&) {
  if (session_->Cancel()) Finish(wxID_CANCEL);
}

void BackupDialog::OnClose(wxCloseEvent& event) {
  // When the close cannot be vetoed, the session is not asked and the window finishes anyway; the
  // destructor's Exit then ends the session. Otherwise a false from Cancel keeps the window open.
  if (event.CanVeto() && !session_->Cancel()) {
    event.Veto();
    return;
  }
  Finish(wxID_CANCEL);
}

void BackupDialog::OnType(wxCommandEvent&) {
  wxBusyCursor busy;
  session_->ChangeType(ReadControls());
  Render();
}

// EndModal is allowed only while ShowModal runs. A dialog opened with Show is just hidden, the
// code is dropped, and the owner still has to destroy it.
void BackupDialog::Finish(int code) {
  if (IsModal()) {
    EndModal(code);
  } else {
    Hide();
  }
}

std::optional<std::string> RunConnectionDialog(wxWindow* parent, const std::string& text) {
  wxDialog dialog(parent, wxID_ANY, "Korvane Connection");
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(&dialog, wxID_ANY, "Connect to database :"), 0, wxALL, 6);
  auto* edit = new wxTextCtrl(&dialog, kIdTarget, wxString::FromUTF8(text), wxDefaultPosition, wxSize(240, -1));
  top->Add(edit, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  top->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
  dialog.SetSizerAndFit(top);
  wxWindow* ok = dialog.FindWindow(wxID_OK);
  // OK takes only a text that is not empty.
  ok->Enable(!edit->IsEmpty());
  edit->Bind(wxEVT_TEXT, [edit, ok](wxCommandEvent&) { ok->Enable(!edit->IsEmpty()); });
  edit->SetFocus();
  // Escape and the title bar's close button end the dialog as Cancel does, so they return no text
  // either.
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return edit->GetValue().ToStdString(wxConvUTF8);
}

}  // namespace kvbackup_app
