// Streams: cursors over class instances, entry-point keys, successors and predecessors,
// an object's properties, the database's named versions and selections.
//
// Every stream that returns objects merges what the server holds with what the current
// transaction changed on the client. A stream is made ended, opened, read and closed; it
// can be opened again after Close. The context's stream table owns open streams
// (handle = slot + 1) and closes them when the transaction or version access ends.
// Streams take no lock: a context serves one thread at a time.
//
// Failures are formatted into the thread's error record and returned; a failure inside
// a Next leaves the stream open after the last item served.
#ifndef KVOBJECTS_STREAMS_H
#define KVOBJECTS_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "kvbase/status.h"
#include "kvobjects/context.h"
#include "kvobjects/indexentrylist.h"
#include "kvobjects/ptrarray.h"

class KvClassObj;
class KvIndexObj;
class KvObjHandle;
class KvRelationshipObj;
class KvStatement;

class KvStreamBase : public KvContextStream {
 public:
  explicit KvStreamBase(KvContext* context) : context_(context) {}
  ~KvStreamBase() override = default;
  KvStreamBase(const KvStreamBase&) = delete;
  KvStreamBase& operator=(const KvStreamBase&) = delete;

  // With a file the name is printed there and null returned; without one it is
  // formatted into the context's display-name area.
  virtual const char* DisplayName(FILE* file) = 0;
  // Each Next below fails with INVALMAPFUNCTION unless the stream kind answers it.
  virtual KvStatus NextObject(KvOid* oid);
  virtual KvStatus NextProperty(KvOid* property, int* flag);
  virtual KvStatus NextVersion(char* buffer, uint32_t* length);
  // key (may be null) receives the entry's key values.
  virtual KvStatus NextIndexEntry(KvOid* oid, void* key);
  KvStatus Close() override = 0;
  virtual KvStatus SQLNextRow();
  virtual KvStatus SQLSetCurrentRow(int32_t row);
  // The row operations of an SQL row stream, with the interface call's arguments.
  virtual KvStatus SQLGetRowValue(int32_t column, int32_t* type, void* buffer, uint32_t* size);
  virtual KvStatus SQLMGetRowValue(int32_t column, int32_t* type, void** value, uint32_t* size);
  virtual KvStatus SQLGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void* buffer,
                                      uint32_t* size);
  virtual KvStatus SQLMGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void** value,
                                       uint32_t* size);
  virtual KvStatus SQLGetRowListElements(int32_t column, int32_t type, void* buffer, uint32_t* count,
                                         uint32_t offset);

  // Whether an SQL row stream has been moved to a row (by KvSQLNext or KvSQLSetCurrent);
  // its row values are readable only from then on.
  bool SqlPositioned() const { return sql_positioned_; }
  void SetSqlPositioned() { sql_positioned_ = true; }

  KvContext* Context() const { return context_; }
  // Whether opening the stream moved the connection into a stream state.
  int StateBound() const { return state_bound_; }
  bool IsOpen() const { return ended_ == 0; }

 protected:
  static constexpr uint32_t kNameSize = 48;

  // Whether status is code, whatever its severity.
  static bool IsCode(KvStatus status, KvStatus code) { return (status & ~7u) == (code & ~7u); }

  // Prints or formats the stream's name from a format taking its address.
  const char* FormatName(FILE* file, const char* format);
  KvStatus Unsupported(const char* function);
  KvStatus AlreadyOpened();
  KvStatus NotOpened();
  // ENDOFSTREAM naming the stream.
  KvStatus EndOfStream();

  KvContext* context_;
  bool sql_positioned_ = false;
  int state_bound_ = 1;
  int ended_ = 1;
};

// A stream whose objects come from the server in batches. Within one batch the
// identifiers are served last-first.
class KvBufferedStream : public KvStreamBase {
 public:
  // objects_per_call replaces the default batch size when non-zero and smaller.
  KvBufferedStream(KvContext* context, int32_t objects_per_call);
  ~KvBufferedStream() override = default;

  int32_t Capacity() const { return capacity_; }

 protected:
  // Next batch into the buffer; sets left_.
  virtual KvStatus Fill() { return STS_KORVANE_SUCCESS; }
  virtual KvStatus StartScan() { return STS_KORVANE_SUCCESS; }
  virtual KvStatus EndScan() { return STS_KORVANE_SUCCESS; }

  // One identifier of the current source; *exhausted when the source has no more.
  KvStatus NextBuffered(KvOid* oid, bool* exhausted);
  // Marks a batch of count identifiers as just fetched.
  void TakeBatch(int32_t count);

  std::vector<KvOid> buffer_;
  int32_t capacity_ = 0;
  int32_t left_ = 0;   // identifiers not yet served in the buffer
  int32_t batch_ = 0;  // capacity asked for the batch, less what was served
};

// Class and entry-point streams: several sources, each the server's objects merged with
// the transaction's creations (served first) and deletions (skipped).
class KvObjectListStream : public KvBufferedStream {
 public:
  using KvBufferedStream::KvBufferedStream;
  ~KvObjectListStream() override;

  KvStatus NextObject(KvOid* oid) override;
  KvStatus Close() override;

 protected:
  struct Source {
    KvOid oid = 0;
    KvPtrArray created;
    KvPtrArray deleted;
  };

  // Collects the sources (pushed with PushSource; the last pushed is served first).
  virtual KvStatus Prepare() = 0;
  virtual void PopAllSources();
  bool PushSource(KvOid oid, const KvPtrArray* created, const KvPtrArray* deleted);
  const Source& CurrentSource() const { return sources_.back(); }
  // Prepare, then the first source; the stream is open on success.
  KvStatus Start();

 private:
  enum class Step { kCreated, kFiltered, kServer };

  KvStatus StartSource();

  std::vector<Source> sources_;
  Step step_ = Step::kServer;
  int32_t created_position_ = 0;
};

class KvClassStream : public KvObjectListStream {
 public:
  using KvObjectListStream::KvObjectListStream;
  ~KvClassStream() override;

  // The instances of the class and, unless own_only, of all its subclasses.
  KvStatus Open(KvClassObj* class_object, KvContext* context, int own_only);
  const char* DisplayName(FILE* file) override;

 protected:
  KvStatus Prepare() override;
  KvStatus StartScan() override;
  KvStatus Fill() override;
  KvStatus EndScan() override;

 private:
  KvClassObj* class_ = nullptr;
  int own_only_ = 0;
  int32_t handle_ = -1;
  int server_ended_ = 0;
};

// The objects under one entry-point key, merged with the transaction's pending entries.
class KvEntryPointStream : public KvObjectListStream {
 public:
  using KvObjectListStream::KvObjectListStream;
  ~KvEntryPointStream() override;

  // attribute is the indexed attribute; class_oid (0 for none) restricts the objects to
  // the class and its subclasses. With lookup 0 the stream is open and empty.
  KvStatus Open(const char* key, uint32_t key_length, KvOid attribute, KvOid class_oid, int lookup,
                KvContext* context);
  const char* DisplayName(FILE* file) override;

 protected:
  KvStatus Prepare() override;
  KvStatus StartScan() override;
  KvStatus Fill() override;

 private:
  static constexpr uint32_t kKeyRoom = 268;

  KvOid attribute_ = 0;
  char key_[kKeyRoom] = {};
  uint32_t key_length_ = 0;
  std::vector<KvOid> classes_;
  int lookup_ = 0;
  int32_t request_ = 0;
  int32_t continuation_[6] = {};  // the server's read state between batches
};

// Successors copied at Open, uncommitted changes included.
class KvRelationshipStream : public KvStreamBase {
 public:
  using KvStreamBase::KvStreamBase;
  ~KvRelationshipStream() override;

  KvStatus NextObject(KvOid* oid) override;
  KvStatus Close() override;
  const char* DisplayName(FILE* file) override;

 protected:
  // Takes the copy (malloc'ed, may be null when count is 0) and opens the stream.
  void OpenOn(int32_t count, KvOid* oids);

 private:
  KvOid* objects_ = nullptr;
  int32_t count_ = 0;
  int32_t position_ = 0;
};

class KvSuccessorStream : public KvRelationshipStream {
 public:
  using KvRelationshipStream::KvRelationshipStream;
  KvStatus Open(KvObjHandle* object, KvRelationshipObj* relationship);
};

class KvInverseRelationshipStream : public KvRelationshipStream {
 public:
  using KvRelationshipStream::KvRelationshipStream;
  const char* DisplayName(FILE* file) override;
};

class KvPredecessorStream : public KvInverseRelationshipStream {
 public:
  using KvInverseRelationshipStream::KvInverseRelationshipStream;
  KvStatus Open(KvObjHandle* object, KvRelationshipObj* relationship);
};

// An object's properties with a flag each, listed at Open.
class KvObjectPropertyStream : public KvStreamBase {
 public:
  using KvStreamBase::KvStreamBase;
  ~KvObjectPropertyStream() override = default;

  KvStatus NextProperty(KvOid* property, int* flag) override;
  KvStatus Close() override;

 protected:
  struct Entry {
    KvOid property;
    int flag;
  };
  // Fails with STREAMOPENED when open; else clears the list for a new Open.
  KvStatus BeginOpen();
  void FinishOpen() { ended_ = 0; }

  std::vector<Entry> entries_;
  size_t position_ = 0;
};

class KvObjectAttributeStream : public KvObjectPropertyStream {
 public:
  using KvObjectPropertyStream::KvObjectPropertyStream;
  // Every attribute of the object's class; flag 1 when the object's own slot has a value.
  KvStatus Open(KvObjHandle* object);
  const char* DisplayName(FILE* file) override;
};

class KvObjectRelationshipStream : public KvObjectPropertyStream {
 public:
  using KvObjectPropertyStream::KvObjectPropertyStream;
  // Every relationship of the object's class; flag 1 when it has successors.
  KvStatus Open(KvObjHandle* object);
  const char* DisplayName(FILE* file) override;
};

class KvObjectInverseRelationshipStream : public KvObjectPropertyStream {
 public:
  using KvObjectPropertyStream::KvObjectPropertyStream;
  // The relationship values of the object that are not its class's relationships.
  KvStatus Open(KvObjHandle* object);
  const char* DisplayName(FILE* file) override;
};

// The database's named versions. Opening it does not move the connection state.
class KvTimeStream : public KvStreamBase {
 public:
  explicit KvTimeStream(KvContext* context);
  ~KvTimeStream() override;

  KvStatus Open(KvContext* context);
  // buffer receives the next name (at most *length bytes with its terminator).
  KvStatus NextVersion(char* buffer, uint32_t* length) override;
  // The stream stays open when the server refuses to end the enumeration.
  KvStatus Close() override;
  const char* DisplayName(FILE* file) override;

 private:
  int32_t handle_ = -1;
};

// The entries of an index range in key order (reversed for KVREVERSE), merged with the
// entries the transaction added and removed in the range.
class KvIndexStream : public KvStreamBase {
 public:
  static constexpr int32_t kMaxCriteria = 4;

  // objects_only: the stream returns no key values.
  KvIndexStream(KvContext* context, int32_t objects_per_call, int objects_only);
  ~KvIndexStream() override;

  // Values are pointers to one caller's value per criterion (either array may be null);
  // bound kinds, one byte per criterion, may be null for the defaults. class_object
  // (may be null) limits the entries to it and, unless exact_class, its subclasses.
  KvStatus Open(KvIndexObj* index, KvClassObj* class_object, int32_t direction, int32_t criteria,
                const void* const* start_values, const uint8_t* start_kinds, const void* const* end_values,
                const uint8_t* end_kinds, int exact_class);
  KvStatus NextObject(KvOid* oid) override;
  // key (may be null) receives one decoded value per criterion.
  KvStatus NextIndexEntry(KvOid* oid, void* key) override;
  KvStatus Close() override;
  const char* DisplayName(FILE* file) override;

 private:
  struct Entry {
    KvOid oid;
    const uint8_t* key;
  };
  enum class Main { kServerOnly, kMergeAdded, kDrainAdded };
  enum class Source { kServer, kServerMinusRemoved };

  KvStatus CheckRange(KvIndexObj* index, int32_t direction, int32_t criteria, const void* const* start_values,
                      const void* const* end_values);
  KvStatus SetClassFilter(KvIndexObj* index, KvClassObj* class_object, int exact_class);
  void CollectLocal();
  bool InRange(const KvKeyRecord& key) const;
  bool ClassAccepted(KvOid oid) const;
  KvStatus NextFromServer(Entry* entry, bool* exhausted);
  KvStatus NextFromSource(Entry* entry, bool* exhausted);
  KvStatus NextEntry(Entry* entry);
  int Compare(const uint8_t* a, const uint8_t* b) const;
  void FreeBuffers();

  int32_t per_call_;
  int objects_only_;
  KvIndexObj* index_ = nullptr;
  int32_t direction_ = 1;
  std::vector<KvOid> classes_;
  KvKeyRecord start_{};
  KvKeyRecord end_{};
  uint8_t start_kinds_[kMaxCriteria] = {};
  uint8_t end_kinds_[kMaxCriteria] = {};
  uint16_t key_size_ = 0;
  int32_t handle_ = -1;
  bool fetch_keys_ = false;
  std::vector<KvOid> oids_;
  std::vector<uint8_t> keys_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t position_ = 0;
  bool last_short_ = false;
  std::vector<int32_t> added_;    // positions in the index's added list, in scan order
  std::vector<int32_t> removed_;  // the same for removed entries; -1 once matched
  size_t added_position_ = 0;
  size_t removed_position_ = 0;
  bool pending_ = false;
  Entry pending_entry_{};
  Main main_ = Main::kServerOnly;
  Source source_ = Source::kServer;
};

// The objects of a selection or statement record, attached to the record.
class KvSelectionStream : public KvStreamBase {
 public:
  using KvStreamBase::KvStreamBase;
  ~KvSelectionStream() override;

  // Stores handle in the record, links the stream into the record's chain and opens it.
  KvStatus Attach(KvStatement* statement, int32_t handle);
  KvStatus NextObject(KvOid* oid) override;
  KvStatus NextProperty(KvOid* property, int* flag) override;
  KvStatus Close() override;
  const char* DisplayName(FILE* file) override;
  KvStatus SQLNextRow() override;
  KvStatus SQLGetRowValue(int32_t column, int32_t* type, void* buffer, uint32_t* size) override;
  KvStatus SQLMGetRowValue(int32_t column, int32_t* type, void** value, uint32_t* size) override;
  KvStatus SQLGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void* buffer,
                              uint32_t* size) override;
  KvStatus SQLMGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void** value,
                               uint32_t* size) override;
  KvStatus SQLGetRowListElements(int32_t column, int32_t type, void* buffer, uint32_t* count,
                                 uint32_t offset) override;

  KvSelectionStream* next_in_chain_ = nullptr;

 protected:
  void Unlink();
  // The row operation `op` of the record's execution state; MEMORYFAULT without one.
  template <auto op, typename... Args>
  KvStatus CallRows(Args... args);

  KvStatement* statement_ = nullptr;
  int32_t handle_ = 0;
  int32_t position_ = 0;
};

class KvSelectionRowStream : public KvSelectionStream {
 public:
  using KvSelectionStream::KvSelectionStream;
  ~KvSelectionRowStream() override;

  KvStatus SQLSetCurrentRow(int32_t row) override;
  KvStatus Close() override;
};

// Enters an opened stream in the context's table, moving the connection into its stream
// state when the stream is state-bound; *handle receives the handle. MEMORYFAULT (stream
// not taken, state unchanged) when the table cannot grow.
KvStatus KvStreamEnter(KvContext* context, KvStreamBase* stream, int32_t* handle);
// Opens a row stream over the objects (or the SQL rows) of a statement record and enters
// it in the context's table as KvStreamEnter does; *handle receives its handle. On
// failure nothing is left in the table and the stream is gone (the caller puts the
// connection state back).
KvStatus KvStreamAttachRows(KvContext* context, KvStatement* record, int32_t* handle);
// Closes and destroys the stream of handle: INVALSTREAM for an unknown handle; for a
// state-bound stream outside a stream state NOTRANORVERSION (INITED, CONNECTED) or
// INVALOP naming KvCloseStream and the state. A failed close leaves the stream open. The
// saved state comes back when the last stream closes.
KvStatus KvStreamClose(KvContext* context, int32_t handle);

#endif  // KVOBJECTS_STREAMS_H
