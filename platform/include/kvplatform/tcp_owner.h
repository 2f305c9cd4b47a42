// The peer of a TCP connection: its address, and who owns its end when it is a process of
// this host. The peer's socket is the one whose local address is our connection's remote
// one and whose remote address is our local one. The kernel is asked for that socket alone
// (sock_diag), which costs the same whatever the number of sockets on the host; where it
// gives no answer, every socket of the host is looked through in /proc/net/tcp and
// /proc/net/tcp6, which list each with its owner.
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
// host whose end is still open; false when it cannot be told (a remote peer, a peer that
// has closed its end or shut it for writing: the kernel then lists its socket as root's,
// whoever made it).
bool TcpPeerOwner(int connection, uid_t* owner);

}  // namespace kv::platform

#endif
