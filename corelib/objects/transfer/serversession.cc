// Server-call layer: one method per server operation, with the session's own values
// added and failures translated into client codes.
#include "kvobjects/serversession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kvobjects/buffersizes.h"
#include "kvrpc/bulkparts.h"

namespace {

using kv::SameMessage;

// Bit of the replication state word that marks a replicated database.
constexpr int32_t kReplicatedFlag = 1 << 13;
// Room for the peer text that the replication query returns.
constexpr int32_t kReplicaTextSize = 256;

}  // namespace

// Makes this session's channel the current one. Most kvs_ calls below carry no channel argument,
// so each method has to do this before its call, or the request could go out on the channel
// another session set last.
KvStatus KvServerSession::Enter() {
  if (channel_ == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  kvs_rpc_set_handle(channel_);
  return STS_KORVANE_SUCCESS;
}

// Runs a call after Enter(): a refused entry returns its code.
#define KV_ENTER()                                        \
  do {                                                    \
    KvStatus entered_ = Enter();                          \
    if (entered_ != STS_KORVANE_SUCCESS) return entered_; \
  } while (0)

// The call's own code on success, else the server table's translation.
#define KV_CALL_OWN(expr)                                                \
  do {                                                                   \
    KV_ENTER();                                                          \
    const KvStatus status_ = (expr);                                     \
    return KV_STS_SUCCESS(status_) ? status_ : MapServerStatus(status_); \
  } while (0)

// SUCCESS on success, else the server table's translation.
#define KV_CALL_SUCCESS(expr)                                                        \
  do {                                                                               \
    KV_ENTER();                                                                      \
    const KvStatus status_ = (expr);                                                 \
    return KV_STS_SUCCESS(status_) ? STS_KORVANE_SUCCESS : MapServerStatus(status_); \
  } while (0)

namespace {

// Data access modes a session is opened in (fixed values).
constexpr int kReadOnlyDataMode = 1;
// Used in Open() to choose the wording of a refusal; the refusal itself depends only on the mode
// not being read-only.
constexpr int kSchemaChangesMode = 2;

}  // namespace

// Connects, then asks for the user's privileges, and keeps the channel only if both steps succeed.
// A session that already holds a channel is refused and left as it is. On any failure channel_
// ends up null, so the same object can be opened again with other values.
KvStatus KvServerSession::Open(const char* host, const char* database, const char* user, const char* password,
                               int data_access_mode, int32_t* buffer_choice) {
  if (channel_ != nullptr) return KvSetError(STS_KORVANE_NOTDISCONN);
  link_lost_ = false;
  host_ = host != nullptr ? host : "";
  database_ = database != nullptr ? database : "";
  kvs_rpc_connection* channel = nullptr;
  // The buffer size and the priority are handed over here, at connection time, so both must be set
  // before this call to have an effect on the new channel.
  const KvStatus connected = kvs_connect(&channel, host, database, user, password, kKvObjectSurface,
                                         kvbuf::PortSize(buffer_size_), priority_);
  // Nothing has been stored in channel_ yet, so there is nothing to close on this path. Connection
  // failures have a translation of their own, apart from the server table.
  if (!KV_STS_SUCCESS(connected)) return MapConnectStatus(connected);
  channel_ = channel;
  link_mark_ = rpc_link_mark(channel);
  if (buffer_choice != nullptr) *buffer_choice = 0;

  int32_t privileges = 0;
  KvStatus status = kvs_get_user_info(user, password, &privileges);
  // Privileges of 0 mean a user who may only read. With privileges 0, mode 1 passes and mode 2 is
  // refused; with any other value the mode is not looked at. The result is kept in a flag because
  // the status alone would not tell this case from a refusal by the server.
  const bool reader_refused = KV_STS_SUCCESS(status) && privileges == 0 && data_access_mode != kReadOnlyDataMode;
  // A server that answers that it has no security has no privileges to report, so the connection
  // stands.
  if (SameMessage(status, STS_KVS_NOSECURITY)) {
    status = STS_KORVANE_SUCCESS;
  } else if (reader_refused) {
    status = STS_KVS_OPDENIED;
  }
  if (KV_STS_SUCCESS(status)) return STS_KORVANE_SUCCESS;
  // The local status was taken before this, so the caller gets the reason for the refusal and not
  // the result of closing. Mapping it after the close also makes it the later of the two errors to
  // be handled.
  Close();
  const KvStatus mapped = MapServerStatus(status);
  if (!reader_refused) return mapped;
  // The message blames the password too; here the password was right and the access mode
  // is the cause, which is what the caller must change.
  char detail[160];
  const char* name = user != nullptr ? user : "";
  // Both texts tell the user what to change: mode 2 needs another user, while the other modes can
  // be replaced by mode 1. snprintf cuts a long user name at the size of the buffer and still
  // terminates the text.
  if (data_access_mode == kSchemaChangesMode) {
    std::snprintf(detail, sizeof detail,
                  "user %s may only read, and data access mode 2 (schema changes) needs a user who may write",
                  name);
  } else {
    std::snprintf(detail, sizeof detail,
                  "user %s may only read: connect in data access mode 1, read-only data (connection option 2 "
                  "set to 1)",
                  name);
  }
  return KvAddErrorDetail(mapped, detail);
}

// Adds to an already mapped lock-wait error who holds the object and how long the wait was. With
// object 418, holder 17, no access to that session's details and a wait of 5 s, the text is
// "object 0x1a2 is held by transaction 17; the lock wait of 5 s ran out". The text is also kept in
// lock_wait_detail_, which is emptied first so that no older text survives an early return.
KvStatus KvServerSession::AddLockWaitDetail(KvStatus mapped) {
  lock_wait_detail_.clear();
  if (channel_ == nullptr) return mapped;
  // The channel is set directly and not through Enter(), as the null case has been dealt with
  // above and must not replace the error being described.
  kvs_rpc_set_handle(channel_);
  char text[256] = {};
  int32_t object = 0;
  int32_t holder = 0;
  // Asked of the server directly: a failure here leaves the message as it is.
  if (transaction_ != 0 && KV_STS_SUCCESS(kvs_obj_lock_info(transaction_, &object, &holder)) && object != 0) {
    char host[16] = {};
    char user[16] = {};
    int32_t pid = 0, start = 0, commit = 0, reads = 0, writes = 0, creates = 0, deletes = 0;
    // The object is known but its holder is not, so there is no transaction to ask about.
    if (holder == 0) {
      std::snprintf(text, sizeof text, "object 0x%x is held by another transaction; ", static_cast<uint32_t>(object));
    } else if (KV_STS_SUCCESS(kvs_tran_info(static_cast<uint32_t>(holder), host, user, &pid, &start, &commit, &reads,
                                            &writes, &creates, &deletes))) {
      // The two names come from the server in fixed 16-byte fields; the last byte is forced to
      // zero so that %s stops inside the field even when a name fills it.
      host[sizeof host - 1] = '\0';
      user[sizeof user - 1] = '\0';
      std::snprintf(text, sizeof text, "object 0x%x is held by transaction %d of user %s on %s, process %d; ",
                    static_cast<uint32_t>(object), holder, user, host, pid);
    } else {
      // Other users' sessions show only to an administrator: the transaction names it.
      std::snprintf(text, sizeof text, "object 0x%x is held by transaction %d; ", static_cast<uint32_t>(object),
                    holder);
    }
  }
  // The second half is appended after whatever was written above. If no holder was found, used is
  // 0 and the sentence about the wait stands alone.
  const size_t used = std::strlen(text);
  // A negative lock_wait_ means that the session set no wait of its own, so there is no number of
  // seconds to print.
  if (lock_wait_ < 0) {
    std::snprintf(text + used, sizeof text - used, "no lock wait was set: the server's default wait ran out");
  } else {
    std::snprintf(text + used, sizeof text - used, "the lock wait of %d s ran out", lock_wait_);
  }
  lock_wait_detail_ = text;
  return KvAddErrorDetail(mapped, text);
}

// Gives up the channel whatever the server answers: a failed disconnect is reported, but the
// session still counts as closed and can be opened again. Closing a session without a channel
// returns the null-pointer error from KV_ENTER().
KvStatus KvServerSession::Close() {
  KV_ENTER();
  const KvStatus status = kvs_disconnect(channel_);
  channel_ = nullptr;
  // The old mark came from the channel that is now gone, so the session takes a fresh one. The
  // pending flag goes too, since an answer still due on that channel can no longer be claimed.
  link_mark_ = std::make_shared<kvrpc::LinkMark>();
  part_pending_ = false;
  const KvStatus result = KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : MapServerStatus(status);
  // Cleared after the mapping, so that a closed session ends with the flag false whatever the
  // mapping did to it.
  link_lost_ = false;
  return result;
}

// Tells whether the link is gone, as a mapped disconnect error or success. Once link_lost_ is set
// the channel is not asked again, because the condition stops at the flag. Without a channel there
// is no link to lose, so the answer is success.
KvStatus KvServerSession::LinkLoss(bool probe) {
  if (channel_ == nullptr) return STS_KORVANE_SUCCESS;
  if (!link_lost_ && rpc_link_lost(channel_, probe ? 1 : 0) == 0) return STS_KORVANE_SUCCESS;
  return MapServerStatus(STS_KVS_DISCONNECT);
}

// The macro contains the return for each of its paths, so a method built on it needs no return
// statement and nothing placed after it would run.
KvStatus KvServerSession::InstallProcessHandler() { KV_CALL_OWN(kvs_install_process_handler()); }

KvStatus KvServerSession::SetOwnPassword(const char* old_password, const char* new_password) {
  KV_CALL_OWN(kvs_set_passwd(nullptr, old_password, new_password));
}

// Asks the server once and then answers from bucket_size_. The value 0 stands for unknown: it is
// returned on failure and is not taken as a cached answer, so the next call asks again.
uint32_t KvServerSession::GetBucketUsefulSize() {
  if (bucket_size_ != 0) return bucket_size_;
  if (Enter() != STS_KORVANE_SUCCESS) return 0;
  int32_t size = 0;
  const KvStatus status = kvs_oos_get_bucket_useful_size(&size);
  if (!KV_STS_SUCCESS(status)) {
    // The return type has no room for a status, so the mapping is called for its effect on the
    // error state and its result is dropped.
    MapServerStatus(status);
    return 0;
  }
  // A negative size would turn into a huge unsigned number; it becomes 0 and so counts as unknown.
  bucket_size_ = size > 0 ? static_cast<uint32_t>(size) : 0;
  return bucket_size_;
}

// Starts a transaction and learns on the way whether the database is replicated. That answer
// counts as a successful start and is turned into plain success, so callers do not see it.
KvStatus KvServerSession::TranStart(int32_t* transaction, uint32_t start_mode) {
  KV_ENTER();
  const KvStatus status = kvs_tran_start(0, transaction, start_mode);
  if (SameMessage(status, STS_KVS_REPLICATED)) {
    // Replicated databases limit the size of a transfer. The minimum can only lower buffer_size_:
    // a smaller size chosen earlier stays, and a larger one drops to the cap. Open() reads the
    // same field, so a later connection starts with the lowered size.
    buffer_size_ = std::min(buffer_size_, kvbuf::kReplicatedTransferCap);
    return STS_KORVANE_SUCCESS;
  }
  return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : MapServerStatus(status);
}

// KV_CALL_SUCCESS folds every successful code into STS_KORVANE_SUCCESS, so callers may compare
// with that one value. Methods built on KV_CALL_OWN can return other successful codes and need
// KV_STS_SUCCESS() for the test.
KvStatus KvServerSession::TranAbort(uint32_t transaction) { KV_CALL_SUCCESS(kvs_tran_abort(transaction)); }

KvStatus KvServerSession::OosCommit(uint32_t transaction, uint32_t* schema_ids, uint32_t schema_count,
                                    uint32_t schema_modified, uint32_t schema_time, int32_t* commit_time) {
  KV_CALL_OWN(
      kvs_oos_commit(transaction, schema_ids, schema_count, schema_modified, schema_time, commit_time));
}

// Reports failure as false and leaves the reason to the error state set by Enter() or by the
// mapping. The time is meaningful only when the result is true.
bool KvServerSession::OosSchemaTime(int32_t* schema_time) {
  if (Enter() != STS_KORVANE_SUCCESS) return false;
  const KvStatus status = kvs_oos_schema_time(schema_time);
  if (KV_STS_SUCCESS(status)) return true;
  MapServerStatus(status);
  return false;
}

KvStatus KvServerSession::GetServerTime(int32_t* server_time) { KV_CALL_SUCCESS(kvs_time(server_time)); }

KvStatus KvServerSession::OosInit(uint32_t transaction, uint32_t* oids, int32_t* count) {
  KV_CALL_OWN(kvs_oos_init(transaction, oids, count));
}

// Reads at the session's own read time, but passes 0 and not transaction_ as the first argument.
KvStatus KvServerSession::GetMetaSchemaIds(uint32_t* oids, int32_t* count) {
  KV_CALL_OWN(kvs_mob_get_meta_schema_ids(0, read_time_, oids, count, 0));
}

KvStatus KvServerSession::AllocateOids(uint32_t transaction, uint32_t* oids, uint32_t count) {
  KV_CALL_OWN(kvs_mob_allocate(transaction, oids, count));
}

// Replaces each oid in the array by the class of that object, so a caller that still needs the
// oids must keep a copy. The transaction, the read time and the lock wait are the session's own.
KvStatus KvServerSession::GetObjectsClasses(uint32_t* oids_in_classes_out, uint32_t count,
                                            uint32_t lookup_flag) {
  KV_ENTER();
  // The array is overwritten with classes, so the object to name is taken first.
  const KvOid first = count == 1 && oids_in_classes_out != nullptr ? oids_in_classes_out[0] : 0;
  // The wait travels as an unsigned word: a lock_wait_ of -1 goes out as 4294967295, the same 32
  // bits. The other calls that cast a lock wait do the same.
  const KvStatus status = kvs_mob_get_objs_classes(transaction_, read_time_, oids_in_classes_out, count,
                                                   static_cast<uint32_t>(lock_wait_), lookup_flag);
  if (KV_STS_SUCCESS(status)) return status;
  // With one oid the failure can be tied to that object. With several the server's status does not
  // say which one failed, so the general translation is used.
  return count == 1 ? MapObjectStatus(status, first) : MapServerStatus(status);
}

// Looks up a schema object by name. The length excludes the terminator and is 0 for a null name. A
// property defined more than once gets an error that carries the name, which the general table
// could not fill in.
KvStatus KvServerSession::GetSchemaObject(uint32_t predefined_class, uint32_t kind, uint32_t flags,
                                          uint32_t* classes, uint32_t class_count, const char* name,
                                          int32_t* found, uint32_t option) {
  KV_ENTER();
  const uint32_t length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
  const KvStatus status = kvs_mob_get_schema_obj(predefined_class, kind, flags, classes, class_count, name,
                                                 length, found, option);
  if (KV_STS_SUCCESS(status)) return status;
  if (SameMessage(status, STS_KVS_MULTDEFINEDPROP)) {
    return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name != nullptr ? name : "");
  }
  return MapServerStatus(status);
}

// Besides the status, the call yields the object at which it failed. That oid is stored on success
// as well, so failing_object_ does not keep a value from an earlier call.
KvStatus KvServerSession::AttEpsStructMake(uint32_t attribute, uint32_t zero, uint32_t transaction,
                                           uint32_t* classes, uint32_t class_count, uint32_t encoding,
                                           uint32_t make_entry_kind, uint32_t unique, uint32_t case_sensitive,
                                           uint32_t option) {
  KV_ENTER();
  int32_t failing = 0;
  const KvStatus status =
      kvs_att_eps_struct_make(attribute, zero, transaction, classes, class_count, encoding, make_entry_kind,
                              unique, case_sensitive, option, &failing);
  failing_object_ = static_cast<KvOid>(failing);
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::AttEpsStructUnmake(uint32_t attribute, uint32_t a, uint32_t b) {
  KV_CALL_OWN(kvs_att_eps_struct_unmake(attribute, a, b));
}

// The array state must have at least six elements, as the address of each is passed on. The value
// behind capacity is replaced by the number of oids read, which is also copied to read_count;
// read_count must not be null and is written only on success.
KvStatus KvServerSession::ReadEntryPointObjects(uint32_t transaction, uint32_t read_time, uint32_t attribute,
                                                const void* key, uint32_t key_length, uint32_t* classes,
                                                uint32_t class_count, uint32_t* oids, int32_t* capacity,
                                                int32_t* found, int32_t* state, uint32_t lookup_flag,
                                                int32_t lock_wait, int32_t* read_count) {
  KV_ENTER();
  const KvStatus status =
      kvs_ep_read_objs_sl(transaction, read_time, attribute, key, key_length, classes, class_count, oids,
                          capacity, found, &state[0], &state[1], &state[2], &state[3], &state[4], &state[5],
                          lookup_flag, static_cast<uint32_t>(lock_wait));
  if (!KV_STS_SUCCESS(status)) return MapServerStatus(status);
  const int32_t got = capacity != nullptr ? std::max(*capacity, 0) : 0;
  *read_count = got;
  // Each oid takes 4 bytes, so 250 oids add 1000 to the count of bytes read. A null capacity or a
  // negative count adds nothing.
  bytes_read_ += 4u * static_cast<uint32_t>(got);
  return status;
}

// Opens an enumeration over entry-point keys. A key that is not found is no error here: the handle
// becomes -1, which stands for an empty enumeration. EntryPointEnumMany() and EntryPointEnumEnd()
// know that value, so a caller can run its usual loop without a special case.
KvStatus KvServerSession::EntryPointEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4,
                                              const void* key1, uint32_t key1_length, uint32_t a7,
                                              const void* key2, uint32_t key2_length, uint32_t a10,
                                              uint32_t a11, uint32_t a12, uint32_t* classes,
                                              uint32_t class_count, uint32_t a15, uint32_t a16, uint32_t a17,
                                              uint32_t a18, uint32_t a19, uint32_t a20) {
  KV_ENTER();
  const KvStatus status = kvs_ep_enum_start(a1, a2, handle, a4, key1, key1_length, a7, key2, key2_length, a10,
                                            a11, a12, classes, class_count, a15, a16, a17, a18, a19, a20);
  if (SameMessage(status, STS_KVS_KEYNOTFOUND)) {
    if (handle != nullptr) *handle = -1;
    return STS_KORVANE_SUCCESS;
  }
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::EntryPointEnumEnd(int32_t handle) {
  KV_ENTER();
  // The server has no enumeration behind -1, so there is nothing to end. The check comes after
  // KV_ENTER(), so a closed session still gets its error.
  if (handle == -1) return STS_KORVANE_SUCCESS;
  const KvStatus status = kvs_mob_ep_enum_end(static_cast<uint32_t>(handle));
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::EntryPointEnumMany(int32_t handle, void* keys, int32_t* key_bytes, uint32_t* oids,
                                             int32_t* count) {
  KV_ENTER();
  // An empty enumeration ends at the first fetch, without a server call; keys, oids and count are
  // left untouched.
  if (handle == -1) return STS_KORVANE_ENDOFSTREAM;
  const KvStatus status =
      kvs_mob_ep_enum_many_sl(static_cast<uint32_t>(handle), keys, key_bytes, oids, count);
  // The end of the stream is the normal way out of the loop, so it is turned into the client's
  // code directly and does not pass through the error mapping.
  if (SameMessage(status, STS_KVS_ENDOFSTREAM)) return STS_KORVANE_ENDOFSTREAM;
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

// Only mode 1 gives server mode 1; any other value, 0 or 3 included, gives 2. An unknown mode is
// therefore not reported.
uint32_t KvServerSession::LockModeToServer(int32_t mode) { return mode == 1 ? 1u : 2u; }

// Locks count objects in one call. Both oids and modes must hold count elements, since element i
// of one belongs to element i of the other.
KvStatus KvServerSession::LockObjects(uint32_t transaction, uint32_t count, const KvOid* oids,
                                      const int32_t* modes, int32_t lock_wait) {
  KV_ENTER();
  // The size is computed in size_t, because 2 * count in 32 bits would wrap to 0 for a count of
  // 2147483648. The extra element keeps the array non-empty for a count of 0. The nothrow form
  // turns a lack of memory into a status and not an exception.
  std::unique_ptr<uint32_t[]> pairs(new (std::nothrow) uint32_t[2 * static_cast<size_t>(count) + 1]);
  if (!pairs) return KvSetError(STS_KORVANE_MEMORYFAULT);
  // The server expects oid and mode side by side: oids 10, 11 with modes 1, 2 become 10, 1, 11, 2.
  for (uint32_t i = 0; i < count; ++i) {
    pairs[2 * i] = oids[i];
    pairs[2 * i + 1] = LockModeToServer(modes[i]);
  }
  const KvStatus status = kvs_mob_locks(transaction, pairs.get(), count, static_cast<uint32_t>(lock_wait));
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::DictEval(uint32_t a1, uint32_t a2, uint32_t a3, const void* key,
                                   uint32_t key_length, int32_t* value, uint32_t a7) {
  KV_CALL_SUCCESS(kvs_dict_eval(a1, a2, a3, key, key_length, value, a7));
}

namespace {

// The server calls take the name with its length, terminator not counted: "abc" gives 3, and a
// null name gives 0, the same as an empty one.
uint32_t NameLength(const char* name) {
  return name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
}

}  // namespace

KvStatus KvServerSession::DeclareVersion(const char* name, int32_t* bound_time, uint32_t value,
                                         int32_t* inout) {
  KV_CALL_SUCCESS(kvs_stime_declare(name, NameLength(name), bound_time, value, inout));
}

// An unknown version name gets an error of its own that carries the name; other failures go
// through the table. A null name is shown as an empty text, because the error argument is
// formatted as a string.
KvStatus KvServerSession::RemoveVersion(const char* name, uint32_t value, int32_t* inout) {
  KV_ENTER();
  const KvStatus status = kvs_stime_undeclare(name, NameLength(name), value, inout);
  if (KV_STS_SUCCESS(status)) return STS_KORVANE_SUCCESS;
  if (SameMessage(status, STS_KVS_NOSUCHSTIME)) {
    return KvSetErrorArgs(STS_KORVANE_NOSUCHVERSION, 1, name != nullptr ? name : "");
  }
  return MapServerStatus(status);
}

// Treats an unknown name as RemoveVersion() does, but returns the server's own successful code, so
// the result is to be tested with KV_STS_SUCCESS().
KvStatus KvServerSession::LookupVersion(const char* name, int32_t* time) {
  KV_ENTER();
  const KvStatus status = kvs_stime_lookup(name, NameLength(name), time);
  if (KV_STS_SUCCESS(status)) return status;
  if (SameMessage(status, STS_KVS_NOSUCHSTIME)) {
    return KvSetErrorArgs(STS_KORVANE_NOSUCHVERSION, 1, name != nullptr ? name : "");
  }
  return MapServerStatus(status);
}

// The handle filled in here is the one to pass to VersionEnumNext() and finally to
// VersionEnumEnd(). This layer does not remember it, so ending the enumeration is up to the
// caller, also after an error.
KvStatus KvServerSession::VersionEnumStart(uint32_t bound, int32_t* handle) {
  KV_CALL_SUCCESS(kvs_stime_enum_start(bound, handle));
}

// The capacity must be the true size of the name buffer, as it is the only limit the call is
// given. Unlike EntryPointEnumMany(), this method has no branch for the end of the enumeration:
// any status that is not a success comes back through the mapping.
KvStatus KvServerSession::VersionEnumNext(uint32_t handle, char* name, uint32_t capacity, int32_t* time) {
  KV_CALL_SUCCESS(kvs_stime_enum(handle, name, capacity, time));
}

KvStatus KvServerSession::VersionEnumEnd(uint32_t handle) { KV_CALL_SUCCESS(kvs_stime_enum_end(handle)); }

// The time goes to the caller only; read_time_, which other calls of the session send, is not
// changed here. VersionAccessEnd() is the counterpart.
KvStatus KvServerSession::VersionAccessStart(int32_t* time) { KV_CALL_SUCCESS(kvs_qtran_start(time)); }

KvStatus KvServerSession::VersionAccessEnd() { KV_CALL_SUCCESS(kvs_qtran_end()); }

// This call has no output for a failing object, so failing_object_ still holds the value of some
// earlier call afterwards and says nothing about this one.
KvStatus KvServerSession::ClassStructMake(uint32_t a1, uint32_t a2, uint32_t a3) {
  KV_CALL_OWN(kvs_mob_class_struct_make(a1, a2, a3));
}

KvStatus KvServerSession::ClassStructUnmake(uint32_t a1, uint32_t a2, uint32_t a3) {
  KV_CALL_OWN(kvs_mob_class_struct_unmake(a1, a2, a3));
}

KvStatus KvServerSession::ClassInstances(uint32_t a1, uint32_t a2, uint32_t a3, int32_t* count, uint32_t a5,
                                         uint32_t a6) {
  KV_CALL_OWN(kvs_mob_class_instances(a1, a2, a3, count, a5, a6));
}

// The handle is passed on as the server gave it. No -1 stands for an empty result here, and
// ClassEnumMany() and ClassEnumEnd() send whatever handle they get to the server.
KvStatus KvServerSession::ClassEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4,
                                         uint32_t* oids, int32_t* count, uint32_t a7) {
  KV_CALL_OWN(kvs_mob_class_enum_start(a1, a2, handle, a4, oids, count, a7));
}

KvStatus KvServerSession::ClassEnumMany(uint32_t handle, uint32_t* oids, int32_t* count) {
  KV_CALL_OWN(kvs_mob_class_enum_many(handle, oids, count));
}

KvStatus KvServerSession::ClassEnumEnd(uint32_t handle) { KV_CALL_OWN(kvs_mob_class_enum_end(handle)); }

// Shared body of the three partial reads, which differ only in the server operation op. On entry
// *length is the number of bytes wanted from offset on; on success it becomes the number received.
// On failure it keeps its old value. The buffer size must fit in an int32_t, since it is cast to
// one and then serves as the upper bound of the clamp.
KvStatus KvServerSession::ReadObjectPart(ObjectReadOp op, uint32_t transaction, KvOid oid, uint32_t read_time,
                                         int32_t* class_oid, void* buffer, uint32_t buffer_size,
                                         int32_t* object_size, uint32_t offset, int32_t* length,
                                         uint32_t read_flag, int32_t lock_wait) {
  KV_ENTER();
  // The capacity travels in the in-out length; the bytes wanted in a value of their own.
  int32_t returned = static_cast<int32_t>(buffer_size);
  const uint32_t wanted = static_cast<uint32_t>(*length);
  const KvStatus status = op(transaction, oid, read_time, class_oid, buffer, &returned, object_size, offset,
                             wanted, read_flag, static_cast<uint32_t>(lock_wait));
  // A part that does not reach the end of the object is a normal answer.
  if (KV_STS_SUCCESS(status) || SameMessage(status, STS_KVS_OBJTOOSMALL) || SameMessage(status, STS_KVS_OBJTOOBIG)) {
    // The count comes from the server and is kept within the buffer: with a buffer of 4096 bytes,
    // 2000 stays 2000, 5000 becomes 4096 and -1 becomes 0. Callers can use *length as a bound when
    // they walk through the buffer.
    const int32_t got = std::clamp(returned, 0, static_cast<int32_t>(buffer_size));
    *length = got;
    bytes_read_ += static_cast<uint32_t>(got);
    return STS_KORVANE_SUCCESS;
  }
  return MapObjectStatus(status, oid);
}

// Adds only the choice of operation; the rules for length, capacity and status are those of
// ReadObjectPart(), as in the two methods that follow.
KvStatus KvServerSession::MobRead(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid,
                                  void* buffer, uint32_t buffer_size, int32_t* object_size, uint32_t offset,
                                  int32_t* length, uint32_t read_flag, int32_t lock_wait) {
  return ReadObjectPart(kvs_mob_read, transaction, oid, read_time, class_oid, buffer, buffer_size,
                        object_size, offset, length, read_flag, lock_wait);
}

KvStatus KvServerSession::MobReadAttributes(uint32_t transaction, KvOid oid, uint32_t read_time,
                                            int32_t* class_oid, void* buffer, uint32_t buffer_size,
                                            int32_t* object_size, uint32_t offset, int32_t* length,
                                            uint32_t read_flag, int32_t lock_wait) {
  return ReadObjectPart(kvs_mob_atts_read, transaction, oid, read_time, class_oid, buffer, buffer_size,
                        object_size, offset, length, read_flag, lock_wait);
}

KvStatus KvServerSession::MobReadRelationships(uint32_t transaction, KvOid oid, uint32_t read_time,
                                               int32_t* class_oid, void* buffer, uint32_t buffer_size,
                                               int32_t* object_size, uint32_t offset, int32_t* length,
                                               uint32_t read_flag, int32_t lock_wait) {
  return ReadObjectPart(kvs_mob_rels_read, transaction, oid, read_time, class_oid, buffer, buffer_size,
                        object_size, offset, length, read_flag, lock_wait);
}

// Reads from offset 0 and passes 0 as the number of bytes wanted. Unlike in ReadObjectPart(), the
// statuses for an object too small or too big are failures here, and the number of bytes received
// goes only into bytes_read_, not to the caller.
KvStatus KvServerSession::MobReadOne(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid,
                                     void* buffer, uint32_t buffer_size, int32_t* object_size,
                                     uint32_t read_flag, int32_t lock_wait) {
  KV_ENTER();
  int32_t returned = static_cast<int32_t>(buffer_size);
  const KvStatus status = kvs_mob_read(transaction, oid, read_time, class_oid, buffer, &returned, object_size,
                                       0, 0, read_flag, static_cast<uint32_t>(lock_wait));
  if (KV_STS_SUCCESS(status)) {
    bytes_read_ += static_cast<uint32_t>(std::clamp(returned, 0, static_cast<int32_t>(buffer_size)));
    return status;
  }
  return MapObjectStatus(status, oid);
}

// Starts a read of several objects, and the first data can come with this answer.
// STS_KORVANE_ENDOFSTREAM does not mean an empty buffer: the bytes are counted in that case too,
// so the caller should use *length bytes before it stops.
KvStatus KvServerSession::MobReadStart(uint32_t transaction, int32_t* handle, uint32_t read_time,
                                       uint32_t* oids, uint32_t count, void* buffer, int32_t* length,
                                       uint32_t read_flag, int32_t lock_wait) {
  KV_ENTER();
  const KvStatus status = kvs_mob_read_start(transaction, oids, count, handle, read_time, buffer, length,
                                             read_flag, static_cast<uint32_t>(lock_wait));
  if (KV_STS_SUCCESS(status) || SameMessage(status, STS_KVS_ENDOFSTREAM)) {
    bytes_read_ += static_cast<uint32_t>(std::max(*length, 0));
    return KV_STS_SUCCESS(status) ? status : STS_KORVANE_ENDOFSTREAM;
  }
  // Several objects were asked for, so there is no single oid to name and 0 is passed.
  return MapObjectStatus(status, 0);
}

// Fetches the next batch under the handle from MobReadStart(), with the same rule: data can arrive
// together with the end of the stream. The pointer length must not be null, since it is read after
// the call.
KvStatus KvServerSession::MobReadMany(uint32_t handle, void* buffer, int32_t* length) {
  KV_ENTER();
  const KvStatus status = kvs_mob_read_many(handle, buffer, length);
  if (KV_STS_SUCCESS(status) || SameMessage(status, STS_KVS_ENDOFSTREAM)) {
    bytes_read_ += static_cast<uint32_t>(std::max(*length, 0));
    return KV_STS_SUCCESS(status) ? status : STS_KORVANE_ENDOFSTREAM;
  }
  return MapServerStatus(status);
}

// Returns nothing, so that it can be called while cleaning up. A failure shows only in the error
// state, where it may follow an error the caller has yet to read.
void KvServerSession::MobReadEnd(uint32_t handle) {
  if (Enter() != STS_KORVANE_SUCCESS) return;
  const KvStatus status = kvs_mob_read_end(handle);
  if (!KV_STS_SUCCESS(status)) MapServerStatus(status);
}

// A part that is not the last is sent without waiting for its answer, which saves a round trip per
// part; the next call collects it. The last part waits, so its result is the result of the whole
// write.
KvStatus KvServerSession::WriteMany(uint32_t transaction, int32_t* handle, const void* data, uint32_t length,
                                    int32_t lock_wait, uint32_t last_part) {
  return SendPart(transaction, handle, data, length, lock_wait, last_part, last_part == 0);
}

// Sends the last part without waiting, so that the caller can work on meanwhile. Success means
// only that the part went out: CollectBulkPart() must follow to learn whether the server took it.
KvStatus KvServerSession::SendLastPart(uint32_t transaction, int32_t* handle, const void* data, uint32_t length,
                                       int32_t lock_wait) {
  return SendPart(transaction, handle, data, length, lock_wait, 1, true);
}

// Sends one part of a bulk write and opens the write when *handle is -1. At most one answer is
// outstanding at a time, as the one before is collected first. If parts 1 and 2 went out and the
// server refused 2, the call for part 3 finds this out, sets failed_part_ to 2 and sends nothing.
KvStatus KvServerSession::SendPart(uint32_t transaction, int32_t* handle, const void* data, uint32_t length,
                                   int32_t lock_wait, uint32_t last_part, bool unanswered) {
  KV_ENTER();
  // Updating is the default, taken only while no operation has ever been selected; an earlier
  // choice stays in force.
  if (bulk_write_ == nullptr) SelectUpdateMany();
  // The answer to the part before comes first: nothing follows a refused part.
  const KvStatus before = CollectBulkPart(handle);
  // CollectBulkPart() has already ended the write and set *handle to -1. Going on would start a
  // new write with a part from the middle of the old one.
  if (!KV_STS_SUCCESS(before)) return before;
  if (*handle == -1) {
    const KvStatus started = kvs_mob_write_many_start(transaction, handle, static_cast<uint32_t>(lock_wait));
    if (!KV_STS_SUCCESS(started)) return MapServerStatus(started);
  }
  const KvStatus status = unanswered ? kvs_bulk_part_send(bulk_write_, static_cast<uint32_t>(*handle), data,
                                                          length, last_part)
                                     : bulk_write_(static_cast<uint32_t>(*handle), data, length, last_part);
  // Counted before the status is looked at, so that a refused part is included and parts_sent_ is
  // its number, counted from 1.
  bytes_written_ += length;
  ++parts_sent_;
  if (KV_STS_SUCCESS(status)) {
    // Set only for a part that went out unanswered; for an answered one there is nothing left to
    // claim.
    part_pending_ = unanswered;
    return status;
  }
  failed_part_ = parts_sent_;
  return EndFailedBulkWrite(handle, status);
}

// Waits for the answer to a part sent ahead, and does nothing if none is due, so it may be called
// at any time. On a refusal it ends the write and resets the handle.
KvStatus KvServerSession::CollectBulkPart(int32_t* handle) {
  if (!part_pending_) return STS_KORVANE_SUCCESS;
  // Cleared before the claim, because an answer can be claimed only once: whichever way this
  // method is left, no later call will wait for it again.
  part_pending_ = false;
  KV_ENTER();
  const KvStatus status = kvs_bulk_part_claim();
  if (KV_STS_SUCCESS(status)) return status;
  failed_part_ = parts_sent_;
  return EndFailedBulkWrite(handle, status);
}

// Ends a refused write on the server and collects what it knows about the cause: the failing
// object, a message and two result words. The status returned is that of the refused part; the
// result of the end call itself is not used.
KvStatus KvServerSession::EndFailedBulkWrite(int32_t* handle, KvStatus status) {
  int32_t failing = 0;
  int32_t result1 = 0;
  int32_t result2 = 0;
  // One byte less than the array is offered to the server, which leaves room for the terminator
  // set below.
  int32_t message_length = kKvServerMessageSize - 1;
  std::memset(server_message_, 0, sizeof(server_message_));
  kvs_mob_write_many_end(static_cast<uint32_t>(*handle), &failing, &result1, server_message_, &message_length,
                         &result2);
  // The length comes from the server: keep it within the text area.
  server_message_length_ =
      static_cast<uint32_t>(std::clamp<int32_t>(message_length, 0, kKvServerMessageSize - 1));
  server_message_[server_message_length_] = '\0';
  failing_object_ = static_cast<KvOid>(failing);
  bulk_end_results_[0] = static_cast<uint32_t>(result1);
  bulk_end_results_[1] = static_cast<uint32_t>(result2);
  *handle = -1;
  // The message and the failing object are stored before the mapping, so that they already belong
  // to this failure when the error is built. The invalid object is set after it, so the mapping
  // cannot replace it.
  const KvStatus mapped = MapServerStatus(status);
  KvSetInvalidObject(failing_object_);
  return mapped;
}

// Gives up a write that is still open. A handle of -1 means that none was started or that
// EndFailedBulkWrite() has ended it, so calling this after any outcome does no harm.
void KvServerSession::EndBulkWrite(int32_t* handle) {
  if (*handle == -1 || Enter() != STS_KORVANE_SUCCESS) return;
  if (part_pending_) {
    // The write is given up anyway: the outstanding answer only tells how far it got.
    part_pending_ = false;
    // A refusal is noted as a part number only. It is not mapped, since the caller is already
    // abandoning the write.
    if (!KV_STS_SUCCESS(kvs_bulk_part_claim())) failed_part_ = parts_sent_;
  }
  int32_t failing = 0;
  int32_t result1 = 0;
  int32_t result2 = 0;
  int32_t message_length = kKvServerMessageSize - 1;
  // The text goes into a local array, so that server_message_ still holds the message of the
  // failure that led here.
  char message[kKvServerMessageSize] = {};
  const KvStatus status = kvs_mob_write_many_end(static_cast<uint32_t>(*handle), &failing, &result1, message,
                                                 &message_length, &result2);
  *handle = -1;
  if (!KV_STS_SUCCESS(status)) MapServerStatus(status);
}

// Chooses the operation for the parts to come and restarts their numbering. Call it before the
// first part of each write: SendPart() does not reset parts_sent_, so without this a second write
// would continue the numbers of the first.
void KvServerSession::SelectBulkWrite(BulkWriteOp op) {
  bulk_write_ = op;
  parts_sent_ = 0;
  failed_part_ = 0;
}

// The choice outlives the write: after SelectCreateMany(), the parts of later writes are creations
// too until another of these methods is called.
void KvServerSession::SelectUpdateMany() { SelectBulkWrite(kvs_mob_update_many); }
void KvServerSession::SelectCreateMany() { SelectBulkWrite(kvs_mob_create_many); }
void KvServerSession::SelectEntryPointWriteMany() { SelectBulkWrite(kvs_ep_write_many); }
void KvServerSession::SelectClassWriteMany() { SelectBulkWrite(kvs_mob_class_write_many); }

KvStatus KvServerSession::ReadAttValue(uint32_t transaction, uint32_t read_time, uint32_t value_oid,
                                       void* buffer, int32_t* length, uint32_t offset, int32_t lock_wait) {
  KV_ENTER();
  const KvStatus status = kvs_mob_read_attvalue(transaction, read_time, value_oid, buffer, length, offset,
                                                static_cast<uint32_t>(lock_wait));
  return KV_STS_SUCCESS(status) ? status : MapObjectStatus(status, value_oid);
}

KvStatus KvServerSession::WriteAttValue(uint32_t transaction, int32_t* value_oid, const void* data,
                                        uint32_t length, uint32_t offset, uint32_t mode, uint32_t truncate,
                                        int32_t lock_wait) {
  KV_ENTER();
  // The oid is copied before the call, because the server call gets the pointer and may store
  // another value there. An error then names the object the caller asked for, or 0 if there was
  // none.
  const KvOid named = value_oid != nullptr ? static_cast<KvOid>(*value_oid) : 0;
  const KvStatus status = kvs_mob_write_attvalue(transaction, value_oid, data, length, offset, mode, truncate,
                                                 static_cast<uint32_t>(lock_wait));
  return KV_STS_SUCCESS(status) ? status : MapObjectStatus(status, named);
}

// Fills a key descriptor from the client's parallel arrays. The work needs no channel, so there is
// no KV_ENTER() and it also runs on a closed session. The number of segments is checked first,
// because the three local arrays have room for KVS_MAX_KEY_SEGMENTS and no more.
KvStatus KvServerSession::IndexKeyDscInit(kvs_key_dsc* dsc, int count, const int* value_types,
                                          const int* criteria, const int* sizes, const int* directions) {
  if (count < 0 || count > KVS_MAX_KEY_SEGMENTS) return MapServerStatus(STS_KVS_INVNUMSEG);
  // The table read in the loop below is set up by this call, so it has to come first.
  kvs_index_key_limits_init();
  int types[KVS_MAX_KEY_SEGMENTS] = {};
  int orderings[KVS_MAX_KEY_SEGMENTS] = {};
  int ascending[KVS_MAX_KEY_SEGMENTS] = {};
  for (int i = 0; i < count; ++i) {
    const int code = value_types[i];
    // The value type is used as a row number, so it is checked against the table first. A code
    // outside the table gives key type 0, and the descriptor call is left to judge it.
    types[i] = code >= 0 && code < KVS_KEY_LIMIT_ROWS ? kvs_index_key_limit[code].key_type : 0;
    // Criterion 9 becomes 1 and all others 2; direction 1 becomes 1 and all others 0. Two segments
    // with criteria 9, 0 and directions 1, 2 thus give orderings 1, 2 and ascending flags 1, 0.
    orderings[i] = criteria[i] == 9 ? 1 : 2;
    ascending[i] = directions[i] == 1 ? 1 : 0;
  }
  const KvStatus status = kvs_index_key_dsc_init_v(dsc, count, types, orderings, sizes, ascending);
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

// The same count is sent for oids and for classes, so both arrays must have that many elements.
// The failing object is stored on success as well, which replaces the value of an earlier call.
KvStatus KvServerSession::IndexInsertMany(uint32_t transaction, uint32_t index, kvs_key_dsc* dsc,
                                          void* key_entries, uint32_t key_bytes, uint32_t* oids,
                                          uint32_t count, uint32_t* classes, int32_t lock_wait) {
  KV_ENTER();
  int32_t failing = 0;
  const KvStatus status =
      kvs_mob_index_insert_many(transaction, index, dsc, key_entries, key_bytes, oids, count, classes, count,
                                static_cast<uint32_t>(lock_wait), &failing);
  failing_object_ = static_cast<KvOid>(failing);
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::IndexDeleteMany(uint32_t transaction, uint32_t index, kvs_key_dsc* dsc,
                                          void* key_entries, uint32_t key_bytes, uint32_t* oids,
                                          uint32_t count, int32_t lock_wait) {
  KV_CALL_OWN(kvs_mob_index_delete_many(transaction, index, dsc, key_entries, key_bytes, oids, count,
                                        static_cast<uint32_t>(lock_wait)));
}

// A key that is not found gives success and the handle -1, as in EntryPointEnumStart(). Here,
// however, IndexEnumMany() and IndexEnumEnd() do not test for -1, so the caller must check the
// handle before it uses them.
KvStatus KvServerSession::IndexEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4,
                                         kvs_key_dsc* dsc, const void* key1, uint32_t key1_length,
                                         const void* raw1, const void* key2, uint32_t key2_length,
                                         const void* raw2, uint32_t a12, uint32_t a13, uint32_t* classes,
                                         uint32_t class_count, uint32_t a16) {
  KV_ENTER();
  const KvStatus status = kvs_mob_index_enum_start(a1, a2, handle, a4, dsc, key1, key1_length, raw1, key2,
                                                   key2_length, raw2, a12, a13, classes, class_count, a16);
  if (SameMessage(status, STS_KVS_IDXKEYNOTFOUND)) {
    if (handle != nullptr) *handle = -1;
    return STS_KORVANE_SUCCESS;
  }
  return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : MapServerStatus(status);
}

KvStatus KvServerSession::IndexEnumEnd(uint32_t handle) { KV_CALL_OWN(kvs_mob_index_enum_end(handle)); }

KvStatus KvServerSession::IndexEnumMany(uint32_t handle, const kvs_key_dsc* dsc, void* keys,
                                        int32_t* key_bytes, uint32_t* oids, int32_t* count,
                                        int32_t* count_copy) {
  KV_ENTER();
  const KvStatus status = kvs_mob_index_enum_many(handle, dsc, keys, key_bytes, oids, count);
  // Copied before the status is examined, so count_copy matches count after a failure too.
  if (count_copy != nullptr && count != nullptr) *count_copy = *count;
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::IndexEntries(uint32_t a1, uint32_t a2, uint32_t a3, int32_t* count, uint32_t a5,
                                       uint32_t a6) {
  KV_CALL_OWN(kvs_mob_index_entries(a1, a2, a3, count, a5, a6));
}

// Follows the pattern of the other build calls: the object that stopped the work is kept in
// failing_object_, and the status alone decides whether that value matters.
KvStatus KvServerSession::IndexStructMake(uint32_t a1, uint32_t a2, kvs_key_dsc* dsc, uint32_t a4,
                                          uint32_t* attributes, uint32_t attribute_count, void* records,
                                          uint32_t record_count, uint32_t a9) {
  KV_ENTER();
  int32_t failing = 0;
  const KvStatus status = kvs_mob_index_struct_make(a1, a2, dsc, a4, attributes, attribute_count, records,
                                                    record_count, a9, &failing);
  failing_object_ = static_cast<KvOid>(failing);
  return KV_STS_SUCCESS(status) ? status : MapServerStatus(status);
}

KvStatus KvServerSession::IndexStructUnmake(uint32_t a1, uint32_t a2, uint32_t a3) {
  KV_CALL_OWN(kvs_mob_index_struct_unmake(a1, a2, a3));
}

// Builds relationships within the session's transaction and lock wait. For two failures it returns
// a client code without recording an error, so the caller must do that itself; all others are
// recorded by the mapping. The failing object is in failing_object_ in both cases.
KvStatus KvServerSession::BuildRelationships(uint32_t* first, uint32_t first_count, uint32_t* second,
                                             uint32_t second_count, uint32_t a6, uint32_t a7, void* records,
                                             uint32_t record_count, uint32_t a10) {
  KV_ENTER();
  int32_t failing = 0;
  const KvStatus status =
      kvs_mob_build_rels(transaction_, first, first_count, second, second_count, a6, a7, records,
                         record_count, a10, static_cast<uint32_t>(lock_wait_), &failing);
  failing_object_ = static_cast<KvOid>(failing);
  if (KV_STS_SUCCESS(status)) return status;
  // The caller names the schema objects concerned.
  if (SameMessage(status, STS_KVS_IDXKEYNOTFOUND)) return STS_KORVANE_UNMATCHEDFKEY;
  if (SameMessage(status, STS_KVS_INVNUMSUCCS)) return STS_KORVANE_INVALSUCCSNB;
  return MapServerStatus(status);
}

// Differs from BuildRelationships() in its failures: only a wrong number of successors comes back
// as a bare client code, while a missing index key goes through the general mapping.
KvStatus KvServerSession::BuildManyToManyRelationships(uint32_t* first, uint32_t first_count,
                                                       uint32_t* second, uint32_t second_count, uint32_t a6,
                                                       uint32_t a7, uint32_t a8, void* records,
                                                       uint32_t record_count, uint32_t a11, uint32_t a12,
                                                       uint32_t a13) {
  KV_ENTER();
  int32_t failing = 0;
  const KvStatus status =
      kvs_mob_build_m2m_rels(transaction_, first, first_count, second, second_count, a6, a7, a8, records,
                             record_count, a11, a12, a13, static_cast<uint32_t>(lock_wait_), &failing);
  failing_object_ = static_cast<KvOid>(failing);
  if (KV_STS_SUCCESS(status)) return status;
  // The caller names the relationship and the object.
  if (SameMessage(status, STS_KVS_INVNUMSUCCS)) return STS_KORVANE_INVALSUCCSNB;
  return MapServerStatus(status);
}

// Runs a plan with the session's transaction, read time and lock wait, so those must be set before
// the call; the method has no parameters to override them.
KvStatus KvServerSession::ExecSqlPlan(const void* plan, uint32_t plan_length, void* result,
                                      int32_t* result_length, int32_t* out1, int32_t* out2, uint32_t option) {
  KV_CALL_OWN(kvs_mob_exec_sqlplan(transaction_, read_time_, plan, plan_length, result, result_length, out1,
                                   out2, option, static_cast<uint32_t>(lock_wait_)));
}

KvStatus KvServerSession::WriteSqlPlan(uint32_t a2, uint32_t a3, uint32_t a4, const void* plan,
                                       uint32_t plan_length, uint32_t a7) {
  KV_CALL_OWN(kvs_mob_write_sqlplan(transaction_, a2, a3, a4, plan, plan_length, a7,
                                    static_cast<uint32_t>(lock_wait_)));
}

KvStatus KvServerSession::SetDepends(uint32_t a2, uint32_t* depends, uint32_t count) {
  KV_CALL_OWN(kvs_mob_set_depends(transaction_, a2, depends, count, static_cast<uint32_t>(lock_wait_)));
}

// The array inout must have seven elements: the address of each is passed to the call, whatever
// the caller needs. GetRecompile() below takes a pointer of the same name to a single value.
KvStatus KvServerSession::GetDepends(uint32_t a3, uint32_t* depends, int32_t* count, int32_t* inout,
                                     uint32_t a13) {
  KV_CALL_OWN(kvs_mob_get_depends(transaction_, read_time_, a3, depends, count, &inout[0], &inout[1],
                                  &inout[2], &inout[3], &inout[4], &inout[5], &inout[6], a13,
                                  static_cast<uint32_t>(lock_wait_)));
}

KvStatus KvServerSession::GetRecompile(uint32_t* oids, int32_t* count, int32_t* inout) {
  KV_CALL_OWN(
      kvs_mob_get_recompile(transaction_, read_time_, oids, count, inout, static_cast<uint32_t>(lock_wait_)));
}

// The event calls pass the caller's pointer on as it is. Nothing is checked or copied here, so the
// storage must stay valid until the call returns.
KvStatus KvServerSession::EventSubscribe(uint64_t* events) { KV_CALL_OWN(kvs_event_subscribe(events)); }
KvStatus KvServerSession::EventUnsubscribe() { KV_CALL_OWN(kvs_event_unsubscribe()); }
KvStatus KvServerSession::EventNotify(uint64_t* events) { KV_CALL_OWN(kvs_event_notify(events)); }
KvStatus KvServerSession::EventWait(uint32_t timeout, uint64_t* events) {
  KV_CALL_OWN(kvs_event_wait(timeout, events));
}

// Stores the value for the next Open(), which sends it with the connection; a channel that is
// already open is not told. Values from 0 to 3 are accepted. For 4 the error carries the value and
// both limits, and the old priority stays.
KvStatus KvServerSession::SetPriority(int32_t priority) {
  if (priority < 0 || priority > 3) return KvSetErrorArgs(STS_KORVANE_INVALPRIO, 3, priority, 0, 3);
  priority_ = priority;
  return STS_KORVANE_SUCCESS;
}

// Asks for the replication state and reduces it to 0 or 1. The text and the other outputs are
// there because the call needs somewhere to put them; they are not passed on.
KvStatus KvServerSession::IsReplicated(int* replicated) {
  KV_ENTER();
  char text[kReplicaTextSize] = {};
  // Tells the call how much room the text has, so it must match the size of the array.
  int32_t length = kReplicaTextSize;
  int32_t flags = 0;
  int32_t pending = 0;
  int32_t no_retry = 0;
  const KvStatus status = kvs_mob_replicate_info(text, &length, &flags, &pending, &no_retry);
  if (!KV_STS_SUCCESS(status)) return MapServerStatus(status);
  // The flag is bit 13, value 8192: a state word of 8195 gives 1 and one of 4096 gives 0. A null
  // pointer is allowed and leaves just the status.
  if (replicated != nullptr) *replicated = (flags & kReplicatedFlag) != 0 ? 1 : 0;
  return status;
}
