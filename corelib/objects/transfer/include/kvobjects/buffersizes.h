// Usable sizes of a connection's transfer buffer, derived in one place from the buffer
// size that the connection options choose.
//
// Every size here is in bytes. The remote-call format needs kPortReserve bytes of a port
// besides argument data, so each step down from the chosen buffer size keeps that much
// spare: the transfer size (the object buffer's usable bytes) is the chosen size less the
// reserve, and one exchange carries the transfer size less the reserve again.
#ifndef KVOBJECTS_BUFFERSIZES_H
#define KVOBJECTS_BUFFERSIZES_H

#include <cstdint>

namespace kvbuf {

// Room that the call-buffer format takes in a port besides argument data (fixed).
constexpr uint32_t kPortReserve = 472;

// Buffer sizes a connection may choose, in KB.
constexpr uint32_t kMinBufferKb = 32;
constexpr uint32_t kMaxBufferKb = 1024;
constexpr uint32_t kDefaultBufferKb = 64;

// Transfer size for a chosen buffer size: 65064 for the default 64 KB.
constexpr uint32_t TransferSize(uint32_t chosen_bytes) {
  return chosen_bytes > kPortReserve ? chosen_bytes - kPortReserve : 0;
}

// Bytes that one exchange of a batched transfer may carry: 64592 for the default.
constexpr uint32_t ExchangeBytes(uint32_t transfer_size) {
  return transfer_size > kPortReserve ? transfer_size - kPortReserve : 0;
}

constexpr uint32_t kDefaultTransferSize = TransferSize(kDefaultBufferKb * 1024);
// A replicated database caps the transfer size at the default for the rest of the
// connection.
constexpr uint32_t kReplicatedTransferCap = kDefaultTransferSize;

// Port size that the channel asks for: the transfer size plus the reserve.
constexpr uint32_t PortSize(uint32_t transfer_size) { return transfer_size + kPortReserve; }

// Bytes of one lock entry on the wire: {u32 object, u32 mode}.
constexpr uint32_t kLockEntryBytes = 8;

// Objects per lock call: as many 8-byte entries as one exchange carries.
constexpr uint32_t LockChunkObjects(uint32_t transfer_size) {
  return ExchangeBytes(transfer_size) / kLockEntryBytes;
}

static_assert(kDefaultTransferSize == 65064, "default transfer size");
static_assert(ExchangeBytes(kDefaultTransferSize) == 64592, "default exchange");

}  // namespace kvbuf

#endif  // KVOBJECTS_BUFFERSIZES_H
