// Object transfer buffer of a connection: the byte area through which object data goes to
// and comes from the server in parts no larger than the buffer, and the batched exchanges
// that do not fit one call.
//
// The layers above see a byte stream: typed puts and gets reverse byte order when the
// server's differs, send a full part and go on (writing) or fetch the next part and go on
// (reading). A failed exchange during a put or get is returned to its caller; bytes
// already moved stay moved and the caller abandons the encoding or decoding.
//
// Modes: idle -> PutStart -> writing -> PutEnd -> idle (a failed flush -> idle); idle or
// reading -> an init-read -> reading; the end of a bulk read's data -> idle.
//
// Threading: a buffer belongs to one connection context, used by one thread at a time.
#ifndef KVOBJECTS_TRANSFERBUFFER_H
#define KVOBJECTS_TRANSFERBUFFER_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kvobjects/indexentrylist.h"
#include "kvobjects/serversession.h"

// Data tags of the object encoding (fixed, written as 32-bit words).
constexpr uint32_t kKvAttributeTag = 0x41545400;     // "ATT"
constexpr uint32_t kKvRelationshipTag = 0x52454C00;  // "REL"

class KvTransferBuffer : public KvServerSession {
 public:
  enum Mode : uint32_t { kIdle = 0, kWriting = 1, kReading = 2 };

  KvTransferBuffer();
  virtual ~KvTransferBuffer();

  // (Re)allocates the buffer for the session's buffer size and takes the byte-order flag
  // from the channel. Called once the channel is open. MEMORYFAULT when it cannot.
  KvStatus AllocateBuffer();
  // The scratch area (made on first use) and its usable size.
  KvStatus GetScratchBuffer(uint32_t* size, void** area);
  void FreeScratchBuffer();

  // Generic stream: total bytes of elements of element_size bytes, each reversed when the
  // server's byte order differs.
  KvStatus Get(void* address, uint32_t bytes, uint32_t element_size);
  KvStatus Put(const void* address, uint32_t bytes, uint32_t element_size) {
    return swap_ != 0 ? PutSwapped(address, bytes, element_size) : PutRaw(address, bytes);
  }
  KvStatus GetRaw(void* address, uint32_t bytes);
  // Bytes that fit the current part are copied here; the rest goes through PutSpanning.
  KvStatus PutRaw(const void* address, uint32_t bytes) {
    if (bytes > Room()) return PutSpanning(address, bytes);
    if (bytes > 0) std::memcpy(buffer_.get() + position_, address, bytes);
    position_ += bytes;
    return STS_KORVANE_SUCCESS;
  }
  // The place for `bytes` bytes written as they are, within the part being filled; null
  // when the server's byte order differs or they do not fit. PutAreaFilled takes them.
  uint8_t* PutArea(uint32_t bytes) {
    return swap_ == 0 && buffer_ != nullptr && bytes <= Room() ? buffer_.get() + position_ : nullptr;
  }
  void PutAreaFilled(uint32_t bytes) { position_ += bytes; }
  KvStatus GetSwapped(void* address, uint32_t bytes, uint32_t element_size);
  KvStatus PutSwapped(const void* address, uint32_t bytes, uint32_t element_size);
  KvStatus GetOneByte(uint8_t* value);
  KvStatus PutOneByte(uint8_t value);

  // Typed forms.
  KvStatus GetByte(uint8_t* value) { return GetOneByte(value); }
  KvStatus PutByte(uint8_t value) { return PutOneByte(value); }
  KvStatus GetBoolean(uint8_t* value) { return GetOneByte(value); }
  KvStatus PutBoolean(uint8_t value) { return PutOneByte(value); }
  KvStatus GetShort(int16_t* value) { return Get(value, 2, 2); }
  KvStatus PutShort(int16_t value) { return Put(&value, 2, 2); }
  KvStatus GetShortArray(int16_t* values, uint32_t count) { return Get(values, 2 * count, 2); }
  KvStatus PutShortArray(const int16_t* values, uint32_t count) { return Put(values, 2 * count, 2); }
  KvStatus GetShortElements(int16_t* values, uint32_t count) { return GetShortArray(values, count); }
  KvStatus PutShortElements(const int16_t* values, uint32_t count) { return PutShortArray(values, count); }
  KvStatus GetInteger(int32_t* value) { return Get(value, 4, 4); }
  KvStatus PutInteger(int32_t value) { return Put(&value, 4, 4); }
  KvStatus GetUInt32(uint32_t* value) { return Get(value, 4, 4); }
  KvStatus PutUInt32(uint32_t value) { return Put(&value, 4, 4); }
  KvStatus GetOid(KvOid* value) { return Get(value, 4, 4); }
  KvStatus PutOid(KvOid value) { return Put(&value, 4, 4); }
  KvStatus GetHeaderWord(uint32_t* value) { return Get(value, 4, 4); }
  KvStatus PutHeaderWord(uint32_t value) { return Put(&value, 4, 4); }
  KvStatus GetFloat(float* value) { return Get(value, 4, 4); }
  KvStatus PutFloat(float value) { return Put(&value, 4, 4); }
  KvStatus GetOidArray(KvOid* values, uint32_t count) { return Get(values, 4 * count, 4); }
  KvStatus PutOidArray(const KvOid* values, uint32_t count) { return Put(values, 4 * count, 4); }
  KvStatus GetIntegerArray(int32_t* values, uint32_t count) { return Get(values, 4 * count, 4); }
  KvStatus PutIntegerArray(const int32_t* values, uint32_t count) { return Put(values, 4 * count, 4); }
  KvStatus GetIntegerElements(int32_t* values, uint32_t count) { return GetIntegerArray(values, count); }
  KvStatus PutIntegerElements(const int32_t* values, uint32_t count) {
    return PutIntegerArray(values, count);
  }
  KvStatus GetUInt32Array(uint32_t* values, uint32_t count) { return Get(values, 4 * count, 4); }
  KvStatus PutUInt32Array(const uint32_t* values, uint32_t count) { return Put(values, 4 * count, 4); }
  KvStatus GetFloatArray(float* values, uint32_t count) { return Get(values, 4 * count, 4); }
  KvStatus PutFloatArray(const float* values, uint32_t count) { return Put(values, 4 * count, 4); }
  KvStatus GetLong(int64_t* value) { return Get(value, 8, 8); }
  KvStatus PutLong(int64_t value) { return Put(&value, 8, 8); }
  KvStatus GetDouble(double* value) { return Get(value, 8, 8); }
  KvStatus PutDouble(double value) { return Put(&value, 8, 8); }
  KvStatus GetLongArray(int64_t* values, uint32_t count) { return Get(values, 8 * count, 8); }
  KvStatus PutLongArray(const int64_t* values, uint32_t count) { return Put(values, 8 * count, 8); }
  KvStatus GetLongElements(int64_t* values, uint32_t count) { return GetLongArray(values, count); }
  KvStatus PutLongElements(const int64_t* values, uint32_t count) { return PutLongArray(values, count); }
  KvStatus GetDoubleArray(double* values, uint32_t count) { return Get(values, 8 * count, 8); }
  KvStatus PutDoubleArray(const double* values, uint32_t count) { return Put(values, 8 * count, 8); }
  KvStatus GetBytes(void* bytes, uint32_t count) { return GetRaw(bytes, count); }
  KvStatus PutBytes(const void* bytes, uint32_t count) { return PutRaw(bytes, count); }
  KvStatus GetRawBlock(void* bytes, uint32_t count) { return GetRaw(bytes, count); }
  KvStatus PutRawBlock(const void* bytes, uint32_t count) { return PutRaw(bytes, count); }
  KvStatus GetChars(char* chars, uint32_t count) { return GetRaw(chars, count); }
  KvStatus PutChars(const char* chars, uint32_t count) { return PutRaw(chars, count); }

  // Guarded puts: what they write never starts in one part and ends in the next.
  KvStatus PutOidChecked(KvOid value);
  KvStatus PutHeaderWordChecked(uint32_t value);
  KvStatus EnsureRoom(uint32_t bytes);
  // The byte 'c', the length's low 16 bits, then the characters.
  KvStatus PutString(const char* chars, uint32_t length);

  // Reading one object: the attribute block, the relationship block or the whole object.
  // class_oid (may be null) receives the object's class.
  KvStatus InitReadObjectAttributes(KvOid oid, KvOid* class_oid, uint32_t read_flag);
  KvStatus InitReadObjectRelationships(KvOid oid, KvOid* class_oid, uint32_t read_flag);
  KvStatus InitReadObjectComplete(KvOid oid, KvOid* class_oid, uint32_t read_flag);
  KvStatus InitReadFullObject(KvOid oid, KvOid* class_oid);
  // Reading several objects as one stream of {id, class, blocks}.
  KvStatus InitReadFullObjects(uint32_t* oids, uint32_t count, uint32_t read_flag);
  // Fetches the next part; INTERNALERROR outside reading mode or past the object.
  KvStatus GetNextBuffer();
  // The next object of a bulk read; *more 0 (and SUCCESS) once the data has ended.
  KvStatus NextObjectHeader(KvOid* oid, KvOid* class_oid, int* more);
  // The next word as a data tag when another block can follow in the object (*got 1);
  // *got 0 when at most 4 bytes of the object remain.
  KvStatus TryGetTag(int* got, uint32_t* tag);
  KvStatus GetTag(uint32_t* tag) { return GetUInt32(tag); }
  // The whole object into the caller's buffer of buffer_size bytes.
  KvStatus ReadOneObject(KvOid oid, void* buffer, uint32_t buffer_size, uint32_t read_flag,
                         int32_t* class_oid, int32_t* object_size);

  // Writing sections: choose the bulk-write operation, then enter writing mode.
  KvStatus PutStart();
  KvStatus PutStartUpdates();
  KvStatus PutStartCreations();
  KvStatus PutStartClasses();
  KvStatus PutStartEntryPoints();
  // Sends the filled part; the part is free again at once. A refusal of the part sent
  // before (see KvServerSession::WriteMany) is returned here instead of sending.
  KvStatus FlushBuffer();
  // Sends what is left as the last part (nothing when empty) and leaves writing mode;
  // succeeds only when the server accepted every part of the section.
  KvStatus PutEnd();
  // PutEnd that runs `meanwhile(context)` once the last part has gone, while the server
  // takes the section, and only then waits for its answer. The work must not use the
  // connection; it runs only when the last part could be sent.
  KvStatus PutEnd(void (*meanwhile)(void*), void* context);
  // Work to do in slices while the section waits for the server: at each flush that has
  // an answer to wait for, one slice runs first, until `slice(context)` returns true
  // (done). The work must not use the connection; the section's end drops it.
  void WhileWaiting(bool (*slice)(void*), void* context) {
    waiting_slice_ = slice;
    waiting_context_ = context;
  }
  // Takes the answer to a part still outstanding, for a section given up before its end:
  // a refusal is returned (and the bulk write ended) as from the next flush.
  KvStatus CollectPendingPart();
  // The last failure of FlushBuffer, PutEnd or CollectPendingPart was the refusal of a
  // part sent before the one that call handled (or, for the latter, of the outstanding one).
  bool EarlierPartRefused() const { return earlier_part_refused_; }
  // Leaves writing mode without sending what is left, ending a bulk write that earlier
  // parts opened on the server. For a section that cannot be finished.
  void AbandonPut();

  // Objects under an entry-point key, in batches. into_buffer 0 only counts.
  KvStatus StartEntryPointRead(int32_t* count, const void* key, uint32_t key_length, uint32_t attribute,
                               uint32_t* classes, uint32_t class_count, int into_buffer,
                               uint32_t lookup_flag);
  // ENDOFSTREAM (no message) when every object has been handed out.
  KvStatus NextEntryPointObject(KvOid* oid, const void* key, uint32_t key_length, uint32_t attribute,
                                uint32_t* classes, uint32_t class_count, uint32_t lookup_flag);
  void ResetEntryPointRead();

  // Locks count objects in chunks that fit one exchange; stops at the first failure.
  KvStatus LockObjectsInChunks(uint32_t count, const KvOid* oids, const int32_t* modes);

  // Sends an index's added or removed entries, sorted by key then object. variable_keys is
  // set for keys of variable length. After a failed insertion the entries that the server
  // took are removed from the list; the failing object is left in the session.
  KvStatus InsertIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys);
  KvStatus DeleteIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys);

  // Large list values held by the server, moved in exchanges of whole elements.
  KvStatus ReadListValue(uint32_t value_oid, void* destination, int type_code, uint32_t count,
                         uint32_t element_size, uint32_t first_element);
  KvStatus WriteListValue(int32_t* value_oid, const void* elements, int type_code, uint32_t count,
                          uint32_t element_size, uint32_t first_element, uint32_t truncate, uint32_t mode);

  // Forwarders adding the transaction handle (first), the read time (second) and the
  // lock wait time (last argument).
  KvStatus StartIndexScan(int32_t* handle, uint32_t index, kvs_key_dsc* dsc, const void* key1,
                          uint32_t key1_length, const void* raw1, const void* key2, uint32_t key2_length,
                          const void* raw2, uint32_t a12, uint32_t a13, uint32_t* classes,
                          uint32_t class_count);
  KvStatus EndIndexScan(uint32_t handle) { return IndexEnumEnd(handle); }
  KvStatus CountIndexEntries(uint32_t index, int32_t* count, uint32_t a5);
  KvStatus StartEntryPointScan(int32_t* handle, uint32_t a4, const void* key1, uint32_t key1_length,
                               uint32_t a7, const void* key2, uint32_t key2_length, uint32_t a10,
                               uint32_t a11, uint32_t a12, uint32_t* classes, uint32_t class_count,
                               uint32_t a15, uint32_t a16, uint32_t a17, uint32_t a18, uint32_t a19);

  // State for the layers above and for tests.
  uint32_t Swap() const { return swap_; }
  Mode CurrentMode() const { return mode_; }
  uint32_t Position() const { return position_; }
  uint32_t End() const { return end_; }
  uint32_t PartOffset() const { return part_offset_; }
  uint32_t ObjectSize() const { return object_size_; }
  KvOid CurrentObject() const { return current_object_; }
  KvOid CurrentClass() const { return current_class_; }
  uint32_t BufferWords() const { return buffer_words_; }
  int32_t BulkHandle() const { return bulk_handle_; }
  uint8_t* Data() { return buffer_.get(); }
  const int32_t* EntryPointState() const { return ep_state_; }

  // Entry-point section bookkeeping: the dictionary and the key being written. After a
  // refused part they are the ones that were being written when that part was sent, so
  // that what went before it is known whichever part the refusal arrives with.
  KvOid FailingDictionary() const { return failing_dictionary_; }
  void SetFailingDictionary(KvOid dictionary) { failing_dictionary_ = dictionary; }
  // The key is the caller's: it stays where it is until the key is set again (the section
  // copies it only when a part goes out while the key is being written).
  std::string_view CurrentKey() const { return current_key_; }
  void SetCurrentKey(const char* key, uint32_t length) { current_key_ = std::string_view(key, length); }

 protected:
  // The class of an object whose index entry is being inserted, from the object cache.
  virtual KvStatus FetchEntryClass(KvOid oid, KvOid* class_oid) = 0;

 private:
  // Back to idle mode; the waiting work is dropped.
  void LeaveWriting();
  using Refill = KvStatus (KvTransferBuffer::*)();
  KvStatus RefillFromMobRead();
  KvStatus RefillFromAttributesRead();
  KvStatus RefillFromRelationshipsRead();
  KvStatus RefillFromReadMany();
  KvStatus ReadEntryPointBatch(int32_t capacity, const void* key, uint32_t key_length, uint32_t attribute,
                               uint32_t* classes, uint32_t class_count, void* into, uint32_t lookup_flag);
  KvStatus SendIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys, bool insert);
  uint32_t Room() const { return BufferSize() > position_ ? BufferSize() - position_ : 0; }
  // Bytes that fill the current part: sends full parts and goes on.
  KvStatus PutSpanning(const void* address, uint32_t bytes);
  // Keeps the entry-point position of a part that went out unanswered, or takes back the
  // one of a refused earlier part; parts_before: BulkPartsSent() before the call.
  void NotePartOutcome(KvStatus status, uint32_t parts_before);

  uint32_t swap_ = 0;  // 1: the server's byte order differs from ours
  Mode mode_ = kIdle;
  std::unique_ptr<uint8_t[]> buffer_;
  KvOid current_object_ = 0;   // 0 for a bulk read
  uint32_t object_size_ = 0;   // INT32_MAX for a bulk read
  uint32_t position_ = 0;      // next byte to get or put
  uint32_t part_offset_ = 0;   // bytes of the object before the current part
  uint32_t end_ = 0;           // reading: bytes valid in the current part
  int32_t ep_capacity_ = 0;    // room left in the current entry-point batch
  uint32_t ep_left_ = 0;       // identifiers of the batch not handed out yet
  uint32_t ep_count_ = 0;      // identifiers found under the key
  uint32_t buffer_words_ = 0;  // buffer size / 4
  std::unique_ptr<uint8_t[]> scratch_;
  int32_t ep_state_[6] = {};  // server continuation state of an entry-point read
  KvStatus bulk_read_status_ = 0;
  int32_t bulk_handle_ = -1;  // -1: no bulk exchange open
  uint32_t read_flag_ = 0;
  Refill refill_;
  KvOid current_class_ = 0;
  KvOid failing_dictionary_ = 0;
  std::string_view current_key_;
  // The dictionary and key being written when the outstanding part was sent.
  KvOid sent_dictionary_ = 0;
  std::string sent_key_;
  bool earlier_part_refused_ = false;
  bool (*waiting_slice_)(void*) = nullptr;
  void* waiting_context_ = nullptr;
};

#endif  // KVOBJECTS_TRANSFERBUFFER_H
