// svcinstall's windows under a display (Xvfb in CI), over an installation made of the
// build's programs whose services' units go to a folder of the test's own (started
// directly, not through systemd): the setup dialog with the log of a good and of a failed
// installation, the failure's message box, and the program itself as the setup program
// starts it (the dialog on top, closed with its Close button from the keyboard). The
// dialogs are saved as PNG pictures in the build tree for review; they are never compared.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "about_box_check.h"
#include "kvplatform/service_frame.h"
#include "kvsetup/installer.h"
#include "portmon_support.h"
#include "setup_dialog.h"
#include "wx_window_test.h"

namespace kvsetup {
namespace {

namespace fs = std::filesystem;

constexpr int kInstallTimeoutMs = 120000;

// The log of a first installation in `dir` where every step succeeds.
std::string GoodLog(const std::string& dir) {
  return "Finishing installation in '" + dir + "'\r\n\r\n" + "\r\nInstalling Korvane Port Monitor\r\n" +
         "Korvane Port Monitor successfully installed\r\nand started\r\n" + "\r\nInstalling Korvane Server Manager\r\n" +
         "Korvane Server Manager successfully installed\r\nand started\r\n" +
         "\r\nClick Close to terminate the installation process.";
}

// A text as the window shows it: one line break for each CR LF pair.
std::string Shown(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) text.erase(at, 1);
  return text;
}

struct Message {
  std::string caption;
  std::string text;
  long style;
  bool operator==(const Message&) const = default;
};

// What the dialog showed while it was open.
struct DialogSeen {
  bool opened = false;
  std::string title;
  std::string log;
  bool log_read_only = false;
  bool log_multi_line = false;
  size_t messages_before = 0;  // message boxes shown before the dialog opened
  bool closed_by_close = false;
};

void Press(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  if (button == nullptr) {
    ADD_FAILURE() << "no button " << id;
    return;
  }
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

class SetupWindowsTest : public ::testing::Test {
 protected:
  // An installation of the build's programs: bin/ and lib/ hold links to them.
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(prefix_ + "/lib");
    fs::permissions(bin_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::pair<const char*, const char*> links[] = {{"bin/kvs", KVS_PROGRAM_PATH},
                                                         {"bin/kv_portmon", KV_PORTMON_PROGRAM},
                                                         {"bin/kv_kvsm", KV_KVSM_PROGRAM},
                                                         {"bin/kvregsvr", KVREGSVR_PROGRAM},
                                                         {"lib/libkorvaneCOM.so", KORVANECOM_MODULE}};
    for (const auto& [name, target] : links) fs::create_symlink(target, prefix_ + "/" + name);
    fs::create_directories(units_);
    installation_.Set("KORVANE_SERVICE_DIR", units_);
    installation_.Set("KORVANE_SERVICE_MANAGER", "direct");
    working_directory_ = fs::current_path();
    SetMessageHook([this](const std::string& caption, const std::string& text, long style) {
      messages_.push_back(Message{caption, text, style});
      return wxOK;
    });
  }

  // The services the installation started are no children the test waits for: their own
  // -remove stops them.
  void TearDown() override {
    SetMessageHook(nullptr);
    fs::current_path(working_directory_);
    std::string ignored;
    for (const char* program : {KV_PORTMON_PROGRAM, KV_KVSM_PROGRAM}) e2e::Run(program, {"-remove"}, &ignored);
  }

  bool ServiceRuns(const std::string& unit) {
    return kv::platform::ServicePidFileHeld(units_ + "/" + unit + ".pid", nullptr);
  }

  // Installs in-process as the program does with a display, with the dialog looked at,
  // pictured as `picture` and closed with its Close button. The exit status.
  int InstallWithTheDialog(const std::string& picture, DialogSeen* seen) {
    EXPECT_TRUE(EnterInstallation(prefix_));
    kvtest::DialogDriver driver;
    driver.Push([&](wxDialog* dialog) {
      seen->opened = true;
      seen->messages_before = messages_.size();
      seen->title = dialog->GetTitle().ToStdString(wxConvUTF8);
      if (auto* log = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(kIdLog))) {
        seen->log = log->GetValue().ToStdString(wxConvUTF8);
        seen->log_read_only = !log->IsEditable();
        seen->log_multi_line = log->IsMultiLine();
      }
      kvtest::Screenshot(dialog, picture);
      Press(dialog, wxID_CLOSE);
      seen->closed_by_close = !dialog->IsModal();
      // Never left open for nobody to close.
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    return InstallWithDialog(prefix_);
  }

  e2e::Installation installation_;
  const std::string prefix_ = installation_.root() + "/prefix";
  const std::string bin_ = prefix_ + "/bin";
  const std::string units_ = installation_.root() + "/units";
  fs::path working_directory_;
  std::vector<Message> messages_;
};

TEST_F(SetupWindowsTest, TheDialogShowsTheLogAndClosesOnClose) {
  DialogSeen seen;
  EXPECT_EQ(InstallWithTheDialog("svcinstall_dialog", &seen), 0);
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.title, "KORVANE Setup");
  EXPECT_EQ(seen.log, Shown(GoodLog(prefix_)));
  EXPECT_TRUE(seen.log_read_only);
  EXPECT_TRUE(seen.log_multi_line);
  EXPECT_TRUE(seen.closed_by_close);
  EXPECT_EQ(messages_, std::vector<Message>{});
  // The steps ran in the test's own unit folder.
  EXPECT_TRUE(ServiceRuns("KORVANE_Portmon"));
  EXPECT_TRUE(ServiceRuns("KORVANE_KVSM"));
}

TEST_F(SetupWindowsTest, AboutOpensTheAboutBoxAndReturnOrEscapeCloses) {
  SetupDialog dialog(nullptr, GoodLog(prefix_));
  dialog.Show();
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(&dialog));
  // The Close button has the focus: the Return key closes the dialog.
  EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(wxID_CLOSE));

  // The user clicks About. The About box shows its whole caption in the window manager's
  // title bar (its picture, frame and all, is left for review), and Escape closes it.
  kvtest::X11Display desktop;
  kvtest::DialogDriver driver;
  kvtest::AboutBoxSeen seen;
  driver.Push([&](wxDialog* box) { kvtest::CheckAboutBox(box, "svcinstall_about_box", &seen); });
  const wxRect about = dialog.FindWindow(kIdAbout)->GetScreenRect();
  ASSERT_TRUE(desktop.Click(about.x + about.width / 2, about.y + about.height / 2));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return driver.done() && !seen.title.empty(); }));
  EXPECT_EQ(seen.title, "About svcinstall");
  EXPECT_EQ(seen.text, "svcinstall\nKorvane Setup");
  EXPECT_EQ(messages_, std::vector<Message>{});

  // Close has the focus again, not About: Return closes the dialog rather than open the
  // box once more.
  EXPECT_TRUE(dialog.IsShown());
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(&dialog));
  EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(wxID_CLOSE));
  bool opened_again = false;
  driver.Push([&](wxDialog* box) {
    opened_again = true;
    box->EndModal(wxID_CANCEL);
  });
  ASSERT_TRUE(desktop.PressKeys({XK_Return}));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return !dialog.IsShown() || opened_again; }));
  EXPECT_FALSE(opened_again) << "Return opened the About box again";
  EXPECT_FALSE(dialog.IsShown());

  // Shown again, Escape closes it too.
  dialog.Show();
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(&dialog));
  ASSERT_TRUE(desktop.PressKeys({XK_Escape}));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return !dialog.IsShown(); }));
}

TEST_F(SetupWindowsTest, AFailedStepIsWarnedOfBeforeTheDialogShowsTheLog) {
  // A port monitor that installs its unit but ends at once when started.
  const std::string portmon = bin_ + "/kv_portmon";
  fs::remove(portmon);
  std::ofstream(portmon) << "#!/bin/sh\ncase \"$1\" in\n"
                         << "-install) printf '[Service]\\nExecStart=\"%s\"\\n' '" << portmon
                         << "' > \"$KORVANE_SERVICE_DIR/KORVANE_Portmon.service\" ;;\n"
                         << "-remove) rm -f \"$KORVANE_SERVICE_DIR/KORVANE_Portmon.service\" ;;\n"
                         << "*) exit 3 ;;\nesac\n";
  fs::permissions(portmon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  DialogSeen seen;
  EXPECT_EQ(InstallWithTheDialog("svcinstall_dialog_failed", &seen), 1);
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(messages_, (std::vector<Message>{{"Korvane Setup", kPrivilegeText, wxOK | wxICON_EXCLAMATION}}));
  EXPECT_EQ(seen.messages_before, 1u);
  EXPECT_EQ(seen.log, Shown("Finishing installation in '" + prefix_ + "'\r\n\r\n" +
                            "\r\nInstalling Korvane Port Monitor\r\n" +
                            "Unable to start Korvane Port Monitor\r\nNo such process (0x3)\r\n" +
                            "\r\nInstalling Korvane Server Manager\r\n" +
                            "Korvane Server Manager successfully installed\r\nand started\r\n" + kPrivilegeText +
                            "\r\nClick Close to terminate the installation process."));
  EXPECT_TRUE(seen.closed_by_close);
}

// svcinstall as the setup program starts it, on the display.
class SetupProgramTest : public SetupWindowsTest {
 protected:
  // Runs svcinstall on `dir` until it ends; its exit status, -1 when it did not end in
  // time. Its standard output and error go to *output.
  int RunProgram(const std::string& dir, std::string* output) {
    return e2e::Run(SVCINSTALL_PROGRAM, {dir}, output, kInstallTimeoutMs);
  }
};

TEST_F(SetupProgramTest, ShowsTheDialogOnTopAndEndsWhenClosed) {
  const std::string printed = installation_.root() + "/svcinstall_stdout.log";
  const std::string errors = installation_.root() + "/svcinstall_stderr.log";
  const pid_t pid =
      kvtest::StartTiedChild(SVCINSTALL_PROGRAM, {SVCINSTALL_PROGRAM, prefix_}, nullptr, {"", printed, errors});
  ASSERT_GT(pid, 0);
  const bool shown = kvtest::WaitUntilOnTopAndActive("KORVANE Setup", pid);
  kvtest::X11Display keyboard;
  // Return presses Close, which has the focus.
  EXPECT_TRUE(shown && keyboard.PressKeys({XK_Return}));
  int status = -1;
  const bool ended = kvtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(shown) << e2e::ReadFile(errors);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The log was in the window, not printed; and the toolkit had nothing to complain of.
  EXPECT_EQ(e2e::ReadFile(printed), "");
  const std::string said = e2e::ReadFile(errors);
  for (const char* complaint : {"Gtk-", "Gdk-", "GLib-"}) EXPECT_EQ(said.find(complaint), std::string::npos) << said;
  EXPECT_TRUE(ServiceRuns("KORVANE_Portmon"));
  EXPECT_TRUE(ServiceRuns("KORVANE_KVSM"));
}

TEST_F(SetupProgramTest, WithoutADisplayToUseItPrintsTheLog) {
  // A display that cannot be opened: the toolkit says so, and the log is printed.
  installation_.Unset("WAYLAND_DISPLAY");
  installation_.Set("DISPLAY", ":-1");
  std::string output;
  const int status = RunProgram(prefix_, &output);
  EXPECT_EQ(status, 0) << output;
  const std::string log = GoodLog(prefix_);
  ASSERT_GT(output.size(), log.size()) << output;
  EXPECT_EQ(output.substr(output.size() - log.size()), log) << output;
  EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;

  // No display named at all (a remote shell): nothing but the log, printed.
  installation_.Unset("DISPLAY");
  EXPECT_EQ(RunProgram(prefix_, &output), 0) << output;
  const std::string again = "Finishing installation in '" + prefix_ + "'\r\n\r\n" +
                            "\r\nInstalling Korvane Port Monitor\r\nRemoved the previous Korvane port monitor\r\n" +
                            "Korvane Port Monitor successfully installed\r\nand started\r\n" +
                            "\r\nInstalling Korvane Server Manager\r\nRemoved the previous Korvane Server Manager\r\n" +
                            "Korvane Server Manager successfully installed\r\nand started\r\n" +
                            "\r\nClick Close to terminate the installation process.";
  EXPECT_EQ(output, again);
}

TEST_F(SetupProgramTest, WithoutAnInstallationItEndsAtOnceWithoutAWindow) {
  fs::create_directories(installation_.root() + "/empty/bin");
  for (const std::string& dir : {std::string(), installation_.root() + "/missing", installation_.root() + "/empty"}) {
    SCOPED_TRACE(dir);
    std::string output;
    // A window would stay open until the run is given up.
    EXPECT_EQ(RunProgram(dir, &output), 1);
    EXPECT_EQ(output, "");
  }
}

}  // namespace
}  // namespace kvsetup

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
