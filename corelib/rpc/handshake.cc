// Connect handshake: encoding and decoding both ends, and the client's exchange.
#include "handshake.h"

#include <cstring>

#include "packet.h"
#include "transport.h"

namespace kvrpc {

// Builds and parses the fixed-size packets that open a channel, for both the client and the server
// end, and runs the client's side of the exchange. Integers travel in the writer's own order, and
// the reader compares the probe word with its own constant to decide whether to reverse the rest.
// Both decoders check size, then echo bytes, then probe, and fill the caller's struct only after
// all three pass. RunClientHandshake ties the client half together: encode, send, receive into the
// same buffer, decode.
const uint8_t kEchoPattern[8] = {0x4B, 0x56, 0x52, 0x50, 0x43, 0x07, 0x00, 0x09};

namespace {

// Each offset is the previous one plus that field's width, e.g. host 12 + 64 = 76 for the address.
// Moving one breaks every peer that uses the old layout.
constexpr uint32_t kProbeOffset = 0;
constexpr uint32_t kEchoOffset = 4;
constexpr uint32_t kHostOffset = 12;
constexpr uint32_t kAddressOffset = 76;
constexpr uint32_t kUserOffset = 80;
constexpr uint32_t kPasswordOffset = 112;
constexpr uint32_t kProcessOffset = 144;
constexpr uint32_t kMachineOffset = 148;
constexpr uint32_t kVersionOffset = 149;
constexpr uint32_t kPortSizeOffset = 152;
constexpr uint32_t kPriorityOffset = 156;
constexpr uint32_t kTextOffset = 160;
constexpr uint8_t kClientVersionBytes[3] = {0x24, 0x07, 0x00};

// Goes through memcpy because the packet pointer need not be aligned for a 32-bit read.
uint32_t Load32(const uint8_t* p, bool reversed) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return reversed ? __builtin_bswap32(v) : v;
}

void Store32(uint8_t* p, uint32_t v, bool reversed) {
  if (reversed) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Copies a text field of `size` bytes, keeping at most size - 1 characters.
void PutText(uint8_t* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  // Stopping at size - 1 leaves the last byte zero from the memset, so a 70-character host is cut
  // to 63 and still ends in a NUL.
  std::memcpy(field, text, strnlen(text, size - 1));
}

// `out` needs size + 1 bytes when the field is full, since the NUL goes after the last character
// copied.
void GetText(const uint8_t* field, size_t size, char* out) {
  const size_t length = strnlen(reinterpret_cast<const char*>(field), size);
  std::memcpy(out, field, length);
  out[length] = '\0';
}

// Tells the sender's byte order from the probe.
KvStatus ReadProbe(const uint8_t* packet, bool* reversed) {
  // Read unreversed on purpose: a peer of the other order shows up as 0xBEBAEDFE. On failure
  // `*reversed` is left unset.
  const uint32_t probe = Load32(packet + kProbeOffset, false);
  if (probe == kByteOrderProbe) {
    *reversed = false;
  } else if (probe == __builtin_bswap32(kByteOrderProbe)) {
    *reversed = true;
  } else {
    return STS_RPC_INCOMPATLONG;
  }
  return STS_SS_NORMAL;
}

}  // namespace

void EncodeClientHello(const ClientHello& hello, uint8_t* out) {
  std::memset(out, 0, kHandshakeSize);
  Store32(out + kProbeOffset, kByteOrderProbe, false);
  std::memcpy(out + kEchoOffset, kEchoPattern, sizeof(kEchoPattern));
  PutText(out + kHostOffset, sizeof(hello.host), hello.host);
  std::memcpy(out + kAddressOffset, hello.network_address, 4);
  PutText(out + kUserOffset, sizeof(hello.user), hello.user);
  std::memcpy(out + kPasswordOffset, hello.password_hash, sizeof(hello.password_hash));
  Store32(out + kProcessOffset, hello.process_id, false);
  out[kMachineOffset] = 0;
  std::memcpy(out + kVersionOffset, kClientVersionBytes, sizeof(kClientVersionBytes));
  Store32(out + kPortSizeOffset, hello.port_size, false);
  Store32(out + kPriorityOffset, hello.priority, false);
}

KvStatus DecodeServerHello(const uint8_t* begin, const uint8_t* end, ServerHello* hello) {
  // Fields the server did not send must not keep our own values.
  if (end - begin != static_cast<ptrdiff_t>(kHandshakeSize)) return STS_RPC_INCOMPATVER;
  if (std::memcmp(begin + kEchoOffset, kEchoPattern, sizeof(kEchoPattern)) != 0) {
    return STS_RPC_INCOMPATBYTE;
  }
  bool reversed = false;
  KvStatus status = ReadProbe(begin, &reversed);
  if (!KV_STS_SUCCESS(status)) return status;
  hello->swap = reversed ? 1 : 0;
  hello->process_id = Load32(begin + kProcessOffset, reversed);
  // The signed cast comes before widening, so byte 0xFF becomes -1 and not 255.
  hello->machine = static_cast<int8_t>(begin[kMachineOffset]);
  hello->port_size = Load32(begin + kPortSizeOffset, reversed);
  GetText(begin + kTextOffset, kServerTextSize, hello->text);
  return STS_SS_NORMAL;
}

KvStatus DecodeClientHello(const uint8_t* begin, const uint8_t* end, ClientHello* hello,
                           bool* reversed) {
  if (end - begin != static_cast<ptrdiff_t>(kHandshakeSize)) return STS_RPC_INCOMPATVER;
  if (std::memcmp(begin + kEchoOffset, kEchoPattern, sizeof(kEchoPattern)) != 0) {
    return STS_RPC_INCOMPATBYTE;
  }
  KvStatus status = ReadProbe(begin, reversed);
  if (!KV_STS_SUCCESS(status)) return status;
  // Passing one less than the array size leaves room for the NUL that GetText adds.
  GetText(begin + kHostOffset, sizeof(hello->host) - 1, hello->host);
  std::memcpy(hello->network_address, begin + kAddressOffset, 4);
  GetText(begin + kUserOffset, sizeof(hello->user) - 1, hello->user);
  // Looks at all 32 bytes, although GetText kept at most 31. A 31-character name has its NUL in
  // the last byte and passes; a full field sets the flag.
  hello->user_too_long = std::memchr(begin + kUserOffset, 0, sizeof(hello->user)) == nullptr;
  std::memcpy(hello->password_hash, begin + kPasswordOffset, sizeof(hello->password_hash));
  hello->process_id = Load32(begin + kProcessOffset, *reversed);
  hello->port_size = Load32(begin + kPortSizeOffset, *reversed);
  hello->priority = Load32(begin + kPriorityOffset, *reversed);
  return STS_SS_NORMAL;
}

// Passing on the `reversed` that DecodeClientHello returned writes the reply in the client's
// order, so the client then decodes it with swap 0.
void EncodeServerHello(const ServerHello& hello, bool reversed, uint8_t* out) {
  std::memset(out, 0, kHandshakeSize);
  Store32(out + kProbeOffset, kByteOrderProbe, reversed);
  std::memcpy(out + kEchoOffset, kEchoPattern, sizeof(kEchoPattern));
  Store32(out + kProcessOffset, hello.process_id, reversed);
  out[kMachineOffset] = static_cast<uint8_t>(hello.machine);
  Store32(out + kPortSizeOffset, hello.port_size, reversed);
  PutText(out + kTextOffset, kServerTextSize, hello.text);
}

KvStatus RunClientHandshake(Transport* transport, const ClientHello& hello, ServerHello* reply) {
  // Given whole to the send and again to the receive, not shared between them.
  const int timeout_ms = Tunables().handshake_timeout_ms;
  uint8_t packet[kPacketHeaderSize + kHandshakeSize];
  EncodeClientHello(hello, packet + kPacketHeaderSize);
  uint32_t moved = 0;
  KvStatus status = SendPacket(transport, packet, kHandshakeSize, timeout_ms, &moved);
  // Tested before the system-error check so that a time-out keeps its own code.
  if (status == STS_NET_TIMEOUT) return STS_RPC_CONNTIMEOUT;
  if (sts_is_syserror(status)) return STS_NET_REJECT;
  if (!KV_STS_SUCCESS(status)) return status;
  // `moved` counts the packet header too, while the length given to SendPacket is the payload
  // alone.
  if (moved != kPacketHeaderSize + kHandshakeSize) return STS_NET_REJECT;

  uint32_t length = 0;
  bool closed = false;
  // Overwrites the request just sent. After a short reply the old bytes would remain behind it,
  // which is why the decoder insists on the exact length.
  status = ReceivePacket(transport, packet, sizeof(packet), timeout_ms, &length, &closed);
  if (status == STS_NET_TIMEOUT) return STS_RPC_CONNTIMEOUT;
  if (!KV_STS_SUCCESS(status)) return status;
  if (closed) return STS_RPC_INCOMPATVER;
  return DecodeServerHello(packet + kPacketHeaderSize, packet + kPacketHeaderSize + length, reply);
}

}  // namespace kvrpc
