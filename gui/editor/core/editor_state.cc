// The editor state: connecting, transactions, version accesses and the server's logical
// time.
#include "kveditor/editor_state.h"

#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Connection options the editor sets.
constexpr KvConnectionOption kLockWaitOption = 1;
constexpr KvConnectionOption kDataAccessOption = 2;
// Values for kDataAccessOption. ConnectToDatabase asks for kSchemaChanges first and sets this one
// only after a refusal with STS_KORVANE_OPDENIED.
constexpr int32_t kReadOnlyData = 1;
constexpr int32_t kSchemaChanges = 2;

// The pointer refers to the buffer of text itself, so it holds only while that string lives
// unchanged. An empty user or password reaches the client as a null pointer.
const char* NoneIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

EditorState::EditorState(EditorUi& ui, const ObjectDescriber& describer) : ui_(&ui), describer_(&describer) {}

EditorState::~EditorState() = default;

// Wraps the client calls so that the user interface sees each status first; callers go on with the
// status it returns. Disconnect makes its calls without it, and so does the cleanup after a failed
// connect.
KvStatus EditorState::Check(KvStatus status) const { return ui_->FatalCheck(status); }

bool EditorState::ConnectToDatabase(const std::string& host, const std::string& database,
                                    const std::string& user, const std::string& password) {
  ui_->SetStatusText(Printf("Connecting to database %s on host %s", database.c_str(), host.c_str()));
  // The old connection has to go first because connection_ holds one number only. When the
  // database refuses to let it go, the attempt stops here and the old connection stays in use.
  if (IsConnected() && !DisconnectFromDatabase()) return false;
  KvConnection connection = 0;
  bool database_connected = false;
  KvStatus status = Check(KvAllocateConnection(&connection));
  {
    WaitCursor wait(*ui_);
    if (KV_STS_SUCCESS(status)) {
      Check(KvSetConnectionOption(connection, kLockWaitOption, 0));
      Check(KvSetConnectionOption(connection, kDataAccessOption, kSchemaChanges));
      // The members are filled before the attempt. A failure clears host_, database_ and
      // connection_ again, but only after ReportStatus has run.
      connection_ = connection;
      read_write_ = true;
      host_ = host;
      database_ = database;
      status = Check(KvConnectDatabase(connection, host.c_str(), database.c_str(), NoneIfEmpty(user),
                                       NoneIfEmpty(password)));
      // A user without schema rights still reads and edits data.
      if (status == STS_KORVANE_OPDENIED) {
        Check(KvSetConnectionOption(connection, kDataAccessOption, kReadOnlyData));
        read_write_ = false;
        status = Check(KvConnectDatabase(connection, host.c_str(), database.c_str(), NoneIfEmpty(user),
                                         NoneIfEmpty(password)));
      }
      // Kept apart from status because KvSetCurrentConnection can still fail after this point. The
      // cleanup below then knows that it must disconnect before it frees the number.
      database_connected = KV_STS_SUCCESS(status);
      if (database_connected) {
        status = Check(KvSetCurrentConnection(connection));
        // A connected editor rests in a version access, here without a version name;
        // OpenTransaction and CloseTransaction come back to the same state.
        if (KV_STS_SUCCESS(status)) StartVersionAccess(std::nullopt);
      }
    }
  }
  ui_->ClearStatusText();
  ui_->ReportStatus(status, std::string());
  if (KV_STS_SUCCESS(status)) return true;
  host_.clear();
  database_.clear();
  // The connection number of a failed attempt is given back.
  if (connection != 0) {
    if (database_connected) KvDisconnectDatabase(connection);
    KvFreeConnection(connection);
  }
  connection_ = 0;
  return false;
}

// False means that the database refused with STS_KORVANE_INVALCONNECTIONSTATE and the connection
// is still current. Any other status, even an error, counts as disconnected and clears the
// editor's record of the connection.
bool EditorState::DisconnectFromDatabase() { return Disconnect(false); }

// Drops the connection whatever the database answers, and does nothing when there is none.
void EditorState::GiveUpConnection() {
  if (connection_ != 0) Disconnect(true);
}

// Ends the open access or transaction, detaches the connection, disconnects and frees it, in that
// order. give_up decides what a refusal means: without it the connection is restored and kept,
// with it the number is freed and the members are cleared all the same.
bool EditorState::Disconnect(bool give_up) {
  KvStatus status = STS_KORVANE_SUCCESS;
  {
    WaitCursor wait(*ui_);
    // The database refuses to disconnect inside a version access or a transaction: the
    // transaction is aborted rather than left open on the server.
    KvConnectionState current = CONNECTED;
    // CONNECTED and INITED have nothing to end. When the state can't be read this step is skipped,
    // and the disconnect below gives the answer.
    if (KV_STS_SUCCESS(KvGetConnectionState(&current)) && current != CONNECTED && current != INITED) {
      const bool version_access =
          current == VERSIONMODE || current == STREAMREAD || current == STREAMVERSIONMODE;
      if (version_access)
        KvEndVersionAccess();
      else
        KvAbortTransaction();
      // Over a lost connection neither call reaches the server, and the connection stays
      // in its version access or transaction: the client drops it on its own side.
      if (give_up && KV_STS_SUCCESS(KvGetConnectionState(&current)) && current != CONNECTED) KvDebugResetContext();
    }
    // Detached before the disconnect, which is why the refusal branch has to make the connection
    // current again.
    KvNoCurrentConnection();
    status = KvDisconnectDatabase(connection_);
    if (status == STS_KORVANE_INVALCONNECTIONSTATE && !give_up) {
      // Still refused: the connection stays the editor's, so that nothing is left open
      // out of its sight.
      KvSetCurrentConnection(connection_);
    } else {
      KvFreeConnection(connection_);
    }
  }
  // The test is repeated outside the block so that the wait cursor is gone before the message
  // appears.
  if (status == STS_KORVANE_INVALCONNECTIONSTATE && !give_up) {
    ui_->ReportStatus(status, std::string());
    return false;
  }
  connection_ = 0;
  host_.clear();
  database_.clear();
  version_name_.reset();
  ui_->ClearStatusText();
  return true;
}

// Trades the version access for a transaction. The access must end first, and when the start fails
// a new one is begun so that the editor can go on reading.
bool EditorState::OpenTransaction() {
  ui_->SetStatusText("Opening Transaction...");
  KvStatus status;
  {
    WaitCursor wait(*ui_);
    Check(KvEndVersionAccess());
    status = Check(KvStartTransaction(0));
  }
  ui_->ClearStatusText();
  if (KV_STS_SUCCESS(status)) return true;
  if (status == STS_KORVANE_WAITTIME) {
    ui_->ShowMessage("Unable to open a transaction.\r\nSomeone is currently editing the Meta-Schema.",
                     MessageIcon::kExclamation);
  } else {
    ui_->ReportStatus(status, std::string());
  }
  StartVersionAccess(std::nullopt);
  return false;
}

// Returns true when the transaction is over, so that the caller can drop its own flag. False means
// that the user declined the abort, or that the commit failed with something other than a
// deadlock. Only a declined abort leaves without starting a new version access.
bool EditorState::CloseTransaction(bool commit, const std::optional<std::string>& version_prefix) {
  if (!commit) {
    if (!ui_->AskOkCancel("Do you really want to abort\r\nthe current transaction ?")) return false;
    Check(KvAbortTransaction());
    StartVersionAccess(std::nullopt);
    return true;
  }
  KvStatus status;
  {
    WaitCursor wait(*ui_);
    ui_->SetStatusText("Committing updates...");
    char* version_name = nullptr;
    // Without a prefix both arguments are null and no name is asked for. With one, the client
    // hands back a string that must be released with KvMFree; the editor doesn't keep it.
    status = Check(KvCommitTransaction(version_prefix ? version_prefix->c_str() : nullptr,
                                       version_prefix ? &version_name : nullptr));
    if (version_name != nullptr) KvMFree(version_name);
    ui_->ClearStatusText();
  }
  ui_->ReportStatus(status, std::string());
  StartVersionAccess(std::nullopt);
  // A deadlock ended the transaction as surely as a commit.
  return KV_STS_SUCCESS(status) || status == STS_KORVANE_DEADLOCKABORT;
}

// No name gives the client a null pointer, the same call MoveToLatestVersion uses. version_name_
// changes only on success, so after a failure it still holds the former name.
bool EditorState::StartVersionAccess(const std::optional<std::string>& version_name) {
  // The editor's own commits come before this reading, so they never count as changes.
  RefreshLogicalTime();
  const KvStatus status = Check(KvStartVersionAccess(version_name ? version_name->c_str() : nullptr));
  if (!KV_STS_SUCCESS(status)) return false;
  version_name_ = version_name;
  return true;
}

void EditorState::MoveToLatestVersion() {
  // The new access starts only if the old one ended; otherwise the editor stays where it was.
  if (KV_STS_SUCCESS(Check(KvEndVersionAccess()))) StartVersionAccess(std::nullopt);
}

void EditorState::RefreshLogicalTime() {
  KvLogicalTime now = 0;
  // A failed reading keeps the previous time. The value is cut to 32 bits here and in
  // DatabaseChanged alike, so the two stay comparable.
  if (KV_STS_SUCCESS(Check(KvGetCurrentVersion(&now)))) logical_time_ = static_cast<uint32_t>(now);
}

bool EditorState::DatabaseChanged() {
  if (!IsConnected()) return false;
  KvLogicalTime read = 0;
  if (!KV_STS_SUCCESS(Check(KvGetCurrentVersion(&read)))) return false;
  const uint32_t now = static_cast<uint32_t>(read);
  // Zero means that no time was read yet, so a first reading is no change. With 41 stored, reading
  // 41 answers false and reading 42 answers true.
  const bool changed = logical_time_ != 0 && logical_time_ != now;
  // Storing the new time makes each change count once: a second call that still reads 42 answers
  // false.
  logical_time_ = now;
  return changed;
}

// Entry 0 stands for the latest state, so the list is never empty and named versions start at
// index 1. Two named versions give a result of 3; a stream that can't be opened gives 1.
int EditorState::ListVersions(std::vector<std::string>* names) {
  names->assign(1, "Latest Version");
  KvStream stream = 0;
  if (!KV_STS_SUCCESS(Check(KvOpenVersionStream(&stream)))) return 1;
  char name[KV_VERSION_NAME_MAX_LEN + 1];
  // Any status but success ends the loop, the end of the stream as well as an error, and the names
  // read so far are kept.
  while (KV_STS_SUCCESS(Check(KvNextVersion(stream, name, sizeof name)))) {
    name[sizeof name - 1] = '\0';
    names->push_back(name);
  }
  Check(KvCloseStream(stream));
  return static_cast<int>(names->size());
}

void EditorState::FreeBrowseLists() {
  instances_.reset();
  entry_points_.reset();
  query_list_.reset();
  // The selection is a client handle, which no destructor releases, so it is freed by hand; 0
  // means none.
  if (query_selection_ != 0) Check(KvSelectionFree(query_selection_));
  query_selection_ = 0;
}

void EditorState::SetQueryList(std::unique_ptr<BrowseList> list) { query_list_ = std::move(list); }

void EditorState::SetQuerySelection(KvStmt selection) {
  // The editor owns the selection it is given and frees the one it replaces. Setting the same one
  // again must not free it, since it stays in use.
  if (query_selection_ != 0 && query_selection_ != selection) Check(KvSelectionFree(query_selection_));
  query_selection_ = selection;
}

}  // namespace kveditor
