// Connect handshake of a channel: one 200-byte packet each way that tells the
// byte order, the process ids and the port size that the server grants.
//
// Packet (fixed; integers in the sender's byte order, texts NUL-terminated
// and zero-filled):
//   0    u32  byte-order probe 0xFEEDBABE
//   4    8    echo pattern, returned unchanged by the server
//   12   64   client host name, upper case                  (client only)
//   76   4    network part of the client's IPv4 address     (client only)
//   80   32   user name                                      (client only)
//   112  32   password hash, zero-filled                     (client only)
//   144  u32  process id
//   148  i8   0 from the client; the server's machine code
//   149  3    0x24 0x07 0x00                                 (client only)
//   152  u32  requested port size; the granted size in the reply
//   156  u32  priority                                       (client only)
//   160  36   server text                                    (server only)
//   196  4    zero
#ifndef KVRPC_HANDSHAKE_H
#define KVRPC_HANDSHAKE_H

#include <cstdint>

#include "kvbase/status.h"

namespace kvrpc {

struct Transport;

constexpr uint32_t kHandshakeSize = 200;
constexpr uint32_t kByteOrderProbe = 0xFEEDBABE;
constexpr uint32_t kServerTextSize = 36;
// Shared with the data server; any fixed value works as long as both agree.
extern const uint8_t kEchoPattern[8];

struct ClientHello {
  char host[64] = {};          // upper case, at most 63 characters
  uint8_t network_address[4] = {};
  char user[32] = {};          // at most 31 characters
  bool user_too_long = false;  // decoded: the field held no NUL (a name of 32 or more)
  uint8_t password_hash[32] = {};
  uint32_t process_id = 0;
  uint32_t port_size = 0;
  uint32_t priority = 0;
};

struct ServerHello {
  uint32_t swap = 0;            // 1 when the server's byte order differs
  uint32_t process_id = 0;
  int32_t machine = 0;          // signed byte 148
  uint32_t port_size = 0;       // granted
  char text[kServerTextSize + 1] = {};
};

// Writes the client's packet (our byte order) into 200 bytes at `out`.
void EncodeClientHello(const ClientHello& hello, uint8_t* out);

// Reads a server's reply from [begin, end). RPC INCOMPATVER unless exactly
// 200 bytes; RPC INCOMPATBYTE for a wrong echo; RPC INCOMPATLONG for an
// unrecognised probe.
KvStatus DecodeServerHello(const uint8_t* begin, const uint8_t* end, ServerHello* hello);

// Server half, for peers written on this library: reads a client's packet
// (reversing it when it came in the other order) and writes a reply in our
// order, or in the other order when `reversed`.
KvStatus DecodeClientHello(const uint8_t* begin, const uint8_t* end, ClientHello* hello,
                           bool* reversed);
void EncodeServerHello(const ServerHello& hello, bool reversed, uint8_t* out);

// Sends `hello` and receives the reply on `transport` within the handshake
// time-outs. RPC CONNTIMEOUT on a time-out, NET REJECT when the send fails
// with a system error, RPC INCOMPATVER when the server answers nothing or a
// packet of the wrong size.
KvStatus RunClientHandshake(Transport* transport, const ClientHello& hello, ServerHello* reply);

}  // namespace kvrpc

#endif
