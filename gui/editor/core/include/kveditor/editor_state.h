// The editor's database layer: the one open database (connection, whether the editor may
// change data, the version read, the server's logical time last seen), transactions and
// version accesses, and the lists the windows browse: class names, class instances,
// entry-point dictionaries and the objects found through them, named versions, and the
// candidates for a relationship's successors. Also the single-successor edits.
//
// It works on the calling thread's current connection through the client interface. Every
// client status passes through the user interface's fatal check; failures are shown
// through its status report. Threading: the user-interface thread only.
#ifndef KVEDITOR_EDITOR_STATE_H
#define KVEDITOR_EDITOR_STATE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class EditorUi;
class ObjectDescriber;

// The objects of one browse, in stream order, each with its description.
class BrowseList {
 public:
  int count() const { return static_cast<int>(objects_.size()); }
  size_t capacity() const { return objects_.capacity(); }
  KvOid object(int i) const { return objects_[i]; }
  const std::string& label(int i) const { return labels_[i]; }
  const std::vector<std::string>& labels() const { return labels_; }

  // Room for n objects; never shrinks.
  void Reserve(size_t n);
  void Add(KvOid object, std::string label);

 private:
  std::vector<KvOid> objects_;
  std::vector<std::string> labels_;
};

KvOid BrowseListObject(const BrowseList& list, int index);
const std::string& BrowseListLabel(const BrowseList& list, int index);

// Sorts names without regard to case, ids moved along when given. Equal names keep their
// order.
void SortNames(std::vector<std::string>* names, std::vector<KvOid>* ids);

// The message that tells how many classes a class list left out because other users
// write-lock them (listed: how many it shows); empty when none was left out.
std::string LockedClassesMessage(int locked, int listed);

class EditorState {
 public:
  EditorState(EditorUi& ui, const ObjectDescriber& describer);
  ~EditorState();
  EditorState(const EditorState&) = delete;
  EditorState& operator=(const EditorState&) = delete;

  // ---- State and preferences ----
  bool IsConnected() const { return !host_.empty(); }
  // Connected with schema rights, on the latest state.
  bool CanEdit() const { return IsConnected() && read_write_ && !version_name_.has_value(); }
  EditorUi& ui() const { return *ui_; }
  const std::string& host() const { return host_; }
  const std::string& database() const { return database_; }
  KvConnection connection() const { return connection_; }
  bool read_write() const { return read_write_; }
  const std::optional<std::string>& version_name() const { return version_name_; }
  uint32_t logical_time() const { return logical_time_; }

  // Connects (disconnecting first), falling back to read-only data when the user may not
  // change the schema; then reads the latest state. An empty user or password is none.
  bool ConnectToDatabase(const std::string& host, const std::string& database, const std::string& user,
                         const std::string& password);
  // Ends a version access or aborts a transaction first. False, with the status shown,
  // when the database still refuses: the editor then stays connected.
  bool DisconnectFromDatabase();
  // Disconnects after a lost connection or a system error: a transaction or version access
  // that the server can no longer end is ended on the client alone, and the editor is not
  // connected afterwards, whatever the calls answer.
  void GiveUpConnection();
  bool OpenTransaction();
  // commit: with a prefix, the committed state is also named. Abort asks first.
  bool CloseTransaction(bool commit, const std::optional<std::string>& version_prefix = std::nullopt);
  // A named version, or the latest state for none.
  bool StartVersionAccess(const std::optional<std::string>& version_name);
  void MoveToLatestVersion();
  void RefreshLogicalTime();
  // True once the server's logical time moved since it was last seen.
  bool DatabaseChanged();
  // "Latest Version", then the database's named versions.
  int ListVersions(std::vector<std::string>* names);
  void FreeBrowseLists();

  // ---- Browsing ----
  int ListClassNames(std::vector<std::string>* names);
  bool ListClassIds(std::vector<KvOid>* ids);
  // The instances of a class under the first-offset and number-of-objects preferences;
  // the number loaded. *list stays owned by the state until the next instances browse.
  int LoadClassInstances(const std::string& class_name, std::vector<std::string>* labels, BrowseList** list,
                         std::string* summary);
  // Skips the first-offset objects, then fills list from stream; closes the stream and
  // returns the last stream status.
  KvStatus FillBrowseList(BrowseList* list, KvStream stream);
  bool InstancesListExists() const { return instances_ != nullptr; }
  bool EntryPointListExists() const { return entry_points_ != nullptr; }
  int InstancesListLabels(std::vector<std::string>* labels, BrowseList** list);
  int EntryPointListLabels(std::vector<std::string>* labels, BrowseList** list);
  bool ListEntryPointDictionaries(std::vector<std::string>* names);
  bool ListEntryPointClasses(int dictionary_index, std::vector<std::string>* names);
  // The objects whose value indexed by the chosen dictionary equals key.
  int LoadEntryPointObjects(const std::string& key, std::vector<std::string>* labels, BrowseList** list);

  // The SQL console's last query: its list and its selection, owned here.
  void SetQueryList(std::unique_ptr<BrowseList> list);
  BrowseList* query_list() { return query_list_.get(); }
  void SetQuerySelection(KvStmt selection);
  KvStmt query_selection() const { return query_selection_; }

  // ---- Schema tests and relationship edits ----
  bool IsClassObject(KvOid object);
  bool IsMetaSchemaObject(KvOid object);
  bool ClassExists(const std::string& class_name);
  bool AddSuccessorFirst(KvOid object, const std::string& relationship, KvOid successor);
  bool InsertSuccessorAfter(KvOid object, const std::string& relationship, KvOid successor, KvOid position);
  bool RemoveSuccessor(KvOid object, const std::string& relationship, KvOid successor);
  // The objects that may become successors of object through relationship: for a schema
  // object every instance of the successor classes; otherwise those of the ids given in
  // (the objects already shown) that are instances of them. Names are descriptions.
  bool ListSuccessorCandidates(KvOid object, const std::string& relationship, std::vector<std::string>* names,
                               std::vector<KvOid>* ids);

 private:
  struct NamedObject {
    std::string name;
    KvOid oid;
  };
  KvStatus Check(KvStatus status) const;
  // Disconnects; give_up as for GiveUpConnection.
  bool Disconnect(bool give_up);
  int CopyLabels(const BrowseList* list, std::vector<std::string>* labels) const;
  bool EndOfBrowse(KvStatus stream_status);
  bool ReportEdit(KvStatus status) const;

  EditorUi* ui_;
  const ObjectDescriber* describer_;
  KvConnection connection_ = 0;
  std::string host_;
  std::string database_;
  bool read_write_ = false;
  std::optional<std::string> version_name_;
  uint32_t logical_time_ = 0;
  std::unique_ptr<BrowseList> instances_;
  std::unique_ptr<BrowseList> entry_points_;
  std::unique_ptr<BrowseList> query_list_;
  KvStmt query_selection_ = 0;
  std::vector<NamedObject> dictionaries_;
  int chosen_dictionary_ = -1;
  std::vector<NamedObject> classes_;
};

}  // namespace kveditor

#endif  // KVEDITOR_EDITOR_STATE_H
