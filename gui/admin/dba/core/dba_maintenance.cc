// The administration tool's maintenance commands (users, data files, transactions,
// save times, version collect) and the checks and operations of their dialogs' OK
// buttons.
#include <algorithm>
#include <cstring>

#include "kvdba/dba_commands.h"
#include "kvdba/dba_texts.h"
#include "kvsadm/kvsadm.h"

namespace kvdba {

namespace {

// Capacities travel as 32-bit kilobyte counts.
constexpr int64_t kLargestCapacity = INT32_MAX;

// Owns one list obtained from the library and frees it at the end of the scope. Fill it once
// through out(), as a second fetch would overwrite the pointer to the first list. It must not be
// copied, since both copies would free the same list.
class ListHolder {
 public:
  ~ListHolder() { kvsadm_list_free(list_); }
  llist_node** out() { return &list_; }
  template <typename Record>
  std::vector<Record*> records() const {
    std::vector<Record*> records;
    if (list_ == nullptr) return records;
    // The head is a marker and not a record, so the walk stops when it comes round to it. The
    // returned pointers are valid only as long as this holder.
    for (llist_node* node = list_->next; node != list_; node = node->next) {
      records.push_back(reinterpret_cast<Record*>(node));
    }
    return records;
  }

 private:
  llist_node* list_ = nullptr;
};

// Pairs the two cursor calls by scope, so that an early return cannot leave the wait cursor on.
struct WaitCursor {
  explicit WaitCursor(DbaUi* ui) : ui(ui) { ui->BeginWaitCursor(); }
  ~WaitCursor() { ui->EndWaitCursor(); }
  DbaUi* ui;
};

// Builds one of the lists under the wait cursor; a failure shows a status box and an
// empty list its message (when one is given). True when the list has records.
template <typename Fetch>
bool BuildList(DbaCommands& commands, DbaUi* ui, ListHolder& holder, const char* empty_message, Fetch fetch) {
  int count = 0;
  KvStatus status = 0;
  {
    // The inner scope ends the wait cursor before any box below is shown.
    WaitCursor wait(ui);
    status = fetch(holder.out(), &count);
  }
  if (!KV_STS_SUCCESS(status)) {
    commands.StatusBox(status);
    return false;
  }
  // A null message means the caller wants an empty list passed over in silence, as the user
  // commands do.
  if (count == 0 && empty_message != nullptr) ui->Message(empty_message, Icon::kInformation);
  return count > 0;
}

}  // namespace

// The name from the stored credentials, or the system login when there is none. Dropping and
// updating users compare against it to recognize the session's own user.
std::string DbaCommands::CurrentUser() const {
  char user[32];
  char password[32];
  dba_credentials(user, password);
  std::memset(password, 0, sizeof password);
  return user[0] != '\0' ? std::string(user) : SystemUserName();
}

// Cancelling the dialog ends the command without a message. An error is shown under a line naming
// the user, followed by the library's text.
void DbaCommands::AddUser() {
  const std::optional<UserEntry> entry = ui_->UserDialog(UserForm::kAdd, "", 0);
  if (!entry) return;
  const std::string db = selected();
  const KvStatus status =
      dba_user_add(nullptr, db.c_str(), entry->name.c_str(), entry->password.c_str(), entry->privilege);
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status, Format("Unable to Add User %s", entry->name.c_str()));
    return;
  }
  ui_->Message(Format("User %s successfully added", entry->name.c_str()), Icon::kInformation);
}

// Serves the drop, list and update forms from one listing. The holder stays alive until
// UsersDialog returns, because the dialog works on pointers into the list.
void DbaCommands::UserListCommand(UsersForm form) {
  ListHolder users;
  const std::string db = selected();
  if (!BuildList(*this, ui_, users, nullptr, [&](llist_node** list, int* count) {
        return dba_user_list(nullptr, db.c_str(), list, count);
      })) {
    return;
  }
  // With a single user left there is nobody else to drop, so the dialog is not opened.
  if (form == UsersForm::kDrop && users.records<dba_user_record>().size() == 1) {
    ui_->Message("Cannot drop current user", Icon::kWarning);
    return;
  }
  ui_->UsersDialog(form, users.records<dba_user_record>());
}

// Refuses the session's own user before asking for confirmation. Returns true only when the user
// was really dropped.
bool DbaCommands::DropUserOk(const dba_user_record* user) {
  if (user->name == CurrentUser()) {
    ui_->Message("Cannot drop current user", Icon::kWarning);
    return false;
  }
  if (!ui_->AskOkCancel(Format("You have decided to Drop user %s", user->name))) return false;
  const std::string db = selected();
  const KvStatus status = dba_user_drop(nullptr, db.c_str(), user->name);
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status, Format("Unable to Drop User %s", user->name));
    return false;
  }
  return true;
}

// Password and privilege are changed in two independent steps: if the first fails, the second is
// still tried, and the successes are collected in one message. The result is true only when the
// current user's own privilege was changed; a change of password alone gives false.
bool DbaCommands::UpdateUserOk(const dba_user_record* user) {
  const std::optional<UserEntry> entry = ui_->UserDialog(UserForm::kUpdate, user->name, user->privilege);
  if (!entry) return false;
  const std::string db = selected();
  const bool current = user->name == CurrentUser();
  std::string notes;
  if (entry->new_password) {
    const KvStatus status = dba_user_set_password(nullptr, db.c_str(), user->name, entry->password.c_str());
    if (!KV_STS_SUCCESS(status)) {
      StatusBox(status, "Unable to update user password");
    } else {
      // The session's own password has just changed, so the check is made again with the new one.
      // Its result is not used.
      if (current) dba_check_admin(user->name, entry->password.c_str());
      notes += "User Password successfully updated\n";
    }
  }
  bool privilege_changed = false;
  // The confirmation is asked only for the current user, because the condition stops early for
  // others. Declining it skips the privilege change but keeps a password already updated.
  if (entry->privilege != user->privilege &&
      (!current || ui_->AskOkCancel("In loosing ADMIN privilege,\nYou will no longer be able\nto manage the current "
                                    "database"))) {
    const KvStatus status = dba_user_grant(nullptr, db.c_str(), user->name, entry->privilege);
    if (!KV_STS_SUCCESS(status)) {
      StatusBox(status, "Unable to update user privilege");
    } else {
      notes += "User Privilege successfully updated";
      privilege_changed = current;
    }
  }
  if (!notes.empty()) ui_->Message(notes, Icon::kInformation);
  return privilege_changed;
}

void DbaCommands::ListSilos() {
  ListHolder silos;
  const std::string db = selected();
  if (!BuildList(*this, ui_, silos, "No silo found.", [&](llist_node** list, int* count) {
        return dba_silo_list(nullptr, db.c_str(), list, count);
      })) {
    return;
  }
  std::vector<std::string> rows;
  for (const dba_silo_record* silo : silos.records<dba_silo_record>()) {
    // The id is right-aligned in three places and the path padded to 32, so id 7 starts the row
    // with two spaces. The casts make the arguments match %ld whatever the width of the fields.
    rows.push_back(Format("%3d %-32s\t%ld\t\t%ld", silo->id, silo->path, static_cast<long>(silo->capacity_kb),
                          static_cast<long>(silo->used_kb)));
  }
  ui_->ListSilos(rows);
}

// Deleting and extending share this listing. The dialog receives pointers to the records, which
// the holder keeps valid until it returns.
void DbaCommands::SiloCommand(SiloForm form) {
  ListHolder silos;
  const std::string db = selected();
  if (!BuildList(*this, ui_, silos, "No device available,\r\nadd a new device in the devices file", [&](llist_node** list, int* count) {
        return dba_silo_list(nullptr, db.c_str(), list, count);
      })) {
    return;
  }
  ui_->SiloDialog(form, silos.records<dba_silo_record>());
}

// Checks the input, then deletes or extends. The capacity matters only when extending and may be
// absent for a delete; an absent one when extending gives false without a message. True means the
// library reported success.
bool DbaCommands::SiloOk(SiloForm form, const dba_silo_record* silo, std::optional<int64_t> capacity) {
  if (form == SiloForm::kExtend) {
    if (!capacity) return false;
    if (*capacity < 1) {
      ui_->Message("Please enter a capacity greater than 0", Icon::kWarning);
      return false;
    }
  }
  if (silo == nullptr || silo->path[0] == '\0') {
    ui_->Message("Select a device", Icon::kWarning);
    return false;
  }
  const std::string db = selected();
  KvStatus status = 0;
  if (form == SiloForm::kDelete) {
    ui_->WhileWaiting("Delete Data File", "Deleting the data file.\r\nPlease wait...",
                      [&] { status = dba_silo_unmake(nullptr, db.c_str(), silo->path, 1); });
  } else {
    // The value is known to be present here, since the extend form was checked at the top. Equal
    // sizes are refused as well: for a file of 500 kilobytes, 500 is rejected and 501 goes on.
    if (*capacity <= silo->capacity_kb) {
      ui_->Message("Can not extend the silo:\r\nthe requested capacity is less than the actual capacity",
                   Icon::kWarning);
      return false;
    }
    // Checked in 64 bits before the narrowing cast below. A request of 2147483648 is one more than
    // fits in int32_t and would otherwise arrive as a different number.
    if (*capacity > kLargestCapacity) {
      StatusBox(STS_KVS_BADSIZE);
      return false;
    }
    ui_->WhileWaiting("Extend Data File", "Extending the data file.\r\nPlease wait...", [&] {
      status = dba_silo_resize(nullptr, db.c_str(), silo->path, static_cast<int32_t>(*capacity), 1);
    });
  }
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status);
    return false;
  }
  return true;
}

// A missing path or capacity gives false without a message, while a capacity out of range is
// explained. The limits are tested on the 64-bit value, before it is narrowed for the library.
bool DbaCommands::CreateSiloOk(const std::string& path, std::optional<int64_t> capacity) {
  if (path.empty() || !capacity) return false;
  if (*capacity < 1) {
    ui_->Message("Please enter a capacity greater than 0", Icon::kWarning);
    return false;
  }
  if (*capacity > kLargestCapacity) {
    StatusBox(STS_KVS_BADSIZE);
    return false;
  }
  const std::string db = selected();
  KvStatus status = 0;
  ui_->WhileWaiting("Create Data File", "Creating and initializing the new data file.\r\nPlease wait...", [&] {
    status = dba_silo_make(nullptr, db.c_str(), path.c_str(), static_cast<int32_t>(*capacity), 1);
  });
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status);
    return false;
  }
  return true;
}

void DbaCommands::AbortTran() {
  ListHolder trans;
  const std::string db = selected();
  if (!BuildList(*this, ui_, trans, "No active transaction", [&](llist_node** list, int* count) {
        return dba_tran_list(nullptr, db.c_str(), list, count);
      })) {
    return;
  }
  std::vector<std::string> rows;
  std::vector<int32_t> ids;
  for (const dba_tran_record* tran : trans.records<dba_tran_record>()) {
    // User and host are both padded and cut to eight characters, so "administrator" shows as
    // "administ" and the columns stay aligned.
    rows.push_back(Format("%8d\t%8.8s\t%8.8s\t%8d\t%8d\t%8d", tran->id, tran->user, tran->host, tran->values[1],
                          tran->values[3], tran->values[4] + tran->values[5]));
    // Filled in step with rows, so that the same index gives a row and its transaction id.
    ids.push_back(tran->id);
  }
  ui_->TransactionDialog(rows, ids);
}

// With no rows there is nothing to choose, so the call succeeds at once; with rows but no
// selection the user is asked to pick one.
bool DbaCommands::AbortTransactions(bool any_rows, const std::vector<int32_t>& selected_ids) {
  if (!any_rows) return true;
  if (selected_ids.empty()) {
    ui_->Message("Select a transaction please", Icon::kWarning);
    return false;
  }
  const std::string db = selected();
  WaitCursor wait(ui_);
  // A failed abort is reported and the loop goes on with the other ids, so true does not mean that
  // all of them were aborted.
  for (int32_t id : selected_ids) {
    const KvStatus status = dba_tran_abort(nullptr, db.c_str(), id);
    if (!KV_STS_SUCCESS(status)) StatusBox(status);
  }
  return true;
}

// Asks for the present setting first and does nothing when it already matches, so choosing Enable
// twice makes no second change.
void DbaCommands::SetTransactions(bool enable) {
  const std::string db = selected();
  int32_t enabled = 0;
  WaitCursor wait(ui_);
  KvStatus status = dba_tran_enabled(nullptr, db.c_str(), &enabled);
  if (!KV_STS_SUCCESS(status)) {
    StatusBox(status);
    return;
  }
  if (enable == (enabled != 0)) return;
  status = enable ? dba_tran_enable(nullptr, db.c_str()) : dba_tran_disable(nullptr, db.c_str());
  if (!KV_STS_SUCCESS(status)) StatusBox(status);
}

void DbaCommands::StimeCommand(StimeForm form) {
  ListHolder stimes;
  const std::string db = selected();
  if (!BuildList(*this, ui_, stimes, "No Savetime declared", [&](llist_node** list, int* count) {
        return dba_stime_list(nullptr, db.c_str(), list, count);
      })) {
    return;
  }
  std::vector<std::string> rows;
  for (const dba_stime_record* stime : stimes.records<dba_stime_record>()) {
    // The time is shown as an unsigned 32-bit number: a stored -1 appears as 4294967295. The name
    // must stay first and be followed by a tab, because UndeclareStimes cuts it out of the row
    // again.
    rows.push_back(Format("%s\t%lu", stime->name, static_cast<unsigned long>(static_cast<uint32_t>(stime->time))));
  }
  ui_->StimeDialog(form, rows);
}

bool DbaCommands::UndeclareStimes(const std::vector<std::string>& selected_rows) {
  const std::string db = selected();
  for (const std::string& row : selected_rows) {
    // Takes the part before the first tab: "nightly\t1200" gives "nightly". In a row without a
    // tab, find returns npos and the whole row is the name.
    const std::string name = row.substr(0, row.find('\t'));
    const KvStatus status = dba_stime_undeclare(nullptr, db.c_str(), name.c_str());
    if (!KV_STS_SUCCESS(status)) StatusBox(status);
  }
  return true;
}

// A cancelled dialog and an empty name both end the command silently. The time the library returns
// is not displayed.
void DbaCommands::DeclareStime() {
  const std::optional<std::string> name = ui_->DeclareStimeDialog();
  if (!name || name->empty()) return;
  const std::string db = selected();
  int32_t time = 0;
  WaitCursor wait(ui_);
  const KvStatus status = dba_stime_declare(nullptr, db.c_str(), name->c_str(), &time);
  if (!KV_STS_SUCCESS(status)) StatusBox(status);
}

void DbaCommands::Collect() {
  const std::optional<int> level = ui_->CollectDialog();
  if (!level) return;
  const std::string db = selected();
  WaitCursor wait(ui_);
  // Levels outside 0 to 2 fall back to 0, so a dialog answer of 5 collects at level 0.
  const KvStatus status = dba_collect(nullptr, db.c_str(), *level >= 0 && *level <= 2 ? *level : 0, 0);
  if (!KV_STS_SUCCESS(status)) StatusBox(status);
}

}  // namespace kvdba
