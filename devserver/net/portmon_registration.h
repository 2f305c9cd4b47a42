// Registration of the server's database with the host's port monitor.
//
// Messages (fixed; 24-byte header in network byte order, as for lookups):
//   register    code 20, payload "s:<port>" with its NUL; reply 30 = done and
//               the connection stays open as the registration, 32 = already
//               registered, 3 = monitor disabled, 31 = failed
//   unregister  code 21 on a new connection, no payload; reply 30 = done,
//               33 = not registered
// Once registered, the server watches its registration: when the monitor closes it
// (the monitor ended, or the name was removed while the server runs) the server
// registers again, every kReregisterIntervalMs until a monitor takes it.
//
// Threading: one object per server; Register, Watch, StopWatching and Unregister are
// called from the server's start and stop, never at the same time. The watch runs on a
// thread of its own until StopWatching.
#ifndef KVS_PORTMON_REGISTRATION_H
#define KVS_PORTMON_REGISTRATION_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kvbase/status.h"
#include "portmon/pm_wire.h"

namespace kvs {

// Why the monitor refused the registration of `database` with `reply`, in words for
// the user and the log (lower case first): its cause where the reply names one (32: the
// database is served already), else the reply's code.
std::string RegistrationRefusal(const std::string& database, uint32_t reply);
// The status of that refusal, an error: NET SVCALREGISTER for 32, NET SVCREGFAILED for
// any other reply. The monitor was reached: no PM code fits.
KvStatus RegistrationRefusalStatus(uint32_t reply);

class PortmonRegistration {
 public:
  PortmonRegistration() = default;
  ~PortmonRegistration();
  PortmonRegistration(const PortmonRegistration&) = delete;
  PortmonRegistration& operator=(const PortmonRegistration&) = delete;

  // Registers `database` at `port` with the monitor that KORVANE_PORTMON_ADDR
  // names on this host. Returns 1; PM ADDRNOTFOUND (or the lookup's own
  // failure) without a monitor address; PM CONFAILED when the monitor cannot
  // be reached; PM RCVFAILED for no answer. *reply gets the monitor's code
  // (0 when none came); only 30 counts as registered.
  KvStatus Register(const std::string& database, uint16_t port, uint32_t* reply);

  // Starts watching the registration; `note` gets a line for the log each time the
  // registration is lost, taken again, or refused after a refusal of another kind.
  void Watch(std::function<void(const std::string&)> note);
  // Ends the watch (and an attempt to register again under way).
  void StopWatching();

  // Unregisters and closes the registration; nothing when not registered.
  // *reply as for Register. Stops the watch first.
  KvStatus Unregister(uint32_t* reply);

  bool registered() const;

 private:
  // Sends the registration on a new connection; the connection on success, else -1.
  int Send(uint32_t* reply, KvStatus* status);
  void WatchLoop(std::function<void(const std::string&)> note);
  // Waits up to `timeout_ms` (-1: no limit) for the registration's end or the watch's
  // stop; true when the watch is to stop.
  bool WaitFor(int socket, int timeout_ms);

  std::string database_;
  uint16_t port_ = 0;          // the server's own port
  uint16_t portmon_port_ = 0;
  mutable std::mutex mutex_;   // guards socket_ while the watch runs
  int socket_ = -1;            // the open registration
  int stop_fd_ = -1;           // an event that ends the watch
  std::thread watch_;
};

}  // namespace kvs

#endif
