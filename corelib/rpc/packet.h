// Packet framing of a channel: an 8-byte header in front of every payload.
//
// Wire format (fixed):
//   0  u32  magic 0x010F020E, in the sender's byte order
//   4  u32  payload length, in the sender's byte order
//   8  ...  payload
// A receiver accepts the magic byte-reversed and then reverses the length.
#ifndef KVRPC_PACKET_H
#define KVRPC_PACKET_H

#include <cstdint>
#include <vector>

#include "kvbase/status.h"

namespace kvrpc {

struct Transport;

constexpr uint32_t kPacketMagic = 0x010F020E;
constexpr uint32_t kPacketHeaderSize = 8;

// Bytes read past the end of a packet (the start of the next ones, sent without waiting
// for a reply), kept in arrival order for the receives that follow.
using PacketCarry = std::vector<uint8_t>;

// Writes a header for `payload_length` in our byte order.
void EncodePacketHeader(uint8_t* header, uint32_t payload_length);

// Reassembles one packet from bytes as they arrive, with no socket: the
// caller reads into WritePosition() at most Wanted() bytes and reports them
// with Commit(), or hands bytes to Feed(). The header lands at the start of
// the destination and the payload right after it.
//
// A reader given a carry serves a receive that keeps what follows the packet:
// it takes what the carry holds first (TakeCarried), asks a read for all the
// room left (Ask), so that a packet that is there whole comes in one call,
// and puts the bytes past the packet's end back in the carry (Take).
class PacketReader {
 public:
  // `room` counts the header too; the payload may use room - 8 bytes.
  PacketReader(uint8_t* destination, uint32_t room, PacketCarry* carry = nullptr);

  uint8_t* WritePosition() const { return destination_ + received_; }
  // Bytes still missing (header first, then payload); 0 when complete.
  uint32_t Wanted() const;
  bool Complete() const { return header_done_ && received_ == kPacketHeaderSize + payload_length_; }
  uint32_t received() const { return received_; }
  uint32_t payload_length() const { return payload_length_; }

  // Accounts for `count` bytes written at WritePosition(). NET INVMSGID for a
  // wrong magic, NET EXCMAXMSG for a payload longer than the room.
  // REQUIRES: count <= Wanted().
  KvStatus Commit(uint32_t count);
  // Copies at most Wanted() bytes from [begin, end) and commits them; the
  // number taken goes to *taken.
  KvStatus Feed(const uint8_t* begin, const uint8_t* end, uint32_t* taken);

  // Takes from the front of the carry the bytes it holds of this packet
  // (nothing without a carry).
  KvStatus TakeCarried();
  // The bytes the next read may bring: Wanted(), or with a carry all the room left.
  uint32_t Ask() const { return carry_ != nullptr ? room_ - received_ : Wanted(); }
  // As Commit, for up to Ask() bytes written at WritePosition(): the bytes past
  // the packet's end go to the end of the carry.
  KvStatus Take(uint32_t count);

 private:
  uint8_t* destination_;
  uint32_t room_;
  PacketCarry* carry_;
  uint32_t received_ = 0;
  bool header_done_ = false;
  uint32_t payload_length_ = 0;
};

// Sends the header and `payload_length` bytes that follow `packet + 8`; the
// 8 bytes at `packet` take the header. A peer that stops taking bytes before
// the end leaves *moved short (0 when nothing went). The packet is handed to
// the transport whole; a partial send continues with the rest. Time-out in ms
// (0: none), for each transport call.
KvStatus SendPacket(Transport* transport, uint8_t* packet, uint32_t payload_length,
                    int timeout_ms, uint32_t* moved);

// Receives one packet into `destination` (`room` bytes, header included).
// Without `carry`: the 8-byte header, then the rest of the packet in as few
// calls as the transport allows, never reading past the packet's end. With
// it: what `carry` holds first, then as much as has arrived (one call for a
// packet that is there whole); bytes past the packet's end stay in `carry`
// for the next receive. A peer that closed before the first byte gives
// success with *payload_length 0 and *closed true; a packet cut short gives
// NET READSIZERR.
KvStatus ReceivePacket(Transport* transport, uint8_t* destination, uint32_t room, int timeout_ms,
                       uint32_t* payload_length, bool* closed, PacketCarry* carry = nullptr);

}  // namespace kvrpc

#endif
