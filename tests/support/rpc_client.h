// A client of the data server's protocol put together by hand, for tests and the
// fuzzer that must send what no well-behaved client sends: any handshake (user, hash,
// port size), and any remote call shaped by the operation table, with values, counts
// and blocks of the caller's choosing, also raw bytes. Replies are read back through
// the client library's own call-buffer reader.
//
//   kvtest::RawRpcClient client(port);                 // a server's lookup port
//   client.Lookup("DEMO"); client.Hello("admin", hash, 0); client.Surface("kvsoos");
//   kvtest::Call start(kvrpc::kOp_kvs_tran_start);
//   KvStatus result = client.Run(start);               // start.Word(1): the transaction
//
// Threading: one client per thread.
#ifndef KORVANE_TESTS_SUPPORT_RPC_CLIENT_H
#define KORVANE_TESTS_SUPPORT_RPC_CLIENT_H

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "handshake.h"
#include "kvbase/status.h"
#include "kvrpc/optable.h"
#include "kvrpc/rpc.h"
#include "wait_for.h"

namespace kvtest {

using Bytes = std::vector<uint8_t>;

// One remote call's arguments. Each starts as its row in the operation table shapes
// it: a value of 0, a zeroed block of the row's fixed size, an empty block where the
// size comes from another argument (whose value is 0), an out room of kDefaultRoom
// bytes for counted outputs (their capacity argument says so).
class Call {
 public:
  static constexpr uint32_t kDefaultRoom = 64;

  explicit Call(kvrpc::OpId id);
  Call(const Call& other);
  Call& operator=(const Call& other) = delete;

  Call& Value(uint32_t index, uint32_t value);
  // The block of an in or in-out argument (empty: no block).
  Call& Block(uint32_t index, Bytes bytes);
  Call& Words(uint32_t index, std::initializer_list<uint32_t> words);
  Call& Words(uint32_t index, const std::vector<uint32_t>& words);
  // The room of an out argument.
  Call& Room(uint32_t index, uint32_t bytes);

  kvrpc::OpId id() const { return id_; }
  const char* name() const { return kvrpc::Op(id_).name; }
  uint32_t count() const { return static_cast<uint32_t>(args_.size()); }
  kvs_rpc_arg* args() { return args_.data(); }
  // The first word of a block after the call (0 when it has none).
  uint32_t Word(uint32_t index) const;

 private:
  void Repoint();

  kvrpc::OpId id_;
  std::vector<kvs_rpc_arg> args_;
  std::vector<std::vector<uint64_t>> blocks_;  // 8-aligned storage of each block
};

// What a call came back with.
struct Outcome {
  bool replied = false;   // a whole reply arrived and was read
  KvStatus call_status = 0;
  KvStatus result = 0;
};

// A TCP connection to 127.0.0.1:port, from `source` (another loopback address such as
// 127.0.0.2) when given, and from `source_port` when that is not 0 (tests that hold many
// connections take ports outside the system's ephemeral range, so that the free ports
// other tests pick stay free). Its descriptor, or -1 when it cannot be made.
int ConnectLoopback(uint16_t port, const char* source = nullptr, uint16_t source_port = 0);

class RawRpcClient {
 public:
  // Connects as ConnectLoopback does.
  explicit RawRpcClient(uint16_t port, const char* source = nullptr, uint16_t source_port = 0);
  ~RawRpcClient();
  RawRpcClient(const RawRpcClient&) = delete;
  RawRpcClient& operator=(const RawRpcClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The port-monitor phase. On a server's lookup port: the lookup of `database`; the
  // reply's code (0 when none came).
  uint32_t Lookup(const std::string& database);
  // After a monitor's redirect: the server's greeting; its code (10 when accepted).
  uint32_t Greeting();

  // The handshake with this user and password hash (empty: no password) asking for
  // `port_size`, naming `host` as the client's host; false when no well-formed reply
  // came. *reply gets the server's packet (its byte order, the port size granted).
  bool Hello(const std::string& user, const std::string& hash, uint32_t port_size,
             kvrpc::ServerHello* reply = nullptr, const std::string& host = "TESTHOST");
  // The surface call; its outcome.
  Outcome Surface(const std::string& surface);

  // One call, its outputs read back into `call`.
  Outcome Run(Call& call);
  // The calls' requests in one write, one right behind the other (as a client that
  // does not wait for each answer sends them), then their replies in turn.
  std::vector<Outcome> RunTogether(const std::vector<Call*>& calls);
  // One packet with `payload`; false when it could not be sent.
  bool SendPacket(const Bytes& payload);
  bool Send(const Bytes& bytes);
  // The payload of one packet, its header read in either byte order; false when none
  // came within timeout_ms (by default the tests' deadline for a state).
  bool ReceivePacket(Bytes* payload, int timeout_ms = static_cast<int>(kStateDeadline.count()));
  // The request bytes of `call` as the client library writes them (for a caller that
  // changes them before sending).
  static Bytes RequestBytes(Call& call, bool by_number, uint32_t number);

  // True when the server closed the connection within timeout_ms.
  bool ClosedByServer(int timeout_ms);
  void Close();

 private:
  struct Pending;
  // Writes one request into `pending` and appends its packet to `packets`.
  bool WriteRequest(const char* name, uint32_t count, kvs_rpc_arg* args, Pending* pending, Bytes* packets);
  // Reads the next reply back into the arguments of `pending`'s request.
  Outcome ReadReply(Pending* pending);
  // Sends one request and reads its reply back into `args`.
  Outcome Exchange(const char* name, uint32_t count, kvs_rpc_arg* args);

  int fd_ = -1;
  uint32_t port_size_ = 0;
};

// The port the monitor at 127.0.0.1:monitor_port sends clients of `database` to; 0 when
// it knows none.
uint16_t ServerPortFromMonitor(uint16_t monitor_port, const std::string& database);

// The hash a client sends for `password`.
std::string PasswordHash(const std::string& password);

// Resident memory of a process in kB (VmRSS of /proc/<pid>/status); -1 when unknown.
long ResidentKb(pid_t pid);

}  // namespace kvtest

#endif
