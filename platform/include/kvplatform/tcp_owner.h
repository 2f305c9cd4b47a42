// The peer of a TCP connection: its address, and who owns its end when it is a process of
// this host. The kernel lists every
// socket of the host with its owner in /proc/net/tcp and /proc/net/tcp6, and the peer's
// socket is the one whose local address is our connection's remote one and whose remote
// address is our local one.
//
// Threading: no state; safe from any thread.
#ifndef KVPLATFORM_TCP_OWNER_H
#define KVPLATFORM_TCP_OWNER_H

#include <sys/types.h>

#include <string>

namespace kv::platform {

// The address of the peer of `connection` as text ("127.0.0.1", "::1"); empty when it
// cannot be read.
std::string TcpPeerAddress(int connection);

// The user that owns the peer socket of `connection` when the peer is a process of this
// host; false when it cannot be found (a remote peer, a peer that closed meanwhile, or
// no /proc).
bool TcpPeerOwner(int connection, uid_t* owner);

}  // namespace kv::platform

#endif
