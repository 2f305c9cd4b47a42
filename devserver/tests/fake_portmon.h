// A small port monitor for tests: registrations (20), unregistrations (21) and
// lookups (1, answered with a redirect) on a free loopback port, one request
// at a time. A registration's connection stays open until it is unregistered.
#ifndef KVS_TESTS_FAKE_PORTMON_H
#define KVS_TESTS_FAKE_PORTMON_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kvs::testing {

class FakePortmon {
 public:
  FakePortmon();
  ~FakePortmon();
  FakePortmon(const FakePortmon&) = delete;
  FakePortmon& operator=(const FakePortmon&) = delete;

  uint16_t port() const { return port_; }
  // The registered address of `name` ("s:<port>"), or empty.
  std::string Address(const std::string& name) const;
  int unregistrations() const;
  // Ends the registration of `name` as a monitor that lost it does: the entry goes and
  // its connection is closed.
  void Drop(const std::string& name);

 private:
  void Loop();
  void Serve(int socket);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, int>> entries_;  // name: address, socket
  int unregistrations_ = 0;
};

}  // namespace kvs::testing

#endif
