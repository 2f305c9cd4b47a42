// Server-call layer of a connection: owns the connection's remote-call channel and gives
// the object layers one method per server operation they use.
//
// Every method that reaches the server refuses to run without a channel (KORVANE
// NULLPOINTER, formatted), makes the session's channel the calling thread's current
// channel, calls one low-level operation adding the session's own values where the
// operation needs them, and turns a failure into a client status with its message
// formatted into the calling thread's error record. Codes that no translation table
// lists are returned unchanged with the error record untouched.
//
// Arguments: a parameter named aN goes unchanged to argument N of the server operation.
// Where the session supplies its own values, the transaction handle is the first
// argument, the read time the second and the lock wait time the last value before any
// output (in the object-class lookup, before the lookup flag). On success a method returns SUCCESS or the operation's own success code.
//
// Threading: a session belongs to one connection context, which one thread uses at a
// time; the channel's call mutex serialises each exchange.
#ifndef KVOBJECTS_SERVERSESSION_H
#define KVOBJECTS_SERVERSESSION_H

#include <cstdint>
#include <memory>
#include <string>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"
#include "kvrpc/keydsc.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/linkwatch.h"
#include "kvrpc/rpc.h"

// Room for the server's message text of a failed bulk write, terminator included.
constexpr uint32_t kKvServerMessageSize = 268;
// Surface name under which the object layers reach the server (fixed).
constexpr const char* kKvObjectSurface = "kvsoos";

class KvServerSession {
 public:
  // One buffer of a bulk write: (bulk handle, data, length, last-part flag).
  using BulkWriteOp = KvStatus (*)(uint32_t, const void*, uint32_t, uint32_t);

  KvServerSession() = default;
  ~KvServerSession() = default;
  KvServerSession(const KvServerSession&) = delete;
  KvServerSession& operator=(const KvServerSession&) = delete;

  // Connection. host and database stay owned by the caller and must outlive the session.
  // NOTDISCONN when a channel is open. On success *buffer_choice (may be null) is set to
  // 0. A user without privileges is refused (OPDENIED) unless data_access_mode is 1.
  KvStatus Open(const char* host, const char* database, const char* user, const char* password,
                int data_access_mode, int32_t* buffer_choice);
  // Disconnects and forgets the channel whatever the disconnect answers.
  KvStatus Close();
  KvStatus InstallProcessHandler();
  KvStatus SetOwnPassword(const char* old_password, const char* new_password);
  // The usable size of a server storage bucket, asked once and then cached; 0 when it
  // could not be asked (the failure is recorded).
  uint32_t GetBucketUsefulSize();

  // Transactions and times. A replicated database (KVS REPLICATED) counts as started and
  // caps the buffer size at the default transfer size.
  KvStatus TranStart(int32_t* transaction, uint32_t start_mode);
  KvStatus TranAbort(uint32_t transaction);
  KvStatus OosCommit(uint32_t transaction, uint32_t* schema_ids, uint32_t schema_count,
                     uint32_t schema_modified, uint32_t schema_time, int32_t* commit_time);
  // Records a failure only; true when the server answered.
  bool OosSchemaTime(int32_t* schema_time);
  KvStatus GetServerTime(int32_t* server_time);
  KvStatus OosInit(uint32_t transaction, uint32_t* oids, int32_t* count);
  KvStatus GetMetaSchemaIds(uint32_t* oids, int32_t* count);
  KvStatus AllocateOids(uint32_t transaction, uint32_t* oids, uint32_t count);
  // oids_in_classes_out holds count identifiers and receives their classes. With one
  // object a not-found failure names it; with several it names 0.
  KvStatus GetObjectsClasses(uint32_t* oids_in_classes_out, uint32_t count, uint32_t lookup_flag);
  // name is a NUL-terminated text; MULTIPLYDEFINEDPROP names it when ambiguous.
  KvStatus GetSchemaObject(uint32_t predefined_class, uint32_t kind, uint32_t flags, uint32_t* classes,
                           uint32_t class_count, const char* name, int32_t* found, uint32_t option);

  // Entry-point structures and reads.
  KvStatus AttEpsStructMake(uint32_t attribute, uint32_t zero, uint32_t transaction, uint32_t* classes,
                            uint32_t class_count, uint32_t encoding, uint32_t make_entry_kind,
                            uint32_t unique, uint32_t case_sensitive, uint32_t option);
  KvStatus AttEpsStructUnmake(uint32_t attribute, uint32_t a, uint32_t b);
  // state is the six continuation words, given back and returned. *capacity is the room
  // at oids in identifiers; *read_count (required) receives the number returned, *found
  // the number under the key.
  KvStatus ReadEntryPointObjects(uint32_t transaction, uint32_t read_time, uint32_t attribute,
                                 const void* key, uint32_t key_length, uint32_t* classes,
                                 uint32_t class_count, uint32_t* oids, int32_t* capacity, int32_t* found,
                                 int32_t* state, uint32_t lookup_flag, int32_t lock_wait,
                                 int32_t* read_count);
  KvStatus EntryPointEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4, const void* key1,
                               uint32_t key1_length, uint32_t a7, const void* key2, uint32_t key2_length,
                               uint32_t a10, uint32_t a11, uint32_t a12, uint32_t* classes,
                               uint32_t class_count, uint32_t a15, uint32_t a16, uint32_t a17, uint32_t a18,
                               uint32_t a19, uint32_t a20);
  KvStatus EntryPointEnumEnd(int32_t handle);
  KvStatus EntryPointEnumMany(int32_t handle, void* keys, int32_t* key_bytes, uint32_t* oids, int32_t* count);

  // Locks. Client lock mode 1 (read) stays 1; anything else asks for a write lock.
  static uint32_t LockModeToServer(int32_t mode);
  KvStatus LockObjects(uint32_t transaction, uint32_t count, const KvOid* oids, const int32_t* modes,
                       int32_t lock_wait);

  KvStatus DictEval(uint32_t a1, uint32_t a2, uint32_t a3, const void* key, uint32_t key_length,
                    int32_t* value, uint32_t a7);

  // Named versions. The names are NUL-terminated; an unknown one gives NOSUCHVERSION
  // naming it.
  KvStatus DeclareVersion(const char* name, int32_t* bound_time, uint32_t value, int32_t* inout);
  KvStatus RemoveVersion(const char* name, uint32_t value, int32_t* inout);
  KvStatus LookupVersion(const char* name, int32_t* time);
  KvStatus VersionEnumStart(uint32_t bound, int32_t* handle);
  KvStatus VersionEnumNext(uint32_t handle, char* name, uint32_t capacity, int32_t* time);
  KvStatus VersionEnumEnd(uint32_t handle);
  KvStatus VersionAccessStart(int32_t* time);
  KvStatus VersionAccessEnd();

  // Class structures and extents.
  KvStatus ClassStructMake(uint32_t a1, uint32_t a2, uint32_t a3);
  KvStatus ClassStructUnmake(uint32_t a1, uint32_t a2, uint32_t a3);
  KvStatus ClassInstances(uint32_t a1, uint32_t a2, uint32_t a3, int32_t* count, uint32_t a5, uint32_t a6);
  KvStatus ClassEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4, uint32_t* oids,
                          int32_t* count, uint32_t a7);
  KvStatus ClassEnumMany(uint32_t handle, uint32_t* oids, int32_t* count);
  KvStatus ClassEnumEnd(uint32_t handle);

  // Object reads. *length is the bytes wanted in (0: as much as fits) and the bytes
  // returned out. A partial read (the object continues past the part) is a success.
  KvStatus MobRead(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid, void* buffer,
                   uint32_t buffer_size, int32_t* object_size, uint32_t offset, int32_t* length,
                   uint32_t read_flag, int32_t lock_wait);
  KvStatus MobReadAttributes(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid,
                             void* buffer, uint32_t buffer_size, int32_t* object_size, uint32_t offset,
                             int32_t* length, uint32_t read_flag, int32_t lock_wait);
  KvStatus MobReadRelationships(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid,
                                void* buffer, uint32_t buffer_size, int32_t* object_size, uint32_t offset,
                                int32_t* length, uint32_t read_flag, int32_t lock_wait);
  // The whole object into the caller's buffer of buffer_size bytes.
  KvStatus MobReadOne(uint32_t transaction, KvOid oid, uint32_t read_time, int32_t* class_oid, void* buffer,
                      uint32_t buffer_size, int32_t* object_size, uint32_t read_flag, int32_t lock_wait);
  // Bulk reads: KORVANE ENDOFSTREAM (no message) when the data ends in this part.
  KvStatus MobReadStart(uint32_t transaction, int32_t* handle, uint32_t read_time, uint32_t* oids,
                        uint32_t count, void* buffer, int32_t* length, uint32_t read_flag, int32_t lock_wait);
  KvStatus MobReadMany(uint32_t handle, void* buffer, int32_t* length);
  // Records a failure only.
  void MobReadEnd(uint32_t handle);

  // Bulk writes. *handle -1 opens a bulk write first. A failed part ends the bulk write,
  // keeps the server's failing object (also in the error record) and message, and sets
  // *handle back to -1.
  // A part that is not the last goes out without waiting for the server's answer, so that
  // the caller can fill the next part meanwhile; the answer is taken before the next part
  // is sent, and a refusal is reported then (by the next WriteMany or CollectBulkPart)
  // without sending anything further.
  KvStatus WriteMany(uint32_t transaction, int32_t* handle, const void* data, uint32_t length,
                     int32_t lock_wait, uint32_t last_part);
  // The last part, sent without waiting for the server's answer, so that the caller can
  // do other work while the server takes the bulk write; CollectBulkPart takes the answer
  // (nothing else may use the connection before).
  KvStatus SendLastPart(uint32_t transaction, int32_t* handle, const void* data, uint32_t length,
                        int32_t lock_wait);
  // Takes the answer to a part still outstanding; a refusal ends the bulk write as a
  // failed part does. SUCCESS when none is outstanding.
  KvStatus CollectBulkPart(int32_t* handle);
  // Ends an open bulk write without a further part; *handle becomes -1. A failure is
  // recorded only.
  void EndBulkWrite(int32_t* handle);
  // Parts handed to the server since the current bulk write was selected, and the one of
  // them (1-based) that the server refused or that could not be sent; 0 when none.
  uint32_t BulkPartsSent() const { return parts_sent_; }
  uint32_t FailedBulkPart() const { return failed_part_; }
  // A part went out whose answer is still to be taken.
  bool BulkPartPending() const { return part_pending_; }
  void SelectUpdateMany();
  void SelectCreateMany();
  void SelectEntryPointWriteMany();
  void SelectClassWriteMany();

  // Large list values held by the server.
  KvStatus ReadAttValue(uint32_t transaction, uint32_t read_time, uint32_t value_oid, void* buffer,
                        int32_t* length, uint32_t offset, int32_t lock_wait);
  KvStatus WriteAttValue(uint32_t transaction, int32_t* value_oid, const void* data, uint32_t length,
                         uint32_t offset, uint32_t mode, uint32_t truncate, int32_t lock_wait);

  // Indexes.
  KvStatus IndexKeyDscInit(kvs_key_dsc* dsc, int count, const int* value_types, const int* criteria,
                           const int* sizes, const int* directions);
  KvStatus IndexInsertMany(uint32_t transaction, uint32_t index, kvs_key_dsc* dsc, void* key_entries,
                           uint32_t key_bytes, uint32_t* oids, uint32_t count, uint32_t* classes,
                           int32_t lock_wait);
  KvStatus IndexDeleteMany(uint32_t transaction, uint32_t index, kvs_key_dsc* dsc, void* key_entries,
                           uint32_t key_bytes, uint32_t* oids, uint32_t count, int32_t lock_wait);
  // An index without a key in range sets *handle to -1 and succeeds.
  KvStatus IndexEnumStart(uint32_t a1, uint32_t a2, int32_t* handle, uint32_t a4, kvs_key_dsc* dsc,
                          const void* key1, uint32_t key1_length, const void* raw1, const void* key2,
                          uint32_t key2_length, const void* raw2, uint32_t a12, uint32_t a13,
                          uint32_t* classes, uint32_t class_count, uint32_t a16);
  KvStatus IndexEnumEnd(uint32_t handle);
  // count_copy, when not null, receives the count returned.
  KvStatus IndexEnumMany(uint32_t handle, const kvs_key_dsc* dsc, void* keys, int32_t* key_bytes,
                         uint32_t* oids, int32_t* count, int32_t* count_copy);
  KvStatus IndexEntries(uint32_t a1, uint32_t a2, uint32_t a3, int32_t* count, uint32_t a5, uint32_t a6);
  KvStatus IndexStructMake(uint32_t a1, uint32_t a2, kvs_key_dsc* dsc, uint32_t a4, uint32_t* attributes,
                           uint32_t attribute_count, void* records, uint32_t record_count, uint32_t a9);
  KvStatus IndexStructUnmake(uint32_t a1, uint32_t a2, uint32_t a3);

  // Relationship building. An unmatched foreign key gives UNMATCHEDFKEY, a link beyond a
  // relationship's maximum INVALSUCCSNB, both without message (the caller names what they
  // concern); the failing object is FailingObject().
  KvStatus BuildRelationships(uint32_t* first, uint32_t first_count, uint32_t* second, uint32_t second_count,
                              uint32_t a6, uint32_t a7, void* records, uint32_t record_count, uint32_t a10);
  KvStatus BuildManyToManyRelationships(uint32_t* first, uint32_t first_count, uint32_t* second,
                                        uint32_t second_count, uint32_t a6, uint32_t a7, uint32_t a8,
                                        void* records, uint32_t record_count, uint32_t a11, uint32_t a12,
                                        uint32_t a13);

  // SQL plans.
  KvStatus ExecSqlPlan(const void* plan, uint32_t plan_length, void* result, int32_t* result_length,
                       int32_t* out1, int32_t* out2, uint32_t option);
  KvStatus WriteSqlPlan(uint32_t a2, uint32_t a3, uint32_t a4, const void* plan, uint32_t plan_length,
                        uint32_t a7);
  KvStatus SetDepends(uint32_t a2, uint32_t* depends, uint32_t count);
  KvStatus GetDepends(uint32_t a3, uint32_t* depends, int32_t* count, int32_t* inout /*[7]*/, uint32_t a13);
  KvStatus GetRecompile(uint32_t* oids, int32_t* count, int32_t* inout);

  // Events.
  KvStatus EventSubscribe(uint64_t* events);
  KvStatus EventUnsubscribe();
  KvStatus EventNotify(uint64_t* events);
  KvStatus EventWait(uint32_t timeout, uint64_t* events);

  // Priority 0..3, used by the next Open; INVALPRIO otherwise.
  KvStatus SetPriority(int32_t priority);
  // *replicated: 1 when the database is replicated.
  KvStatus IsReplicated(int* replicated);

  // CONNLOST, its text formatted, when the channel's link to the server is lost: known
  // lost (a call met the loss, or an earlier probe found it), or, with `probe`, shown
  // lost by the channel now (asked without reading or waiting). SUCCESS without a
  // channel or while the link stands.
  KvStatus LinkLoss(bool probe);
  // Whether a loss has been translated or found on this channel; asks nothing.
  bool LinkKnownLost() const { return link_lost_; }
  // Whether the loss is known, or the library's watch on the channel's socket heard that
  // the server closed or reset the connection (a hint for LinkLoss to confirm); reads two
  // flags and asks nothing.
  bool LinkMayBeLost() const { return link_lost_ || link_mark_->HungUp(); }

  // Translation of failures into client codes, formatting their messages.
  KvStatus MapConnectStatus(KvStatus code);
  KvStatus MapObjectStatus(KvStatus code, KvOid oid);
  KvStatus MapServerStatus(KvStatus code);
  // The detail the last lock wait that ran out was given (which object, held by whom, and
  // which wait ran out), as it follows the message; empty when none.
  const std::string& LockWaitDetail() const { return lock_wait_detail_; }

  // Accessors for the layers above.
  bool Connected() const { return channel_ != nullptr; }
  kvs_rpc_connection* Channel() const { return channel_; }
  // The host and database of the last Open ("" before it); the session keeps its own copies,
  // since callers may pass buffers that end with the call.
  const char* Host() const { return host_.c_str(); }
  const char* Database() const { return database_.c_str(); }
  uint32_t TransactionHandle() const { return transaction_; }
  void SetTransactionHandle(uint32_t transaction) { transaction_ = transaction; }
  uint32_t ReadTime() const { return read_time_; }
  void SetReadTime(uint32_t read_time) { read_time_ = read_time; }
  int32_t LockWaitTime() const { return lock_wait_; }
  void SetLockWaitTime(int32_t lock_wait) { lock_wait_ = lock_wait; }
  int32_t Priority() const { return priority_; }
  uint32_t BytesRead() const { return bytes_read_; }
  uint32_t BytesWritten() const { return bytes_written_; }
  KvOid FailingObject() const { return failing_object_; }
  void SetFailingObject(KvOid oid) { failing_object_ = oid; }
  const uint32_t* BulkWriteEndResults() const { return bulk_end_results_; }
  const char* ServerMessage() const { return server_message_; }
  uint32_t ServerMessageLength() const { return server_message_length_; }
  uint32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(uint32_t size) { buffer_size_ = size; }

 private:
  // One of the three object reads of the server.
  using ObjectReadOp = KvStatus (*)(uint32_t, uint32_t, uint32_t, int32_t*, void*, int32_t*, int32_t*,
                                    uint32_t, uint32_t, uint32_t, uint32_t);
  KvStatus ReadObjectPart(ObjectReadOp op, uint32_t transaction, KvOid oid, uint32_t read_time,
                          int32_t* class_oid, void* buffer, uint32_t buffer_size, int32_t* object_size,
                          uint32_t offset, int32_t* length, uint32_t read_flag, int32_t lock_wait);
  // Refuses without a channel; otherwise makes it current. SUCCESS or the formatted code.
  KvStatus Enter();
  // The end of a bulk write whose part `status` failed: the server's report is kept.
  KvStatus EndFailedBulkWrite(int32_t* handle, KvStatus status);
  KvStatus SendPart(uint32_t transaction, int32_t* handle, const void* data, uint32_t length, int32_t lock_wait,
                    uint32_t last_part, bool unanswered);
  void SelectBulkWrite(BulkWriteOp op);
  // Asks the server what kept the transaction's lock request out and who holds it (an
  // administrator learns the holder's user, host and process too), and adds that and the
  // wait that ran out to the message of `mapped`.
  KvStatus AddLockWaitDetail(KvStatus mapped);

  std::string host_;
  std::string database_;
  kvs_rpc_connection* channel_ = nullptr;
  uint32_t transaction_ = 0;  // 0: no transaction open
  uint32_t read_time_ = 0;    // 0: the current state
  int32_t lock_wait_ = -1;
  std::string lock_wait_detail_;
  int32_t priority_ = 0;
  uint32_t bytes_read_ = 0;
  uint32_t bytes_written_ = 0;
  KvOid failing_object_ = 0;
  uint32_t bulk_end_results_[2] = {0, 0};
  char server_message_[kKvServerMessageSize] = {};
  uint32_t server_message_length_ = 0;
  uint32_t bucket_size_ = 0;  // 0 until asked
  BulkWriteOp bulk_write_ = nullptr;
  bool part_pending_ = false;  // a part's answer is still to be taken
  bool link_lost_ = false;     // the channel's loss was met or found
  // The watch's mark on the channel's link; an unset one while there is no channel.
  std::shared_ptr<const kvrpc::LinkMark> link_mark_ = std::make_shared<kvrpc::LinkMark>();
  uint32_t parts_sent_ = 0;
  uint32_t failed_part_ = 0;
  uint32_t buffer_size_ = 0;  // usable transfer-buffer bytes; port size = this + reserve
};

#endif  // KVOBJECTS_SERVERSESSION_H
