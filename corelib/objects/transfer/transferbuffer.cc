// Transfer buffer: its areas, the part-by-part byte stream, object reads and write
// sections.
#include "kvobjects/transferbuffer.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "kvobjects/buffersizes.h"

namespace {

constexpr uint32_t kMaxElementSize = 8;

// Builds the status returned when a method here is called in the wrong mode or runs past the end
// of the data; the text goes in as the error's single argument.
KvStatus InternalError(const char* text) { return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, text); }

// Both sides have their severity bits set to 0 before the comparison, so an end of stream is
// recognised whatever severity the status arrived with.
bool IsClientEndOfStream(KvStatus code) {
  return KV_STS_WITH_SEV(code, 0) == KV_STS_WITH_SEV(STS_KORVANE_ENDOFSTREAM, 0);
}

// Turns the byte order of one element around, so 01 02 03 04 becomes 04 03 02 01. The two areas
// must not overlap, since bytes are written before the last ones are read.
void CopyReversed(uint8_t* to, const uint8_t* from, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) to[i] = from[size - 1 - i];
}

// A length that the server returned for a part, kept within the room it was given.
uint32_t ClampLength(int32_t length, uint32_t room) {
  // A negative length must be caught before the cast, which would turn it into a huge unsigned
  // value. With room 4096, -1 gives 0, 100 gives 100 and 5000 gives 4096.
  if (length <= 0) return 0;
  return std::min(static_cast<uint32_t>(length), room);
}

constexpr const char* kEndOfObjectText = "GetNextBuffer in non reading mode or end of object";

}  // namespace

// refill_ starts on a real method so that the pointer can be called at any time; each InitRead
// method then points it at the refill for its own kind of read.
KvTransferBuffer::KvTransferBuffer() : refill_(&KvTransferBuffer::RefillFromMobRead) {}

KvTransferBuffer::~KvTransferBuffer() = default;

// Must succeed before any read or write starts, as the Init and PutStart methods assert. The old
// buffer is released first, so after a failure there is none. The size is rounded down to a
// multiple of 4 after the reserve is added, while streaming only counts on BufferSize() bytes.
KvStatus KvTransferBuffer::AllocateBuffer() {
  buffer_.reset();
  const uint32_t bytes = (BufferSize() + kvbuf::kPortReserve) & ~3u;
  buffer_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!buffer_) return KvSetError(STS_KORVANE_MEMORYFAULT);
  std::memset(buffer_.get(), 0, bytes);
  buffer_words_ = BufferSize() / 4;
  // Decides once, from the channel, whether Get reverses elements or copies them as they are.
  swap_ = kvs_rpc_client_swap(Channel());
  return STS_KORVANE_SUCCESS;
}

// The area is allocated on the first call and handed out again on later ones, so two callers would
// share the same bytes. It stays owned by this object and is valid until FreeScratchBuffer or
// destruction.
KvStatus KvTransferBuffer::GetScratchBuffer(uint32_t* size, void** area) {
  if (!scratch_) {
    // Rounding down and adding 4 always yields at least BufferSize() bytes: a size of 10 gives 12,
    // a size of 8 also gives 12.
    scratch_.reset(new (std::nothrow) uint8_t[(BufferSize() & ~3u) + 4]);
    if (!scratch_) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  *size = BufferSize();
  *area = scratch_.get();
  return STS_KORVANE_SUCCESS;
}

void KvTransferBuffer::FreeScratchBuffer() { scratch_.reset(); }

// ---- Byte stream ----

KvStatus KvTransferBuffer::Get(void* address, uint32_t bytes, uint32_t element_size) {
  return swap_ != 0 ? GetSwapped(address, bytes, element_size) : GetRaw(address, bytes);
}

// Copies across part borders. With 3 bytes left in the part and 10 wanted, it takes 3, has
// GetNextBuffer load the next part and takes the other 7 from there. A failure midway leaves the
// target partly filled and the consumed bytes gone.
KvStatus KvTransferBuffer::GetRaw(void* address, uint32_t bytes) {
  uint8_t* to = static_cast<uint8_t*>(address);
  // The subtraction is unsigned, so position_ must never pass end_.
  while (bytes > end_ - position_) {
    const uint32_t left = end_ - position_;
    if (left > 0) std::memcpy(to, buffer_.get() + position_, left);
    to += left;
    bytes -= left;
    // GetNextBuffer moves on by the whole of end_, so the rest of the part has to be consumed by
    // now.
    position_ = end_;
    const KvStatus status = GetNextBuffer();
    if (!KV_STS_SUCCESS(status)) return status;
    // A part that brings nothing would have us ask again forever.
    if (end_ == 0) return InternalError(kEndOfObjectText);
  }
  if (bytes > 0) std::memcpy(to, buffer_.get() + position_, bytes);
  position_ += bytes;
  return STS_KORVANE_SUCCESS;
}

// Only whole elements of 2 to 8 bytes are reversed. For 10 bytes with element size 4, two elements
// are reversed and the last 2 bytes are copied as they came. Any other element size is copied raw.
KvStatus KvTransferBuffer::GetSwapped(void* address, uint32_t bytes, uint32_t element_size) {
  if (element_size <= 1 || element_size > kMaxElementSize) return GetRaw(address, bytes);
  uint8_t* to = static_cast<uint8_t*>(address);
  while (bytes >= element_size) {
    if (end_ - position_ >= element_size) {
      CopyReversed(to, buffer_.get() + position_, element_size);
      position_ += element_size;
    } else {
      // The element continues in the next part: gather it whole, then reverse it.
      uint8_t element[kMaxElementSize];
      const KvStatus status = GetRaw(element, element_size);
      if (!KV_STS_SUCCESS(status)) return status;
      CopyReversed(to, element, element_size);
    }
    to += element_size;
    bytes -= element_size;
  }
  return bytes > 0 ? GetRaw(to, bytes) : STS_KORVANE_SUCCESS;
}

// A byte never spans parts, so one refill is enough; an empty part after it is reported as an
// error instead of being read.
KvStatus KvTransferBuffer::GetOneByte(uint8_t* value) {
  if (position_ >= end_) {
    const KvStatus status = GetNextBuffer();
    if (!KV_STS_SUCCESS(status)) return status;
    if (end_ == 0) return InternalError(kEndOfObjectText);
  }
  *value = buffer_[position_++];
  return STS_KORVANE_SUCCESS;
}

// Fills the current part to the brim, flushes it and goes on with the rest. The comparison is
// strict, so a value that exactly fills the part stays in the buffer, to be sent by a later put or
// by PutEnd as the last part.
KvStatus KvTransferBuffer::PutSpanning(const void* address, uint32_t bytes) {
  const uint8_t* from = static_cast<const uint8_t*>(address);
  while (bytes > Room()) {
    const uint32_t room = Room();
    if (room > 0) std::memcpy(buffer_.get() + position_, from, room);
    from += room;
    bytes -= room;
    // FlushBuffer sends position_ bytes, so position_ must cover what was just copied; it comes
    // back as 0.
    position_ = BufferSize();
    const KvStatus status = FlushBuffer();
    if (!KV_STS_SUCCESS(status)) return status;
  }
  if (bytes > 0) std::memcpy(buffer_.get() + position_, from, bytes);
  position_ += bytes;
  return STS_KORVANE_SUCCESS;
}

// Mirror of GetSwapped: an element that does not fit the room left is reversed in a local array
// first, because its bytes may end up in two different parts.
KvStatus KvTransferBuffer::PutSwapped(const void* address, uint32_t bytes, uint32_t element_size) {
  if (element_size <= 1 || element_size > kMaxElementSize) return PutRaw(address, bytes);
  const uint8_t* from = static_cast<const uint8_t*>(address);
  while (bytes >= element_size) {
    if (Room() >= element_size) {
      CopyReversed(buffer_.get() + position_, from, element_size);
      position_ += element_size;
    } else {
      uint8_t element[kMaxElementSize];
      CopyReversed(element, from, element_size);
      const KvStatus status = PutRaw(element, element_size);
      if (!KV_STS_SUCCESS(status)) return status;
    }
    from += element_size;
    bytes -= element_size;
  }
  return bytes > 0 ? PutRaw(from, bytes) : STS_KORVANE_SUCCESS;
}

KvStatus KvTransferBuffer::PutOneByte(uint8_t value) {
  // A full part is flushed only when another byte arrives, so the final bytes are still in the
  // buffer when PutEnd runs.
  if (position_ >= BufferSize()) {
    const KvStatus status = FlushBuffer();
    if (!KV_STS_SUCCESS(status)) return status;
  }
  buffer_[position_++] = value;
  return STS_KORVANE_SUCCESS;
}

// Keeps a small value in one part by sending the current part early. With 2 bytes of room and 4
// wanted, the part goes out 2 bytes short and the value starts the next one.
KvStatus KvTransferBuffer::EnsureRoom(uint32_t bytes) {
  // An empty part is never sent: a value larger than a part simply spans parts.
  if (Room() < bytes && position_ > 0) return FlushBuffer();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvTransferBuffer::PutOidChecked(KvOid value) {
  const KvStatus status = EnsureRoom(4);
  return KV_STS_SUCCESS(status) ? PutOid(value) : status;
}

KvStatus KvTransferBuffer::PutHeaderWordChecked(uint32_t value) {
  const KvStatus status = EnsureRoom(4);
  return KV_STS_SUCCESS(status) ? PutHeaderWord(value) : status;
}

KvStatus KvTransferBuffer::PutString(const char* chars, uint32_t length) {
  // The 3 extra bytes are the 'c' tag and the two-byte length, so a string of 10 characters asks
  // for 13 bytes. A string too long for one part is still written, spanning parts.
  KvStatus status = EnsureRoom(length + 3);
  if (KV_STS_SUCCESS(status)) status = PutOneByte('c');
  if (KV_STS_SUCCESS(status)) status = PutShort(static_cast<int16_t>(length & 0xFFFFu));
  if (KV_STS_SUCCESS(status)) status = PutRaw(chars, length);
  return status;
}

// ---- Reading ----

KvStatus KvTransferBuffer::InitReadObjectAttributes(KvOid oid, KvOid* class_oid, uint32_t read_flag) {
  read_flag_ = read_flag;
  // refill_ must be set before InitReadFullObject, which calls it at once to fetch the first part.
  refill_ = &KvTransferBuffer::RefillFromAttributesRead;
  return InitReadFullObject(oid, class_oid);
}

KvStatus KvTransferBuffer::InitReadObjectRelationships(KvOid oid, KvOid* class_oid, uint32_t read_flag) {
  read_flag_ = read_flag;
  refill_ = &KvTransferBuffer::RefillFromRelationshipsRead;
  return InitReadFullObject(oid, class_oid);
}

KvStatus KvTransferBuffer::InitReadObjectComplete(KvOid oid, KvOid* class_oid, uint32_t read_flag) {
  read_flag_ = read_flag;
  refill_ = &KvTransferBuffer::RefillFromMobRead;
  return InitReadFullObject(oid, class_oid);
}

// Common start of the three single-object reads. It resets the stream, so an earlier read that was
// not finished is dropped, and fetches the first part. The refill supplies the class and total
// size; class_oid is optional and is written only on success.
KvStatus KvTransferBuffer::InitReadFullObject(KvOid oid, KvOid* class_oid) {
  // Reading and writing share buffer_ and position_, so a read started now would overwrite data
  // not yet sent.
  if (mode_ == kWriting) return InternalError("InitReadFullObject in writing mode");
  assert(buffer_ != nullptr && "AllocateBuffer comes first");
  mode_ = kReading;
  current_object_ = oid;
  part_offset_ = position_ = end_ = object_size_ = 0;
  current_class_ = 0;
  const KvStatus status = (this->*refill_)();
  if (KV_STS_SUCCESS(status) && class_oid != nullptr) *class_oid = current_class_;
  return status;
}

// Shared body of the single-object refills, which differ only in the read they call. It asks for
// the part at part_offset_ and takes class, size and length from the answer. On failure it returns
// before changing any member; GetNextBuffer then empties the part.
#define KV_REFILL_BODY(read)                                                                          \
  int32_t class_oid = 0;                                                                              \
  int32_t object_size = 0;                                                                            \
  int32_t length = static_cast<int32_t>(end_);                                                        \
  const KvStatus status =                                                                             \
      read(TransactionHandle(), current_object_, ReadTime(), &class_oid, buffer_.get(), BufferSize(), \
           &object_size, part_offset_, &length, read_flag_, LockWaitTime());                          \
  if (!KV_STS_SUCCESS(status)) return status;                                                         \
  current_class_ = static_cast<KvOid>(class_oid);                                                     \
  object_size_ = object_size > 0 ? static_cast<uint32_t>(object_size) : 0;                            \
  /* Never take in more than the object has left, whatever the part claims. */                        \
  end_ = ClampLength(length, BufferSize());                                                           \
  end_ = std::min(end_, object_size_ > part_offset_ ? object_size_ - part_offset_ : 0);               \
  return status;

KvStatus KvTransferBuffer::RefillFromMobRead(){
    KV_REFILL_BODY(MobRead)} KvStatus KvTransferBuffer::RefillFromAttributesRead(){
    KV_REFILL_BODY(MobReadAttributes)} KvStatus KvTransferBuffer::RefillFromRelationshipsRead(){
    KV_REFILL_BODY(MobReadRelationships)}
#undef KV_REFILL_BODY

// Starts a read of many objects whose data arrive as one stream. NextObjectHeader then steps from
// object to object, and RefillFromReadMany brings the later parts.
KvStatus KvTransferBuffer::InitReadFullObjects(uint32_t* oids, uint32_t count, uint32_t read_flag) {
  if (mode_ == kWriting) return InternalError("InitReadFullObjects in writing mode");
  assert(buffer_ != nullptr && "AllocateBuffer comes first");
  read_flag_ = read_flag;
  current_object_ = part_offset_ = position_ = 0;
  current_class_ = 0;
  // The request carries the identifiers, so the first part has that much less room.
  const uint64_t request = 4ull * count;
  end_ = request < BufferSize() ? BufferSize() - static_cast<uint32_t>(request) : 0;
  mode_ = kReading;
  // The total size is not known here, so the largest value stands in and the size test in
  // GetNextBuffer does not end the read. The end comes from bulk_read_status_ instead.
  object_size_ = INT32_MAX;
  refill_ = &KvTransferBuffer::RefillFromReadMany;
  int32_t length = static_cast<int32_t>(end_);
  const uint32_t room = end_;
  bulk_read_status_ = MobReadStart(TransactionHandle(), &bulk_handle_, ReadTime(), oids, count, buffer_.get(),
                                   &length, read_flag_, LockWaitTime());
  end_ = ClampLength(length, room);
  // End of stream here means that the first part already holds everything. It counts as success so
  // that the data get read; the kept status makes the next refill report the end.
  if (IsClientEndOfStream(bulk_read_status_)) return STS_KORVANE_SUCCESS;
  return bulk_read_status_;
}

// The end is reported one call late: the last part arrives together with the end-of-stream status
// and must be consumed first. Only the refill after it returns end of stream and sets the mode to
// idle.
KvStatus KvTransferBuffer::RefillFromReadMany() {
  part_offset_ = 0;
  if (IsClientEndOfStream(bulk_read_status_)) {
    mode_ = kIdle;
    end_ = position_ = 0;
    return STS_KORVANE_ENDOFSTREAM;
  }
  int32_t length = static_cast<int32_t>(BufferSize());
  bulk_read_status_ = MobReadMany(static_cast<uint32_t>(bulk_handle_), buffer_.get(), &length);
  end_ = ClampLength(length, BufferSize());
  if (IsClientEndOfStream(bulk_read_status_)) {
    MobReadEnd(static_cast<uint32_t>(bulk_handle_));
    bulk_handle_ = -1;
    return STS_KORVANE_SUCCESS;
  }
  return bulk_read_status_;
}

// Moves to the next part once the current one is consumed. For an object of 5000 bytes and a
// 4096-byte buffer, the first call sets part_offset_ to 4096 and end_ to 904; a second finds 4096
// + 904 >= 5000 and fails.
KvStatus KvTransferBuffer::GetNextBuffer() {
  if (mode_ != kReading || uint64_t{part_offset_} + end_ >= object_size_) {
    return InternalError(kEndOfObjectText);
  }
  part_offset_ += end_;
  position_ = 0;
  end_ = std::min(BufferSize(), object_size_ - part_offset_);
  const KvStatus status = (this->*refill_)();
  // Whatever the part held before is no data of this one.
  if (!KV_STS_SUCCESS(status)) end_ = 0;
  return status;
}

// Reads the two identifiers in front of each object's data. The caller must have consumed the
// previous object completely, since the stream has no other marker here. End of stream at the
// object identifier is the normal finish, success with *more at 0; at the class identifier it is
// returned as an error.
KvStatus KvTransferBuffer::NextObjectHeader(KvOid* oid, KvOid* class_oid, int* more) {
  *more = 0;
  KvStatus status = GetOid(&current_object_);
  if (IsClientEndOfStream(status)) return STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(status)) return status;
  status = GetOid(&current_class_);
  if (!KV_STS_SUCCESS(status)) return status;
  *oid = current_object_;
  *class_oid = current_class_;
  *more = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvTransferBuffer::TryGetTag(int* got, uint32_t* tag) {
  *got = 0;
  // A block needs a tag and a count, so at most 4 bytes left of the object hold none. The
  // decision is made on the object, not on the part: a block that starts in the last
  // bytes of a part continues in the next one.
  if (uint64_t{part_offset_} + position_ + 4 >= object_size_) return STS_KORVANE_SUCCESS;
  // Noted before the read, which moves position_. End of stream is a normal finish only if no byte
  // of the tag was taken from this part; otherwise the tag is cut off and the status goes to the
  // caller.
  const bool at_part_end = position_ >= end_;
  const KvStatus status = GetUInt32(tag);
  if (at_part_end && IsClientEndOfStream(status)) return STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(status)) return status;
  *got = 1;
  return status;
}

// Reads straight into the caller's area and does not itself touch the stream's buffer, mode or
// position.
KvStatus KvTransferBuffer::ReadOneObject(KvOid oid, void* buffer, uint32_t buffer_size, uint32_t read_flag,
                                         int32_t* class_oid, int32_t* object_size) {
  return MobReadOne(TransactionHandle(), oid, ReadTime(), class_oid, buffer, buffer_size, object_size,
                    read_flag, LockWaitTime());
}

// ---- Writing ----

KvStatus KvTransferBuffer::PutStart() {
  if (mode_ == kWriting) return InternalError("PutStart in writing mode");
  assert(buffer_ != nullptr && "AllocateBuffer comes first");
  mode_ = kWriting;
  position_ = 0;
  // -1 stands for no open bulk write; AbandonPut relies on it to know whether there is one to end.
  bulk_handle_ = -1;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvTransferBuffer::PutStartUpdates() {
  // The kind of write is selected before the section opens; from PutStart on, all four kinds share
  // the same put, flush and end path.
  SelectUpdateMany();
  return PutStart();
}

KvStatus KvTransferBuffer::PutStartCreations() {
  SelectCreateMany();
  return PutStart();
}

KvStatus KvTransferBuffer::PutStartClasses() {
  SelectClassWriteMany();
  return PutStart();
}

KvStatus KvTransferBuffer::PutStartEntryPoints() {
  SelectEntryPointWriteMany();
  return PutStart();
}

// A refusal can concern a part sent by an earlier call, when the current dictionary and key have
// already moved on. Success with a part still pending therefore saves both, and a refusal of an
// earlier part restores them. With parts_before at 2, refused part 2 is an earlier one and part 3
// is the one just sent.
void KvTransferBuffer::NotePartOutcome(KvStatus status, uint32_t parts_before) {
  earlier_part_refused_ = false;
  if (KV_STS_SUCCESS(status)) {
    if (BulkPartPending()) {
      sent_dictionary_ = failing_dictionary_;
      sent_key_.assign(current_key_.data(), current_key_.size());
    }
    return;
  }
  const uint32_t refused = FailedBulkPart();
  if (refused != 0 && refused <= parts_before) {
    earlier_part_refused_ = true;
    failing_dictionary_ = sent_dictionary_;
    current_key_ = sent_key_;
  }
}

// Sends the filled part and empties the buffer, whatever the outcome. At most one slice of waiting
// work runs per flush, and a slice that returns true is not called again. A failure also ends
// writing mode, so further flushes and PutEnd are rejected.
KvStatus KvTransferBuffer::FlushBuffer() {
  if (mode_ != kWriting) return InternalError("FlushBuffer in non writing mode");
  // The server is still on the part before: a slice of the waiting work goes first.
  if (waiting_slice_ != nullptr && BulkPartPending() && waiting_slice_(waiting_context_))
    waiting_slice_ = nullptr;
  // Must be read before the send, so that NotePartOutcome can tell parts of earlier calls from
  // this one.
  const uint32_t parts_before = BulkPartsSent();
  const KvStatus status =
      WriteMany(TransactionHandle(), &bulk_handle_, buffer_.get(), position_, LockWaitTime(), 0);
  NotePartOutcome(status, parts_before);
  position_ = 0;
  if (!KV_STS_SUCCESS(status)) LeaveWriting();
  return status;
}

KvStatus KvTransferBuffer::PutEnd() { return PutEnd(nullptr, nullptr); }

// Closes the write section and returns the final answer. The meanwhile callback runs between
// sending the last part and collecting its answer; it is skipped when the buffer is empty or the
// send fails, so callers must not count on it. Writing mode ends on failure too.
KvStatus KvTransferBuffer::PutEnd(void (*meanwhile)(void*), void* context) {
  if (mode_ != kWriting) return InternalError("PutEnd in non writing mode");
  // With nothing left to send, the answer to the part before still decides.
  const uint32_t parts_before = BulkPartsSent();
  KvStatus status = STS_KORVANE_SUCCESS;
  if (position_ == 0) {
    status = CollectBulkPart(&bulk_handle_);
  } else if (meanwhile == nullptr) {
    // The final argument is 1 here, where FlushBuffer passes 0 for a part that others may follow.
    status = WriteMany(TransactionHandle(), &bulk_handle_, buffer_.get(), position_, LockWaitTime(), 1);
  } else {
    status = SendLastPart(TransactionHandle(), &bulk_handle_, buffer_.get(), position_, LockWaitTime());
    if (KV_STS_SUCCESS(status)) {
      meanwhile(context);
      status = CollectBulkPart(&bulk_handle_);
    }
  }
  NotePartOutcome(status, parts_before);
  position_ = 0;
  bulk_handle_ = -1;
  LeaveWriting();
  return status;
}

// Collects the outstanding answer without closing the section: mode and buffered bytes stay as
// they are, even when the answer is a failure.
KvStatus KvTransferBuffer::CollectPendingPart() {
  const uint32_t parts_before = BulkPartsSent();
  const KvStatus status = CollectBulkPart(&bulk_handle_);
  NotePartOutcome(status, parts_before);
  return status;
}

// Drops the unsent bytes and ends an open bulk write. Outside writing mode it does nothing, so an
// error path may call it after a failed FlushBuffer or PutEnd.
void KvTransferBuffer::AbandonPut() {
  if (mode_ != kWriting) return;
  if (bulk_handle_ != -1) EndBulkWrite(&bulk_handle_);
  position_ = 0;
  bulk_handle_ = -1;
  LeaveWriting();
}

void KvTransferBuffer::LeaveWriting() {
  mode_ = kIdle;
  // The waiting work belongs to this write section; clearing it keeps a later section from calling
  // it with an old context.
  waiting_slice_ = nullptr;
}

// ---- Forwarders ----

KvStatus KvTransferBuffer::StartIndexScan(int32_t* handle, uint32_t index, kvs_key_dsc* dsc, const void* key1,
                                          uint32_t key1_length, const void* raw1, const void* key2,
                                          uint32_t key2_length, const void* raw2, uint32_t a12, uint32_t a13,
                                          uint32_t* classes, uint32_t class_count) {
  // Like the two forwarders below, it adds this object's transaction, read time and lock wait time
  // and passes the other arguments through unchanged. The transfer buffer's stream is not
  // involved.
  return IndexEnumStart(TransactionHandle(), ReadTime(), handle, index, dsc, key1, key1_length, raw1, key2,
                        key2_length, raw2, a12, a13, classes, class_count,
                        static_cast<uint32_t>(LockWaitTime()));
}

KvStatus KvTransferBuffer::CountIndexEntries(uint32_t index, int32_t* count, uint32_t a5) {
  return IndexEntries(TransactionHandle(), ReadTime(), index, count, a5,
                      static_cast<uint32_t>(LockWaitTime()));
}

KvStatus KvTransferBuffer::StartEntryPointScan(int32_t* handle, uint32_t a4, const void* key1,
                                               uint32_t key1_length, uint32_t a7, const void* key2,
                                               uint32_t key2_length, uint32_t a10, uint32_t a11, uint32_t a12,
                                               uint32_t* classes, uint32_t class_count, uint32_t a15,
                                               uint32_t a16, uint32_t a17, uint32_t a18, uint32_t a19) {
  return EntryPointEnumStart(TransactionHandle(), ReadTime(), handle, a4, key1, key1_length, a7, key2,
                             key2_length, a10, a11, a12, classes, class_count, a15, a16, a17, a18, a19,
                             static_cast<uint32_t>(LockWaitTime()));
}
