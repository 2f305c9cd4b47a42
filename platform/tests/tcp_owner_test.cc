// Owner of the peer socket of a loopback connection, over IPv4 and IPv6.
#include "kvplatform/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::platform {
namespace {

// A connected pair on the loopback address of `family`; false when the host lacks it.
bool LoopbackPair(int family, const char* client_source, int* accepted, int* client) {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof *in6;
  }
  const int listener = socket(family, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *client = socket(family, SOCK_STREAM, 0);
  if (client_source != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, client_source, &source.sin_addr);
    if (bind(*client, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(*client);
      close(listener);
      return false;
    }
  }
  const bool connected = connect(*client, reinterpret_cast<sockaddr*>(&address), size) == 0;
  *accepted = connected ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  if (*accepted < 0) close(*client);
  return *accepted >= 0;
}

TEST(TcpOwnerTest, ThePeerOfALoopbackConnectionIsThisProcesssUser) {
  struct Case {
    int family;
    const char* source;
  };
  for (const Case& c : {Case{AF_INET, nullptr}, Case{AF_INET, "127.0.0.2"}, Case{AF_INET6, nullptr}}) {
    SCOPED_TRACE(c.family == AF_INET ? (c.source ? c.source : "127.0.0.1") : "::1");
    int accepted = -1;
    int client = -1;
    if (!LoopbackPair(c.family, c.source, &accepted, &client)) continue;  // no such loopback here
    uid_t owner = 12345;
    EXPECT_TRUE(TcpPeerOwner(accepted, &owner));
    EXPECT_EQ(owner, geteuid());
    // Seen from the client, the peer is the accepting socket: the same user.
    owner = 12345;
    EXPECT_TRUE(TcpPeerOwner(client, &owner));
    EXPECT_EQ(owner, geteuid());
    close(client);
    close(accepted);
  }
}

TEST(TcpOwnerTest, NoPeerNoOwner) {
  const int lonely = socket(AF_INET, SOCK_STREAM, 0);
  uid_t owner = 12345;
  EXPECT_FALSE(TcpPeerOwner(lonely, &owner));
  EXPECT_EQ(owner, 12345u);
  close(lonely);
  EXPECT_FALSE(TcpPeerOwner(-1, &owner));
}

}  // namespace
}  // namespace kv::platform
