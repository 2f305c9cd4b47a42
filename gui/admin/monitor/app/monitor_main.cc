// kv_monitor database [user [password]]: watches a running server. kv_dba passes the
// password in KORVANE_PASSWORD, which is read and removed at once.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "monitor_windows.h"

namespace {

class MonitorApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("kv_monitor");
    password_ = kvmonitor::TakeEnvironmentPassword();
    for (int i = 1; i < argc; ++i) arguments_.push_back(argv[i].utf8_string());
    return true;
  }
  int OnRun() override {
    return kvmonitor::RunMonitor(arguments_, password_, [](const std::string& text) {
      wxMessageBox(wxString::FromUTF8(text), "kv_monitor", wxOK | wxICON_EXCLAMATION);
    });
  }

 private:
  std::vector<std::string> arguments_;
  std::string password_;
};

}  // namespace

wxIMPLEMENT_APP(MonitorApp);
