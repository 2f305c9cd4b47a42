// Packet framing: header encoding, incremental reassembly and packet I/O.
#include "packet.h"

#include <algorithm>
#include <cstring>

#include "transport.h"

namespace kvrpc {

namespace {

// Frames packets over a byte stream that may split or join them anywhere. PacketReader counts
// received bytes through two stages, header then payload, and learns the packet's end only when
// Commit has checked the eighth byte's worth of header. ReceivePacket drains the carry first, then
// alternates transport reads with Take until the reader is complete; SendPacket writes the header
// into the caller's buffer and loops over partial sends. The carry belongs to the caller and must
// be passed again on the next receive, or the bytes kept in it are lost to the stream.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void EncodePacketHeader(uint8_t* header, uint32_t payload_length) {
  std::memcpy(header, &kPacketMagic, 4);
  std::memcpy(header + 4, &payload_length, 4);
}

PacketReader::PacketReader(uint8_t* destination, uint32_t room, PacketCarry* carry)
    : destination_(destination), room_(room), carry_(carry) {}

uint32_t PacketReader::Wanted() const {
  if (!header_done_) return kPacketHeaderSize - received_;
  return kPacketHeaderSize + payload_length_ - received_;
}

KvStatus PacketReader::Commit(uint32_t count) {
  received_ += count;
  // Past the header there is only counting to do; before its eighth byte the length field cannot
  // be read yet.
  if (header_done_ || received_ < kPacketHeaderSize) return STS_SS_NORMAL;
  const uint32_t magic = Load32(destination_);
  uint32_t length = Load32(destination_ + 4);
  // A payload of 16 from a peer of the other byte order loads as 0x10000000 and is reversed back
  // to 16.
  if (magic == __builtin_bswap32(kPacketMagic)) {
    length = __builtin_bswap32(length);
  } else if (magic != kPacketMagic) {
    return STS_NET_INVMSGID;
  }
  // The first test keeps the subtraction from wrapping; subtracting from the room, not adding to
  // length, keeps a huge length from wrapping too.
  if (room_ < kPacketHeaderSize || length > room_ - kPacketHeaderSize) return STS_NET_EXCMAXMSG;
  payload_length_ = length;
  header_done_ = true;
  return STS_SS_NORMAL;
}

KvStatus PacketReader::Feed(const uint8_t* begin, const uint8_t* end, uint32_t* taken) {
  const uint32_t count =
      static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(end - begin), Wanted()));
  std::memcpy(WritePosition(), begin, count);
  if (taken != nullptr) *taken = count;
  return Commit(count);
}

// The bytes already lie in the destination, so committing only moves the counter. For a read of 30
// bytes holding a packet with 10 bytes of payload, the loop commits 8, then 10, and the remaining
// 12 go to the carry.
KvStatus PacketReader::Take(uint32_t count) {
  if (carry_ == nullptr) return Commit(count);
  uint32_t rest = count;
  // The header first: only then is the packet's end known.
  while (rest > 0 && !Complete()) {
    const uint32_t own = std::min(rest, Wanted());
    const KvStatus status = Commit(own);
    if (!KV_STS_SUCCESS(status)) return status;
    rest -= own;
  }
  // The packet is complete or rest is 0 here, so this is where foreign bytes begin.
  const uint8_t* after = WritePosition();
  carry_->insert(carry_->end(), after, after + rest);
  return STS_SS_NORMAL;
}

KvStatus PacketReader::TakeCarried() {
  if (carry_ == nullptr) return STS_SS_NORMAL;
  size_t used = 0;
  KvStatus status = STS_SS_NORMAL;
  // Wanted() stops at the header first, so a whole packet takes two rounds; what follows it stays
  // in the carry.
  while (KV_STS_SUCCESS(status) && used < carry_->size() && !Complete()) {
    uint32_t taken = 0;
    status = Feed(carry_->data() + used, carry_->data() + carry_->size(), &taken);
    used += taken;
  }
  // Bytes already fed are dropped even when the header was refused.
  carry_->erase(carry_->begin(), carry_->begin() + static_cast<std::ptrdiff_t>(used));
  return status;
}

KvStatus SendPacket(Transport* transport, uint8_t* packet, uint32_t payload_length,
                    int timeout_ms, uint32_t* moved) {
  EncodePacketHeader(packet, payload_length);
  const uint64_t total = uint64_t{kPacketHeaderSize} + payload_length;
  uint64_t sent = 0;
  *moved = 0;
  // The whole packet goes to the transport at once; a short send is continued
  // from where it stopped.
  while (sent < total) {
    uint32_t count = 0;
    KvStatus status =
        transport->RawSend(packet + sent, static_cast<uint32_t>(total - sent), timeout_ms, &count);
    if (!KV_STS_SUCCESS(status)) return status;
    if (count == 0) break;
    sent += count;
  }
  *moved = static_cast<uint32_t>(sent);
  return STS_SS_NORMAL;
}

KvStatus ReceivePacket(Transport* transport, uint8_t* destination, uint32_t room, int timeout_ms,
                       uint32_t* payload_length, bool* closed, PacketCarry* carry) {
  PacketReader reader(destination, room, carry);
  *payload_length = 0;
  *closed = false;
  const KvStatus carried = reader.TakeCarried();
  if (!KV_STS_SUCCESS(carried)) return carried;
  // Without a carry the header first, then everything its length still asks
  // for, so that no byte of a following packet is taken.
  while (!reader.Complete()) {
    uint32_t count = 0;
    // An incomplete packet leaves Ask() above zero as long as room covers the header, so a count
    // of 0 can be read as the peer's close.
    KvStatus status = transport->RawReceive(reader.WritePosition(), reader.Ask(), timeout_ms, &count);
    if (!KV_STS_SUCCESS(status)) return status;
    if (count == 0) {
      // Carried bytes count as received, so a close after a carried fragment is a cut packet and
      // not a clean end.
      if (reader.received() == 0) {
        *closed = true;
        return STS_SS_NORMAL;
      }
      return STS_NET_READSIZERR;
    }
    status = reader.Take(count);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  *payload_length = reader.payload_length();
  return STS_SS_NORMAL;
}

}  // namespace kvrpc
