// Transports of a channel: the transport table, the transport path choice and
// timed socket I/O (poll, MSG_NOSIGNAL, interrupted calls repeated).
//
// Threading: a Transport serves one call at a time (its channel's call mutex
// guards it); the table and the tunables are process-wide.
#ifndef KVRPC_TRANSPORT_H
#define KVRPC_TRANSPORT_H

#include <cstdint>

#include "kvbase/status.h"
#include "packet.h"

namespace kvrpc {

struct Transport;

// Operations of one transport row. Raw I/O moves at most `length` bytes and
// reports the count; 0 moved means the peer closed or reset the connection.
// Time-outs are in milliseconds, 0 meaning none.
using TransportOpen = KvStatus (*)(Transport* transport, const char* item, const char* address);
using TransportClose = KvStatus (*)(Transport* transport);
using TransportRawIo = KvStatus (*)(Transport* transport, uint8_t* data, uint32_t length,
                                    int timeout_ms, uint32_t* moved);

struct TransportRow {
  const char* name;  // null ends the table; "*" matches any item
  TransportOpen open;
  TransportClose close;
  TransportRawIo raw_receive;
  TransportRawIo raw_send;
  uint32_t state_word;         // kept for the row's shape; nothing reads it
  const char* address_format;  // host, then database
};

// The open transport of one channel (rpc_transport_state).
struct Transport {
  int socket = -1;
  char name[33] = {};  // the path item it was opened under
  TransportOpen open = nullptr;
  TransportClose close = nullptr;
  TransportRawIo raw_receive = nullptr;
  TransportRawIo raw_send = nullptr;
  const char* address_format = nullptr;
  // Bytes received after the reply asked for, for the next receive.
  PacketCarry read_ahead;

  KvStatus RawReceive(uint8_t* data, uint32_t length, int timeout_ms, uint32_t* moved) {
    return raw_receive(this, data, length, timeout_ms, moved);
  }
  KvStatus RawSend(const uint8_t* data, uint32_t length, int timeout_ms, uint32_t* moved) {
    return raw_send(this, const_cast<uint8_t*>(data), length, timeout_ms, moved);
  }
};

// Internal settings; tests shorten them. Defaults are the protocol's.
struct TransportTunables {
  int handshake_timeout_ms = 30000;  // each of the handshake's send and receive
  int retry_pause_ms = 5;            // between retries of an unreachable port monitor
  int retries = 15;                  // retries after the first attempt
};
TransportTunables& Tunables();

// Number of transport opens attempted by this process (for tests).
uint64_t TransportOpenAttempts();

// Opens a transport to the server of `database` on `host` along the
// transport path (KORVANE_NET_PATH, else "tcp"). On success *out owns an open
// socket connected to the data server; free it with CloseTransport. On
// failure returns the PM or NET code of the last attempt.
KvStatus OpenTransport(const char* host, const char* database, Transport** out);

// Closes the socket and frees the record; the close's status (null: NORMAL).
KvStatus CloseTransport(Transport* transport);

// True when the peer has closed or reset the connection, or the socket has failed: what
// the next receive would find. Reads nothing and never waits.
bool PeerGone(const Transport* transport);

// Makes `transport` a TCP transport over an already connected socket, which it
// then owns (used by tests and the in-process peer).
void AttachTcpSocket(Transport* transport, int socket);

// Timed raw I/O on a socket; see TransportRawIo.
KvStatus NetSendTimed(int socket, const uint8_t* data, uint32_t length, int timeout_ms,
                      uint32_t* moved);
KvStatus NetRecvTimed(int socket, uint8_t* data, uint32_t length, int timeout_ms,
                      uint32_t* moved);

// Receives exactly `length` bytes unless the peer closes first (*moved short).
KvStatus NetRecvAll(int socket, uint8_t* data, uint32_t length, int timeout_ms, uint32_t* moved);

}  // namespace kvrpc

#endif
