// kv_monitor's windows over the monitor core.
#include "monitor_windows.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>

#include "kvbase/status.h"
#include "kvui/top_windows.h"

namespace kvmonitor {

namespace {

// Builds the monitor's windows and runs the program from the first connection to the disconnect.
// RunMonitor connects a MonitorSession, asking again through ConnectionDialog after a failure, and
// then shows MonitorSheet as a modal dialog. The sheet works in a cycle: RefreshPage stops the
// timer, has the session collect a PageView for the current page, hands it to MonitorPage::Show
// and starts the timer once more. The flags busy_, frozen_ and closing_ decide whether the cycle
// goes on. Texts are UTF-8 in std::string and are converted where they meet a control.
wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

// A row of a two-column grid: the label, then its edit, which takes the rest of the width.
// The labels share their column, so the edits start at the same place.
wxTextCtrl* LabelledEdit(wxWindow* parent, wxFlexGridSizer* grid, int id, const char* label, const std::string& value) {
  grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
  auto* edit = new wxTextCtrl(parent, id, Wx(value), wxDefaultPosition, wxSize(200, -1));
  grid->Add(edit, 1, wxEXPAND);
  return edit;
}

// A column starts at its sample's width and grows to its widest cell (a data file's path is
// often longer than the sample), so no text is cut; it never narrows again.
void WidenColumnsToCells(wxListCtrl* list, const std::vector<std::vector<std::string>>& rows) {
  constexpr int kCellMargin = 16;  // the cell's padding on both sides
  for (int c = 0; c < list->GetColumnCount(); ++c) {
    int widest = 0;
    for (const std::vector<std::string>& row : rows) {
      // A row may have fewer cells than the list has columns; it then has no say in the width.
      if (static_cast<size_t>(c) < row.size()) widest = std::max(widest, list->GetTextExtent(Wx(row[c])).x);
    }
    if (widest + kCellMargin > list->GetColumnWidth(c)) list->SetColumnWidth(c, widest + kCellMargin);
  }
}

void ShowMessage(wxWindow* parent, const std::string& text) {
  wxMessageBox(Wx(text), "kv_monitor", wxOK | wxICON_EXCLAMATION, parent);
}

// Hands out a reference to the one stored hook, so RunMonitor can replace it by assignment. Until
// then a message goes to ShowMessage.
std::function<void(wxWindow*, const std::string&)>& MessageHook() {
  static std::function<void(wxWindow*, const std::string&)> hook = &ShowMessage;
  return hook;
}

}  // namespace

ConnectionDialog::ConnectionDialog(wxWindow* parent, const std::string& database, const std::string& host)
    : wxDialog(parent, wxID_ANY, "Korvane Connection") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "Connect to database :"), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  LabelledEdit(this, grid, kNameEdit, "Name", database);
  LabelledEdit(this, grid, kHostEdit, "Host name", host);
  sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  ok->SetDefault();
  buttons->Add(ok, 0, wxALL, 4);
  buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, wxALL, 4);
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 4);
  SetSizerAndFit(sizer);
  // Comes after the fit, which sets the size from the controls alone and would undo an earlier
  // widening.
  kvui::WidenForCaption(this);
}

std::string ConnectionDialog::database() const {
  // The cast is unchecked: it relies on the constructor having made a text control with this id.
  return static_cast<wxTextCtrl*>(FindWindow(kNameEdit))->GetValue().utf8_string();
}

std::string ConnectionDialog::host() const {
  return static_cast<wxTextCtrl*>(FindWindow(kHostEdit))->GetValue().utf8_string();
}

IntervalDialog::IntervalDialog(wxWindow* parent, int interval) : wxDialog(parent, wxID_ANY, "Refresh Interval"),
                                                                 interval_(interval) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "Provide the following information"), 0, wxALL, 4);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, "Interval"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // Shares its id with the name edit of ConnectionDialog without a clash, because FindWindow
  // searches only the dialog it is called on.
  row->Add(new wxTextCtrl(this, kNameEdit, wxString::Format("%d", interval)), 1);
  row->Add(new wxStaticText(this, wxID_ANY, "Seconds"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  sizer->Add(row, 0, wxEXPAND | wxALL, 4);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 4);
  SetSizerAndFit(sizer);
  // The event is not skipped, so the default handling that closes the dialog does not run: refused
  // input keeps it open.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (Accept()) EndModal(wxID_OK);
  }, wxID_OK);
}

bool IntervalDialog::Accept() {
  const wxString typed = static_cast<wxTextCtrl*>(FindWindow(kNameEdit))->GetValue().Strip(wxString::both);
  long value = 0;
  // ToLong succeeds only if the whole text is a number, so an empty text or "5s" is refused, as
  // are 0 and 1000. A refusal leaves interval_ as it was.
  if (!typed.ToLong(&value) || value < 1 || value > 999) {
    MessageHook()(this, "Please enter an integer between 1 and 999.");
    return false;
  }
  interval_ = static_cast<int>(value);
  return true;
}

MonitorPage::MonitorPage(wxWindow* parent, Page page) : wxPanel(parent, wxID_ANY), page_(page) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Four columns hold two pairs of label and value, so the six pairs fill three rows. The values
  // start empty, and Show finds them by their ids.
  auto* header = new wxFlexGridSizer(4, 4, 12);
  const std::pair<int, const char*> headers[] = {{kDatabaseText, "Database"}, {kHostText, "Host"},
                                                 {kStateText, "State"},       {kSystemText, "System"},
                                                 {kVersionText, "Version"},   {kTimeText, "Time"}};
  for (const auto& [id, label] : headers) {
    header->Add(new wxStaticText(this, wxID_ANY, label));
    header->Add(new wxStaticText(this, id, "", wxDefaultPosition, wxSize(180, -1)));
  }
  sizer->Add(header, 0, wxALL, 6);
  const std::vector<FieldLabel>& fields = PageFields(page);
  if (!fields.empty()) {
    auto* grid = new wxFlexGridSizer(6, 4, 12);
    for (const FieldLabel& field : fields) {
      grid->Add(new wxStaticText(this, wxID_ANY, field.label));
      grid->Add(new wxStaticText(this, field.control, "", wxDefaultPosition, wxSize(80, -1), wxALIGN_RIGHT));
    }
    sizer->Add(grid, 0, wxALL, 6);
  }
  for (const ListView& list : PageLists(page)) {
    // The list gets no columns here; the first Show adds them from the view's headers and samples.
    auto* control = new wxListCtrl(this, list.control, wxDefaultPosition, wxSize(640, 150), wxLC_REPORT | wxLC_SINGLE_SEL);
    sizer->Add(control, 1, wxEXPAND | wxALL, 6);
  }
  SetSizer(sizer);
}

// Null when the page has no such control or the id belongs to another type; Show then skips that
// list.
wxListCtrl* MonitorPage::list(int control) const { return dynamic_cast<wxListCtrl*>(FindWindow(control)); }

void MonitorPage::Show(const PageView& view) {
  for (const auto& [id, text] : view.texts) {
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(id))) label->SetLabel(Wx(text));
  }
  for (const ListView& data : view.lists) {
    wxListCtrl* control = list(data.control);
    if (control == nullptr) continue;
    if (!columns_set_) {
      for (size_t c = 0; c < data.columns.size(); ++c) {
        // The sample's width in pixels is scaled by thirds: a sample of 90 with width_thirds 4
        // gives 90 * 4 / 3 = 120. Multiplying first keeps the integer division from losing more
        // than a fraction.
        const int width = control->GetTextExtent(Wx(data.columns[c].sample)).x * data.columns[c].width_thirds / 3;
        control->InsertColumn(static_cast<long>(c), Wx(data.columns[c].header), wxLIST_FORMAT_LEFT, width);
      }
    }
    // The row last in view stays in view.
    const long last_visible = control->GetTopItem() + control->GetCountPerPage() - 1;
    // Holds back painting until Thaw, so the list does not flicker while it is emptied and
    // refilled.
    control->Freeze();
    control->DeleteAllItems();
    for (size_t r = 0; r < data.rows.size(); ++r) {
      // InsertItem also fills column 0, so a row without cells needs an empty text here, and the
      // loop below starts at column 1.
      const long item = control->InsertItem(static_cast<long>(r), Wx(data.rows[r].empty() ? "" : data.rows[r][0]));
      for (size_t c = 1; c < data.rows[r].size(); ++c) control->SetItem(item, static_cast<int>(c), Wx(data.rows[r][c]));
    }
    WidenColumnsToCells(control, data.rows);
    control->Thaw();
    if (control->GetItemCount() > 0 && last_visible >= 0) {
      control->EnsureVisible(std::min<long>(last_visible, control->GetItemCount() - 1));
    }
  }
  // Set after the loop, so that each list of the page gets its columns in the first call, and
  // later calls do not add them again.
  columns_set_ = true;
}

MonitorSheet::MonitorSheet(wxWindow* parent, MonitorSession* session)
    : wxDialog(parent, wxID_ANY, "Korvane Monitor", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      session_(session),
      timer_(this) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);
  for (Page page : {Page::kOverview, Page::kConnection, Page::kDataFiles, Page::kTransaction}) {
    notebook_->AddPage(new MonitorPage(notebook_, page), PageTitle(page));
  }
  sizer->Add(notebook_, 1, wxEXPAND | wxALL, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, "Close"), 0, wxALL, 4);
  buttons->Add(new wxButton(this, kIntervalCommand, "Refresh Interval"), 0, wxALL, 4);
  buttons->AddStretchSpacer();
  freeze_ = new wxCheckBox(this, kFreezeBox, "Freeze");
  buttons->Add(freeze_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  auto* refresh = new wxButton(this, kRefreshCommand, "Refresh");
  // Of use only while frozen; SetFreeze and OnPageChanged keep the button in step with frozen_.
  refresh->Disable();
  buttons->Add(refresh, 0, wxALL, 4);
  sizer->Add(buttons, 0, wxEXPAND);
  SetSizerAndFit(sizer);

  // Bound once the four pages are in, so adding them cannot set off a refresh in a half-built
  // sheet.
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MonitorSheet::OnPageChanged, this);
  Bind(wxEVT_BUTTON, &MonitorSheet::OnIntervalCommand, this, kIntervalCommand);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshPage(); }, kRefreshCommand);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { SetFreeze(event.IsChecked()); }, kFreezeBox);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (!frozen_ && !busy_) RefreshPage();
  });
  Bind(wxEVT_THREAD, [this](wxThreadEvent&) { RefreshPage(); }, kRefreshMessage);
  // Mouse events do not travel up to parent windows, so the sheet, the notebook and each page need
  // a binding of their own.
  BindDoubleClick(this);
  BindDoubleClick(notebook_);
  for (size_t i = 0; i < notebook_->GetPageCount(); ++i) BindDoubleClick(notebook_->GetPage(i));
  session_->MakeCurrent();
  // Put off until the event loop runs, so the sheet is normally modal by then and a failed first
  // collection can close it through EndModal.
  CallAfter([this] { RefreshPage(); });
}

MonitorSheet::~MonitorSheet() {
  closing_ = true;
  timer_.Stop();
}

MonitorPage* MonitorSheet::current() const { return dynamic_cast<MonitorPage*>(notebook_->GetCurrentPage()); }

void MonitorSheet::RefreshPage() {
  MonitorPage* page = current();
  if (closing_ || page == nullptr) return;
  // Stays set during the collection, so a timer event handled meanwhile does not start a second
  // one.
  busy_ = true;
  timer_.Stop();
  PageView view;
  if (!KV_STS_SUCCESS(session_->Refresh(page->page(), &view, std::time(nullptr)))) {
    // A failed collection ends the monitor, without a message.
    closing_ = true;
    // EndModal may only be called on a dialog that is shown modally.
    if (IsModal()) EndModal(wxID_OK);
    return;
  }
  page->Show(view);
  if (frozen_) return;  // stays busy: only Refresh or unfreezing refreshes
  busy_ = false;
  // A single shot started after the page is filled, so the interval counts from the end of a
  // refresh: 5 s with a collection of 2 s gives a round of 7 s.
  timer_.StartOnce(interval_ * 1000);
}

void MonitorSheet::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  busy_ = true;
  timer_.Stop();
  // Changing the page lifts a freeze. SetValue raises no checkbox event, so the flag and the
  // Refresh button are reset by hand, before RefreshPage looks at frozen_.
  freeze_->SetValue(false);
  frozen_ = false;
  FindWindow(kRefreshCommand)->Disable();
  session_->MakeCurrent();
  RefreshPage();
}

void MonitorSheet::SetFreeze(bool frozen) {
  // Keeps the box right when the call does not come from a click; as no event follows, the handler
  // is not entered again.
  freeze_->SetValue(frozen);
  frozen_ = frozen;
  FindWindow(kRefreshCommand)->Enable(frozen);
  if (frozen) {
    busy_ = true;
    timer_.Stop();
  } else {
    // Shows fresh data at once; with frozen_ now false, a successful refresh also clears busy_ and
    // starts the timer.
    RefreshPage();
  }
}

void MonitorSheet::ChangeInterval(int seconds) {
  interval_ = seconds;
  // A running wait starts over with the new length. If the timer is stopped, as in a freeze, the
  // next refresh that starts it picks up interval_.
  if (timer_.IsRunning()) timer_.StartOnce(interval_ * 1000);
}

void MonitorSheet::OnIntervalCommand(wxCommandEvent&) {
  IntervalDialog dialog(this, interval_);
  if (dialog.ShowModal() == wxID_OK) ChangeInterval(dialog.interval());
}

void MonitorSheet::ToggleExtraPages() {
  const bool shown = notebook_->GetPageCount() > 4;
  if (shown) {
    // Moves to a page that stays before the current one is deleted.
    if (notebook_->GetSelection() >= 4) notebook_->SetSelection(0);
    // The higher index goes first: deleting page 4 would move page 5 into its place.
    notebook_->DeletePage(5);
    notebook_->DeletePage(4);
    return;
  }
  for (Page page : {Page::kThreads, Page::kEvents}) {
    auto* added = new MonitorPage(notebook_, page);
    // The constructor bound only the pages that existed then, so each added page is bound here.
    BindDoubleClick(added);
    notebook_->AddPage(added, PageTitle(page));
  }
}

void MonitorSheet::OnRightDoubleClick(wxMouseEvent& event) {
  if (event.ControlDown()) ToggleExtraPages();
  event.Skip();
}

void MonitorSheet::BindDoubleClick(wxWindow* window) {
  window->Bind(wxEVT_RIGHT_DCLICK, &MonitorSheet::OnRightDoubleClick, this);
}

int RunMonitor(const std::vector<std::string>& arguments, const std::string& environment_password,
               const std::function<void(const std::string&)>& message) {
  // From here on the dialogs' messages go to the caller's function, without their parent window.
  // The lambda holds a copy, so the hook stays usable after this function returns.
  MessageHook() = [message](wxWindow*, const std::string& text) { message(text); };
  CommandLine line;
  std::string host;  // empty: this node
  if (!arguments.empty()) {
    // An empty password is passed as null, so the parser is told of none instead of an empty one.
    line = ParseCommandLine(arguments, environment_password.empty() ? nullptr : environment_password.c_str());
  } else {
    ConnectionDialog dialog(nullptr, "", "");
    if (dialog.ShowModal() != wxID_OK) return 0;
    line.database = dialog.database();
    host = dialog.host();
  }
  MonitorSession session;
  for (;;) {
    const KvStatus status = session.Connect(line.database, host, line.user, line.password);
    if (KV_STS_SUCCESS(status)) break;
    char text[KV_STS_MSG_SIZE];
    sts_msg(text, status);
    message(text);
    // The dialog asks for database and host only, so another try would send the same user and
    // password; a denial therefore ends the program with 1.
    if (kv::SameMessage(status, STS_KVS_OPDENIED)) return 1;
    // Offers the last database again but leaves the host blank. Cancelling counts as a normal end,
    // status 0.
    ConnectionDialog dialog(nullptr, line.database, "");
    if (dialog.ShowModal() != wxID_OK) return 0;
    line.database = dialog.database();
    host = dialog.host();
  }
  // The sheet keeps a plain pointer to the session, which is declared earlier and so is destroyed
  // after it.
  MonitorSheet sheet(nullptr, &session);
  sheet.ShowModal();
  session.Disconnect();
  return 0;
}

}  // namespace kvmonitor
