// kv_dba's windows under a display (Xvfb in CI): the menu's enabling, selecting a
// database through the dialog, the log view following its file, and the user dialog's
// rules. Each window is also saved as a PNG picture in the build tree for review; the
// pictures are never compared.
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
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstring>
#include <deque>
#include <set>
#include <fstream>
#include <functional>

#include "dba_frame.h"
#include "dba_live.h"
#include "kvui/wx_surface.h"
#include "wx_dialog_driver.h"

namespace kvdba_app {
namespace {

void Screenshot(wxWindow* window, const std::string& name) {
  wxYield();
  kvtest::SaveWindowPicture(window, KV_SCREENSHOT_DIR, name);
}

using kvtest::DialogDriver;

void Press(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Pumps events until done() holds or ten seconds pass.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    wxYield();
    if (done()) return true;
    wxMilliSleep(10);
  }
  return done();
}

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
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Screenshot(dialog, "dba_select_database");
    Press(dialog, wxID_OK);
  });
  wxCommandEvent select(wxEVT_MENU, MenuId(kvdba::kSelect));
  frame_->ProcessWindowEvent(select);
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
  Screenshot(wait, "dba_wait_window");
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

}  // namespace
}  // namespace kvdba_app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  wxInitAllImageHandlers();
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << file << ":" << line << " " << cond << " " << msg;
      });
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
