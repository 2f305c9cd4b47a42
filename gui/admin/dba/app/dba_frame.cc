// kv_dba's main window and log view.
#include "dba_frame.h"

#include <wx/aboutdlg.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <future>
#include <thread>

#include "kvdba/dba_texts.h"
#include "kvui/background_windows.h"
#include "log_printout.h"
#include "kvui/top_windows.h"
#include "kvui/window_profile.h"
#include "kvui/wx_surface.h"

namespace kvdba_app {

namespace {

constexpr const char* kProgram = "kv_dba";

// Runs f on the window thread and waits for its result (at once when already there).
template <typename F>
auto OnWindowThread(F f) -> decltype(f()) {
  if (wxIsMainThread()) return f();
  using Result = decltype(f());
  std::promise<Result> promise;
  std::future<Result> result = promise.get_future();
  wxTheApp->CallAfter([&] {
    if constexpr (std::is_void_v<Result>) {
      f();
      promise.set_value();
    } else {
      promise.set_value(f());
    }
  });
  return result.get();
}

// The edit control shows line feeds only.
wxString ForDisplay(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  return wxString::FromUTF8(shown);
}

long IconStyle(kvdba::Icon icon) {
  switch (icon) {
    case kvdba::Icon::kError: return wxICON_ERROR;
    case kvdba::Icon::kInformation: return wxICON_INFORMATION;
    case kvdba::Icon::kQuestion: return wxICON_QUESTION;
    default: return wxICON_EXCLAMATION;
  }
}

}  // namespace

LogView::LogView(wxWindow* parent, int refresh_ms)
    : wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_RICH2),
      refresh_ms_(refresh_ms) {
  SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Weight(wxFONTWEIGHT_MEDIUM)));
  thread_ = std::thread([this] { Refresh(); });
}

LogView::~LogView() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogView::ShowFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
  }
  wake_.notify_all();
}

std::string LogView::path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void LogView::Refresh() {
  std::string shown;
  bool first = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const std::string path = path_;
    lock.unlock();
    const std::string text = path.empty() ? std::string() : kvdba::LogTail(path);
    if (first || text != shown) {
      shown = text;
      first = false;
      // The window thread replaces the text when it differs, caret at the end.
      CallAfter([this, text] {
        const wxString value = ForDisplay(text);
        if (GetValue() == value) return;
        Freeze();
        ChangeValue(value);
        SetInsertionPointEnd();
        ShowPosition(GetLastPosition());
        Thaw();
      });
    }
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(refresh_ms_), [&] { return stop_ || path_ != path; });
  }
}

DbaFrame::DbaFrame(int refresh_ms) : wxFrame(nullptr, wxID_ANY, "no database selected - kvs_dba") {
  commands_ = std::make_unique<kvdba::DbaCommands>(*this);
  if (!kvui::PlaceAtSavedRect(this, kProgram)) SetSize(700, 480);
  BuildMenus();
  CreateStatusBar(1);
  auto* tools = CreateToolBar();
  const std::pair<wxWindowID, wxArtID> buttons[] = {{wxID_NEW, wxART_NEW},     {wxID_OPEN, wxART_FILE_OPEN},
                                                    {wxID_SAVE, wxART_FILE_SAVE}, {wxID_CUT, wxART_CUT},
                                                    {wxID_COPY, wxART_COPY},   {wxID_PASTE, wxART_PASTE},
                                                    {wxID_PRINT, wxART_PRINT}, {MenuId(kvdba::kAbout), wxART_HELP}};
  for (const auto& [id, art] : buttons) tools->AddTool(id, "", wxArtProvider::GetBitmap(art, wxART_TOOLBAR));
  tools->Realize();
  // Ctrl+P prints the log; Ctrl+Q quits, as the desktop's other programs do.
  wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'P', wxID_PRINT}, {wxACCEL_CTRL, 'Q', MenuId(kvdba::kExit)}};
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  SetIcon(wxArtProvider::GetIcon(wxART_HARDDISK, wxART_FRAME_ICON));
  view_ = new LogView(this, refresh_ms);
  Bind(wxEVT_MENU, &DbaFrame::OnCommand, this);
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
    UpdateMenuItems();
    event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, &DbaFrame::OnClose, this);
  // The view has the focus whenever the window is active, so that the keyboard shortcuts
  // work at once: a window disabled while the program waited under a dialog has no
  // focused control when it comes back.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    if (event.GetActive() && wxWindow::FindFocus() != view_) view_->SetFocus();
    event.Skip();
  });
  kvui::LayOutBeforeFirstShow(this);
}

DbaFrame::~DbaFrame() { commands_->JoinWorker(); }

void DbaFrame::BuildMenus() {
  auto* bar = new wxMenuBar;
  wxMenu* menu = nullptr;
  std::string current;
  for (const kvdba::MenuItem& item : kvdba::MenuItems()) {
    if (current != item.menu) {
      menu = new wxMenu;
      bar->Append(menu, item.menu);
      current = item.menu;
    }
    if (item.separator_before) menu->AppendSeparator();
    menu->Append(MenuId(item.id), item.text, item.prompt);
  }
  SetMenuBar(bar);
  UpdateMenuItems();
}

void DbaFrame::UpdateMenuItems() {
  commands_->EvaluateMenu();
  for (const kvdba::MenuItem& item : kvdba::MenuItems()) GetMenuBar()->Enable(MenuId(item.id), commands_->Enabled(item.id));
}

void DbaFrame::PrintLog() {
  LogPrintout printout(view_->GetValue());
  if (print_runner_) {
    print_runner_(printout);
    return;
  }
  wxPrinter printer;
  if (!printer.Print(this, &printout, true) && wxPrinter::GetLastError() == wxPRINTER_ERROR) {
    Message("The log could not be printed.", kvdba::Icon::kError);
  }
}

void DbaFrame::OnCommand(wxCommandEvent& event) {
  if (event.GetId() == wxID_PRINT) {
    PrintLog();
    return;
  }
  const int id = event.GetId() + kMenuIdShift;
  if (id == kvdba::kExit) {
    Close();
    return;
  }
  if (id == kvdba::kAbout) {
    wxAboutDialogInfo info;
    info.SetName("kvs_dba");
    info.SetDescription("Korvane database administration");
    info.SetIcon(wxArtProvider::GetIcon(wxART_HARDDISK, wxART_MESSAGE_BOX, wxSize(48, 48)));
    wxAboutBox(info, this);
    return;
  }
  if (!commands_->Run(id)) event.Skip();
}

void DbaFrame::RememberPlacement() { kvui::SaveWindowRect(this, kProgram); }

void DbaFrame::OnClose(wxCloseEvent& event) {
  // Not in the middle of an operation under the wait window.
  if (waiting_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  // A start or initialize worker may be asking the window thread: let it finish.
  while (commands_->worker_running()) wxYield();
  commands_->JoinWorker();
  RememberPlacement();
  event.Skip();
}

// The boxes of an operation that ends while the user works in another program stay
// behind it (kvui::MessageBox).
void DbaFrame::Message(const std::string& text, kvdba::Icon icon) {
  OnWindowThread([&] {
    if (kvui::WxSurface::scripted().message) return kvui::WxSurface::scripted().message(text);
    kvui::MessageBox(this, text, kProgram, wxOK | IconStyle(icon));
  });
}

bool DbaFrame::AskOkCancel(const std::string& question) {
  return OnWindowThread([&] {
    if (kvui::WxSurface::scripted().ok_cancel) return kvui::WxSurface::scripted().ok_cancel(question);
    return kvui::MessageBox(this, question, kProgram, wxOK | wxCANCEL | wxICON_QUESTION) == wxOK;
  });
}

bool DbaFrame::AskYesNo(const std::string& question) {
  return OnWindowThread([&] {
    if (kvui::WxSurface::scripted().ok_cancel) return kvui::WxSurface::scripted().ok_cancel(question);
    return kvui::MessageBox(this, question, kProgram, wxYES_NO | wxICON_QUESTION) == wxYES;
  });
}

void DbaFrame::Beep(bool) { OnWindowThread([] { wxBell(); }); }

void DbaFrame::BeginWaitCursor() {
  OnWindowThread([this] {
    if (wait_depth_++ == 0) wxBeginBusyCursor();
  });
}

void DbaFrame::EndWaitCursor() {
  OnWindowThread([this] {
    if (wait_depth_ > 0 && --wait_depth_ == 0) wxEndBusyCursor();
  });
}

wxTopLevelWindow* DbaFrame::WindowInUse() {
  wxTopLevelWindow* in_use = this;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog != nullptr && dialog->IsModal() && dialog->IsShown()) in_use = dialog;
  }
  return in_use;
}

void DbaFrame::OpenWaitWindow(const std::string& title, const std::string& text) {
  OnWindowThread([&] {
    CloseWaitWindow();
    wait_window_ = new WaitWindow(this, title, text);
    wait_window_->Show();
    wait_window_->Update();
  });
}

void DbaFrame::CloseWaitWindow() {
  OnWindowThread([this] {
    if (wait_window_ == nullptr) return;
    // The window the user worked in gets the focus back, even when it closes right after
    // (Restore's dialog, once the restore is done).
    kvui::PassFocusOn(wait_window_, WindowInUse());
    wait_window_->Destroy();
    wait_window_ = nullptr;
  });
}

void DbaFrame::WhileWaiting(const std::string& title, const std::string& text, const std::function<void()>& work) {
  // Disabling a window takes the focus from its control, and enabling it again gives it to
  // none: the control the user left gets it back afterwards.
  wxWeakRef<wxWindow> focused(wxIsMainThread() ? wxWindow::FindFocus() : nullptr);
  OpenWaitWindow(title, text);
  if (!wxIsMainThread()) {
    // A start or initialize worker: the window thread runs on meanwhile.
    work();
    CloseWaitWindow();
    return;
  }
  // The work runs on a thread of its own while this one goes on handling the windows'
  // events: the wait window draws its text, and whatever the question answered before it
  // covered is drawn again. The user waits: no window but the wait window takes input.
  // Questions and messages the work asks come back here (OnWindowThread).
  waiting_ = true;
  {
    wxWindowDisabler others(wait_window_);
    wxGUIEventLoop loop;
    // The loop the end of the work ends, while it runs.
    auto running = std::make_shared<wxGUIEventLoop*>(&loop);
    std::thread runner([&work, running] {
      work();
      wxTheApp->CallAfter([running] {
        if (*running != nullptr) (*running)->Exit();
      });
    });
    loop.Run();
    *running = nullptr;
    runner.join();
  }
  waiting_ = false;
  if (focused) focused->SetFocus();
  CloseWaitWindow();
}

void DbaFrame::SetDocumentTitle(const std::string& database) {
  OnWindowThread([&] {
    SetTitle(database.empty() ? wxString("no database selected - kvs_dba")
                              : wxString::FromUTF8(database) + " - kv_dba");
  });
}

void DbaFrame::ShowFileInView(const std::string& path) { view_->ShowFile(path); }

std::optional<int> DbaFrame::SelectDatabase(const std::vector<std::string>& rows) {
  return OnWindowThread([&] { return ShowSelectDialog(this, rows); });
}

std::optional<std::string> DbaFrame::EditConfiguration(const std::string& caption, const std::string& path,
                                                       const std::string& text) {
  return OnWindowThread([&] { return ShowConfigDialog(this, caption, path, text); });
}

void DbaFrame::ViewLog(const std::string& path, const std::string& text) {
  OnWindowThread([&] { ShowLogDialog(this, path, text); });
}

std::optional<kvdba::UserEntry> DbaFrame::UserDialog(kvdba::UserForm form, const std::string& name, int privilege) {
  return OnWindowThread([&] { return ShowUserDialog(this, form, name, privilege); });
}

void DbaFrame::ListSilos(const std::vector<std::string>& rows) { ShowSiloListDialog(this, rows); }

void DbaFrame::SiloDialog(kvdba::SiloForm form, const std::vector<dba_silo_record*>& silos) {
  ShowSiloDialog(this, *commands_, form, silos);
}

void DbaFrame::CreateSiloDialog() { ShowCreateSiloDialog(this, *commands_); }

std::optional<int> DbaFrame::CollectDialog() { return ShowCollectDialog(this); }

void DbaFrame::RestoreDialog() { ShowRestoreDialog(this, *commands_); }

void DbaFrame::StimeDialog(kvdba::StimeForm form, const std::vector<std::string>& rows) {
  ShowStimeDialog(this, *commands_, form, rows);
}

std::optional<std::string> DbaFrame::DeclareStimeDialog() { return ShowDeclareStimeDialog(this); }

void DbaFrame::TransactionDialog(const std::vector<std::string>& rows, const std::vector<int32_t>& ids) {
  ShowTransactionDialog(this, *commands_, rows, ids);
}

void DbaFrame::UsersDialog(kvdba::UsersForm form, const std::vector<dba_user_record*>& users) {
  ShowUsersDialog(this, *commands_, form, users);
}

}  // namespace kvdba_app
