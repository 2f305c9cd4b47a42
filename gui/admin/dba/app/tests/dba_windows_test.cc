// kv_dba's windows under a display (Xvfb in CI): the menu's enabling, selecting a
// database through the dialog, the log view following its file, the user dialog's rules,
// the focus and the keyboard after a restore and a selection (with the user's own keys and
// clicks), the About box's picture, and the program itself started as a user starts it (no
// toolkit warnings, Ctrl+Q quits). Each window is also saved as a PNG picture in the build tree for
// review; the pictures are never compared.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>

#include "dba_frame.h"
#include "log_printout.h"
#include "dba_live.h"
#include "kvui/window_profile.h"
#include "kvui/wx_surface.h"
#include "title_bar.h"
#include "wx_dialog_driver.h"
#include "wx_window_test.h"

namespace kvdba_app {
namespace {

using kvtest::DialogDriver;
using kvtest::Screenshot;

void Press(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

bool Eventually(const std::function<bool()>& done) { return kvtest::WaitUntil(done); }

// Shows a dialog, saves its picture and cancels it (or closes it with OK).
template <typename Show>
void Picture(DialogDriver& driver, const std::string& name, Show show, int close_id = wxID_CANCEL) {
  driver.Push([name, close_id](wxDialog* dialog) {
    Screenshot(dialog, name);
    dialog->EndModal(close_id);
  });
  show();
  EXPECT_TRUE(driver.done()) << name;
}

class DbaWindowsTest : public kvdba::LiveInstallation {
 protected:
  void SetUp() override {
    LiveInstallation::SetUp();
    setenv("XDG_CONFIG_HOME", installation_.root().c_str(), 1);
    frame_ = new DbaFrame(50);
    frame_->Show();
    wxYield();
  }
  void TearDown() override {
    kvui::WxSurface::scripted() = {};
    frame_->Destroy();
    wxYield();
    LiveInstallation::TearDown();
  }
  std::set<int> EnabledItems() {
    frame_->UpdateMenuItems();
    std::set<int> enabled;
    for (const kvdba::MenuItem& item : kvdba::MenuItems()) {
      if (frame_->GetMenuBar()->IsEnabled(MenuId(item.id))) enabled.insert(item.id);
    }
    return enabled;
  }
  // Every question is answered OK; the questions asked and the messages shown are kept.
  static void AnswerOkAndKeep(std::vector<std::string>* asked, std::vector<std::string>* told) {
    kvui::WxSurface::scripted().ok_cancel = [asked](const std::string& question) {
      asked->push_back(question);
      return true;
    };
    kvui::WxSurface::scripted().message = [told](const std::string& text) { told->push_back(text); };
  }
  // Chooses a command in the menus, as the user does.
  void Run(int command) {
    wxCommandEvent chosen(wxEVT_MENU, MenuId(command));
    frame_->ProcessWindowEvent(chosen);
  }
  // demo made, selected, backed up into `volumes` and stopped; from then on every question
  // is answered OK, and the questions and messages are kept.
  void BackedUpAndStopped(const std::string& volumes, std::vector<std::string>* asked,
                          std::vector<std::string>* told);
  DbaFrame* frame_ = nullptr;
  DialogDriver driver_;
};

TEST_F(DbaWindowsTest, SelectThroughTheDialogAndFollowTheLog) {
  EXPECT_EQ(frame_->GetTitle(), "no database selected - kvs_dba");
  EXPECT_EQ(frame_->GetMenuBar()->GetMenuCount(), 7u);
  EXPECT_EQ(EnabledItems(), (std::set<int>{kvdba::kSelect, kvdba::kCreate, kvdba::kExit, kvdba::kAbout}));
  Screenshot(frame_, "dba_main_frame");

  std::string log;
  std::string last;
  for (int i = 0; log.size() < 20000; ++i) {
    last = "line " + std::to_string(i) + " of the server's log";
    log += last + "\n";
  }
  std::ofstream(installation_.log() + "/demo.log") << log;
  driver_.Push([](wxDialog* dialog) {
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1003));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "demo");
    EXPECT_EQ(list->GetItemText(0, 1), "Off Line");
    // The list's own column headers are the only ones: no header line above them.
    EXPECT_FALSE(list->HasFlag(wxLC_NO_HEADER));
    for (wxWindow* child : dialog->GetChildren()) {
      if (auto* text = dynamic_cast<wxStaticText*>(child)) {
        EXPECT_FALSE(text->GetLabel().StartsWith("Database"));
      }
    }
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Screenshot(dialog, "dba_select_database");
    Press(dialog, wxID_OK);
  });
  Run(kvdba::kSelect);
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(frame_->GetTitle(), "demo - kv_dba");
  EXPECT_TRUE(EnabledItems().count(kvdba::kViewLog));

  // The view shows the file's tail from a line start, then follows an append that has
  // no line feed.
  wxTextCtrl* view = frame_->view();
  ASSERT_TRUE(Eventually([&] { return view->GetValue().EndsWith(wxString::FromUTF8(last + "\n")); }));
  const std::string shown(view->GetValue().utf8_str());
  EXPECT_LE(shown.size(), 8192u);
  EXPECT_GT(shown.size(), 7000u);
  EXPECT_EQ(shown.rfind("line ", 0), 0u);
  EXPECT_EQ(log.find("\n" + shown), log.size() - shown.size() - 1);
  std::ofstream(installation_.log() + "/demo.log", std::ios::app) << "appended, no line feed";
  EXPECT_TRUE(Eventually([&] { return view->GetValue().EndsWith("\nappended, no line feed"); }));
  Screenshot(frame_, "dba_log_view");
}

TEST_F(DbaWindowsTest, UserDialogRules) {
  // Add: a name is enough, except for an administrator, who needs a password.
  driver_.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Add User");
    wxWindow* ok = dialog->FindWindow(wxID_OK);
    EXPECT_FALSE(ok->IsEnabled());
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1042))->SetValue("clerk");
    EXPECT_TRUE(ok->IsEnabled());
    auto* privilege = dynamic_cast<wxChoice*>(dialog->FindWindow(1007));
    privilege->SetSelection(2);
    wxCommandEvent chosen(wxEVT_CHOICE, 1007);
    chosen.SetEventObject(privilege);
    privilege->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_FALSE(ok->IsEnabled());
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1044))->SetValue("pw");
    EXPECT_TRUE(ok->IsEnabled());
    Screenshot(dialog, "dba_add_user");
    Press(dialog, wxID_OK);
  });
  std::optional<kvdba::UserEntry> added = ShowUserDialog(frame_, kvdba::UserForm::kAdd, "", 0);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->name, "clerk");
  EXPECT_EQ(added->password, "pw");
  EXPECT_EQ(added->privilege, 2);

  // Update: checking and unchecking "New" without another privilege leaves OK off.
  driver_.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Update User");
    wxWindow* ok = dialog->FindWindow(wxID_OK);
    auto* box = dynamic_cast<wxCheckBox*>(dialog->FindWindow(1036));
    auto* password = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1044));
    EXPECT_FALSE(password->IsEditable());
    for (bool checked : {true, false}) {
      box->SetValue(checked);
      wxCommandEvent toggled(wxEVT_CHECKBOX, 1036);
      toggled.SetEventObject(box);
      box->GetEventHandler()->ProcessEvent(toggled);
      EXPECT_EQ(password->IsEditable(), checked);
      EXPECT_EQ(ok->IsEnabled(), checked);
    }
    Screenshot(dialog, "dba_update_user");
    dialog->EndModal(wxID_CANCEL);
  });
  EXPECT_FALSE(ShowUserDialog(frame_, kvdba::UserForm::kUpdate, "clerk", 1).has_value());

  driver_.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Give Korvane User ID");
    EXPECT_FALSE(dialog->FindWindow(1007)->IsShown());
    Screenshot(dialog, "dba_login");
    dialog->EndModal(wxID_CANCEL);
  });
  EXPECT_FALSE(ShowUserDialog(frame_, kvdba::UserForm::kLogin, "me", 0).has_value());
}

TEST_F(DbaWindowsTest, PicturesOfTheOtherDialogs) {
  kvdba::DbaCommands& commands = frame_->commands();
  dba_silo_record silo{};
  std::strcpy(silo.path, "/srv/korvane/demo.dat");
  silo.id = 1;
  silo.capacity_kb = 10000;
  silo.used_kb = 120;
  dba_user_record users[2] = {};
  std::strcpy(users[0].name, "admin");
  users[0].privilege = 2;
  std::strcpy(users[1].name, "clerk");
  Picture(driver_, "dba_config_dialog", [&] {
    ShowConfigDialog(frame_, "Edit Configuration File", "/etc/korvane/demo.cfg", "NAME: demo\nPAGESIZ: 8\n");
  });
  Picture(driver_, "dba_view_log", [&] { ShowLogDialog(frame_, "/var/log/demo.log", "started\nserving\n"); },
          wxID_OK);
  Picture(driver_, "dba_list_data_files", [&] {
    ShowSiloListDialog(frame_, {"  1 /srv/korvane/demo.dat           \t10000\t\t120"});
  }, wxID_OK);
  Picture(driver_, "dba_extend_data_file",
          [&] { ShowSiloDialog(frame_, commands, kvdba::SiloForm::kExtend, {&silo}); });
  Picture(driver_, "dba_create_data_file", [&] { ShowCreateSiloDialog(frame_, commands); });
  Picture(driver_, "dba_collect", [&] { ShowCollectDialog(frame_); });
  Picture(driver_, "dba_restore", [&] { ShowRestoreDialog(frame_, commands); });
  Picture(driver_, "dba_savetimes",
          [&] { ShowStimeDialog(frame_, commands, kvdba::StimeForm::kUndeclare, {"b\t12", "a\t7"}); });
  Picture(driver_, "dba_declare_savetime", [&] { ShowDeclareStimeDialog(frame_); });
  Picture(driver_, "dba_transactions", [&] {
    ShowTransactionDialog(frame_, commands, {"       7\t   clerk\t    host\t     100\t       3\t       5"}, {7});
  });
  Picture(driver_, "dba_users_list",
          [&] { ShowUsersDialog(frame_, commands, kvdba::UsersForm::kDrop, {&users[0], &users[1]}); });
  frame_->OpenWaitWindow("Select Database", "Looking for Korvane databases\r\nPlease wait...");
  wxWindow* wait = frame_->FindWindow(151);
  for (wxWindow* window : wxTopLevelWindows) {
    if (window->GetId() == 151) wait = window;
  }
  ASSERT_NE(wait, nullptr);
  kvtest::ScreenshotWithFrame(wait, "dba_wait_window");
  frame_->CloseWaitWindow();

  // The extend form refuses a capacity that is not greater, without a server call.
  std::vector<std::string> told;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { told.push_back(text); };
  driver_.Push([](wxDialog* dialog) {
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1007))->ChangeValue("10000");
    Press(dialog, wxID_OK);
    EXPECT_TRUE(dialog->IsModal());
    dialog->EndModal(wxID_CANCEL);
  });
  ShowSiloDialog(frame_, commands, kvdba::SiloForm::kExtend, {&silo});
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Can not extend the silo:\r\nthe requested capacity is less than the actual capacity"}));
}

// Selects demo through the Select dialog of `frame`.
void SelectDemo(DbaFrame* frame, DialogDriver& driver) {
  driver.Push([](wxDialog* dialog) {
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1003));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(dialog, wxID_OK);
  });
  wxCommandEvent select(wxEVT_MENU, MenuId(kvdba::kSelect));
  frame->ProcessWindowEvent(select);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(frame->commands().selected(), "demo");
}

void DbaWindowsTest::BackedUpAndStopped(const std::string& volumes, std::vector<std::string>* asked,
                                        std::vector<std::string>* told) {
  InitializeDemo();
  SelectDemo(frame_, driver_);
  ASSERT_EQ(frame_->commands().state(), 1);
  int32_t left = 0;
  ASSERT_NO_FATAL_FAILURE(BackUpTo(volumes, &left));
  AnswerOkAndKeep(asked, told);
  Run(kvdba::kStop);
  ASSERT_EQ(frame_->commands().state(), 2) << testing::PrintToString(*told);
  ASSERT_TRUE(ServerGone());
}

template <typename Record>
std::vector<std::string> Names(llist_node* list) {
  std::vector<std::string> names;
  for (llist_node* node = list->next; node != list; node = node->next) {
    names.push_back(reinterpret_cast<Record*>(node)->name);
  }
  return names;
}

TEST_F(DbaWindowsTest, DroppingAndUndeclaringThroughTheDialogs) {
  InitializeDemo();
  SelectDemo(frame_, driver_);
  ASSERT_EQ(dba_user_add(nullptr, "demo", "reader", "pw", 0), 1u);
  ASSERT_EQ(dba_user_add(nullptr, "demo", "clerk", "pw", 1), 1u);
  std::vector<std::string> asked;
  std::vector<std::string> told;
  AnswerOkAndKeep(&asked, &told);

  // Dropping one of two users leaves the last one, and Drop is then off.
  dba_user_record users[2] = {};
  std::strcpy(users[0].name, "reader");
  std::strcpy(users[1].name, "clerk");
  users[1].privilege = 1;
  driver_.Push([](wxDialog* dialog) {
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1039));
    wxWindow* drop = dialog->FindWindow(wxID_OK);
    EXPECT_TRUE(drop->IsEnabled());
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(dialog, wxID_OK);
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "reader");
    EXPECT_FALSE(drop->IsEnabled());
    dialog->EndModal(wxID_CANCEL);
  });
  ShowUsersDialog(frame_, frame_->commands(), kvdba::UsersForm::kDrop, {&users[0], &users[1]});
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(asked, std::vector<std::string>{"You have decided to Drop user clerk"});
  llist_node* list = nullptr;
  int count = 0;
  ASSERT_EQ(dba_user_list(nullptr, "demo", &list, &count), 1u);
  const std::vector<std::string> left = Names<dba_user_record>(list);
  kvsadm_list_free(list);
  EXPECT_EQ(std::count(left.begin(), left.end(), "clerk"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "reader"), 1);

  // Undeclaring three save times chosen together removes all three.
  int32_t time = 0;
  std::vector<std::string> rows;
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_EQ(dba_stime_declare(nullptr, "demo", name, &time), 1u);
    rows.push_back(std::string(name) + "\t" + std::to_string(time));
  }
  driver_.Push([](wxDialog* dialog) {
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1005));
    ASSERT_EQ(list->GetItemCount(), 3);
    for (long item = 0; item < 3; ++item) list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(dialog, wxID_OK);
  });
  ShowStimeDialog(frame_, frame_->commands(), kvdba::StimeForm::kUndeclare, rows);
  EXPECT_TRUE(driver_.done());
  EXPECT_TRUE(told.empty()) << told.front();
  ASSERT_EQ(dba_stime_list(nullptr, "demo", &list, &count), 1u);
  EXPECT_EQ(Names<dba_stime_record>(list), std::vector<std::string>{});
  kvsadm_list_free(list);
}

TEST_F(DbaWindowsTest, TheRestoreButtonIsOffWhileARestoreRuns) {
  // While the restore reports its failure the button cannot be pressed again; afterwards
  // it can.
  std::vector<bool> enabled_while_told;
  wxDialog* shown = nullptr;
  kvui::WxSurface::scripted().message = [&](const std::string&) {
    enabled_while_told.push_back(shown->FindWindow(wxID_OK)->IsEnabled());
  };
  driver_.Push([&](wxDialog* dialog) {
    shown = dialog;
    Press(dialog, wxID_OK);  // no device
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1007))->ChangeValue(installation_.root() + "/no-such-volume");
    Press(dialog, wxID_OK);  // a device that holds no backup
    EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
    EXPECT_TRUE(dialog->IsModal());
    dialog->EndModal(wxID_CANCEL);
  });
  ShowRestoreDialog(frame_, frame_->commands());
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(enabled_while_told, (std::vector<bool>{false, false}));
}

// What a wait window showed while its operation ran: its text, and whether it was drawn.
struct WaitWindowSeen {
  std::vector<std::string> texts;
  int drawn = 0;
};

// Records each wait window as it is shown (its text), and saves its picture as
// `picture`_<n> while its operation runs. The picture is taken at the first idle pass or
// queued call that a running event loop hands out after the show: the loop that runs while
// the operation does (the operation's end is such a call, so a short operation is seen as
// well as a long one, its window still up). Never from inside a yield, and never while
// another picture waits: a picture waits for the window to be drawn by yielding to the
// toolkit, and a yield hands out events again, so a picture asked for then stays noted for
// the next event the loop itself hands out rather than being asked for again from there.
class WaitWindowWatch : public wxEventFilter {
 public:
  WaitWindowWatch(WaitWindowSeen* seen, std::string picture) : seen_(seen), picture_(std::move(picture)) {
    wxEvtHandler::AddFilter(this);
  }
  ~WaitWindowWatch() override { Stop(); }
  void Stop() {
    if (watching_) wxEvtHandler::RemoveFilter(this);
    watching_ = false;
  }

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SHOW && event.GetId() == 151) {
      Note(event);
    } else if ((type == wxEVT_IDLE || type == wxEVT_ASYNC_METHOD_CALL) && !pending_.empty()) {
      TakePictures();
    }
    return Event_Skip;
  }

 private:
  struct Pending {
    wxWeakRef<wxWindow> window;
    std::string name;
  };

  void Note(wxEvent& event) {
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    // The toolkit tells of a shown window twice (shown, then mapped): it is one showing. The
    // second news may come late, even for a wait window of an earlier command that is gone
    // from the screen by then and only waits to be deleted: that one is no showing.
    if (window == nullptr || !static_cast<wxShowEvent&>(event).IsShown() || window->GetName() == "watched" ||
        !window->IsShown() || wxTheApp->IsScheduledForDestruction(window)) {
      return;
    }
    window->SetName("watched");
    auto* text = dynamic_cast<wxStaticText*>(window->FindWindow(1035));
    seen_->texts.push_back(text != nullptr ? text->GetLabel().utf8_string() : "(no text)");
    pending_.push_back(Pending{window, picture_ + "_" + std::to_string(seen_->texts.size())});
  }

  void TakePictures() {
    if (picturing_ || kvtest::ToolkitYielding()) return;
    picturing_ = true;
    while (!pending_.empty()) {
      const Pending next = pending_.front();
      pending_.pop_front();
      if (!next.window || !next.window->IsShown()) continue;
      Screenshot(next.window.get(), next.name);
      if (!::testing::Test::HasFailure()) ++seen_->drawn;
    }
    picturing_ = false;
  }

  WaitWindowSeen* seen_;
  std::string picture_;
  std::deque<Pending> pending_;
  bool picturing_ = false;
  bool watching_ = true;
};

TEST_F(DbaWindowsTest, RestoreAndShutDownLeavesTheDatabaseOffLine) {
  // A backup of the database, which is then stopped.
  const std::string volumes = installation_.root() + "/volumes";
  std::vector<std::string> asked;
  std::vector<std::string> told;
  ASSERT_NO_FATAL_FAILURE(BackedUpAndStopped(volumes, &asked, &told));

  // Restore off line: pre-initialise under the wait window, then the dialog restores from
  // the volumes and shuts the server down (its box starts checked).
  WaitWindowSeen seen;
  WaitWindowWatch watch(&seen, "dba_restore_wait_window");
  driver_.Push([&](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Restore");
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(dialog->FindWindow(1036))->GetValue());
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1007))->ChangeValue(volumes);
    Press(dialog, wxID_OK);
  });
  Run(kvdba::kRestore);
  watch.Stop();
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(told, std::vector<std::string>{}) << Log();
  EXPECT_EQ(asked.back(),
            "Do you want to pre-initialize the database ?\r\nThis operation will override any data in the database.");
  // Each wait window showed its text while its operation ran.
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"Preinitializing the database.\nPlease wait...",
                                                  "Restoring the database.\nPlease wait..."}));
  EXPECT_EQ(seen.drawn, 2);

  // The server is gone, and the window says so: Start on, Stop off.
  EXPECT_TRUE(ServerGone());
  EXPECT_EQ(frame_->commands().state(), 2);
  const std::set<int> enabled = EnabledItems();
  EXPECT_TRUE(enabled.count(kvdba::kStart));
  EXPECT_FALSE(enabled.count(kvdba::kStop));
}

// A message box of this process on screen; null when none.
GtkDialog* ShownMessageBox() {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next) {
    if (GTK_IS_MESSAGE_DIALOG(window->data) && gtk_widget_get_mapped(GTK_WIDGET(window->data))) {
      found = GTK_DIALOG(window->data);
    }
  }
  g_list_free(windows);
  return found;
}

// True once the window manager has taken `window` in (it lists it) and has handled all
// that came before: where it put the window, and whether it gave it the focus, are then
// settled.
bool ManagerTookIn(kvtest::X11Display& display, Window window) {
  return kvtest::WaitUntil([&] {
           const std::vector<Window> listed = display.RootList("_NET_CLIENT_LIST_STACKING");
           return std::find(listed.begin(), listed.end(), window) != listed.end() && !wxTheApp->Pending();
         }) &&
         display.ManagerCaughtUp(kvtest::kWindowDeadline);
}

// Once a message box is on screen and the window manager has dealt with it: which window
// is active and which on top; then it answers the box with OK. A box that should come to
// the front is waited for there, with the focus (the manager gives it a moment after it
// shows the box); any other, until the manager has taken it in.
class MessageBoxWatch : public kvtest::LoopTimer {
 public:
  explicit MessageBoxWatch(bool to_front) : to_front_(to_front) { Start(30); }
  bool settled = false;
  bool asks_attention = false;
  Window active = None, top = None, shown = None;

 protected:
  void Tick() override {
    GtkDialog* box = ShownMessageBox();
    if (box == nullptr) return;
    Stop();
    shown = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(box)));
    kvtest::X11Display display;
    settled = to_front_ ? kvtest::WaitUntil([&] { return display.Active() == shown && display.Topmost() == shown; })
                        : ManagerTookIn(display, shown);
    active = display.Active();
    top = display.Topmost();
    asks_attention = gtk_window_get_urgency_hint(GTK_WINDOW(box));
    gtk_dialog_response(box, GTK_RESPONSE_OK);
  }

 private:
  bool to_front_;
};

// Shows a message of kv_dba's as an operation that ends does; what the watch saw of its box.
void ShowMessageLater(DbaFrame* frame, MessageBoxWatch& watch) {
  bool told = false;
  frame->CallAfter([&] {
    frame->Message("Database demo online", kvdba::Icon::kInformation);
    told = true;
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] { return told; }));
  EXPECT_NE(watch.shown, None);
  EXPECT_TRUE(watch.settled);
}

TEST_F(DbaWindowsTest, AMessageWhileTheUserWorksInAnotherProgramStaysBehindIt) {
  // While the user works in kv_dba, its box comes in front with the focus.
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  {
    MessageBoxWatch watch(true);
    ShowMessageLater(frame_, watch);
    EXPECT_EQ(watch.active, watch.shown);
    EXPECT_EQ(watch.top, watch.shown);
    EXPECT_FALSE(watch.asks_attention);
  }
  // The user turns to another program and types there; on the way the pointer crosses
  // kv_dba's window.
  kvtest::DesktopProgram other(KV_MONITOR_PROGRAM, std::string(KV_SCREENSHOT_DIR) + "/kv_monitor_stderr.log");
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("Korvane Connection", other.pid()));
  // kv_dba has heard that it lost the focus.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !gtk_window_is_active(GTK_WINDOW(frame_->GetHandle())); }));
  kvtest::X11Display display;
  const Window working = display.Active();
  ASSERT_TRUE(display.PressKeys({XK_a}));
  const wxRect frame = frame_->GetScreenRect();
  ASSERT_TRUE(display.MovePointer(frame.x + frame.width / 2, frame.y + frame.height / 2));
  ASSERT_TRUE(display.MovePointer(frame.x - 5, frame.y - 5));

  // Meanwhile an operation of kv_dba ends with a message: its box waits behind the
  // user's program, which keeps the focus, and asks for attention.
  MessageBoxWatch watch(false);
  ShowMessageLater(frame_, watch);
  EXPECT_EQ(watch.active, working);
  EXPECT_EQ(watch.top, working);
  EXPECT_TRUE(watch.asks_attention);

  // So does a dialog that follows an operation (Restore's, after the pre-initialisation).
  Window active = None, top = None;
  driver_.Push([&](wxDialog* dialog) {
    kvtest::X11Display seen;
    Window shown = None;
    EXPECT_TRUE(kvtest::WaitUntil([&] { return (shown = kvtest::XWindowOf(dialog)) != None; }));
    EXPECT_TRUE(shown != None && ManagerTookIn(seen, shown));
    active = seen.Active();
    top = seen.Topmost();
    dialog->EndModal(wxID_CANCEL);
  });
  ShowRestoreDialog(frame_, frame_->commands());
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(active, working);
  EXPECT_EQ(top, working);
}

// Clicks the middle of `control` as the user's mouse does.
bool ClickOn(wxWindow* control) {
  const wxRect place = control->GetScreenRect();
  return kvtest::X11Display().Click(place.x + place.width / 2, place.y + place.height / 2);
}

// True once this process has handled its events, the window manager everything the display
// got until then, and this process again what came of that: the focus is wherever the
// programs and the manager put it in the end.
bool FocusSettled() {
  kvtest::X11Display display;
  const auto idle = [] { return !wxTheApp->Pending(); };
  // Twice: a window the manager gives the focus while it catches up, it announces as the
  // active one only when it handles the display's answer, a round later.
  for (int round = 0; round < 2; ++round) {
    if (!kvtest::WaitUntil(idle) || !display.ManagerCaughtUp(kvtest::kWindowDeadline)) return false;
  }
  return kvtest::WaitUntil(idle);
}

// Notes every window the window manager makes active while it runs.
class ActiveWindowWatch : public wxTimer {
 public:
  ActiveWindowWatch() { Start(5); }
  void Notify() override {
    const Window active = display_.Active();
    if (seen.empty() || seen.back() != active) seen.push_back(active);
  }
  std::vector<Window> seen;

 private:
  kvtest::X11Display display_;
};

TEST_F(DbaWindowsTest, KvDbaKeepsTheFocusWhenARestoreEnds) {
  const std::string volumes = installation_.root() + "/volumes";
  std::vector<std::string> asked;
  std::vector<std::string> told;
  ASSERT_NO_FATAL_FAILURE(BackedUpAndStopped(volumes, &asked, &told));

  // Another program's window behind kv_dba: the user starts it, then clicks back into
  // kv_dba's window, beside the other one.
  kvtest::DesktopProgram other(KV_MONITOR_PROGRAM, std::string(KV_SCREENSHOT_DIR) + "/kv_monitor_stderr.log");
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("Korvane Connection", other.pid()));
  kvtest::X11Display display;
  const Window others = display.Active();
  const std::vector<int> covered = display.FramePlace(others);
  const wxRect behind(covered[0], covered[1], covered[2], covered[3]);
  const wxRect view = frame_->view()->GetScreenRect();
  std::optional<wxPoint> free_spot;
  for (const wxPoint& spot : {view.GetTopLeft(), view.GetTopRight(), view.GetBottomLeft(), view.GetBottomRight()}) {
    const wxPoint inside(spot.x + (spot.x == view.x ? 10 : -10), spot.y + (spot.y == view.y ? 10 : -10));
    if (!behind.Contains(inside)) free_spot = inside;
  }
  ASSERT_TRUE(free_spot.has_value()) << "the other window covers kv_dba's";
  ASSERT_TRUE(display.Click(free_spot->x, free_spot->y));
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));

  // Restore: pre-initialise (OK), type the volumes' folder and click Restore; the
  // restore runs under its wait window and the dialog closes.
  ActiveWindowWatch watch;
  driver_.Push([&](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1007))->ChangeValue(volumes);
    ASSERT_TRUE(ClickOn(dialog->FindWindow(wxID_OK)));
  });
  Run(kvdba::kRestore);
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(told, std::vector<std::string>{}) << Log();
  EXPECT_EQ(frame_->commands().state(), 2);

  // Once the end of the restore has been dealt with everywhere, kv_dba's window is the
  // active one, and it was so, or one of its dialogs, all along.
  ASSERT_TRUE(FocusSettled());
  watch.Stop();
  EXPECT_EQ(display.Active(), kvtest::XWindowOf(frame_));
  EXPECT_EQ(std::count(watch.seen.begin(), watch.seen.end(), others), 0);
  // And it takes the keyboard: Ctrl+P prints the log.
  int printed = 0;
  frame_->SetPrintRunner([&](wxPrintout&) { ++printed; });
  ASSERT_TRUE(display.PressKeys({XK_Control_L, XK_p}));
  EXPECT_TRUE(Eventually([&] { return printed == 1; }));
}

TEST_F(DbaWindowsTest, TheShortcutsWorkAsSoonAsTheSelectDialogCloses) {
  int printed = 0;
  frame_->SetPrintRunner([&](wxPrintout&) { ++printed; });
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  // Database > Select..., the user chooses demo and clicks OK.
  driver_.Push([](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1003));
    ASSERT_EQ(list->GetItemCount(), 1);
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_TRUE(ClickOn(dialog->FindWindow(wxID_OK)));
  });
  Run(kvdba::kSelect);
  EXPECT_TRUE(driver_.done());
  ASSERT_EQ(frame_->commands().selected(), "demo");

  // The main window is active again; Ctrl+P, pressed at once, prints the log.
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  kvtest::X11Display keyboard;
  ASSERT_TRUE(keyboard.PressKeys({XK_Control_L, XK_p}));
  EXPECT_TRUE(Eventually([&] { return printed == 1; }));
}

// True when the keyboard's input goes to the list (to the window it draws its rows in).
bool HasFocus(wxWindow* list) {
  wxWindow* focus = wxWindow::FindFocus();
  return focus != nullptr && (focus == list || list->IsDescendant(focus));
}

// The Select dialog as a user drives it from the keyboard: the first row is chosen as it
// opens, the arrow keys move the choice, Return and Space take the row they stand on, and
// OK with no row chosen says so and stays.
TEST_F(DbaWindowsTest, TheSelectDialogIsDrivenFromTheKeyboard) {
  installation_.WriteDatabaseConfig("zeta", false);
  std::vector<std::string> told;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { told.push_back(text); };
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  kvtest::X11Display keyboard;
  std::string second;  // the name in the second row
  driver_.Push([&](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1003));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 2);
    second = list->GetItemText(1, 0).utf8_string();
    EXPECT_EQ(SelectedItems(list), std::vector<long>{0}) << "the row with the focus is chosen";
    EXPECT_TRUE(HasFocus(list));
    Screenshot(dialog, "dba_select_database_keyboard");
    // Down moves the choice; Up brings it back; Down again.
    ASSERT_TRUE(keyboard.PressKeys({XK_Down}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return SelectedItems(list) == std::vector<long>{1}; }));
    ASSERT_TRUE(keyboard.PressKeys({XK_Up}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return SelectedItems(list) == std::vector<long>{0}; }));
    ASSERT_TRUE(keyboard.PressKeys({XK_Down}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return SelectedItems(list) == std::vector<long>{1}; }));
    // Ctrl+Space takes the choice away; OK, reached with Tab, says that none is made.
    ASSERT_TRUE(keyboard.PressKeys({XK_Control_L, XK_space}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return SelectedItems(list).empty(); }));
    ASSERT_TRUE(keyboard.PressKeys({XK_Tab}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return wxWindow::FindFocus() == dialog->FindWindow(wxID_OK); }));
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(told, std::vector<std::string>{"Select a database"});
    EXPECT_TRUE(dialog->IsModal());
    // The list has the focus again, on the row it had; Space takes that row, Return OK.
    ASSERT_TRUE(kvtest::WaitUntil([&] { return HasFocus(list); }));
    ASSERT_TRUE(keyboard.PressKeys({XK_space}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return SelectedItems(list) == std::vector<long>{1}; }));
    EXPECT_TRUE(dialog->IsModal());
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return !dialog->IsModal(); }));
  });
  Run(kvdba::kSelect);
  EXPECT_TRUE(driver_.done());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(frame_->commands().selected(), second);
  EXPECT_EQ(frame_->GetTitle(), wxString::FromUTF8(second + " - kv_dba"));

  // As the dialog opens, Return takes the first row at once.
  std::string first;
  driver_.Push([&](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1003));
    ASSERT_NE(list, nullptr);
    first = list->GetItemText(0, 0).utf8_string();
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return !dialog->IsModal(); }));
  });
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  Run(kvdba::kSelect);
  EXPECT_TRUE(driver_.done());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(frame_->commands().selected(), first);
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(DbaWindowsTest, ReturnInTheDeviceFieldPressesRestore) {
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  SelectDemo(frame_, driver_);
  std::vector<std::string> told;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { told.push_back(text); };
  driver_.Push([&](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    // The field has the focus as the dialog opens: the user types the name at once.
    auto* device = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1007));
    EXPECT_EQ(wxWindow::FindFocus(), device);
    const std::string name = installation_.root() + "/no-such-volume";
    device->ChangeValue(name);
    // Return presses Restore, whose restore fails.
    kvtest::X11Display keyboard;
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return told.size() == 1; }));
    // The field has the focus again for the next try: the user mends the name there, and
    // Return presses Restore again.
    ASSERT_TRUE(keyboard.PressKeys({XK_End}));
    ASSERT_TRUE(keyboard.PressKeys({XK_2}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return device->GetValue() == name + "2"; })) << device->GetValue();
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return told.size() == 2; }));
    EXPECT_TRUE(dialog->IsModal());
    dialog->EndModal(wxID_CANCEL);
  });
  ShowRestoreDialog(frame_, frame_->commands());
  EXPECT_TRUE(driver_.done());
  // demo has no server to restore: each try ended in its status box.
  const std::string no_server = "KVS-E-NOSUCHSERVER, Specified database not found";
  EXPECT_EQ(told, (std::vector<std::string>{no_server, no_server}));
}

TEST_F(DbaWindowsTest, ReturnPressesTheUserDialogsOkOnlyWhileItIsOn) {
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame_));
  bool stayed_while_off = false;
  driver_.Push([&](wxDialog* dialog) {
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    kvtest::X11Display keyboard;
    // The login form with no password yet: OK is off, and Return leaves the dialog open.
    ASSERT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(FocusSettled());
    stayed_while_off = dialog->IsModal();
    // With a password typed, Return presses OK.
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1044))->SetValue("pw");
    ASSERT_TRUE(keyboard.PressKeys({XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return !dialog->IsModal(); }));
  });
  const std::optional<kvdba::UserEntry> entry = ShowUserDialog(frame_, kvdba::UserForm::kLogin, "me", 0);
  EXPECT_TRUE(driver_.done());
  EXPECT_TRUE(stayed_while_off);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "me");
  EXPECT_EQ(entry->password, "pw");
}

TEST_F(DbaWindowsTest, TheSavedPlacementIsCutToTheScreen) {
  struct Case {
    kveditor::WindowRect saved;
    wxRect shown;  // at (0, 0): the window manager's place, at that size
  };
  const Case cases[] = {
      {{100, 80, 740, 560}, wxRect(100, 80, 640, 480)},
      {{2000, 1500, 2600, 2000}, wxRect(0, 0, 600, 500)},   // wholly off the 1024 x 768 screen
      {{1018, 100, 1618, 500}, wxRect(0, 0, 600, 400)},     // 6 pixels on it
      {{3000, 100, 4200, 500}, wxRect(0, 0, 1024, 400)},    // off it, and wider than it
      {{500, 300, 1300, 900}, wxRect(500, 300, 524, 468)},  // partly off it
      {{0, 0, 0, 0}, wxRect(0, 0, 700, 480)},               // none saved: the default size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.left);
    kvui::WriteWindowRect("kv_dba", c.saved);
    auto* frame = new DbaFrame(50);
    const wxRect rect = frame->GetRect();
    if (c.shown.GetTopLeft() != wxPoint(0, 0)) {
      EXPECT_EQ(rect, c.shown);
    } else {
      EXPECT_EQ(rect.GetSize(), c.shown.GetSize());
    }
    frame->Destroy();
    wxYield();
  }
}

// The pictures of two images of the same size are the same, pixel for pixel.
bool SamePicture(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return false;
  GdkPixbuf* ra = gdk_pixbuf_add_alpha(a, FALSE, 0, 0, 0);
  GdkPixbuf* rb = gdk_pixbuf_add_alpha(b, FALSE, 0, 0, 0);
  bool same = true;
  for (int y = 0; y < height && same; ++y) {
    const guchar* la = gdk_pixbuf_get_pixels(ra) + y * gdk_pixbuf_get_rowstride(ra);
    const guchar* lb = gdk_pixbuf_get_pixels(rb) + y * gdk_pixbuf_get_rowstride(rb);
    same = std::memcmp(la, lb, static_cast<size_t>(width) * 4) == 0;
  }
  g_object_unref(ra);
  g_object_unref(rb);
  return same;
}

TEST_F(DbaWindowsTest, TheAboutBoxShowsTheProgramsPicture) {
  Run(kvdba::kAbout);
  GtkAboutDialog* box = nullptr;
  ASSERT_TRUE(Eventually([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) box = GTK_ABOUT_DIALOG(w->data);
    }
    g_list_free(windows);
    return box != nullptr;
  }));
  EXPECT_EQ(std::string(gtk_about_dialog_get_program_name(box)), "kvs_dba");
  // Its caption is whole in the window manager's title bar.
  const std::string title = gtk_window_get_title(GTK_WINDOW(box));
  EXPECT_EQ(title, "About kvs_dba");
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window shown = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(box)));
  std::string why;
  EXPECT_TRUE(kvtest::WaitUntil([&] { return kvtest::TitleFits(display, shown, title, &why); })) << why;
  // A picture of its own, not the theme's stand-in for a picture that could not be found.
  GdkPixbuf* logo = gtk_about_dialog_get_logo(box);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 48);
  GError* error = nullptr;
  GdkPixbuf* missing = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "image-missing", 48,
                                                GTK_ICON_LOOKUP_FORCE_SIZE, &error);
  ASSERT_NE(missing, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_FALSE(SamePicture(logo, missing));
  g_object_unref(missing);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// kv_dba as a user starts it: no database, nothing selected.
class DbaProgramTest : public kvdba::LiveInstallation {};

TEST_F(DbaProgramTest, StartsWithoutToolkitWarningsAndQuitsWithCtrlQ) {
  kvtest::DesktopProgram program(KV_DBA_PROGRAM, std::string(KV_SCREENSHOT_DIR) + "/kv_dba_stderr.log");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("no database selected - kvs_dba", program.pid()));
  // Its window is laid out and shown: whatever the toolkit had to say about it is said.
  EXPECT_EQ(program.ToolkitComplaints(), std::vector<std::string>{});

  kvtest::X11Display keyboard;
  ASSERT_TRUE(keyboard.PressKeys({XK_Control_L, XK_q}));
  ASSERT_TRUE(program.EndsWithin(kvtest::kWindowDeadline));
  EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0) << program.status();
  EXPECT_EQ(program.ToolkitComplaints(), std::vector<std::string>{});  // nor while it ended
}

TEST(LogPrintoutLines, BreakAtBlanksOrCharacters) {
  // Every character is 10 wide.
  const auto measure = [](const std::wstring& piece) { return static_cast<int>(piece.size()) * 10; };
  struct Case {
    std::wstring text;
    int width;
    std::vector<std::wstring> lines;
  };
  const Case cases[] = {
      {L"abc def ghi", 70, {L"abc ", L"def ghi"}},
      {L"abcdefghij", 40, {L"abcd", L"efgh", L"ij"}},
      {L" abcdef", 40, {L" abc", L"def"}},
      {L"a\tb\r\n\nlast", 1000, {L"a       b", L"", L"last"}},
      {L"one\ntwo\n", 1000, {L"one", L"two"}},
      {L"", 1000, {L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wxString(c.text).utf8_str().data());
    EXPECT_EQ(BreakIntoLines(c.text, c.width, measure), c.lines);
  }
}

TEST(LogPrintoutPages, TheLogFillsPagesWithinTheMargins) {
  std::wstring text;
  std::vector<std::wstring> originals;
  for (int i = 0; i < 300; ++i) originals.push_back(L"line " + std::to_wstring(i) + L" of the server's log");
  std::wstring long_line;
  for (int i = 0; i < 60; ++i) long_line += L"word" + std::to_wstring(i) + L" ";
  originals.push_back(long_line);
  for (const std::wstring& line : originals) text += line + L"\n";

  // A page of 8.5 x 11 inches at 100 dots per inch.
  wxBitmap sheet(850, 1100, 24);
  wxMemoryDC dc(sheet);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  LogPrintout printout{wxString(text)};
  printout.SetDC(&dc);
  printout.SetPPIPrinter(100, 100);
  printout.SetPageSizePixels(850, 1100);
  printout.OnPreparePrinting();

  const auto& pages = printout.pages();
  ASSERT_GE(pages.size(), 2u);
  int min_page = 0, max_page = 0, from = 0, to = 0;
  printout.GetPageInfo(&min_page, &max_page, &from, &to);
  EXPECT_EQ(std::vector<int>({min_page, max_page, from, to}),
            std::vector<int>({1, static_cast<int>(pages.size()), 1, static_cast<int>(pages.size())}));
  EXPECT_TRUE(printout.HasPage(static_cast<int>(pages.size())));
  EXPECT_FALSE(printout.HasPage(static_cast<int>(pages.size()) + 1));
  // Full pages but the last, whose lines fit between the half-inch margins.
  const int lines = printout.lines_per_page();
  EXPECT_LE(lines * dc.GetCharHeight(), 1000);
  EXPECT_GT((lines + 1) * dc.GetCharHeight(), 1000);
  std::vector<std::wstring> printed;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i + 1 < pages.size()) {
      EXPECT_EQ(static_cast<int>(pages[i].size()), lines) << i;
    }
    EXPECT_LE(static_cast<int>(pages[i].size()), lines);
    printed.insert(printed.end(), pages[i].begin(), pages[i].end());
  }
  for (const std::wstring& line : printed) EXPECT_LE(dc.GetTextExtent(line).GetWidth(), 750);
  // The short lines as they are, the long one broken at blanks into pieces that make it up.
  ASSERT_GT(printed.size(), originals.size());
  EXPECT_EQ(std::vector<std::wstring>(printed.begin(), printed.begin() + 300),
            std::vector<std::wstring>(originals.begin(), originals.begin() + 300));
  std::wstring joined;
  for (size_t i = 300; i < printed.size(); ++i) {
    joined += printed[i];
    if (i + 1 < printed.size()) {
      EXPECT_EQ(printed[i].back(), L' ') << i;
    }
  }
  EXPECT_EQ(joined, long_line);

  // The first page drawn: ink between the margins only.
  ASSERT_TRUE(printout.OnPrintPage(1));
  dc.SelectObject(wxNullBitmap);
  const wxImage image = sheet.ConvertToImage();
  image.SaveFile(std::string(KV_SCREENSHOT_DIR) + "/dba_printed_log_page.png", wxBITMAP_TYPE_PNG);
  const auto inked = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (image.GetRed(x, y) < 128) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(inked(0, 0, 850, 50));
  EXPECT_FALSE(inked(0, 0, 50, 1100));
  EXPECT_TRUE(inked(50, 50, 800, 100));
}

TEST_F(DbaWindowsTest, ThePrintButtonPrintsTheLogView) {
  EXPECT_NE(frame_->GetToolBar()->FindById(wxID_PRINT), nullptr);
  const std::string path = installation_.root() + "/shown.log";
  std::ofstream(path) << "first\nsecond\n";
  frame_->view()->ShowFile(path);
  ASSERT_TRUE(Eventually([&] { return frame_->view()->GetValue() == "first\nsecond\n"; }));
  std::vector<wxString> printed;
  frame_->SetPrintRunner([&](wxPrintout& printout) {
    auto* log = dynamic_cast<LogPrintout*>(&printout);
    ASSERT_NE(log, nullptr);
    printed.push_back(log->text());
  });
  wxCommandEvent click(wxEVT_TOOL, wxID_PRINT);
  frame_->ProcessWindowEvent(click);
  EXPECT_EQ(printed, std::vector<wxString>{"first\nsecond\n"});
}

}  // namespace
}  // namespace kvdba_app

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
