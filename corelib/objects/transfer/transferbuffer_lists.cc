// Transfer buffer: large list values held by the server, exchanged in parts through the
// connection's session.
#include <algorithm>

#include "kvobjects/buffersizes.h"
#include "kvobjects/largevalue.h"
#include "kvobjects/transferbuffer.h"

namespace {

// The piecewise exchange of large values over this connection: every part carries the
// transaction handle, the read time and the lock wait time of the session.
class SessionLargeValueIO : public KvLargeValueIO {
 public:
  explicit SessionLargeValueIO(KvTransferBuffer* buffer) : buffer_(buffer) {}

  // Reduces any nonzero Swap() result to 1, the value the interface promises for a differing byte
  // order.
  int SwapBytes() const override { return buffer_->Swap() != 0 ? 1 : 0; }
  uint32_t PartSize() const override { return kvbuf::ExchangeBytes(buffer_->BufferSize()); }

  KvStatus ReadAttValue(KvOid id, void* part, uint32_t* length, uint32_t offset) override {
    const uint32_t room = *length;
    // The session call counts in a signed integer that carries the room in and the received bytes
    // out. The result is clamped before it reaches the caller: with room 4096, a count of 5000
    // becomes 4096 and -1 becomes 0.
    int32_t got = static_cast<int32_t>(room);
    const KvStatus status = buffer_->KvServerSession::ReadAttValue(
        buffer_->TransactionHandle(), buffer_->ReadTime(), id, part, &got, offset, buffer_->LockWaitTime());
    // On failure *length still holds the room passed in, not a byte count, so check the status
    // first.
    if (!KV_STS_SUCCESS(status)) return status;
    *length = got > 0 ? std::min(static_cast<uint32_t>(got), room) : 0;
    return STS_KORVANE_SUCCESS;
  }

  KvStatus WriteAttValue(KvOid* id, const void* part, uint32_t length, uint32_t offset, int mode,
                         int truncate) override {
    int32_t value_oid = static_cast<int32_t>(*id);
    // The session takes mode before truncate, the reverse of WriteListValue below; both are
    // integers, so a swap would compile unnoticed.
    const KvStatus status = buffer_->KvServerSession::WriteAttValue(
        buffer_->TransactionHandle(), &value_oid, part, length, offset, static_cast<uint32_t>(mode),
        static_cast<uint32_t>(truncate), buffer_->LockWaitTime());
    *id = static_cast<KvOid>(value_oid);
    return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : status;
  }

 private:
  // Not owned; each adapter is a local of one list call on this same buffer.
  KvTransferBuffer* buffer_;
};

}  // namespace

KvStatus KvTransferBuffer::ReadListValue(uint32_t value_oid, void* destination, int type_code, uint32_t count,
                                         uint32_t element_size, uint32_t first_element) {
  SessionLargeValueIO io(this);
  return KvReadListValue(&io, value_oid, destination, type_code, count, element_size, first_element);
}

KvStatus KvTransferBuffer::WriteListValue(int32_t* value_oid, const void* elements, int type_code,
                                          uint32_t count, uint32_t element_size, uint32_t first_element,
                                          uint32_t truncate, uint32_t mode) {
  SessionLargeValueIO io(this);
  KvOid oid = static_cast<KvOid>(*value_oid);
  // With mode 0 the first part stores the new identifier in oid, and later parts write to it with
  // mode 1. It is copied back even on failure, so the caller still learns of a value created
  // before a later part failed.
  const KvStatus status = KvWriteListValue(&io, &oid, elements, type_code, count, element_size, first_element,
                                           static_cast<int>(truncate), static_cast<int>(mode));
  *value_oid = static_cast<int32_t>(oid);
  return status;
}
