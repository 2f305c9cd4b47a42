// Connection context: the state, the stream, statement and user-field tables, and the
// context's own handling of connect, commit, abort and version access.
#include "kvobjects/context.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kvobjects/attrmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"

// ---------------------------------------------------------------------------------------
// User fields.

KvUserField::KvUserField(KvUserFieldFree free_callback) : map_(nullptr), free_callback_(free_callback) {}

KvUserField::~KvUserField() { Clear(); }

// Undoes the packing done by Set: the pointer-sized map entry is narrowed back to the 32-bit value
// before the callback gets it. A field made without a callback just drops its values.
void KvUserField::Hand(void* stored) const {
  if (free_callback_ != nullptr) {
    free_callback_(static_cast<int32_t>(reinterpret_cast<uintptr_t>(stored)));
  }
}

// The value is stored in the pointer itself, with no allocation. Going through uint32_t first
// keeps a negative value from being sign-extended: with 64-bit pointers -1 is stored as
// 0x00000000FFFFFFFF, and the narrowing in Get and Hand gives -1 back. Setting an oid again
// overwrites the old value without passing it to the callback.
void KvUserField::Set(KvOid oid, int32_t value) {
  *map_.FindOrInsert(oid) = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

// Uses Seek rather than FindOrInsert, so reading adds no entry. A stored 0 and a missing entry
// look the same to the caller.
int32_t KvUserField::Get(KvOid oid) {
  Pix pos = map_.Seek(oid);
  if (pos == nullptr) return 0;
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(*map_.Contents(pos)));
}

void KvUserField::Remove(KvOid oid) {
  Pix pos = map_.Seek(oid);
  if (pos == nullptr) return;
  // The value is read before its entry goes.
  void* stored = *map_.Contents(pos);
  map_.Del(oid);
  Hand(stored);
}

void KvUserField::Clear() {
  // Starts again from the first entry on each pass instead of stepping a position onward, because
  // Del takes away the entry the position refers to. Key and value are copied out before that, and
  // the callback runs only once the entry is gone.
  while (map_.Count() > 0) {
    Pix pos = map_.First();
    if (pos == nullptr) break;
    const uint32_t key = *map_.Key(pos);
    void* stored = *map_.Contents(pos);
    map_.Del(key);
    Hand(stored);
  }
}

// ---------------------------------------------------------------------------------------
// Construction.

KvContext::KvContext(int32_t data_access_mode, uint32_t transfer_size)
    : KvObjMan(data_access_mode, transfer_size) {
  kvs_mutex_init(&mutex_);
  // The results of these three calls are not needed: a table that could not be allocated keeps
  // capacity 0, which AddStream, AddStatement and InitUserField see as full, so they try to grow
  // it again.
  GrowTable(reinterpret_cast<void***>(&streams_), &stream_capacity_, kTableGrowth);
  GrowTable(reinterpret_cast<void***>(&statements_), &statement_capacity_, kTableGrowth);
  GrowTable(reinterpret_cast<void***>(&user_fields_), &user_field_capacity_, kUserFieldGrowth);
  // Comes last because other threads can find the context by its number from here on, when its
  // mutex and tables are already set up.
  connection_number_ = KvContextRegistry::Add(this);
}

KvStatus KvContext::CheckAttributeValue(KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner) {
  return KvCheckAttributeSlot(this, attribute, slot, owner);
}

KvContext::~KvContext() {
  // Streams and statements are normally closed and freed before; whatever is left still
  // belongs to the context.
  for (int32_t i = 0; i < stream_capacity_; ++i) delete streams_[i];
  // Empty slots hold null, on which delete does nothing, so the whole capacity is walked without a
  // test.
  for (int32_t i = 0; i < statement_capacity_; ++i) delete statements_[i];
  free(streams_);
  free(statements_);
  // User fields fill their table without gaps, so the count is the bound here, not the capacity.
  // Each destructor passes the field's remaining values to its callback.
  for (int32_t i = 0; i < user_field_count_; ++i) delete user_fields_[i];
  free(user_fields_);
  kvs_mutex_destroy(&mutex_);
  free(saved_name_);
  free(saved_value_);
  KvContextRegistry::Remove(connection_number_, this);
}

// Works for the first allocation too, since realloc of a null pointer allocates. Only the new tail
// is zeroed: growing from 4 by 4 clears slots 4 to 7. The capacity must be updated after the
// memset, which uses the old value to find that tail. If realloc fails, the old block is still
// valid and still owned by the table.
bool KvContext::GrowTable(void*** table, int32_t* capacity, int32_t growth) {
  const size_t slots = static_cast<size_t>(*capacity) + static_cast<size_t>(growth);
  void* grown = realloc(*table, slots * sizeof(void*));
  if (grown == nullptr) return false;
  *table = static_cast<void**>(grown);
  memset(*table + *capacity, 0, static_cast<size_t>(growth) * sizeof(void*));
  *capacity = static_cast<int32_t>(slots);
  return true;
}

// ---------------------------------------------------------------------------------------
// Lifecycle.

KvStatus KvContext::Connect(const char* host, const char* database, const char* user, const char* password) {
  KvStatus status;
  // The mode chosen at construction or set since decides how the connection is opened. A failure
  // leaves the state as it was; only success moves it to CONNECTED.
  switch (DataAccessMode()) {
    case kKvModeNormal:
      status = KvObjMan::Connect(host, database, user, password);
      break;
    case kKvModeReadOnly:
    case kKvModeSchema:
      status = ConnectInMode(host, database, user, password, DataAccessMode());
      break;
    default:
      return KvSetErrorArgs(STS_KORVANE_INVALDATAACCESSMODE, 1, DataAccessMode());
  }
  if (KV_STS_SUCCESS(status)) state_ = CONNECTED;
  return status;
}

KvStatus KvContext::InitializeDatabase(const char* host, const char* database, const char* user,
                                       const char* password) {
  return CreateMetaSchema(host, database, user, password);
}

KvStatus KvContext::Disconnect() {
  // Frees SQL statements as well as named selections, and does so before the disconnect, whatever
  // status that then returns.
  FreeStatements(1);
  return KvObjMan::Disconnect();
}

KvStatus KvContext::StartVersionAccess(const char* version_name) {
  const KvStatus status = DataAccessMode() == kKvModeNormal ? KvObjMan::StartVersionAccess(version_name)
                                                            : StartVersionAccessInMode(version_name);
  // InVersionAccess, AllowsRead and the stream transitions all go by this state, so it is set only
  // once the access is really open.
  if (KV_STS_SUCCESS(status)) state_ = VERSIONMODE;
  return status;
}

// Does not set the state itself; ConnectionLost, for one, does that after the call.
KvStatus KvContext::EndVersionAccess() {
  sql_switched_mode_ = 0;
  sql_version_access_ = 0;
  CloseAllStreams();
  // Mode 2 keeps what it read: its schema objects are dropped per transaction instead.
  return DataAccessMode() == kKvModeSchema ? EndVersionAccessKeep() : KvObjMan::EndVersionAccess();
}

KvStatus KvContext::Abort() {
  // Must precede the switch back to normal mode below, after which this test would no longer see
  // schema mode.
  if (DataAccessMode() == kKvModeSchema) modification_kind_ = kNothingModified;
  CloseAllStreams();
  // Named selections do not outlive the transaction; SQL statement handles do.
  FreeStatements(0);
  sql_unresolved_method_ = 0;
  // The base class ends the transaction only after the streams and named selections that depend on
  // it are gone.
  KvStatus status = KvObjMan::Abort();
  // A schema mode SQL raised for its statements ends with their transaction, whether it
  // commits or not.
  if (sql_switched_mode_) {
    // A failed reset is reported only when the abort itself succeeded, so that the first error is
    // the one the caller sees.
    const KvStatus reset = SetDataAccessMode(kKvModeNormal);
    if (KV_STS_SUCCESS(status) && !KV_STS_SUCCESS(reset)) status = reset;
  }
  // Cleared whether or not the abort succeeded, but only after sql_switched_mode_ has been read
  // above.
  ClearSqlFlags();
  return status;
}

void KvContext::ConnectionLost() {
  // Only the client's half is left to drop: the server's half of each call below fails at
  // once on the lost channel.
  if (InTransaction()) {
    Abort();
  } else if (InVersionAccess()) {
    EndVersionAccess();
  } else {
    return;
  }
  state_ = CONNECTED;
}

KvStatus KvContext::ReportLinkLoss(bool ask) {
  // Outside a transaction or version access the loss takes nothing from the program: it
  // is reported once a call met it, and the channel is not asked.
  const bool ask_channel = InTransaction() || InVersionAccess();
  // A loss already known is reported in any state. Otherwise the channel is looked at only inside
  // a transaction or version access, and then only if the caller insists or a hang-up was heard. A
  // context that is merely CONNECTED, with a suspected but unconfirmed loss, therefore gets
  // SUCCESS.
  if (!LinkKnownLost() && !(ask_channel && (ask || LinkMayBeLost()))) return STS_KORVANE_SUCCESS;
  // The channel may turn out to be alive after all; that success is returned directly, and only a
  // real loss goes through the error exit.
  const KvStatus lost = LinkLoss(ask_channel);
  return KV_STS_SUCCESS(lost) ? lost : KvCtxErrorExit(this, lost);
}

void KvContext::ClearSqlFlags() {
  sql_switched_mode_ = 0;
  sql_version_access_ = 0;
  sql_transaction_ = 0;
  sql_no_transactions_ = 0;
}

KvStatus KvContext::CommitTransaction(const char* prefix, char** version_name) {
  const int schema_modified = modification_kind_ == kSchemaModified ? 1 : 0;
  // Refuses before anything is touched: streams, flags and the open transaction stay as they were,
  // so the caller can resolve the method or abort.
  if (DataAccessMode() == kKvModeSchema && sql_unresolved_method_) {
    return KvSetErrorArgs(STS_KORVANE_UNRESOLVED_METHOD, 2, sql_unresolved_name_.c_str(),
                          "Try SQL statement \"COMPILE ALL\" to see which method is failing");
  }
  CloseAllStreams();
  const KvStatus status = Commit(prefix, version_name, schema_modified);
  // Besides success, these three failures mean that the transaction no longer exists. After a
  // deadlock abort, for example, the mode, flags and modification kind are reset below just as
  // after a commit, while the caller still receives STS_KORVANE_DEADLOCKABORT.
  const bool transaction_gone = KV_STS_SUCCESS(status) || status == STS_KORVANE_DEADLOCKABORT ||
                                status == STS_KORVANE_TRANABORTED || status == STS_KORVANE_SCHEMATRANABORTED;
  if (!transaction_gone) {
    // The transaction stays open on the client with every change it made, so it keeps
    // the kind of them too: forgotten, it would let the other sort in beside changes
    // that the flush before a plan then leaves unsent. The error exit decides what
    // follows.
    return status;
  }
  KvStatus result = status;
  if (sql_switched_mode_) {
    const KvStatus reset = SetDataAccessMode(kKvModeNormal);
    // The commit's own failure takes precedence over that of the reset.
    if (KV_STS_SUCCESS(status) && !KV_STS_SUCCESS(reset)) result = reset;
  }
  ClearSqlFlags();
  modification_kind_ = kNothingModified;
  return result;
}

KvStatus KvContext::FlushChanges() {
  // Schema changes reach the server only with the commit.
  if (modification_kind_ == kSchemaModified) return STS_KORVANE_SUCCESS;
  return KvObjMan::FlushChanges();
}

KvStatus KvContext::DebugReset() {
  CloseAllStreams();
  switch (DataAccessMode()) {
    case kKvModeNormal:
      return AbortOrEndAccess();
    case kKvModeReadOnly:
      return ResetAccess();
    default:
      modification_kind_ = kNothingModified;
      FreeStatements(1);
      return ResetAccess();
  }
}

// Oids that Lookup does not find, or whose object ReleasableInstance refuses, are passed over
// without ending the loop.
KvStatus KvContext::FreeObjects(int32_t count, const KvOid* oids) {
  if (oids == nullptr) return STS_KORVANE_SUCCESS;
  for (int32_t i = 0; i < count; ++i) {
    KvObjHandle* object = Lookup(oids[i]);
    if (object != nullptr && ReleasableInstance(object)) Remove(oids[i]);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvContext::CheckEntryPointArgs(const char* key, uint32_t key_length, KvOid attribute,
                                        KvOid class_oid, int* has_dictionaries) {
  // Set before the first check, so that each error return leaves a defined 0 in the caller's
  // variable.
  if (has_dictionaries != nullptr) *has_dictionaries = 0;
  if (key == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Valid lengths run from 1 to 256. The length is checked before anything is fetched, so a bad
  // key costs no object access.
  if (key_length == 0 || key_length > kMaxEntryPointKey) {
    // The key need not be terminated: the message gets a terminated copy.
    const std::string shown(key, key_length);
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, shown.c_str(), 1,
                          static_cast<int32_t>(kMaxEntryPointKey));
  }
  KvObjHandle* attribute_object = nullptr;
  KvStatus status = FetchWithRelationships(attribute, &attribute_object, 0);
  if (!KV_STS_SUCCESS(status)) return status;
  // A class oid of 0 means that no particular class is asked for, and the ownership check is
  // skipped.
  if (class_oid != 0) {
    KvObjHandle* class_object = nullptr;
    status = FetchWithRelationships(class_oid, &class_object, 0);
    if (!KV_STS_SUCCESS(status)) return status;
    bool found = false;
    KvPtrArray classes;
    KvClassBase* as_class = class_object->AsClass();
    if (as_class != nullptr) {
      status = as_class->AllSuperclasses(this, &classes);
      if (!KV_STS_SUCCESS(status)) return status;
    }
    // The superclass list is completed with the class itself, so an attribute the class defines
    // directly is found as well as an inherited one. If the object is not a class, AsClass gives
    // null and it is the only entry searched.
    classes.Push(class_oid);
    for (int32_t i = 0; i < classes.Count() && !found; ++i) {
      KvObjHandle* owner = nullptr;
      status = FetchWithRelationships(static_cast<KvOid>(classes.At(i)), &owner, 0);
      if (!KV_STS_SUCCESS(status)) return status;
      // RelValue can give null, which counts as an owner without attributes and lets the search go
      // on to the next class.
      const KvRelValue* attributes = owner->RelValue(PredefinedOid(kKvPdAttributes));
      found = attributes != nullptr && attributes->Contains(attribute);
    }
    if (!found) {
      const char* attribute_name = attribute_object->DisplayName(this, nullptr);
      const char* class_name = class_object->DisplayName(this, nullptr);
      return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSATT, 2, attribute_name, class_name);
    }
  }
  const KvRelValue* dictionaries = attribute_object->RelValue(PredefinedOid(kKvPdEntryPoint));
  if (has_dictionaries != nullptr) {
    *has_dictionaries = dictionaries != nullptr && dictionaries->Successors().Count() > 0 ? 1 : 0;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCheckLockModes(int32_t count, const int32_t* modes) {
  for (int32_t i = 0; i < count; ++i) {
    // The null test sits inside the loop, so a null array is accepted with a count of 0 and is
    // INVALLOCK with a positive count.
    if (modes == nullptr || (modes[i] != 1 && modes[i] != 2)) {
      return KvSetError(STS_KORVANE_INVALLOCK);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// State tests.

bool KvContext::InTransaction() const {
  // The four states left to the default are INITED, CONNECTED, VERSIONMODE and STREAMVERSIONMODE.
  // STREAMREAD counts as a transaction because version access has a stream state of its own.
  switch (state_) {
    case TRANSACTION:
    case SRVNOCHECK:
    case SRVCHECK:
    case COMMIT:
    case STREAMREAD:
    case STREAMMODIF:
    case STREAMMODIFCONTEXT:
    case TRANNOMODIF:
      return true;
    default:
      return false;
  }
}

bool KvContext::InVersionAccess() const { return state_ == VERSIONMODE || state_ == STREAMVERSIONMODE; }

// Excluding these two states leaves exactly those that InTransaction or InVersionAccess accepts. A
// state added to the enum would be readable by default, but would not count as a transaction until
// listed there.
bool KvContext::AllowsRead() const { return state_ != INITED && state_ != CONNECTED; }

// Agrees with StreamStateFor: opening a stream from TRANSACTION or SRVNOCHECK leads to a state
// that still allows changes, while one opened from SRVCHECK, COMMIT or TRANNOMODIF leads to
// STREAMREAD, which does not.
bool KvContext::AllowsChange() const {
  return state_ == TRANSACTION || state_ == SRVNOCHECK || state_ == STREAMMODIF ||
         state_ == STREAMMODIFCONTEXT;
}

bool KvContext::StreamStateFor(KvConnectionState state, KvConnectionState* next) {
  // Each stream state maps to itself, so opening further streams changes nothing. EnterStreamState
  // relies on this to recognise that a stream state is already in force.
  switch (state) {
    case TRANSACTION:
      *next = STREAMMODIFCONTEXT;
      return true;
    case SRVNOCHECK:
      *next = STREAMMODIF;
      return true;
    case SRVCHECK:
    case COMMIT:
    case TRANNOMODIF:
      *next = STREAMREAD;
      return true;
    case VERSIONMODE:
      *next = STREAMVERSIONMODE;
      return true;
    case STREAMREAD:
    case STREAMVERSIONMODE:
    case STREAMMODIF:
    case STREAMMODIFCONTEXT:
      *next = state;
      return true;
    default:
      *next = state;
      return false;
  }
}

bool KvContext::EnterStreamState() {
  KvConnectionState next;
  if (!StreamStateFor(state_, &next)) return false;
  // The state is saved only on a real change. From TRANSACTION, the first stream saves TRANSACTION
  // and moves to STREAMMODIFCONTEXT; a second one finds next equal to the state and leaves the
  // saved value alone. Saving again would make LeaveStreamState return to a stream state with no
  // stream open.
  if (next != state_) {
    saved_stream_state_ = state_;
    state_ = next;
  }
  return true;
}

// Does nothing outside the stream states, so a late call cannot bring back an old transaction
// state once the context has been set to CONNECTED.
void KvContext::LeaveStreamState() {
  switch (state_) {
    case STREAMREAD:
    case STREAMVERSIONMODE:
    case STREAMMODIF:
    case STREAMMODIFCONTEXT:
      state_ = saved_stream_state_;
      break;
    default:
      break;
  }
}

// False does not always mean that changes exist: without a transaction or version access the
// answer is false as well. Version access gives true without looking at the change lists.
bool KvContext::NoClientModification() {
  switch (state_) {
    case INITED:
    case CONNECTED:
      return false;
    case VERSIONMODE:
    case STREAMVERSIONMODE:
      return true;
    default:
      break;
  }
  if (!ChangedObjects().empty() || !ClassesWithChanges().empty()) return false;
  // The list of changed schema objects counts only in schema mode.
  return DataAccessMode() != kKvModeSchema || ChangedSchemaList().empty();
}

// ---------------------------------------------------------------------------------------
// Stream and statement tables.

int32_t KvContext::AddStream(KvContextStream* stream) {
  // Takes the lowest empty slot, so handles are reused once a stream is gone. With all 4 slots in
  // use the search stops at 4, the table grows to 8 and the new stream gets slot 4, handle 5. When
  // 0 is returned the stream was not stored and still belongs to the caller.
  int32_t slot = 0;
  while (slot < stream_capacity_ && streams_[slot] != nullptr) ++slot;
  if (slot == stream_capacity_ &&
      !GrowTable(reinterpret_cast<void***>(&streams_), &stream_capacity_, kTableGrowth)) {
    return 0;
  }
  streams_[slot] = stream;
  return slot + 1;
}

KvContextStream* KvContext::Stream(int32_t handle) const {
  return handle >= 1 && handle <= stream_capacity_ ? streams_[handle - 1] : nullptr;
}

// Empties the slot without destroying the stream, which from then on is the caller's to delete.
// Handles out of range are ignored.
void KvContext::ClearStreamSlot(int32_t handle) {
  if (handle >= 1 && handle <= stream_capacity_) streams_[handle - 1] = nullptr;
}

bool KvContext::HasOpenStreams() const {
  for (int32_t i = 0; i < stream_capacity_; ++i) {
    if (streams_[i] != nullptr) return true;
  }
  return false;
}

void KvContext::CloseAllStreams() {
  for (int32_t i = 0; i < stream_capacity_; ++i) {
    KvContextStream* stream = streams_[i];
    if (stream == nullptr) continue;
    // The status of Close is dropped so that one failing stream does not keep the rest open. The
    // slot is emptied before the delete, so the table never points to a destroyed stream.
    stream->Close();
    streams_[i] = nullptr;
    delete stream;
  }
}

int32_t KvContext::AddStatement(KvContextStatement* statement) {
  int32_t slot = 0;
  while (slot < statement_capacity_ && statements_[slot] != nullptr) ++slot;
  if (slot == statement_capacity_ &&
      !GrowTable(reinterpret_cast<void***>(&statements_), &statement_capacity_, kTableGrowth)) {
    return 0;
  }
  // From here the table owns the record, and FreeStatements or the destructor will delete it
  // unless ClearStatementSlot takes it out first.
  statements_[slot] = statement;
  return slot + 1;
}

KvContextStatement* KvContext::Statement(int32_t handle) const {
  return handle >= 1 && handle <= statement_capacity_ ? statements_[handle - 1] : nullptr;
}

void KvContext::ClearStatementSlot(int32_t handle) {
  if (handle >= 1 && handle <= statement_capacity_) statements_[handle - 1] = nullptr;
}

bool KvContext::HasStatements() const {
  for (int32_t i = 0; i < statement_capacity_; ++i) {
    if (statements_[i] != nullptr) return true;
  }
  return false;
}

KvContextStatement* KvContext::FindStatementByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < statement_capacity_; ++i) {
    KvContextStatement* statement = statements_[i];
    // The comparison ignores case; if several records share a name, the one with the lowest handle
    // wins.
    if (statement != nullptr && strcasecmp(statement->StatementName(), name) == 0) {
      return statement;
    }
  }
  return nullptr;
}

void KvContext::FreeStatements(int all) {
  // Previous handles of the freed records, so that the last-created handle can step back
  // over them to the newest record that remains.
  int32_t* previous =
      static_cast<int32_t*>(calloc(static_cast<size_t>(statement_capacity_) + 1, sizeof(int32_t)));
  for (int32_t i = 0; i < statement_capacity_; ++i) {
    KvContextStatement* statement = statements_[i];
    if (statement == nullptr || (!all && statement->IsSqlStatement())) continue;
    // Indexed by handle, hence i + 1 and the extra element in the allocation. It must be read
    // before the record is deleted.
    if (previous != nullptr) previous[i + 1] = statement->PreviousHandle();
    statements_[i] = nullptr;
    delete statement;
  }
  // Limits the walk, because reused handles can form a loop: if record 2 has previous handle 1,
  // and slot 1 was refilled by a record whose previous handle is 2, freeing both would send the
  // walk round forever. Running out of steps leaves the counter at -1, and the handle is then set
  // to 0.
  int32_t steps = statement_capacity_;
  // With handles 1, 2 and 3 created in that order and only 1 an SQL statement, FreeStatements(0)
  // steps from 3 to 2 to 1 and stops there, since record 1 is still in the table. If the array
  // could not be allocated, the handle drops straight to 0.
  while (last_statement_handle_ > 0 && Statement(last_statement_handle_) == nullptr && steps-- > 0) {
    last_statement_handle_ = previous != nullptr && last_statement_handle_ <= statement_capacity_
                                 ? previous[last_statement_handle_]
                                 : 0;
  }
  if (steps < 0) last_statement_handle_ = 0;
  free(previous);
}

// ---------------------------------------------------------------------------------------
// User fields.

KvUserField* KvContext::UserField(int32_t handle) const {
  // Bounded by the count rather than the capacity, since slots past the count hold no field. The
  // value methods below turn the null into INVALFIELD.
  if (handle < 1 || handle > user_field_count_) return nullptr;
  return user_fields_[handle - 1];
}

KvStatus KvContext::InitUserField(int32_t* handle, KvUserFieldFree free_callback) {
  if (handle == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (user_field_count_ == user_field_capacity_ &&
      !GrowTable(reinterpret_cast<void***>(&user_fields_), &user_field_capacity_, kUserFieldGrowth)) {
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  KvUserField* field = new (std::nothrow) KvUserField(free_callback);
  if (field == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  // Fields are only ever appended and stay until the context is destroyed, so a handle remains
  // valid and is never given to another field. The first field goes into slot 0, and the count,
  // now 1, is its handle.
  user_fields_[user_field_count_++] = field;
  *handle = user_field_count_;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvContext::SetUserFieldValue(int32_t handle, KvOid oid, int32_t value) {
  KvUserField* field = UserField(handle);
  if (field == nullptr) return KvSetError(STS_KORVANE_INVALFIELD);
  field->Set(oid, value);
  return STS_KORVANE_SUCCESS;
}

// The handle is checked before the output pointer, so a call with both wrong reports INVALFIELD.
// An oid without a value gives 0 and SUCCESS.
KvStatus KvContext::GetUserFieldValue(int32_t handle, KvOid oid, int32_t* value) {
  KvUserField* field = UserField(handle);
  if (field == nullptr) return KvSetError(STS_KORVANE_INVALFIELD);
  if (value == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *value = field->Get(oid);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvContext::RemoveUserFieldValue(int32_t handle, KvOid oid) {
  KvUserField* field = UserField(handle);
  if (field == nullptr) return KvSetError(STS_KORVANE_INVALFIELD);
  field->Remove(oid);
  return STS_KORVANE_SUCCESS;
}

// Removes the values only; the field keeps its handle and callback and can be filled again.
KvStatus KvContext::ClearUserField(int32_t handle) {
  KvUserField* field = UserField(handle);
  if (field == nullptr) return KvSetError(STS_KORVANE_INVALFIELD);
  field->Clear();
  return STS_KORVANE_SUCCESS;
}
