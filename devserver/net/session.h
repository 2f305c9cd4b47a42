// One client of the server, from the accepted connection to its end: the
// greeting (or, on the lookup port, the port-monitor lookup), the connect
// handshake, the surface call, then one remote call after another.
//
// Every byte from the client is checked before use: the packet reader bounds
// each packet by the room the client has, the call buffer's reader checks every
// offset and length, and the operation's argument descriptors must match the
// shared operation table. A client that breaks the protocol is logged and
// dropped; the server serves the others on.
//
// Until the surface call has checked its credentials a client has a small buffer
// and one short time for the whole login, whatever port size it asked for and
// whatever it sends meanwhile; it is listed among the server's connections only once
// its credentials are good, and it becomes a session only where the server has a
// place for it (server.h tells who gets one). The granted
// port (charged to the server's memory budget) comes with the accepted surface
// call. Every call then passes the privilege table before its operation runs,
// and no failure of an operation ends more than the call: it is answered with a
// status. The privilege is the user's as it stands at each call: a change of the
// user's privilege holds from its next call on, and a session whose user was removed is
// refused its next call (KVS OPDENIED), its open transactions aborted, and ends.
//
// A surface call whose credential check must first wait (after failures of that user
// name) is held: Run returns with waiting() set, and the server puts the session aside
// without a thread (login_waits.h). Run again once the wait is over, the session checks
// the credentials, answers the held call and serves on.
//
// Threading: a session runs on one thread at a time and touches the server only
// through its shared state.
#ifndef KVS_SESSION_H
#define KVS_SESSION_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kvrpc/callbuf.h"
#include "memory_budget.h"
#include "packet.h"
#include "server_call.h"
#include "server_limits.h"

namespace kvs {

class Server;

class Session {
 public:
  // `socket` is the accepted connection, owned by the caller.
  Session(Server& server, int socket, bool lookup_port);

  // Serves the client until it leaves, breaks the protocol or the server stops, or until
  // its login must wait (waiting()).
  void Run();
  // The milliseconds the held surface call must wait before its credentials are
  // checked; 0 when the session is not waiting.
  uint32_t waiting() const { return wait_ms_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  void Serve();
  bool Greet();
  bool Handshake();
  bool ServeCall(uint32_t request_length);
  // Dispatches the call read into the buffer and sends its reply; false when the
  // connection ends (or the call is held).
  bool AnswerCall();
  // After a call: false when the connection ends, else the granted port is in place.
  bool CallDone(bool served);
  KvStatus Dispatch(kvrpc::OpId id, KvStatus* call_status, bool* stop_after_reply);
  KvStatus NameSurface(kvs_rpc_arg* args, uint32_t arg_count, KvStatus* call_status);
  // Takes up a change of the session's user since the last call. False when the user is
  // no longer there: the session's transactions are aborted and it ends after the reply.
  bool FollowUserChanges();
  bool SendReply();
  // Milliseconds left of the login's time; -1 when it is over.
  int LoginTimeLeft() const;
  // Tells the connection list that a call ended.
  void NoteCallEnded();
  void ReverseReply(bool with_out_blocks);
  // A zeroed call buffer of `size` bytes (with room for a packet header before
  // it); its pages are taken from the system only as they are used.
  bool AttachBuffer(uint32_t size);

  Server& server_;
  const int socket_;
  const bool lookup_port_;
  const bool foreign_;
  SessionIdentity identity_;
  std::string password_hash_;
  uint32_t port_size_ = 0;        // granted in the handshake
  bool open_port_pending_ = false;  // the surface call was accepted; the port follows its reply
  bool drop_client_ = false;        // a test fault held the call until the client left
  bool end_after_reply_ = false;    // the connection ends once the reply is sent
  bool listed_ = false;             // in the server's connection list
  bool user_too_long_ = false;      // the handshake's user name filled its field
  uint64_t users_seen_ = 0;         // the user list's generation the privilege was read at
  uint32_t wait_ms_ = 0;            // the surface call is held for this long
  bool waited_ = false;             // the held surface call has waited
  int64_t login_deadline_ = 0;      // the login must be over by then (monotonic ms)
  BudgetCharge port_charge_;      // the granted port, charged to the server's budget
  std::unique_ptr<uint8_t, Free> allocation_;  // packet header room + call buffer
  uint32_t room_ = 0;                          // bytes of a packet the buffer takes
  kvrpc::PacketCarry read_ahead_;              // bytes of the requests after the one served
  kvs_rpc_buffer record_{};
};

}  // namespace kvs

#endif
