// In-process data-server peer for tests: answers the port-monitor lookup,
// the connect handshake and remote calls on a free loopback port, with a
// handler per remote function name, and records what the client sent.
//
// Usage:
//   kvrpc::testing::PeerEnvironment env;   // temp registry, no stray settings
//   kvrpc::testing::TestPeer peer;
//   peer.Handle("kvs_time", [](kvrpc::testing::PeerCall& call) {
//     uint32_t now = 42;
//     std::memcpy(call.args[0].pointer, &now, 4);
//     return KvStatus{1};
//   });
//   env.PointAt(peer);                      // KORVANE_PORTMON_ADDR=tcp-<port>
//   kvs_connect(&handle, "127.0.0.1", "DB", "u", "p", "kvsoos", 0, 0);
//
// Each client connection is served on its own thread; handlers run there.
// The peer stops and joins every thread in its destructor.
#ifndef KVRPC_TESTS_TEST_PEER_H
#define KVRPC_TESTS_TEST_PEER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/callbuf.h"
#include "kvrpc/rpc.h"

namespace kvrpc::testing {

// One remote call as the handler sees it. In arguments by value carry
// `value`; the others point into the server's buffer (`size` bytes; out
// arguments are zeroed room). A counted out argument returns element size x
// the count that the handler leaves in the following in-out argument.
struct PeerCall {
  std::string function_name;  // resolved from the number for numbered calls
  uint32_t function_number = 0;
  bool named = false;         // the request carried the name
  kvs_rpc_arg* args = nullptr;
  uint32_t arg_count = 0;
  bool swapped_request = false;  // the client wrote in the other byte order

  // Set by the handler to change the answer.
  KvStatus call_status = 0;         // non-zero: a status-only reply
  bool close_without_reply = false; // drop the connection instead
  int send_reply_bytes = -1;        // >= 0: send only this many bytes, then close
};

using PeerHandler = std::function<KvStatus(PeerCall& call)>;

struct PeerOptions {
  // Reply as a server of the other byte order (probe, markers, lengths and
  // packet headers reversed; handlers write their values themselves).
  bool foreign_byte_order = false;
  int32_t machine = 1;                // machine code in the handshake reply
  uint32_t server_process = 4242;
  const char* server_text = "kvs test peer";
  uint32_t granted_port_size = 0;     // 0: what was asked, 65536 for 0

  // Port-monitor phase: the first reply on the lookup connection. 10 accepts
  // on the same socket; 14 redirects to the peer's data port, whose first
  // message is `data_port_reply`.
  uint32_t lookup_reply = 10;
  uint32_t data_port_reply = 10;
  std::string redirect_text;          // payload of a 14; default: the data port
  bool close_on_lookup = false;       // close without any reply

  // Handshake faults.
  int handshake_reply_size = 200;     // bytes of the reply's payload
  bool handshake_silent = false;      // never answer (client times out)
  bool handshake_bad_echo = false;
  bool handshake_bad_probe = false;

  // Close the connection instead of answering the surface call.
  bool close_on_surface = false;

  // Answer to the surface call: a call status, else a function result.
  KvStatus surface_call_status = 0;
  KvStatus surface_result = 1;
};

class TestPeer {
 public:
  explicit TestPeer(PeerOptions options = PeerOptions());
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Port of the port monitor (the address clients look up).
  uint16_t portmon_port() const { return portmon_port_; }
  uint16_t data_port() const { return data_port_; }

  // Registers the handler of a remote function; numbers are given in order
  // of registration, from 1.
  void Handle(const std::string& function_name, PeerHandler handler);
  uint32_t FunctionNumber(const std::string& function_name) const;

  // What the clients sent, oldest first.
  std::vector<std::vector<uint8_t>> Requests() const;  // call buffers, surface calls included
  std::vector<std::vector<uint8_t>> Lookups() const;   // 24-byte lookup messages
  std::vector<std::vector<uint8_t>> Hellos() const;    // 200-byte handshakes
  std::vector<std::string> Surfaces() const;
  int connections() const { return connections_.load(); }
  int calls() const { return calls_.load(); }

 private:
  void AcceptLoop(int listener, bool is_portmon);
  void Serve(int socket, bool is_portmon);
  bool ServeLookup(int socket, bool is_portmon);
  bool ServeHandshake(int socket, uint32_t* port_size);
  void ServeCalls(int socket, uint32_t port_size);
  PeerHandler FindHandler(const std::string& name) const;
  std::string NameOf(uint32_t number) const;
  void Track(int socket);

  PeerOptions options_;
  int portmon_listener_ = -1;
  int data_listener_ = -1;
  uint16_t portmon_port_ = 0;
  uint16_t data_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> calls_{0};

  mutable std::mutex mutex_;
  std::vector<std::string> names_;  // index + 1 is the function number
  std::map<std::string, PeerHandler> handlers_;
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<std::vector<uint8_t>> lookups_;
  std::vector<std::vector<uint8_t>> hellos_;
  std::vector<std::string> surfaces_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

// Test process settings: a fresh temporary registry file (KORVANE_REGISTRY),
// no transport or port-monitor settings inherited; restored on destruction.
class PeerEnvironment {
 public:
  PeerEnvironment();
  ~PeerEnvironment();
  PeerEnvironment(const PeerEnvironment&) = delete;
  PeerEnvironment& operator=(const PeerEnvironment&) = delete;

  // KORVANE_PORTMON_ADDR=tcp-<port of the peer's port monitor>.
  void PointAt(const TestPeer& peer);
  void Set(const char* name, const char* value);
  void Unset(const char* name);
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
  void Save(const char* name);
};

// A loopback port with nothing listening on it (bound, then closed).
uint16_t UnusedPort();

// Turns a reply that the server half wrote in our byte order into the reply
// of a server of the other byte order: markers, lengths, status words and
// block lengths reversed, data bytes untouched.
void ReverseReplyByteOrder(kvs_rpc_buffer* record);

}  // namespace kvrpc::testing

#endif
