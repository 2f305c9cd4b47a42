// The administration tool's commands: the selected database, the menu's enabling rules,
// and what each command does, over the windows' report-and-ask interface (DbaUi). The
// windows only draw; every check, message and server operation is here.
#ifndef KVDBA_DBA_COMMANDS_H
#define KVDBA_DBA_COMMANDS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvdba/dba_ops.h"

namespace kvdba {

// Menu command identifiers.
enum Command : int {
  kSelect = 32771, kCreate = 32772, kStart = 32773, kMonitor = 32774, kStop = 32775, kInitialize = 32776,
  kExit = 57665, kAddUser = 32803, kDropUser = 32804, kListUsers = 32805, kUpdateUser = 32806,
  kListSilos = 32782, kCreateSilo = 32783, kDeleteSilo = 32784, kExtendSilo = 32785, kListPartitions = 32786,
  kInitPartitions = 32787, kAllocPartition = 32788, kDeallocPartition = 32789, kEditConfig = 32790,
  kViewLog = 32792, kAbortTran = 32793, kEnableTp = 32794, kDisableTp = 32795, kListStimes = 32796,
  kDeclareStime = 32797, kUndeclareStime = 32798, kCollect = 32777, kBackup = 32778, kRestore = 32779,
  kAbout = 57664,
};

struct MenuItem {
  const char* menu;
  int id;
  const char* text;
  const char* prompt;
  bool separator_before;
};
// The 31 items in menu order.
const std::vector<MenuItem>& MenuItems();

enum class Icon { kInformation, kWarning, kError, kQuestion };

struct Login {
  std::string user;
  std::string password;
};

// Capacity dialogs' forms.
enum class SiloForm { kDelete, kExtend };
enum class StimeForm { kList, kUndeclare };
enum class UsersForm { kUpdate = 2, kDrop = 3, kList = 4 };
enum class UserForm { kLogin = 0, kAdd = 1, kUpdate = 2 };

// What the user dialog returns.
struct UserEntry {
  std::string name;
  std::string password;
  bool new_password = false;
  int privilege = 0;
};

// What the windows offer the commands. Calls may come from the start or initialize
// worker; an implementation passes them to the window thread and waits for the answer.
class DbaUi {
 public:
  virtual ~DbaUi() = default;
  virtual void Message(const std::string& text, Icon icon) = 0;
  virtual bool AskOkCancel(const std::string& question) = 0;
  virtual bool AskYesNo(const std::string& question) = 0;
  virtual void Beep(bool warning) = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // Runs `work` under the wait window (its caption `title`, its text `text`), closed after
  // it. The windows keep drawing while it runs, and take no input but the wait window's.
  virtual void WhileWaiting(const std::string& title, const std::string& text, const std::function<void()>& work) = 0;
  // The document title: the selected database, or empty when none is selected.
  virtual void SetDocumentTitle(const std::string& database) = 0;
  // The file the view follows, or empty for none.
  virtual void ShowFileInView(const std::string& path) = 0;

  // Dialogs. Each returns nothing when cancelled.
  virtual std::optional<int> SelectDatabase(const std::vector<std::string>& rows) = 0;
  virtual std::optional<std::string> EditConfiguration(const std::string& caption, const std::string& path,
                                                       const std::string& text) = 0;
  virtual void ViewLog(const std::string& path, const std::string& text) = 0;
  virtual std::optional<UserEntry> UserDialog(UserForm form, const std::string& name, int privilege) = 0;
  virtual void ListSilos(const std::vector<std::string>& rows) = 0;
  // Runs dialog 136 or 159 or 145 or 147 or 150 or 156 with its own checks (below).
  virtual void SiloDialog(SiloForm form, const std::vector<dba_silo_record*>& silos) = 0;
  virtual void CreateSiloDialog() = 0;
  virtual std::optional<int> CollectDialog() = 0;
  virtual void RestoreDialog() = 0;
  virtual void StimeDialog(StimeForm form, const std::vector<std::string>& rows) = 0;
  virtual std::optional<std::string> DeclareStimeDialog() = 0;
  virtual void TransactionDialog(const std::vector<std::string>& rows, const std::vector<int32_t>& ids) = 0;
  virtual void UsersDialog(UsersForm form, const std::vector<dba_user_record*>& users) = 0;
};

// A program started by the Monitor and Backup commands: the database as its argument,
// the stored user as the second when credentials are stored, and the password in its
// environment (KORVANE_PASSWORD), never on the command line.
struct Launch {
  std::vector<std::string> argv;
  std::string password;
};
// Starts it without a shell and without waiting; false when it cannot be started.
bool StartProgram(const std::string& program, const Launch& launch);

class DbaCommands {
 public:
  explicit DbaCommands(DbaUi& ui) : ui_(&ui) {}
  ~DbaCommands();
  DbaCommands(const DbaCommands&) = delete;
  DbaCommands& operator=(const DbaCommands&) = delete;

  // Enabling: Evaluate once when a menu opens (the administrator and pre-initialised
  // rules open test connections), then read Enabled for each item.
  void EvaluateMenu();
  bool Enabled(int id) const;

  // Runs a command; false for an id without handler.
  bool Run(int id);

  // Selection state.
  std::string selected() const;
  int32_t state() const { return state_; }
  bool worker_running() const { return worker_running_; }
  // Waits for a running worker to end.
  void JoinWorker();

  // The settings the launches use: program paths (default: found on the search path).
  void set_monitor_program(const std::string& path) { monitor_program_ = path; }
  void set_backup_program(const std::string& path) { backup_program_ = path; }
  // The operating system's user name the login proposes.
  static std::string SystemUserName();
  Launch LaunchFor() const;

  // Paths of the selected database's files.
  std::string ConfigPath(const std::string& db) const;
  std::string LogPath(const std::string& db) const;

  // Status box: the prefix and CR LF when a prefix is given, then the status's text.
  void StatusBox(KvStatus status, const std::string& prefix = "");

  // Operations of the dialogs' OK buttons; true when the dialog may close.
  bool SiloOk(SiloForm form, const dba_silo_record* silo, std::optional<int64_t> capacity);
  bool CreateSiloOk(const std::string& path, std::optional<int64_t> capacity);
  bool RestoreOk(const std::string& device, bool shutdown);
  bool UndeclareStimes(const std::vector<std::string>& selected_rows);
  bool AbortTransactions(bool any_rows, const std::vector<int32_t>& selected_ids);
  // Drop form: true when the user was dropped (the dialog removes the item).
  bool DropUserOk(const dba_user_record* user);
  // Update form: opens the user dialog on the user; true when the current user's
  // privilege changed.
  bool UpdateUserOk(const dba_user_record* user);
  // The stored user, or the operating system's user when none is stored.
  std::string CurrentUser() const;

 private:
  void Select();
  void Create();
  void EditConfig();
  void ViewLogFile();
  void Start();
  void Initialize();
  void Stop();
  void LaunchProgram(const std::string& program, const char* failure);
  void Restore();
  void AddUser();
  void UserListCommand(UsersForm form);
  void ListSilos();
  void SiloCommand(SiloForm form);
  void AbortTran();
  void SetTransactions(bool enable);
  void StimeCommand(StimeForm form);
  void DeclareStime();
  void Collect();

  void SetSelection(const std::string& name, int32_t state);
  void ClearSelection();
  void RefreshState();
  bool ReadyOnline() const;
  bool ReadyOffline() const;
  // Writes a configuration text and reads it back; loops through the dialog until it is
  // written and reads cleanly. False when the user cancelled.
  bool WriteAndCheckConfig(const std::string& db, std::string text, const char* caption);
  template <typename Body>
  void StartWorker(Body body);

  DbaUi* ui_;
  mutable std::mutex selection_lock_;
  std::string selected_;
  std::atomic<int32_t> state_{2};
  std::atomic<bool> worker_running_{false};
  std::thread worker_;
  std::map<int, bool> enabled_;
  std::string monitor_program_ = "kv_monitor";
  std::string backup_program_ = "kv_backuptool";
};

}  // namespace kvdba

#endif  // KVDBA_DBA_COMMANDS_H
