// One decoded remote call as an operation of the server sees it: the row of
// the operation table, the arguments in the call buffer, the calling session
// and the server. Integer arguments are read and written through the
// accessors, which keep them in the byte order this server answers in.
//
// Every accessor is bounded by the argument's block: a missing or short block
// reads as absent and a write to it does nothing, so an operation never
// touches memory outside the buffer whatever the client sent.
#ifndef KVS_SERVER_CALL_H
#define KVS_SERVER_CALL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvrpc/optable.h"
#include "kvrpc/rpc.h"

namespace kvs {

class Server;

// Who is on the other end of a session, as the handshake and the surface call
// established it.
struct SessionIdentity {
  std::string user;         // as sent in the handshake
  std::string host;         // client host name
  uint32_t process_id = 0;  // client process id
  uint32_t privilege = 0;   // 0..2; 2 for everyone without access control
  std::string surface;      // empty until named
  int socket = -1;          // the client's connection, for noticing that it went
};

class ServerCall {
 public:
  ServerCall(Server& server, SessionIdentity& session, kvrpc::OpId id, kvs_rpc_arg* args, bool foreign_order)
      : server(server), session(session), id(id), spec(kvrpc::Op(id)), args_(args), foreign_(foreign_order) {}

  // Whether the caller's privilege reaches another session's transactions or another
  // user's account through this operation (the privilege table's second column).
  bool MayActForOthers() const;

  // The value of a by-value argument.
  uint32_t Value(uint32_t index) const;
  // A 32-bit integer sent by reference; false when the block is absent or short.
  bool Int(uint32_t index, uint32_t* value) const;
  // Stores a 32-bit integer into an out or in-out argument.
  void SetInt(uint32_t index, uint32_t value);
  // Stores two 32-bit words, each converted in place (8-byte pairs).
  void SetWordPair(uint32_t index, uint32_t first, uint32_t second);
  // Copies bytes as they are into an out argument, zero-filling the rest.
  void SetBytes(uint32_t index, const void* data, size_t length);
  // A text field: its bytes up to the first NUL or the end of the block.
  std::string Text(uint32_t index) const;
  // Bytes of a block; null and 0 when absent.
  const uint8_t* Bytes(uint32_t index, uint32_t* length) const;
  // Bytes of every block the client sent with the call.
  uint64_t RequestBytes() const;
  // Whether this server answers in the byte order other than the host's, so that words
  // inside opaque blocks (plan requests and their replies) are swapped.
  bool foreign() const { return foreign_; }

  Server& server;
  SessionIdentity& session;
  const kvrpc::OpId id;
  const kvrpc::OpSpec& spec;
  bool stop_after_reply = false;  // set by an operation that ends the server

 private:
  kvs_rpc_arg* Arg(uint32_t index) const;

  kvs_rpc_arg* args_;
  bool foreign_;
};

}  // namespace kvs

#endif
