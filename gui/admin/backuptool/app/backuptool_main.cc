// kv_backuptool target [user [password]]: backs up the target database ("db" or "db@host")
// from a dialog. The password may also come in KORVANE_PASSWORD, which is read and removed
// at once; it then takes the place of one on the command line.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

#include "backup_dialog.h"
#include "kvbackup/command_line.h"

namespace kvbackup_app {

class BackupApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("kv_backuptool");
    password_ = kvbackup::TakePasswordFromEnvironment();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i].ToStdString(wxConvUTF8));
    line_ = kvbackup::ParseCommandLine(kvbackup::RawCommandLine(arguments));
    if (password_ && line_.credentials.user) line_.credentials.password = password_;
    return true;
  }

  int OnRun() override {
    kvbackup::StartupHooks hooks;
    hooks.ask_target = [](const std::string& text) { return RunConnectionDialog(nullptr, text); };
    hooks.show_message = [](const std::string& text) {
      wxMessageBox(wxString::FromUTF8(text), "Korvane Backup", wxOK | wxICON_EXCLAMATION);
    };
    const kvbackup::Credentials credentials = line_.credentials;
    hooks.test_connection = [credentials](const kvbackup::Target& target) {
      return kvbackup::TestConnection(target, credentials);
    };
    const std::optional<kvbackup::Target> target = kvbackup::ChooseTarget(line_.target_text, hooks);
    if (!target) return 0;
    {
      BackupDialog dialog(nullptr, *target, credentials);
      dialog.ShowModal();
    }
    return 0;
  }

 private:
  std::optional<std::string> password_;
  kvbackup::CommandLine line_;
};

}  // namespace kvbackup_app

wxIMPLEMENT_APP(kvbackup_app::BackupApp);
