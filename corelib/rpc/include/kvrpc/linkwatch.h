// The watch on the links to the servers: one thread of the library sleeps until the system
// reports that the peer of a watched socket closed or reset the connection (or that the
// socket failed), and then sets that link's mark. A call learns of a lost server by
// reading the mark, without a system call or a clock of its own; what it then reports is
// decided by a look at the channel itself (rpc_link_lost).
//
// Threading: every function may be called from any thread; a mark is set by the watch's
// thread and read by any. The thread starts with the first watched link and ends with the
// library (it is named "kvlinkwatch"). In a child made by fork() the links opened before
// the fork are no longer watched (their mark stays as it was); links opened in the child
// are.
#ifndef KVRPC_LINKWATCH_H
#define KVRPC_LINKWATCH_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "kvrpc/rpc.h"

namespace kvrpc {

// Set, for good, once the system reported the end of the link's peer.
struct LinkMark {
  std::atomic<bool> hung_up{false};

  bool HungUp() const { return hung_up.load(std::memory_order_acquire); }
};

// Watches `socket`, a connected stream socket. Returns the link's mark (never null) and,
// in *ticket, what names the watch for UnwatchLink: 0 when the link could not be watched
// (no thread or no epoll instance could be made), whose mark then stays unset.
std::shared_ptr<const LinkMark> WatchLink(int socket, uint64_t* ticket);

// Ends the watch `ticket` (nothing for 0). REQUIRES: `socket` is the socket it watches,
// still open: a closed one's number may already name another file.
void UnwatchLink(uint64_t ticket, int socket);

}  // namespace kvrpc

// The mark of the channel's link: set once the watch heard that the server closed or reset
// the connection (a hint: rpc_link_lost decides, with a probe). Never null for a handle that
// kvs_connect gave; null for null. Made at the connect and kept for the handle's life, so
// that no lock is needed to read it.
std::shared_ptr<const kvrpc::LinkMark> rpc_link_mark(kvs_rpc_connection* handle);

#endif  // KVRPC_LINKWATCH_H
