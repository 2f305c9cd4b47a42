// Owner of the peer socket of a loopback connection, over IPv4 and IPv6.
#include "kvplatform/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

// A peer socket made by another user is that user's.
TEST(TcpOwnerTest, ThePeerOfAnotherUsersConnectionIsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    char byte;
    _exit(read(done[0], &byte, 1) == 1 ? 0 : 1);  // keeps the connection until the parent has looked
  }
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  uid_t owner = 12345;
  EXPECT_TRUE(TcpPeerOwner(accepted, &owner));
  EXPECT_EQ(owner, 65534u);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(accepted);
  close(listener);
  close(done[0]);
  close(done[1]);
}

// A peer that has closed its end owns nothing any more: its socket soon becomes a remnant
// the kernel lists as root's, so it must never pass for root's (or anyone's).
TEST(TcpOwnerTest, APeerThatClosedItsEndHasNoOwner) {
  int accepted = -1;
  int client = -1;
  ASSERT_TRUE(LoopbackPair(AF_INET, nullptr, &accepted, &client));
  close(client);
  char byte;
  ASSERT_EQ(recv(accepted, &byte, 1, 0), 0);  // its end is closed
  uid_t owner = 12345;
  EXPECT_FALSE(TcpPeerOwner(accepted, &owner));
  EXPECT_EQ(owner, 12345u);
  close(accepted);  // the client's socket goes to TIME_WAIT
  // (a fresh pair is still told)
  ASSERT_TRUE(LoopbackPair(AF_INET, nullptr, &accepted, &client));
  EXPECT_TRUE(TcpPeerOwner(accepted, &owner));
  EXPECT_EQ(owner, geteuid());
  close(client);
  close(accepted);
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
