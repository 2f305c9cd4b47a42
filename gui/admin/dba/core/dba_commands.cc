// The administration tool's database-level commands: selection, configuration files,
// start, initialize, stop, the monitor and backup programs, restore; and the enabling
// rules of the menu.
#include "kvdba/dba_commands.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kvbase/cfgfile.h"
#include "kvdba/dba_texts.h"
#include "kvsadm/kvsadm.h"

// POSIX leaves this declaration to the program, as no header is bound to provide it. StartProgram
// walks the array to build the environment of the programs it launches.
extern char** environ;

namespace kvdba {

namespace {

// Counted without the terminating null, since Select compares it with strlen: a name of 15
// characters passes and one of 16 is refused.
constexpr size_t kSelectionRoom = 15;

// Frees the list on every way out of a command, early returns included. Records() hands out
// pointers into the list, so the guard has to outlive them.
struct ListGuard {
  llist_node* list = nullptr;
  ~ListGuard() { kvsadm_list_free(list); }
};

// The list is circular and its head is no record: the walk starts at head->next and ends on coming
// back to the head, so an empty list gives an empty vector. The cast holds only while Record
// begins with its llist_node. The vector owns nothing; its pointers die with the list.
template <typename Record>
std::vector<Record*> Records(llist_node* list) {
  std::vector<Record*> records;
  if (list == nullptr) return records;
  for (llist_node* node = list->next; node != list; node = node->next) records.push_back(reinterpret_cast<Record*>(node));
  return records;
}

// The configuration reader's last message.
char last_config_message[256];
// Callback for cfg_read_config_file. Each call replaces the message before it, and a null one
// leaves the buffer empty. strncat adds its own terminator, hence the room of 255: a message of
// 300 characters keeps its first 255.
void KeepMessage(const char* message) {
  last_config_message[0] = '\0';
  if (message != nullptr) std::strncat(last_config_message, message, sizeof last_config_message - 1);
}

}  // namespace

const std::vector<MenuItem>& MenuItems() {
  // Built once, on the first call, so the reference handed out stays valid for later callers.
  static const std::vector<MenuItem> items = {
      {"&Database", kSelect, "&Select...", "Select a database", false},
      {"&Database", kCreate, "&Create...", "Create a database configuration file", false},
      {"&Database", kStart, "S&tart", "Start the selected database", false},
      {"&Database", kMonitor, "&Monitor", "Display selected database information", false},
      {"&Database", kStop, "Sto&p", "Stop the selected database", false},
      {"&Database", kInitialize, "&Initialize", "Initialize the selected database", false},
      {"&Database", kExit, "E&xit", "Quit the application", true},
      {"&Users", kAddUser, "&Add...", "Create a new database user", false},
      {"&Users", kDropUser, "&Drop...", "Remove a database user", false},
      {"&Users", kListUsers, "&List", "List database authorized users", false},
      {"&Users", kUpdateUser, "&Update...", "Update users password and privilege", false},
      {"&Files", kListSilos, "&List", "Display the list of data files for the database", false},
      {"&Files", kCreateSilo, "&Create...", "Create a new data file for the selected database", false},
      {"&Files", kDeleteSilo, "&Delete...", "Delete a data file from the selected database", false},
      {"&Files", kExtendSilo, "E&xtend...", "Extend a data file from the selected database", false},
      {"&Files", kListPartitions, "List &Partitions", "Display the list of initialized partitions", true},
      {"&Files", kInitPartitions, "&Initialize Partitions", "Initialize a non-Korvane partition", false},
      {"&Files", kAllocPartition, "&Allocate Partition...", "Allocate a partition for the selected database", false},
      {"&Files", kDeallocPartition, "D&eallocate Partition...",
       "Remove allocation of a partition for the selected database", false},
      {"&Config", kEditConfig, "Edit &Config...", "Edit the database configuration parameters file", false},
      {"&Config", kViewLog, "View &Log", "View the database log information file", true},
      {"&Transactions", kAbortTran, "&Abort...", "Abort a transaction", false},
      {"&Transactions", kEnableTp, "&Enable T.P.", "Enable transaction processing", false},
      {"&Transactions", kDisableTp, "&Disable T.P.", "Disable transaction processing", false},
      {"&Transactions", kListStimes, "&List Savetimes", "Display the saved logical times", true},
      {"&Transactions", kDeclareStime, "De&clare Savetimes...", "Save a logical time", false},
      {"&Transactions", kUndeclareStime, "&Undeclare Savetimes...", "Remove a saved logical time", false},
      {"Ut&ilities", kCollect, "&Collect...", "Perform a version collect on the selected database", false},
      {"Ut&ilities", kBackup, "&Backup...", "Backup the selected database", true},
      {"Ut&ilities", kRestore, "&Restore...", "Restore into the selected database", false},
      {"&Help", kAbout, "&About kvs_dba...", "Display program information, version number and copyright", false},
  };
  return items;
}

// The worker's lambda uses this object, and destroying a joinable std::thread ends the process.
// Destruction therefore blocks until a running start or initialization has finished.
DbaCommands::~DbaCommands() { JoinWorker(); }

void DbaCommands::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Returns a copy taken under the lock, because the worker thread can change the selection through
// ClearSelection while another thread reads it.
std::string DbaCommands::selected() const {
  std::lock_guard<std::mutex> lock(selection_lock_);
  return selected_;
}

// State 1 is online, and any other value counts as offline. While the worker runs, both this and
// ReadyOffline are false, so a database that is being started is neither, and commands tied to
// either one stay disabled.
bool DbaCommands::ReadyOnline() const { return !selected().empty() && state_ == 1 && !worker_running_; }
bool DbaCommands::ReadyOffline() const { return !selected().empty() && state_ != 1 && !worker_running_; }

// Recomputes the whole table from the selection, the state and the worker flag. The database is
// queried only when it is online and idle; otherwise preinited and administrator keep their false
// defaults, which disables the user commands. Call it again after anything that changes those
// inputs, since Enabled() just reads the stored result.
void DbaCommands::EvaluateMenu() {
  const bool selected_db = !selected().empty();
  const bool idle = !worker_running_;
  const bool online = ReadyOnline();
  const bool offline = ReadyOffline();
  bool preinited = false;
  bool administrator = false;
  if (online) {
    const std::string db = selected();
    preinited = dba_db_preinited(nullptr, db.c_str()) == 1;
    const KvStatus check = dba_check_admin(nullptr, nullptr);
    // A database without access control (NOSECURITY) lets every session manage its users,
    // as it lets every session select it.
    administrator = KV_STS_SUCCESS(check) || check == STS_KVS_OPDENIED || check == STS_KVS_NOSECURITY;
  }
  // A preinitialized database answers as online but is waiting for a restore, so transactions,
  // save times, collect and backup are held back. The data file commands need just online.
  const bool online_working = online && !preinited;
  enabled_ = {
      {kSelect, idle},           {kCreate, idle},           {kStart, offline},         {kMonitor, selected_db},
      {kStop, online},           {kInitialize, offline},    {kExit, true},             {kAddUser, administrator},
      {kDropUser, administrator}, {kListUsers, administrator}, {kUpdateUser, administrator}, {kListSilos, online},
      {kCreateSilo, online},     {kDeleteSilo, online},     {kExtendSilo, online},     {kListPartitions, false},
      {kInitPartitions, false},  {kAllocPartition, false},  {kDeallocPartition, false}, {kEditConfig, selected_db && idle},
      {kViewLog, selected_db},   {kAbortTran, online_working}, {kEnableTp, online_working}, {kDisableTp, online_working},
      {kListStimes, online_working}, {kDeclareStime, online_working}, {kUndeclareStime, online_working},
      {kCollect, online_working}, {kBackup, online_working}, {kRestore, selected_db && idle}, {kAbout, true},
  };
}

// An id that is missing from the table counts as disabled, as does every id before the first
// EvaluateMenu().
bool DbaCommands::Enabled(int id) const {
  const auto it = enabled_.find(id);
  return it != enabled_.end() && it->second;
}

// Dispatches without consulting Enabled(), so the caller has to check that first; the commands
// take a suitable selection for granted. False means the id has no handler here, as with kExit and
// kAbout, and is left to the caller.
bool DbaCommands::Run(int id) {
  switch (id) {
    case kSelect: Select(); break;
    case kCreate: Create(); break;
    case kStart: Start(); break;
    case kMonitor: LaunchProgram(monitor_program_, "Unable to start Monitor,\r\ncheck for %s to be in your PATH"); break;
    case kStop: Stop(); break;
    case kInitialize: Initialize(); break;
    case kEditConfig: EditConfig(); break;
    case kViewLog: ViewLogFile(); break;
    case kBackup:
      LaunchProgram(backup_program_, "Unable to start BackupTool,\r\ncheck for %s to be in your PATH");
      break;
    case kRestore: Restore(); break;
    case kAddUser: AddUser(); break;
    case kDropUser: UserListCommand(UsersForm::kDrop); break;
    case kListUsers: UserListCommand(UsersForm::kList); break;
    case kUpdateUser: UserListCommand(UsersForm::kUpdate); break;
    case kListSilos: ListSilos(); break;
    case kCreateSilo: ui_->CreateSiloDialog(); break;
    case kDeleteSilo: SiloCommand(SiloForm::kDelete); break;
    case kExtendSilo: SiloCommand(SiloForm::kExtend); break;
    case kAbortTran: AbortTran(); break;
    case kEnableTp: SetTransactions(true); break;
    case kDisableTp: SetTransactions(false); break;
    case kListStimes: StimeCommand(StimeForm::kList); break;
    case kUndeclareStime: StimeCommand(StimeForm::kUndeclare); break;
    case kDeclareStime: DeclareStime(); break;
    case kCollect: Collect(); break;
    default: return false;
  }
  return true;
}

// getpwuid returns a pointer to storage that later calls may overwrite, so the name is copied into
// the returned string at once. Without a password entry the USER variable is used, and failing
// that the result is empty.
std::string DbaCommands::SystemUserName() {
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  const char* name = getenv("USER");
  return name != nullptr ? name : "";
}

// Falls back to the working directory when no configuration directory is known: with a null dir,
// "sales" becomes "./sales.cfg".
std::string DbaCommands::ConfigPath(const std::string& db) const {
  const char* dir = kvsadm_cfg_dir();
  return std::string(dir != nullptr ? dir : ".") + "/" + db + ".cfg";
}

std::string DbaCommands::LogPath(const std::string& db) const {
  const char* dir = kvsadm_log_dir();
  return std::string(dir != nullptr ? dir : ".") + "/" + db + ".log";
}

// With a prefix, the status text goes on a second line below it; without one it stands alone.
void DbaCommands::StatusBox(KvStatus status, const std::string& prefix) {
  char text[KV_STS_MSG_SIZE];
  kvsadm_status_text(status, text);
  ui_->Message(prefix.empty() ? std::string(text) : prefix + "\r\n" + text, Icon::kError);
}

// The one place that changes the selected name, keeping the member, the library's current
// database, the title and the log view in step. An empty name deselects and blanks the view.
void DbaCommands::SetSelection(const std::string& name, int32_t state) {
  {
    // The inner scope drops the lock before the library and interface calls. The mutex is not
    // recursive, so a callback that reaches selected() while it is held would deadlock.
    std::lock_guard<std::mutex> lock(selection_lock_);
    selected_ = name;
  }
  state_ = state;
  kvsadm_set_current_db(name.c_str());
  ui_->SetDocumentTitle(name);
  ui_->ShowFileInView(name.empty() ? std::string() : LogPath(name));
}

void DbaCommands::ClearSelection() { SetSelection("", 2); }

// Brings state_ in line with what the database list reports. It is silent by design of its return
// type: if the listing fails or the selected name is not in it, the old state stays.
void DbaCommands::RefreshState() {
  ListGuard guard;
  int count = 0;
  if (!KV_STS_SUCCESS(dba_db_list(&guard.list, &count))) return;
  const std::string name = selected();
  for (auto* entry : Records<kvsadm_db_entry>(guard.list)) {
    if (name == entry->name) state_ = entry->state;
  }
}

// Lists the databases, lets the user pick one and, if it is online, requires an accepted login.
// The selection is switched before that check and rolled back if it fails. An offline database is
// selected without any login.
void DbaCommands::Select() {
  ListGuard guard;
  int count = 0;
  KvStatus listed = 0;
  ui_->WhileWaiting("Select Database", "Looking for Korvane databases\r\nPlease wait...",
                    [&] { listed = dba_db_list(&guard.list, &count); });
  if (!KV_STS_SUCCESS(listed)) {
    StatusBox(listed);
    return;
  }
  const std::vector<kvsadm_db_entry*> entries = Records<kvsadm_db_entry>(guard.list);
  std::vector<std::string> rows;
  for (const kvsadm_db_entry* entry : entries) {
    rows.push_back(Format("%s\t%s\t%s\t%s\t%s", entry->name, StateText(entry->state), entry->owner,
                          entry->access_text, entry->created));
  }
  const std::optional<int> chosen = ui_->SelectDatabase(rows);
  // The rows were built in the order of entries, so the chosen row number is also the index into
  // entries. Cancelling gives no value and leaves the selection as it was.
  if (!chosen || *chosen < 0 || *chosen >= static_cast<int>(entries.size())) return;
  const kvsadm_db_entry* entry = entries[static_cast<size_t>(*chosen)];
  // The selection holds at most 15 characters: a longer name is refused, never cut.
  if (std::strlen(entry->name) > kSelectionRoom) {
    StatusBox(STS_ADM_DBNAMETOOLONG);
    return;
  }
  const std::string previous = selected();
  // Must be read before SetSelection overwrites state_. A previous state other than online is put
  // back as 2, which the enabling rules treat like any other offline value.
  const int32_t previous_state = ReadyOnline() ? 1 : 2;
  SetSelection(entry->name, entry->state);
  if (ReadyOnline()) {
    char user[32];
    char password[32];
    dba_credentials(user, password);
    // Empty credentials are passed as null rather than as empty strings.
    const KvStatus first = dba_check_admin(user[0] != '\0' ? user : nullptr, password[0] != '\0' ? password : nullptr);
    KvStatus shown = first;
    // A preinitialized server and a database without access control both count as accepted,
    // although the call does not report success for them.
    bool accepted = KV_STS_SUCCESS(first) || first == STS_KVS_SERVERPREINITED || first == STS_KVS_NOSECURITY;
    // A named user who was refused gets a second try without a name. If the first try already had
    // no user name, it is not repeated.
    if (!accepted && user[0] != '\0') accepted = KV_STS_SUCCESS(dba_check_admin(nullptr, nullptr));
    if (!accepted) {
      // Cancelling the login dialog leaves shown at the first status, so the box below reports the
      // original refusal.
      const std::optional<UserEntry> login = ui_->UserDialog(UserForm::kLogin, SystemUserName(), 0);
      if (login) {
        shown = dba_check_admin(login->name.c_str(), login->password.c_str());
        accepted = KV_STS_SUCCESS(shown);
      }
    }
    if (!accepted) {
      StatusBox(shown);
      if (previous.empty()) {
        ClearSelection();
      } else {
        SetSelection(previous, previous_state);
      }
    }
  }
}

// Writes the text, has the configuration reader parse it, and on any complaint shows the problem
// and reopens the editor, until the file is accepted (true) or the user cancels (false).
// Cancelling does not undo a write: the last text written stays on disk.
bool DbaCommands::WriteAndCheckConfig(const std::string& db, std::string text, const char* caption) {
  const std::string path = ConfigPath(db);
  for (;;) {
    const KvStatus written = WriteWholeFile(path, text);
    if (KV_STS_SUCCESS(written)) {
      // The reader need not call KeepMessage at all, so a message left from the previous round
      // would make a corrected file look faulty.
      last_config_message[0] = '\0';
      const KvStatus read = cfg_read_config_file(db.c_str(), &KeepMessage);
      // Both conditions are needed: a successful status that came with a message still sends the
      // user back to the editor.
      if (KV_STS_SUCCESS(read) && last_config_message[0] == '\0') return true;
      if (last_config_message[0] != '\0') {
        ui_->Message(last_config_message, Icon::kError);
      } else {
        StatusBox(read);
      }
    } else {
      StatusBox(written);
    }
    std::string current;
    // The editor is given the file as it is on disk, or the text in hand when the file cannot be
    // read.
    if (!KV_STS_SUCCESS(ReadWholeFile(path, &current))) current = text;
    const std::optional<std::string> edited = ui_->EditConfiguration(caption, path, current);
    if (!edited) return false;
    text = *edited;
  }
}

// The database name is not asked for separately: it is taken from the edited text by
// ConfigTextName. Each refusal returns to the editor with the user's latest text, because text is
// updated before the checks.
void DbaCommands::Create() {
  const char* dir = kvsadm_cfg_dir();
  const std::string defaults_path = std::string(dir != nullptr ? dir : ".") + "/kvdba_defaults.cfg";
  std::string text;
  const KvStatus read = ReadWholeFile(defaults_path, &text);
  if (!KV_STS_SUCCESS(read)) {
    StatusBox(read);
    // Missing defaults are reported but do not end the command; the user starts from an empty
    // text.
    text.clear();
  }
  std::string name;
  for (;;) {
    const std::optional<std::string> edited = ui_->EditConfiguration("Create Configuration File", defaults_path, text);
    if (!edited) return;
    text = *edited;
    name = ConfigTextName(text);
    if (!ValidNewDatabaseName(name)) {
      ui_->Message(Substitute("Invalid database name : '%1'", name), Icon::kError);
      continue;
    }
    struct stat info {};
    if (stat(ConfigPath(name).c_str(), &info) == 0 &&
        !ui_->AskOkCancel(Substitute("Database %1 already exists\nDo you really want to overwrite its config file ?",
                                     name))) {
      continue;
    }
    const KvStatus written = WriteWholeFile(ConfigPath(name), text);
    if (!KV_STS_SUCCESS(written)) {
      StatusBox(written);
      continue;
    }
    break;
  }
  // Selected before the file is checked, so that if the user gives up on correcting it the new
  // database is still selected and Edit Config can reopen it.
  SetSelection(name, 0);
  if (!WriteAndCheckConfig(name, text, "Create Configuration File")) return;
  if (ui_->AskYesNo(Format("\r\n\r\nConfiguration file %s.cfg created\r\n\r\nDo you want to initialize the database now?",
                           name.c_str()))) {
    // The name is captured by value because the worker can outlive this call and its locals.
    StartWorker([this, name] { return dba_init_db(nullptr, name.c_str(), 1); });
  }
}

// The result of the check is not needed, as nothing follows it; the function has already shown any
// error.
void DbaCommands::EditConfig() {
  const std::string db = selected();
  const std::string path = ConfigPath(db);
  std::string text;
  const KvStatus read = ReadWholeFile(path, &text);
  if (!KV_STS_SUCCESS(read)) {
    StatusBox(read);
    return;
  }
  const std::optional<std::string> edited = ui_->EditConfiguration("Edit Configuration File", path, text);
  if (edited) WriteAndCheckConfig(db, *edited, "Edit Configuration File");
}

void DbaCommands::ViewLogFile() {
  const std::string path = LogPath(selected());
  std::string text;
  const KvStatus read = ReadWholeFile(path, &text);
  if (!KV_STS_SUCCESS(read)) {
    StatusBox(read);
    return;
  }
  ui_->ViewLog(path, text);
}

// Runs a long operation on the worker thread and reports its outcome from there. The body must
// return a KvStatus and own what it captures, since the caller returns at once. Message boxes,
// beeps and the login dialog are called on the worker thread, so the DbaUi implementation has to
// cope with calls from it.
template <typename Body>
void DbaCommands::StartWorker(Body body) {
  // Assigning to a std::thread that is still joinable ends the process, and a finished thread
  // stays joinable until it is joined.
  JoinWorker();
  // Set before the thread exists, so that there is no moment when the menu could allow a second
  // operation.
  worker_running_ = true;
  const std::string db = selected();
  kvsadm_set_current_db(db.c_str());
  worker_ = std::thread([this, body, db] {
    KvStatus status = body();
    // The operation was refused for lack of rights, so the user may log in. A successful login
    // replaces the status and continues below as online; cancelling keeps the refusal.
    if (status == STS_KVS_OPDENIED) {
      const std::optional<UserEntry> login = ui_->UserDialog(UserForm::kLogin, SystemUserName(), 0);
      status = login ? dba_check_admin(login->name.c_str(), login->password.c_str()) : status;
      if (!KV_STS_SUCCESS(status)) {
        ClearSelection();
        ui_->Beep(true);
        StatusBox(status);
        // This early exit has to clear the flag as well, or ReadyOnline and ReadyOffline would
        // stay false.
        worker_running_ = false;
        return;
      }
    }
    if (KV_STS_SUCCESS(status) || status == STS_KVS_NOSECURITY) {
      state_ = 1;
      ui_->Beep(false);
      ui_->Message(Format("Database %s online", db.c_str()), Icon::kInformation);
    } else {
      ui_->Beep(true);
      StatusBox(status);
      // The operation failed, so the real state is read back from the database list instead of
      // being assumed.
      RefreshState();
    }
    // Cleared last, after state_ has its final value, so the commands do not become available on
    // an outdated state.
    worker_running_ = false;
  });
}

void DbaCommands::Start() {
  const std::string db = selected();
  StartWorker([db] { return dba_start_db(nullptr, db.c_str(), 1); });
}

// Asks first because existing data is lost, then hands over to the worker, which reports the
// result.
void DbaCommands::Initialize() {
  const std::string db = selected();
  if (!ui_->AskOkCancel(Format("WARNING\r\n\r\nDatabase %s\r\n\r\nInitialization will override any existing data",
                               db.c_str()))) {
    return;
  }
  StartWorker([db] { return dba_init_db(nullptr, db.c_str(), 1); });
}

// Tries with a last argument of 0 first; if the library answers that others are connected, a
// second confirmation leads to the same call with 1. Declining leaves state_ untouched. It runs
// under WhileWaiting, not on the worker, so the final status is known here.
void DbaCommands::Stop() {
  if (!ui_->AskYesNo("Are you sure you want to shutdown the database?")) return;
  const std::string db = selected();
  KvStatus status = 0;
  ui_->BeginWaitCursor();
  ui_->WhileWaiting("Stop Database", "Waiting for database to be off line...",
                    [&] { status = dba_stop_db(nullptr, db.c_str(), 0); });
  ui_->EndWaitCursor();
  if (status == STS_KVS_NONEXCLUSIVE) {
    if (!ui_->AskYesNo("There are other connections on the database\r\nAre you sure you want to shutdown\r\n"
                       "(and close all the connections)?")) {
      return;
    }
    ui_->BeginWaitCursor();
    ui_->WhileWaiting("Stop Database", "Waiting for database to be offline...",
                      [&] { status = dba_stop_db(nullptr, db.c_str(), 1); });
    ui_->EndWaitCursor();
  }
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status);
    return;
  }
  state_ = 2;
}

// Puts the database name in the arguments, followed by the user when both name and password are
// known. The password travels in its own field because command lines can be seen in process
// listings; StartProgram passes it through the environment.
Launch DbaCommands::LaunchFor() const {
  char user[32];
  char password[32];
  dba_credentials(user, password);
  Launch launch;
  launch.argv.push_back(selected());
  if (user[0] != '\0' && password[0] != '\0') {
    launch.argv.push_back(user);
    launch.password = password;
  }
  std::memset(password, 0, sizeof password);
  return launch;
}

// Starts the program with a copy of this process's environment, in which KORVANE_PASSWORD is
// either the launch's own password or absent. Returns as soon as the program is spawned, so true
// says nothing about how it ends.
bool StartProgram(const std::string& program, const Launch& launch) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited value is dropped so that the child cannot see a stale password. The 17
    // characters compared include the equals sign, so a longer variable name with the same
    // beginning is kept.
    if (std::strncmp(*entry, "KORVANE_PASSWORD=", 17) != 0) environment.emplace_back(*entry);
  }
  if (!launch.password.empty()) environment.push_back("KORVANE_PASSWORD=" + launch.password);
  // The pointers are collected only once environment is complete: adding a string later could move
  // the others and leave them dangling. The same holds for args and argv below.
  std::vector<char*> envp;
  for (std::string& pair : environment) envp.push_back(pair.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), launch.argv.begin(), launch.argv.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH when the name has no slash, and returns the error number itself
  // instead of setting errno.
  const int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  // The password entry was added last under this same condition, so back() is that entry. It can
  // be overwritten now because the child has its own copy of the environment.
  if (!launch.password.empty()) std::fill(environment.back().begin(), environment.back().end(), '\0');
  if (failed != 0) return false;
  // Nobody waits for the program; reap it when it ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

// The failure text must contain one %s, which receives the program's file name without its
// directory: "/usr/bin/mon" has its last slash at index 8, so substr(9) gives "mon".
void DbaCommands::LaunchProgram(const std::string& program, const char* failure) {
  if (!StartProgram(program, LaunchFor())) {
    const size_t slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    ui_->Message(Format(failure, name.c_str()), Icon::kError);
  }
}

// A restore needs a preinitialized database. An offline one is preinitialized here after a
// warning; an online one has to be in that state already, or the command stops.
void DbaCommands::Restore() {
  const std::string db = selected();
  if (ReadyOffline()) {
    if (!ui_->AskOkCancel("Do you want to pre-initialize the database ?\r\nThis operation will override any data in "
                          "the database.")) {
      ui_->Message("Start the database, and try again\n", Icon::kInformation);
      return;
    }
    kvsadm_set_current_db(db.c_str());
    KvStatus status = 0;
    ui_->WhileWaiting("Restore", "Preinitializing the database.\r\nPlease wait...",
                      [&] { status = dba_preinit_db(nullptr, db.c_str(), 1); });
    if (!KV_STS_SUCCESS(status)) {
      StatusBox(status);
      return;
    }
  } else if (dba_db_preinited(nullptr, db.c_str()) == 0) {
    ui_->Message("Database must be Preinitialized\n", Icon::kWarning);
    return;
  }
  ui_->RestoreDialog();
  // The dialog may have restored with shutdown, so the state is read again instead of being kept.
  RefreshState();
}

// Returns true only after a successful restore; an empty device name or an error gives false once
// the message has been shown.
bool DbaCommands::RestoreOk(const std::string& device, bool shutdown) {
  if (device.empty()) {
    ui_->Message("Enter a device name to restore from", Icon::kWarning);
    return false;
  }
  const std::string db = selected();
  KvStatus status = 0;
  ui_->WhileWaiting("Restore", "Restoring the database.\r\nPlease wait...", [&] {
    status = dba_restore(nullptr, db.c_str(), device.c_str(), shutdown ? 1 : 0);
    // The server answers before it stops: the state the command reads afterwards is
    // the one it stops in.
    if (KV_STS_SUCCESS(status) && shutdown) dba_wait_offline(nullptr, db.c_str());
  });
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status);
    return false;
  }
  return true;
}

}  // namespace kvdba
