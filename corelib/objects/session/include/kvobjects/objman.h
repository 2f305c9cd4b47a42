// Object manager: the layer of a connection between the object cache and the connection
// context. It opens and closes the connection to the data server, checks that the
// database carries the meta-schema this library understands (writing it into a database
// that has none), keeps the cached schema objects in step with the server, and opens and
// ends transactions and version accesses.
//
// Every method returns a KvStatus; a failure has its message formatted into the calling
// thread's error record (server codes that no table translates are returned unchanged).
//
// Cached schema by data access mode:
//   0  the whole meta-schema is loaded at connect and reloaded when the server's schema
//      time moves on (transaction start) or a version reads an older schema;
//   1  the meta-schema is loaded at each version-access start;
//   2  only the predefined objects are loaded at each transaction or version-access
//      start, the rest on demand; schema objects are dropped at the end of each
//      transaction.
//
// Threading: none; a connection is used by one thread at a time.
#ifndef KVOBJECTS_OBJMAN_H
#define KVOBJECTS_OBJMAN_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/objcache.h"
#include "kvobjects/ptrarray.h"

// Version the server's dictionary must bind under "dump-version" and
// "meta-schema-version" for this library to use the database (fixed).
constexpr int32_t kKvDumpVersion = 9;
constexpr int32_t kKvMetaSchemaVersion = 2;
// Dictionary keys of those two values (fixed).
constexpr const char* kKvDumpVersionKey = "dump-version";
constexpr const char* kKvMetaSchemaVersionKey = "meta-schema-version";

// Data access modes (connection option 2). 99 is mode 0 with the commit checks off.
constexpr int32_t kKvModeNormal = 0;
constexpr int32_t kKvModeReadOnly = 1;
constexpr int32_t kKvModeSchema = 2;
constexpr int32_t kKvModeNoChecks = 99;

// Which forms the entry-point lookups use: those of a transaction or of a version access.
enum class KvLookupForms { kTransaction, kVersionAccess };

class KvObjMan : public KvObjCache {
 public:
  // data_access_mode 0, 1, 2 or 99; transfer_size in bytes (65064 by default).
  KvObjMan(int32_t data_access_mode, uint32_t transfer_size);
  ~KvObjMan() override;

  // Sends the transaction's pending changes to the server without committing.
  virtual KvStatus FlushChanges();
  // Commits the transaction: checks, writes every change, asks the server to commit and,
  // given a prefix, names the committed state (*version_name receives a copy the caller
  // frees). schema_modified is 1 when schema objects were changed.
  virtual KvStatus Commit(const char* prefix, char** version_name, int schema_modified);

  // Connection. host and database must outlive the connection.
  // Mode 0: opens the channel, checks the versions and loads the whole meta-schema.
  // INCOMPVERSION and DBNOTINIT (database, host) leave no channel open.
  KvStatus Connect(const char* host, const char* database, const char* user, const char* password);
  // Modes 1 and 2: opens the channel in that mode and checks the versions; no schema
  // object is loaded.
  KvStatus ConnectInMode(const char* host, const char* database, const char* user, const char* password,
                         int32_t mode);
  // "dump-version" must be 9 and "meta-schema-version" 2 (INCOMPVERSION); a missing key
  // gives DBNOTINIT naming the database and the host.
  KvStatus CheckMetaSchemaVersion();
  // Empties the cache, aborts an open server transaction, closes the channel. The close's
  // status (SUCCESS when no channel was open).
  KvStatus Disconnect();

  // Transactions.
  KvStatus StartTransaction(int32_t priority);
  KvStatus Abort();

  // Version access: a null name reads the current state; an empty or unknown name fails
  // with NOSUCHVERSION. Mode 0 form and mode 1/2 form.
  KvStatus StartVersionAccess(const char* version_name);
  KvStatus StartVersionAccessInMode(const char* version_name);
  // The server time of a named version (0 for null) and the start of the server's
  // version access at it; *time receives the time granted.
  KvStatus ResolveVersion(const char* version_name, int32_t* time);
  // Drops the transaction's objects, then ends the server's version access.
  KvStatus EndVersionAccess();
  // Read time 0 and the end of the server's version access; the cache is kept.
  KvStatus EndVersionAccessKeep();
  // Debug resets. Mode 0: abort a server transaction (dropping its objects), else end a
  // version access and reload the meta-schema. Modes 1 and 2: the same without reload.
  KvStatus AbortOrEndAccess();
  KvStatus ResetAccess();

  // Switches the data access mode (0, 1, 2 or 99); when connected, refreshes the cached
  // schema for the new mode. A user who may only read cannot leave mode 1 while connected
  // (OPDENIED).
  KvStatus SetDataAccessMode(int32_t mode);
  // Drops the transaction's objects, keeping schema objects in every mode.
  void FlushCache();
  // The server changed objects inside the open transaction behind the cache (a stored
  // method or compound statement ran): the instances that hold nothing of the
  // transaction go, to be read again when asked for, and those the transaction changed
  // and has sent are read again at once, so that every later read and every later
  // update starts from what the server holds. One that the server no longer has counts
  // as deleted. Nothing to do outside a transaction.
  KvStatus ReloadAfterServerChanges();

  // Writes the predefined meta-schema into a database that has none, through a channel of
  // its own in mode 2. A replicated database is refused with DBNOTINIT. A database that
  // another client initialised meanwhile counts as SUCCESS. Nothing stays open.
  KvStatus CreateMetaSchema(const char* host, const char* database, const char* user, const char* password);

  // Meta-schema loading. freeze 1 makes the loaded objects frozen.
  KvStatus LoadMetaSchema(int freeze);        // modes 0 and 1: the whole meta-schema
  KvStatus LoadPredefinedSchema(int freeze);  // mode 2: the predefined objects only
  KvStatus MakePredefinedClasses();
  KvStatus LoadSchemaExtents(int freeze);
  // Every instance of class_oid and of its subclasses into the cache.
  KvStatus LoadClassExtent(KvOid class_oid, int freeze);

  // Schema objects that the current transaction used (mode 0 only; no-ops otherwise).
  void MarkSchemaRead(KvObjHandle* object);
  void ForgetSchemaRead();
  const KvPtrArray* SchemaRead() const { return schema_read_; }

  // What the object model asks of the object manager.
  bool DaemonsSuppressed() const override { return daemons_suppressed_ != 0; }
  bool LoadingPredefinedSchema() const override { return meta_schema_loading_ != 0; }
  void SetDaemonsSuppressed(int suppressed) { daemons_suppressed_ = suppressed; }

  uint32_t SchemaTime() const { return schema_time_; }
  void SetSchemaTime(uint32_t time) { schema_time_ = time; }
  KvLookupForms LookupForms() const { return lookup_forms_; }
  // 1 when the connected user holds no privileges and may only read.
  int ReadOnlyUser() const { return read_only_user_; }

  // Own instance counts read at a version's time, outside a transaction: the state of a
  // time never changes, so a count asked again at the same time (as each query of a run
  // with nothing committed in between asks it to price its plan) needs no exchange.
  bool CachedInstanceCount(KvOid class_oid, int32_t* count) const;
  void KeepInstanceCount(KvOid class_oid, int32_t count);

  // Identifiers handed out by the server ahead of creations.
  KvOid* preallocated_ = nullptr;  // malloc'ed
  int32_t preallocated_capacity_ = 0;
  int32_t preallocated_next_ = 0;
  int32_t preallocated_filled_ = 0;

 protected:
  // Shared start of the three ways of opening a channel: object-model start, buffer size,
  // channel open in `mode`, process handler and transfer buffer. A failure after the
  // channel opened closes it.
  KvStatus OpenChannel(const char* host, const char* database, const char* user, const char* password,
                       int32_t mode);
  // Closes the channel after a failure, keeping the failure's text for the caller.
  void CloseAfterFailure();

 private:
  KvStatus EvaluateVersionKey(const char* key, int32_t expected);
  KvStatus ReloadMetaSchemaAt(uint32_t time);
  // Reloads the meta-schema as it is now, the time held by a version access while it
  // loads (none may be open); the read time is 0 afterwards.
  KvStatus LoadMetaSchemaNow();
  // The server's schema time for a version access granted at `version_time`.
  void ServerSchemaTimeAt(uint32_t version_time, int32_t* server_schema_time);
  KvStatus RecordUserPrivileges(const char* user, const char* password, int32_t mode);
  KvStatus WriteBootstrap();
  KvStatus MakeBootstrapEntryPoints();
  KvStatus SendBootstrapObjects();

  KvPtrArray* schema_read_ = nullptr;  // mode 0 contexts only
  int daemons_suppressed_ = 0;
  uint32_t schema_time_ = 0;                   // server time of the cached meta-schema
  KvObjHandle** bootstrap_handles_ = nullptr;  // only while a bootstrap runs
  int meta_schema_loading_ = 0;
  KvLookupForms lookup_forms_ = KvLookupForms::kTransaction;
  int read_only_user_ = 0;
  struct InstanceCountAt {
    uint32_t time = 0;  // 0: unused
    KvOid class_oid = 0;
    int32_t count = 0;
  };
  static constexpr size_t kInstanceCountsKept = 8;
  InstanceCountAt instance_counts_[kInstanceCountsKept];
  size_t next_instance_count_ = 0;  // the slot the next count takes
  // The server's schema time as last answered at the start of a version access, and the
  // time that access was granted (0: none). A schema change is a commit, and a commit
  // moves the time: a version access granted at the same time again (each read statement
  // of a run with nothing committed in between) has the same answer without asking.
  uint32_t schema_time_asked_at_ = 0;
  int32_t server_schema_time_ = 0;
};

#endif  // KVOBJECTS_OBJMAN_H
