/* Where the server-management service listens, and the client side of its pipe
 * protocol as the administration tools use it: connect, send one request, read
 * the reply, close.
 *
 * The pipe is a local stream socket. Its path is the setting KORVANE_KVSM_PIPE;
 * else "KorvaneKVSM.pipe" in the configuration directory (KORVANE_CFG, else
 * KORVANE_HOME's config directory). Settings are read through the installation
 * settings lookup. Threading: any thread; nothing is shared between calls. */
#ifndef PORTMON_KVSM_CLIENT_H
#define PORTMON_KVSM_CLIENT_H

#include <stdint.h>

#include <string>

namespace kv::kvsm {

// How long a client waits while every slot of the service is busy.
inline constexpr int kClientBusyWaitMs = 10000;

// The pipe's path; empty when no setting names a place for it.
std::string PipePath();

enum class ClientOutcome {
  kReplied,       // *reply holds the service's answer (1: the server process started)
  kNoService,     // the pipe cannot be opened: the service does not run
  kWriteFailed,   // the request could not be written whole
  kReadFailed,    // the 4-byte reply did not come whole
  kBadArguments,  // a text is null or longer than 31 bytes
};

// Asks the service to start the server of `database` with `action`.
ClientOutcome SendRequest(const char* database, const char* action, int32_t* reply);

}  // namespace kv::kvsm

#endif
