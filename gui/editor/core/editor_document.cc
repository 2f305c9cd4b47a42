// The editor's document and its commands.
#include "kveditor/editor_document.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "kvbase/status.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_texts.h"
#include "kveditor/object_descriptions.h"
#include "text_format.h"

namespace kveditor {
namespace {

// The buffer starts zeroed and gethostname is given one byte less than its size, so a name cut
// short still ends in a terminator. On failure the empty result leaves the host field of the
// connection dialog blank.
std::string ComputerName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// The commands that first ask about a pending modification.
bool LeavesCurrentObject(int id) {
  // Commit, delete and abort are not in this list: they settle a pending modification themselves,
  // through PendingCheck or DropPending.
  switch (id) {
    case kCmdClassInstances: case kCmdEntryPoint: case kCmdSqlQuery: case kCmdObjectIdentifier: case kCmdCreate:
    case kCmdPrevious: case kCmdNext: case kCmdLastInstances: case kCmdLastEntryPoint: case kCmdLastSqlQuery:
    case kCmdClearBrowsed: case kCmdExportOdl: case kCmdImportOdl: case kCmdCommitAndName:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The arguments are kept as pointers, so they must outlive the document. The hooks given to the
// runner capture this, so the document must stay at its address. Through them the runner opens a
// transaction or goes back to version access, and transaction_open_ stays right for the menu
// commands too.
EditorDocument::EditorDocument(EditorUi& ui, EditorState& state, const ObjectDescriber& describer,
                               DocumentViews& views)
    : ui_(&ui),
      state_(&state),
      describer_(&describer),
      views_(&views),
      runner_(ui, state,
              describer, TransactionHooks{[this] {
                                            transaction_open_ = state_->OpenTransaction();
                                            return transaction_open_;
                                          },
                                          [this] { BackToVersionAccess(); }}) {}

// Built from the current connection state, so it has to be called again after each change of
// connection.
void EditorDocument::Title() {
  views_->SetTitle(TitleText(state_->IsConnected(), state_->database(), state_->host()));
}

// Gathers the snapshot that RuleAllows judges. transaction_open comes from the document's own
// flag, so each path that ends a transaction must reset the flag, or the wrong commands are
// enabled.
CommandState EditorDocument::State() const {
  CommandState s;
  s.connected = state_->IsConnected();
  s.transactions_possible = state_->CanEdit();
  s.transaction_open = transaction_open_;
  s.history_count = history_.count();
  s.last_instances = state_->InstancesListExists();
  s.last_entry_point = state_->EntryPointListExists();
  s.last_sql_query = state_->query_list() != nullptr;
  return s;
}

bool EditorDocument::Execute(int id) {
  // The result says whether the command was handled here, not whether it succeeded: a cancelled
  // dialog still gives true.
  if (!IsEnabled(id)) return false;
  // Asked after the enabled test, so a disabled command raises no question, and before any work.
  // If the user stays with the object, the command counts as handled.
  if (LeavesCurrentObject(id) && !LeaveCurrent()) return true;
  switch (id) {
    case kCmdConnect: Connect(); break;
    case kCmdSetTime: SetTime(); break;
    case kCmdDisconnect: Disconnect(); break;
    case kCmdExportOdl: Odl(true); break;
    case kCmdImportOdl: Odl(false); break;
    case kCmdClearBrowsed: Clear(); break;
    case kCmdClassInstances: ClassInstances(); break;
    case kCmdEntryPoint: EntryPoint(); break;
    case kCmdSqlQuery: SqlQuery(); break;
    case kCmdObjectIdentifier: ObjectIdentifier(); break;
    case kCmdCreate: Create(); break;
    case kCmdEdit: Edit(); break;
    case kCmdDelete: Delete(); break;
    // The enabled test above requires at least two objects in the history, so there is a current
    // one to display after the move.
    case kCmdPrevious: history_.Previous(); Display(history_.current()); break;
    case kCmdNext: history_.Next(); Display(history_.current()); break;
    case kCmdAbort: Abort(); break;
    case kCmdCommit:
      // True stops the commit and leaves the transaction open.
      if (views_->PendingCheck(true)) return true;
      Commit(std::nullopt);
      break;
    case kCmdCommitAndName: CommitAndName(); break;
    case kCmdLastInstances: case kCmdLastEntryPoint: case kCmdLastSqlQuery: LastList(id); break;
    default: return false;  // the window layer's own commands
  }
  return true;
}

// The common path for objects found by class, entry point, query, identifier or creation. The
// result of Enter decides whether the tree gets an entry; the object is displayed either way.
void EditorDocument::Browse(KvOid object) {
  if (!state_->IsConnected()) return;
  if (history_.Enter(object)) views_->TreeAddBrowsed(object);
  Display(object);
}

// If no record can be loaded, the view keeps what it shows. Otherwise the view takes ownership of
// the record.
void EditorDocument::Display(KvOid object) {
  WaitCursor wait(*ui_);
  ui_->SetStatusText("Displaying object...");
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(object);
  if (record) views_->ShowObject(std::move(record));
  ui_->ClearStatusText();
}

// Asks for the object's class and uses only the status. Any failure counts as absent, which makes
// Refresh drop the object from the history.
bool EditorDocument::ObjectExists(KvOid object) const {
  KvOid class_object = 0;
  return KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_object, object)));
}

void EditorDocument::Refresh(int mode, const std::string& text) {
  // A document whose connection was given up shows nothing.
  if (!state_->IsConnected()) {
    Reset();
    ui_->SetStatusText(text);
    return;
  }
  ui_->SetStatusText("Updating the display, please wait...");
  WaitCursor wait(*ui_);
  // Pruned before the reload, so that current() names an object that still exists; one created in
  // an aborted transaction, for example, is gone by now.
  history_.Prune([this](KvOid object) { return !ObjectExists(object); });
  // The modes work by exclusion: kRefreshTree skips the form, kRefreshForm skips the tree, and
  // another value such as kRefreshAll updates both. An empty history passes null to the form.
  if (mode != kRefreshTree) {
    views_->ShowObject(history_.empty() ? nullptr : describer_->LoadDisplayedObject(history_.current()));
  }
  if (mode != kRefreshForm) views_->TreeRefresh();
  wait.End();
  ui_->SetStatusText(text);
}

// Drops what belongs to the connection or version being left. List pointers obtained from the
// state are no longer valid afterwards.
void EditorDocument::Reset() {
  state_->FreeBrowseLists();
  history_.Clear();
  views_->ShowObject(nullptr);
  views_->TreeEmpty();
  transaction_open_ = false;
}

// The connection is given up first, because Title reads the state and the refresh requested last
// must find no connection in order to take the Reset branch.
void EditorDocument::ResetAfterFatal() {
  state_->GiveUpConnection();
  Title();
  // The command under way may still be filling a pane or a list: the document is reset
  // once it has ended, by the refresh of a document without a database.
  transaction_open_ = false;
  views_->RequestRefresh(kRefreshAll, std::string());
}

// Without a version name the access starts on the latest state, as SetTime does for
// kLatestVersion. The refresh is only requested here, since the runner calls this in the middle of
// its own work.
void EditorDocument::BackToVersionAccess() {
  state_->StartVersionAccess(std::nullopt);
  transaction_open_ = false;
  views_->RequestRefresh(kRefreshAll, std::string());
}

// Unlike Disconnect, this asks nothing and resets the document whatever the disconnection returns.
void EditorDocument::CloseWindow() {
  if (state_->IsConnected()) {
    state_->DisconnectFromDatabase();
    Reset();
  }
}

void EditorDocument::NewVersionNotification() {
  // Policy 1 only announces the new version. Policy 2 moves to it before requesting the refresh,
  // so the display is read from the new version. Other values return before the beep.
  switch (GetVersionPolicy()) {
    case 1:
      views_->RequestRefresh(kRefreshAll, "There is a more recent version of the database ...");
      break;
    case 2:
      state_->MoveToLatestVersion();
      views_->RequestRefresh(kRefreshAll, "Connected to a new version of the database ...");
      break;
    default:
      return;
  }
  views_->Beep();
}

// The dialog starts from the last host, database and user, with the password and the version
// choice cleared. It comes back after a failed attempt and ends on success or cancel.
void EditorDocument::Connect() {
  ConnectionFields fields = last_;
  if (fields.host.empty()) fields.host = ComputerName();
  fields.password.clear();
  fields.choose_version = false;
  bool connected = false;
  while (!connected && views_->ConnectionDialog(&fields)) {
    // Remembered before the attempt, so a failed one also fills the next dialog. The password is
    // not kept in last_.
    last_.host = fields.host;
    last_.database = fields.database;
    last_.user = fields.user;
    connected = state_->ConnectToDatabase(fields.host, fields.database, fields.user, fields.password);
  }
  // Overwrites the password at its current length, after a cancel as well as after a connection.
  fields.password.assign(fields.password.size(), '\0');
  if (connected) {
    if (fields.choose_version) SetTime();
    else views_->TreeShowDatabase(state_->database());
  }
  Title();
}

void EditorDocument::Disconnect() {
  // The document is cleared only once the state has disconnected; a refusal or a failure leaves
  // everything on view.
  if (!ui_->AskOkCancel(kDisconnectQuestion)) return;
  if (!state_->DisconnectFromDatabase()) return;
  Title();
  Reset();
}

void EditorDocument::SetTime() {
  std::vector<std::string> versions;
  {
    WaitCursor wait(*ui_);
    if (state_->ListVersions(&versions) < 1) return;
  }
  std::optional<int> chosen = views_->ChooseFromList("Versions browser", "Choose a version:", versions);
  if (!chosen) return;
  WaitCursor wait(*ui_);
  // The running access ends before the next one starts. This comes after the choice, so cancelling
  // the dialog leaves the current version in use.
  ui_->FatalCheck(KvEndVersionAccess());
  const std::string& name = versions[*chosen];
  // kLatestVersion is an entry of the list and not a version name, so it is passed on as no name.
  state_->StartVersionAccess(name == kLatestVersion ? std::nullopt : std::optional<std::string>(name));
  Reset();
  views_->TreeShowDatabase(state_->database());
}

// The result is a position in names, so the caller must leave the vector unchanged until it has
// read the entry.
std::optional<int> EditorDocument::ChooseClass(std::vector<std::string>* names) {
  int count = state_->ListClassNames(names);
  if (count <= 0) return std::nullopt;
  return views_->ChooseFromList("Class browser", Printf("%d classes", count), *names);
}

// ids runs parallel to items, and the bounds test covers an ids vector shorter than the list
// shown.
void EditorDocument::ChooseAndBrowse(const std::string& title, const std::string& label,
                                     const std::vector<std::string>& items, const std::vector<KvOid>& ids) {
  std::optional<int> chosen = views_->ChooseFromList(title, label, items);
  if (chosen && *chosen >= 0 && static_cast<size_t>(*chosen) < ids.size()) Browse(ids[*chosen]);
}

namespace {
// A null list gives no ids; LastList passes one when nothing has been browsed yet.
std::vector<KvOid> IdsOf(const BrowseList* list) {
  std::vector<KvOid> ids;
  for (int i = 0; list != nullptr && i < list->count(); ++i) ids.push_back(list->object(i));
  return ids;
}
}  // namespace

void EditorDocument::ClassInstances() {
  std::vector<std::string> names;
  std::optional<int> chosen = ChooseClass(&names);
  if (!chosen) return;
  std::vector<std::string> labels;
  BrowseList* list = nullptr;
  std::string summary;
  if (state_->LoadClassInstances(names[*chosen], &labels, &list, &summary) <= 0) return;
  ChooseAndBrowse("Instances browser", summary, labels, IdsOf(list));
}

void EditorDocument::EntryPoint() {
  std::string value, dictionary;
  // Both strings live outside the loop, so what was entered is still there when the dialog
  // reopens. dictionary is only tested for being empty: the search uses the index recorded in the
  // state.
  for (;;) {
    if (!views_->EntryPointDialog(&value, &dictionary)) return;
    if (value.empty()) {
      ui_->ShowMessage("Enter a value to search for in the entry point field", MessageIcon::kExclamation);
    } else if (dictionary.empty()) {
      ui_->ShowMessage("Select an Attribute", MessageIcon::kExclamation);
    } else {
      break;
    }
  }
  std::vector<std::string> labels;
  BrowseList* list = nullptr;
  if (state_->LoadEntryPointObjects(value, &labels, &list) <= 0) return;
  ChooseAndBrowse("Entry Point instances browser", "", labels, IdsOf(list));
}

void EditorDocument::SqlQuery() {
  if (!views_->SqlQueryDialog()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!runner_.HasLastSelection()) return;
  std::vector<std::string> items;
  std::vector<KvOid> ids;
  if (runner_.CollectInstances(&items, &ids) > 0) ChooseAndBrowse("SQL Query instances browser", "", items, ids);
}

void EditorDocument::ObjectIdentifier() {
  KvOid object = 0;
  if (!views_->ObjectIdDialog(&object)) return;
  // The identifier is checked before Browse, so one without an object never enters the history.
  if (!ObjectExists(object)) {
    ui_->ShowMessage("No object found", MessageIcon::kExclamation);
    return;
  }
  Browse(object);
}

// An id other than the first two is taken as the list of the last query; Execute passes just these
// three.
void EditorDocument::LastList(int id) {
  std::vector<std::string> items;
  std::vector<KvOid> ids;
  BrowseList* list = nullptr;
  std::string title;
  if (id == kCmdLastInstances) {
    state_->InstancesListLabels(&items, &list);
    ids = IdsOf(list);
    title = "Last browsed instances";
  } else if (id == kCmdLastEntryPoint) {
    state_->EntryPointListLabels(&items, &list);
    ids = IdsOf(list);
    title = "Last browsed entry point instances";
  } else {
    runner_.LastList(&items, &ids);
    title = "Last SQL Query browsed instances";
  }
  ChooseAndBrowse(title, "", items, ids);
}

void EditorDocument::Create() {
  std::vector<std::string> names;
  std::optional<int> chosen = ChooseClass(&names);
  if (!chosen) return;
  // Opened after the class is chosen, so a cancel opens nothing, and only if none is open, so
  // several objects can be created in one transaction.
  if (!transaction_open_) transaction_open_ = state_->OpenTransaction();
  KvOid object = 0;
  if (describer_->CreateObject(&object, names[*chosen])) Browse(object);
}

void EditorDocument::Edit() {
  // The object is displayed again because its record was loaded before the transaction opened.
  if (!state_->OpenTransaction()) return;
  transaction_open_ = true;
  Display(history_.current());
}

void EditorDocument::Delete() {
  // Pending input for the object is dropped before its removal. The history entry goes only after
  // the removal has succeeded.
  views_->DropPending();
  if (!describer_->RemoveObject(history_.current())) return;
  history_.RemoveCurrent();
  views_->RequestRefresh(kRefreshAll, std::string());
}

// If the close fails, transaction_open_ stays true, so commit and abort remain enabled for another
// try.
void EditorDocument::Commit(const std::optional<std::string>& name) {
  if (!state_->CloseTransaction(true, name)) return;
  transaction_open_ = false;
  views_->RequestRefresh(kRefreshAll, std::string());
}

// Asks until CheckVersionName has no objection. typed keeps the user's text between rounds, while
// name receives the text used for the commit.
void EditorDocument::CommitAndName() {
  std::string typed, name;
  for (;;) {
    if (!views_->VersionNameDialog(&typed)) return;
    std::optional<std::string> refused = CheckVersionName(typed, &name);
    if (!refused) break;
    ui_->ShowMessage(*refused, MessageIcon::kError);
  }
  if (views_->PendingCheck(true)) return;
  Commit(name);
}

// Pending input is dropped only once the transaction is closed, so a failed abort keeps it.
void EditorDocument::Abort() {
  if (!state_->CloseTransaction(false)) return;
  views_->DropPending();
  transaction_open_ = false;
  views_->RequestRefresh(kRefreshAll, std::string());
}

// Unlike Reset, this leaves the browse lists and an open transaction as they are.
void EditorDocument::Clear() {
  history_.Clear();
  views_->ShowObject(nullptr);
  views_->TreeClearBrowsed();
}

void EditorDocument::Odl(bool export_schema) {
  std::optional<std::string> path = views_->ChooseOdlFile(export_schema);
  if (!path) return;
  RunOdlTool(*ui_, *views_, export_schema, state_->database(), state_->host(), *path);
}

}  // namespace kveditor
