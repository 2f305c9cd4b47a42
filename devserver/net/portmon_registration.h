// Registration of the server's database with the host's port monitor.
//
// Messages (fixed; 24-byte header in network byte order, as for lookups):
//   register    code 20, payload "s:<port>" with its NUL; reply 30 = done and
//               the connection stays open as the registration, 32 = already
//               registered, 3 = monitor disabled, 31 = failed
//   unregister  code 21 on a new connection, no payload; reply 30 = done,
//               33 = not registered
// Threading: one object per server; Register and Unregister are called from
// the server's start and stop, never at the same time.
#ifndef KVS_PORTMON_REGISTRATION_H
#define KVS_PORTMON_REGISTRATION_H

#include <cstdint>
#include <string>

#include "kvbase/status.h"
#include "portmon/pm_wire.h"

namespace kvs {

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

  // Unregisters and closes the registration; nothing when not registered.
  // *reply as for Register.
  KvStatus Unregister(uint32_t* reply);

  bool registered() const { return socket_ >= 0; }

 private:
  std::string database_;
  uint16_t portmon_port_ = 0;
  int socket_ = -1;  // the open registration
};

}  // namespace kvs

#endif
