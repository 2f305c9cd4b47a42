// kv_dba's main window: the menu of the administration commands with their enabling
// rules, the status bar, and the read-only view that follows the selected database's
// log file from a refresh thread. It implements the commands' window interface.
#ifndef KVDBA_APP_DBA_FRAME_H
#define KVDBA_APP_DBA_FRAME_H

#include <wx/frame.h>
#include <wx/print.h>
#include <wx/textctrl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dba_dialogs.h"
#include "kvdba/dba_commands.h"

namespace kvdba_app {

// Menu items carry the commands' identifiers less this shift (the toolkit takes ids below
// 32767 only).
constexpr int kMenuIdShift = 30000;
inline int MenuId(int command) { return command - kMenuIdShift; }

// The log view: a read-only text kept equal to the tail of one file. The refresh thread
// reads the file and hands the text to the window thread; it never touches the widget,
// and it is stopped and joined before the widget goes.
class LogView : public wxTextCtrl {
 public:
  explicit LogView(wxWindow* parent, int refresh_ms = 3000);
  ~LogView() override;
  // The file to follow, or empty for none.
  void ShowFile(const std::string& path);
  std::string path();

 private:
  void Refresh();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string path_;
  bool stop_ = false;
  int refresh_ms_;
  std::thread thread_;
};

class DbaFrame : public wxFrame, public kvdba::DbaUi {
 public:
  explicit DbaFrame(int refresh_ms = 3000);
  ~DbaFrame() override;

  kvdba::DbaCommands& commands() { return *commands_; }
  LogView* view() { return view_; }
  // Evaluates the rules and enables the items as a menu opening does.
  void UpdateMenuItems();
  // Prints the log view's text (the toolbar's Print button and Ctrl+P).
  void PrintLog();
  // What printing does with the prepared printout; by default the toolkit's printer with
  // its dialog. Tests take the printout instead.
  void SetPrintRunner(std::function<void(wxPrintout&)> runner) { print_runner_ = std::move(runner); }
  // The wait window (151) with its caption and text, in place of the one open; closing it.
  void OpenWaitWindow(const std::string& title, const std::string& text);
  void CloseWaitWindow();

  // kvdba::DbaUi
  void Message(const std::string& text, kvdba::Icon icon) override;
  bool AskOkCancel(const std::string& question) override;
  bool AskYesNo(const std::string& question) override;
  void Beep(bool warning) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void WhileWaiting(const std::string& title, const std::string& text, const std::function<void()>& work) override;
  void SetDocumentTitle(const std::string& database) override;
  void ShowFileInView(const std::string& path) override;
  std::optional<int> SelectDatabase(const std::vector<std::string>& rows) override;
  std::optional<std::string> EditConfiguration(const std::string& caption, const std::string& path,
                                               const std::string& text) override;
  void ViewLog(const std::string& path, const std::string& text) override;
  std::optional<kvdba::UserEntry> UserDialog(kvdba::UserForm form, const std::string& name, int privilege) override;
  void ListSilos(const std::vector<std::string>& rows) override;
  void SiloDialog(kvdba::SiloForm form, const std::vector<dba_silo_record*>& silos) override;
  void CreateSiloDialog() override;
  std::optional<int> CollectDialog() override;
  void RestoreDialog() override;
  void StimeDialog(kvdba::StimeForm form, const std::vector<std::string>& rows) override;
  std::optional<std::string> DeclareStimeDialog() override;
  void TransactionDialog(const std::vector<std::string>& rows, const std::vector<int32_t>& ids) override;
  void UsersDialog(kvdba::UsersForm form, const std::vector<dba_user_record*>& users) override;

 private:
  void BuildMenus();
  void OnCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void RememberPlacement();
  // The window the user works in: the modal dialog open last, or this one.
  wxTopLevelWindow* WindowInUse();

  std::unique_ptr<kvdba::DbaCommands> commands_;
  LogView* view_ = nullptr;
  WaitWindow* wait_window_ = nullptr;
  int wait_depth_ = 0;
  bool waiting_ = false;  // a WhileWaiting's work runs
  std::function<void(wxPrintout&)> print_runner_;
};

}  // namespace kvdba_app

#endif  // KVDBA_APP_DBA_FRAME_H
