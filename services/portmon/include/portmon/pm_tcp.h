// The port monitor's end of the TCP messages: its listening socket, the reading of one
// request without trusting the peer, replies, and the closing of connections.
//
// Threading: the functions keep no state of their own; the reader belongs to one
// connection.
#ifndef PORTMON_PM_TCP_H
#define PORTMON_PM_TCP_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>

#include "kvbase/status.h"
#include "portmon/pm_table.h"
#include "portmon/pm_wire.h"

// A request must arrive whole within this time after its connection is accepted.
constexpr int kPmRequestTimeoutMs = 5000;
// A client sends its request as soon as it has connected: its first byte must come
// within this time.
constexpr int kPmFirstByteTimeoutMs = 2000;

// The port of transport from KORVANE_PORTMON_ADDR ("<transport>-<port>" items separated by
// ':', the first whose transport matches ignoring case). PORTMON NORMAL;
// PMADDRNOTFOUND without the setting or such an item; PMADDRFAILED when the item's port is
// not a decimal number in 1..65535.
KvStatus pm_listen_address(const char* transport, uint16_t* port);

// The interface the monitor listens on: the setting KORVANE_PORTMON_LISTEN, an IPv4
// address (127.0.0.1 for a host that wants loopback only) or "all"; every interface
// when it is not set. False when the setting is neither.
bool pm_listen_interface(in_addr* address);

// A TCP socket listening at the transport's port, on the interface that
// pm_listen_interface gives (every local interface unless told otherwise).
// PORTMON NORMAL; INVTRANSPORT for a transport other than "tcp"; the failure of
// pm_listen_address; ENDPOINTFAILED when the setting names no interface, or when the
// socket cannot be made, bound or listened on. When the bind failed because another
// socket has the address, *address_in_use (may be null) gets it as "<interface>:<port>".
KvStatus pm_listen(const char* transport, const char* tag, int* socket, std::string* address_in_use = nullptr);

// Sends the header and, when its length is not 0, text with its NUL (the length must be
// strlen(text) + 1). TRPSNDFAILED when not all of it goes out in time.
KvStatus pm_send_reply(int connection, const kvs_pm_message* header, const char* text);

// Sends the redirect for name: code 14 with the entry's address behind its kind prefix.
// SVCNOREGISTER when the table has no such entry; the failure of pm_send_reply.
KvStatus pm_reply_lookup(int connection, const char* name, pm_table* table);

// Shuts the socket down both ways and closes it. TRPCLOSEFAILED when closing fails;
// NORMAL for -1.
KvStatus pm_close_socket(int socket);

// True when the connection's peer is this host: a loopback address or one of this
// host's own interface addresses.
bool pm_peer_is_local(int connection);

// Collects one request as its bytes arrive, in pieces of any size.
class PmRequestReader {
 public:
  enum class State { kNeedMore, kComplete, kMalformed };

  // Takes up to size bytes from data and returns how many it used; bytes past the end of
  // the request are left to the caller.
  size_t Feed(const uint8_t* data, size_t size);
  State state() const { return state_; }
  // Valid once complete. The payload is terminated at its announced length; none when the
  // length is 0.
  const kvs_pm_message& header() const { return header_; }
  bool has_payload() const { return header_.length > 0; }
  const char* payload() const { return payload_.c_str(); }

 private:
  State state_ = State::kNeedMore;
  uint8_t header_bytes_[PM_MESSAGE_SIZE] = {};
  size_t header_used_ = 0;
  kvs_pm_message header_{};
  std::string payload_;
};

// Called with a complete request; the connection then belongs to the handler, which
// closes it or keeps it.
using pm_request_handler = void (*)(int connection, kvs_pm_message* header, const char* payload,
                                    pm_table* table, void* context);

// Accepts one connection, reads its request (at most kPmRequestTimeoutMs) and runs the
// handler with mutex held. PORTMON NORMAL; TRPCONNFAILED when the accept fails;
// TRPRCVFAILED, with the connection closed, when the request is short, malformed or late.
KvStatus pm_accept_request(int listen_socket, pm_table* table, pm_request_handler handler, void* context,
                           std::mutex* mutex);

#endif
