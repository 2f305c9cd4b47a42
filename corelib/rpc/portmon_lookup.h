// Client side of the port-monitor lookup: where a database's server listens.
//
// Message (fixed, every integer in network byte order):
//   0   u32  code: 1 lookup (request); replies 10 accepted, 11 server connect
//            failed, 12 unknown server, 13 server down, 14 redirect
//   4   u32  payload length (0 in the request)
//   8   16   database name, at most 15 characters, NUL-padded
//   24  ...  payload; a redirect carries the server's port as decimal text
#ifndef KVRPC_PORTMON_LOOKUP_H
#define KVRPC_PORTMON_LOOKUP_H

#include <cstdint>

#include "kvbase/status.h"

namespace kvrpc {

constexpr uint32_t kPmMessageSize = 24;
constexpr uint32_t kPmNameSize = 16;
// Largest reply payload taken from a port monitor; a port text needs 6.
constexpr uint32_t kPmMaxPayload = 64;

enum PmCode : uint32_t {
  kPmLookup = 1,
  kPmAccepted = 10,
  kPmServerConnectFailed = 11,
  kPmUnknownServer = 12,
  kPmServerDown = 13,
  kPmRedirect = 14,
};

struct PmMessage {
  uint32_t code = 0;
  uint32_t payload_length = 0;
  char name[kPmNameSize + 1] = {};  // always terminated
};

// Writes the 24-byte message; `name` is cut to 15 characters.
void EncodePmMessage(uint32_t code, uint32_t payload_length, const char* name, uint8_t* out);

// Reads a 24-byte message from [begin, end); PM RCVFAILED when short.
KvStatus DecodePmMessage(const uint8_t* begin, const uint8_t* end, PmMessage* message);

// Reads a redirect's port text: decimal digits, then only NULs, 1..65535.
// PM RCVFAILED for anything else.
KvStatus ParsePortText(const uint8_t* begin, const uint8_t* end, uint16_t* port);

// Port of the port monitor for `transport` (host order): the first
// KORVANE_PORTMON_ADDR item "<transport>-<port>", else the TCP service named by
// KORVANE_PORTMON_NAME (default "kvportmon"); PM INVTRANSPORT for a transport
// other than "tcp", PM ADDRFAILED when the matching item's port is not a
// number in 1..65535, PM ADDRNOTFOUND when neither gives a port.
KvStatus PortmonAddress(const char* transport, uint16_t* port);

// Asks the port monitor of `host` for `database` and follows one redirect.
// On success *socket is connected to the data server, which has accepted it.
KvStatus PmLookupDatabase(const char* host, const char* transport, const char* database,
                          int* socket);

}  // namespace kvrpc

#endif
