// In-process data server for the object-model tests: answers the port-monitor lookup, the
// connect handshake and remote calls on a free loopback port, with a scripted handler per
// remote function name, optionally as a server of the other byte order. One peer of the
// other byte order at a time per process (it wraps the client's exchange).
#ifndef KVOBJECTS_TESTS_SCRIPTED_PEER_H
#define KVOBJECTS_TESTS_SCRIPTED_PEER_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/callbuf.h"
#include "kvrpc/rpc.h"

namespace kvtest {

// One remote call as a handler sees it. In values by value carry `value`; the others
// point into the server's buffer (`size` bytes; out arguments are zeroed room).
struct PeerCall {
  std::string name;
  kvs_rpc_arg* args = nullptr;
  uint32_t arg_count = 0;
  bool foreign = false;  // words must be written in the other byte order

  // A 32-bit word of a by-reference argument, in the client's meaning.
  int32_t Word(uint32_t arg, uint32_t index = 0) const;
  void SetWord(uint32_t arg, int32_t value, uint32_t index = 0);
  // The number of elements a counted output returns. The reply writer sizes the output
  // by it in its own order, so it is always written in ours; against a foreign peer the
  // client side turns it into what such a server sends.
  void SetCount(uint32_t arg, int32_t count) { std::memcpy(Bytes(arg), &count, 4); }
  // Room of a counted output, in bytes.
  uint32_t Room(uint32_t arg) const { return args[arg].size; }
  uint32_t Value(uint32_t arg) const { return args[arg].value; }
  uint8_t* Bytes(uint32_t arg) const { return static_cast<uint8_t*>(args[arg].pointer); }
};

using PeerHandler = std::function<KvStatus(PeerCall& call)>;

class ScriptedPeer {
 public:
  explicit ScriptedPeer(bool foreign_byte_order = false);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Handlers may be replaced while no call runs.
  void Handle(const std::string& name, PeerHandler handler);
  // Answers what a connect to a database with its meta-schema asks, as a server that
  // grants the user privileges 1: the user's privileges, the quiet start-up calls, and
  // the dictionary's "dump-version" (9) and other versions (2). `more` names further
  // calls answered with success and nothing else.
  void AnswerConnect(std::initializer_list<const char*> more = {});
  // Calls received per function name.
  int Calls(const std::string& name) const;
  uint16_t portmon_port() const { return portmon_port_; }

 private:
  void AcceptLoop();
  void Serve(int socket);
  bool ServeHandshake(int socket, uint32_t* port_size);
  void ServeCalls(int socket, uint32_t port_size);
  uint32_t NumberOf(const std::string& name);

  bool foreign_;
  int listener_ = -1;
  uint16_t portmon_port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::map<std::string, PeerHandler> handlers_;
  std::map<std::string, int> calls_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

// Test settings: a fresh temporary registry (KORVANE_REGISTRY) and the peer's port
// monitor address; both restored on destruction.
class PeerSettings {
 public:
  explicit PeerSettings(const ScriptedPeer& peer);
  ~PeerSettings();

 private:
  std::string directory_;
  std::vector<std::pair<std::string, std::string>> saved_;  // name, value ("\x01" unset)
};

}  // namespace kvtest

#endif  // KVOBJECTS_TESTS_SCRIPTED_PEER_H
