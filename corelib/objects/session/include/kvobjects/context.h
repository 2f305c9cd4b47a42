// Connection context: the client's object for one connection (the top of the layers
// server session, transfer buffer, object cache, object manager), with its state, its
// stream, statement and user-field tables, and the process-wide registry that numbers
// the contexts.
//
// Ownership: the context owns what its tables hold. Streams and statement records are
// made by their own files and entered here; the context closes and destroys them.
//
// Threading: the registry is safe from any thread (its mutex is held only while a slot
// is searched, read or written). A context takes no lock of its own: whoever calls it
// serialises use (the current-connection handling locks Mutex()).
#ifndef KVOBJECTS_CONTEXT_H
#define KVOBJECTS_CONTEXT_H

#include <cstdint>
#include <string>

#include "kvbase/kvthread.h"
#include "kvbase/splaymaps.h"
#include "kvbase/status.h"
#include "kvobjects/errstate.h"
#include "kvobjects/objman.h"

#ifndef KVOBJECTS_KVCONNECTIONSTATE_DEFINED
#define KVOBJECTS_KVCONNECTIONSTATE_DEFINED
// State of a connection; the names appear in messages.
typedef enum {
  INITED = 0,
  CONNECTED = 1,
  TRANSACTION = 2,
  SRVNOCHECK = 3,
  SRVCHECK = 4,
  COMMIT = 5,
  VERSIONMODE = 6,
  STREAMREAD = 7,
  STREAMVERSIONMODE = 8,
  STREAMMODIF = 9,
  STREAMMODIFCONTEXT = 10,
  TRANNOMODIF = 11
} KvConnectionState;
#endif

class KvContext;

// A stream as the context's table sees it; every stream class derives from it.
class KvContextStream {
 public:
  virtual ~KvContextStream() = default;
  // Ends the stream on the client and the server; the context then empties its slot.
  virtual KvStatus Close() = 0;
};

// A statement record (named selection or SQL statement) as the context's table sees it.
class KvContextStatement {
 public:
  virtual ~KvContextStatement() = default;
  // 1 for an SQL statement, 0 for a named selection.
  virtual int IsSqlStatement() const = 0;
  // The record's name; empty when unnamed, never null.
  virtual const char* StatementName() const = 0;
  // The context's last-created handle when this record was created.
  virtual int32_t PreviousHandle() const = 0;
};

// Callback that receives each value leaving a user field.
using KvUserFieldFree = void (*)(int32_t value);

// A map from object identifiers to 32-bit user values (default 0). Every value that
// leaves the map, by removal, clearing or destruction, goes to the free callback.
class KvUserField {
 public:
  explicit KvUserField(KvUserFieldFree free_callback);
  ~KvUserField();
  KvUserField(const KvUserField&) = delete;
  KvUserField& operator=(const KvUserField&) = delete;

  void Set(KvOid oid, int32_t value);
  int32_t Get(KvOid oid);
  void Remove(KvOid oid);
  void Clear();
  int32_t Count() const { return map_.Count(); }

 private:
  void Hand(void* stored) const;

  U32GenPtrSplayMap map_;
  KvUserFieldFree free_callback_;
};

// Process-wide table of contexts; a context's slot is its connection number. Slot 0 is
// never used, so 0 means "no connection".
class KvContextRegistry {
 public:
  static constexpr int32_t kInitialSlots = 32;
  static constexpr int32_t kGrowth = 16;

  // Stores the context in the first empty slot from 1 on, growing the table when full.
  // The slot number, or 0 (nothing stored) when the table cannot grow.
  static int32_t Add(KvContext* context);
  // The context in slot `number`; null for 0, an empty slot or a number beyond the table.
  static KvContext* Lookup(int32_t number);
  // Empties slot `number` when it holds `context`.
  static void Remove(int32_t number, const KvContext* context);
  // Slots the table has now (0 before the first registration).
  static int32_t SlotCount();
};

class KvContext : public KvObjMan, public KvErrorExitTarget {
 public:
  static constexpr int32_t kTableGrowth = 4;
  static constexpr int32_t kUserFieldGrowth = 5;
  static constexpr uint32_t kMaxEntryPointKey = 256;

  // data_access_mode 0 for the client interface, 2 for the meta-schema bootstrap;
  // transfer_size 65064 by default. Registers the context (ConnectionNumber() 0 when the
  // registry could not take it).
  KvContext(int32_t data_access_mode, uint32_t transfer_size);
  // Destroys what the tables still hold (streams and statements are normally closed and
  // freed before), destroys the user fields, each handing its values to its callback,
  // and leaves the registry.
  ~KvContext() override;

  int32_t ConnectionNumber() const { return connection_number_; }
  KvConnectionState State() const { return state_; }
  void SetState(KvConnectionState state) { state_ = state; }
  KvConnectionState SavedStreamState() const { return saved_stream_state_; }
  void SetSavedStreamState(KvConnectionState state) { saved_stream_state_ = state; }
  kvs_mutex* Mutex() { return &mutex_; }

  // Lifecycle.
  KvStatus Connect(const char* host, const char* database, const char* user, const char* password);
  KvStatus InitializeDatabase(const char* host, const char* database, const char* user, const char* password);
  KvStatus Disconnect();
  KvStatus StartVersionAccess(const char* version_name);
  KvStatus EndVersionAccess();
  // Ends the transaction on the client and the server; the abort's status.
  KvStatus Abort();
  // prefix (may be null) names the committed state; *version_name gets its copy.
  KvStatus CommitTransaction(const char* prefix, char** version_name);
  KvStatus FlushChanges() override;
  // Attribute values are checked by the attribute meta-objects' own rules.
  KvStatus CheckAttributeValue(KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner) override;
  KvStatus DebugReset();
  // Drops unchanged ordinary instances from the cache. Always SUCCESS.
  KvStatus FreeObjects(int32_t count, const KvOid* oids);
  // Checks the arguments of an entry-point lookup; *has_dictionaries 1 when dictionaries
  // are attached to the attribute.
  KvStatus CheckEntryPointArgs(const char* key, uint32_t key_length, KvOid attribute, KvOid class_oid,
                               int* has_dictionaries);

  // The error exit's view of the context.
  void AbortTransaction() override { Abort(); }
  void SetStateConnected() override { state_ = CONNECTED; }
  void ConnectionLost() override;
  KvStatus KnownLinkLoss() override { return LinkLoss(false); }

  // The loss of the link to the server, which a call reports before anything else:
  // CONNLOST through the common error exit (a transaction or version access is then over
  // on the client, state CONNECTED) once the loss is known, and, in a transaction or
  // version access, also once the library's watch heard that the server closed or reset
  // the connection (kvrpc::WatchLink; the channel is then asked to confirm). Calls made
  // inside another call on this connection (CallScope) leave the check to it. SUCCESS
  // otherwise. Without a loss or a hang-up heard, reads three fields and asks nothing, so
  // that calls served from the cache pay next to nothing for it.
  KvStatus CheckLink() {
    if (calls_under_way_ != 0 || !LinkMayBeLost()) return STS_KORVANE_SUCCESS;
    return ReportLinkLoss(false);
  }
  // As CheckLink, but in a transaction or version access the channel is asked now whether
  // the server is gone, heard of or not: for a call whose answer depends on it (a
  // disconnect inside a transaction).
  KvStatus CheckLinkNow() {
    if (calls_under_way_ != 0) return STS_KORVANE_SUCCESS;
    return ReportLinkLoss(true);
  }

  // Marks a call under way on the connection for the scope's life: the calls it makes on
  // the same connection (SQL's own calls, daemons) leave the look at the channel to it.
  class CallScope {
   public:
    explicit CallScope(KvContext* ctx) : ctx_(ctx) { ++ctx_->calls_under_way_; }
    ~CallScope() { --ctx_->calls_under_way_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    KvContext* ctx_;
  };

  // State tests.
  bool InTransaction() const;
  bool InVersionAccess() const;
  // Reading objects needs a transaction or a version access.
  bool AllowsRead() const;
  // Changing objects needs TRANSACTION, SRVNOCHECK, STREAMMODIF or STREAMMODIFCONTEXT.
  bool AllowsChange() const;
  // The state that opening a stream in `state` leads to; false when no stream may be
  // opened there (no transaction or version access).
  static bool StreamStateFor(KvConnectionState state, KvConnectionState* next);
  // Moves to the stream state, saving the state found when it changes; false (nothing
  // changed) when no stream may be opened.
  bool EnterStreamState();
  // When the last stream closes: back to the state saved on entering.
  void LeaveStreamState();
  bool IsReadOnly() const { return DataAccessMode() == kKvModeReadOnly; }
  bool NoClientModification();
  bool SchemaChanged() const { return modification_kind_ == kSchemaModified; }
  bool DataChanged() const { return modification_kind_ == kDataModified; }
  int32_t ModificationKind() const { return modification_kind_; }
  void SetModificationKind(int32_t kind) { modification_kind_ = kind; }

  // Streams: handles are slot + 1. Add returns 0 when the table cannot grow.
  int32_t AddStream(KvContextStream* stream);
  KvContextStream* Stream(int32_t handle) const;
  void ClearStreamSlot(int32_t handle);
  bool HasOpenStreams() const;
  void CloseAllStreams();

  // Statement records: the same on the statement table.
  int32_t AddStatement(KvContextStatement* statement);
  KvContextStatement* Statement(int32_t handle) const;
  void ClearStatementSlot(int32_t handle);
  bool HasStatements() const;
  KvContextStatement* FindStatementByName(const char* name) const;
  // Frees every record (all != 0) or every record that is not an SQL statement.
  void FreeStatements(int all);
  int32_t LastStatementHandle() const { return last_statement_handle_; }
  void SetLastStatementHandle(int32_t handle) { last_statement_handle_ = handle; }

  // User fields: handles are slot + 1.
  KvStatus InitUserField(int32_t* handle, KvUserFieldFree free_callback);
  KvStatus SetUserFieldValue(int32_t handle, KvOid oid, int32_t value);
  KvStatus GetUserFieldValue(int32_t handle, KvOid oid, int32_t* value);
  KvStatus RemoveUserFieldValue(int32_t handle, KvOid oid);
  KvStatus ClearUserField(int32_t handle);

  // Values that the before-update daemons save for their after-update partners. The
  // context owns the two copies (malloc'ed) and frees them.
  char* saved_name_ = nullptr;
  void* saved_value_ = nullptr;
  int32_t saved_word_ = 0;

  // Flags of the SQL layer.
  int sql_switched_mode_ = 0;      // data access mode switched by SQL; commit sets 0 back
  int sql_version_access_ = 0;     // version access opened by SQL: 1 for a read, 2 by SET TRANSACTION
  int sql_transaction_ = 0;        // transaction opened by SQL
  int sql_no_transactions_ = 0;    // SQL may not open transactions (option 7, inverted)
  int sql_unresolved_method_ = 0;  // a stored method has an unresolved reference
  std::string sql_unresolved_name_;  // the first such method noted while the flag is set
  // Sets the flag for the method `name`, the one a refused commit names when it is the
  // first.
  void NoteUnresolvedMethod(const char* name) {
    if (sql_unresolved_method_ == 0) sql_unresolved_name_ = name != nullptr ? name : "";
    sql_unresolved_method_ = 1;
  }
  // What the server named of the last plan it refused: the offending object, its
  // attribute or relationship, and the line in the block (0 for what it did not name;
  // all 0 after a user exception).
  KvOid sql_fault_object_ = 0;
  KvOid sql_fault_property_ = 0;
  int32_t sql_fault_line_ = 0;

 private:
  static constexpr int32_t kNothingModified = 0;
  static constexpr int32_t kSchemaModified = 1;
  static constexpr int32_t kDataModified = 2;

  // Grows a pointer table by `growth` empty slots; false (table unchanged) when it cannot.
  static bool GrowTable(void*** table, int32_t* capacity, int32_t growth);
  KvUserField* UserField(int32_t handle) const;
  void ClearSqlFlags();
  // CheckLink's answer once a loss may be there; `ask` asks the channel in a transaction
  // or version access even when nothing was heard.
  KvStatus ReportLinkLoss(bool ask);

  int32_t connection_number_ = 0;
  KvConnectionState state_ = INITED;
  int32_t calls_under_way_ = 0;  // CallScope nesting
  KvConnectionState saved_stream_state_ = INITED;
  KvContextStream** streams_ = nullptr;  // malloc'ed
  int32_t stream_capacity_ = 0;
  KvContextStatement** statements_ = nullptr;  // malloc'ed
  int32_t statement_capacity_ = 0;
  int32_t last_statement_handle_ = 0;
  kvs_mutex mutex_;
  KvUserField** user_fields_ = nullptr;  // malloc'ed
  int32_t user_field_count_ = 0;
  int32_t user_field_capacity_ = 0;
  int32_t modification_kind_ = kNothingModified;  // data access mode 2 only
};

// Each of count lock modes must be KVREAD 1 or KVWRITE 2 (INVALLOCK).
KvStatus KvCheckLockModes(int32_t count, const int32_t* modes);

#endif  // KVOBJECTS_CONTEXT_H
