// One client of the server, from the accepted connection to its end: the
// greeting (or, on the lookup port, the port-monitor lookup), the connect
// handshake, the surface call, then one remote call after another.
//
// Every byte from the client is checked before use: the packet reader bounds
// each packet by the granted port size, the call buffer's reader checks every
// offset and length, and the operation's argument descriptors must match the
// shared operation table. A client that breaks the protocol is logged and
// dropped; the server serves the others on.
//
// Threading: a session runs on its own thread and touches the server only
// through its shared state.
#ifndef KVS_SESSION_H
#define KVS_SESSION_H

#include <cstdint>
#include <vector>

#include "kvrpc/callbuf.h"
#include "server_call.h"

namespace kvs {

class Server;

// Port size granted to a client that asks for none (fixed by the protocol's
// callers: they assume the server's default is 64 KB).
constexpr uint32_t kDefaultPortSize = 65536;
// Largest port size this server grants; larger requests get this much.
constexpr uint32_t kMaxGrantedPortSize = 4u << 20;

class Session {
 public:
  // `socket` is the accepted connection, owned by the caller.
  Session(Server& server, int socket, bool lookup_port);

  // Serves the client until it leaves, breaks the protocol or the server stops.
  void Run();

 private:
  void Serve();
  bool Greet();
  bool Handshake();
  bool ServeCall(uint32_t request_length);
  KvStatus NameSurface(kvs_rpc_arg* args, uint32_t arg_count, KvStatus* call_status);
  bool SendReply();
  void ReverseReply(bool with_out_blocks);

  Server& server_;
  const int socket_;
  const bool lookup_port_;
  const bool foreign_;
  SessionIdentity identity_;
  std::string password_hash_;
  uint32_t port_size_ = 0;
  std::vector<uint8_t> allocation_;  // packet header room + call buffer
  kvs_rpc_buffer record_{};
};

}  // namespace kvs

#endif
