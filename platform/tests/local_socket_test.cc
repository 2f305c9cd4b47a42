// Tests of the local stream sockets that stand in for named pipes.
#include "kvplatform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace local_socket_test {

// Exercises the listener, connect, read and write calls of the local sockets against real socket
// files. Each test gets its own temporary directory, removed afterwards, with path_ as the usual
// socket path inside it. Tests that need a conversation call Connected for a client and a server
// end; the others drive Listen, Accept and LocalConnect themselves. Expected failures are checked
// as exact errno values.
class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/kv_lsock_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/service.pipe";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A pair of connected ends through a listener at path_.
  void Connected(LocalListener* listener, int* client, int* server) {
    ASSERT_EQ(listener->Listen(path_, 8, 0660), 0);
    // The connection waits in the listener's backlog until Accept takes it, so one thread can play
    // both ends.
    ASSERT_EQ(LocalConnect(path_, 0, client), 0);
    ASSERT_EQ(listener->Accept(1000, server), 0);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LocalSocketTest, ListenerIsReachableByOwnerAndGroupOnly) {
  LocalListener listener;
  int client = -1;
  int server = -1;
  Connected(&listener, &client, &server);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_NE(fcntl(server, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(client, F_GETFD) & FD_CLOEXEC, 0);

  const char request[] = "0123456789";
  // sizeof counts the ending null, so 11 bytes travel and got can be compared as a string.
  ASSERT_EQ(WriteAll(client, request, sizeof(request), 1000), 0);
  char got[sizeof(request)] = {};
  size_t n = 0;
  EXPECT_EQ(ReadExact(server, got, sizeof(got), 1000, &n), 0);
  EXPECT_EQ(n, sizeof(request));
  EXPECT_STREQ(got, request);
  close(client);
  close(server);

  listener.Close();
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the socket file goes with its listener";
}

TEST_F(LocalSocketTest, WhatStandsAtThePathDecidesWhetherListenMayTakeIt) {
  // A socket left by a listener that is gone is replaced.
  {
    // Binding creates the socket file and closing does not remove it, which leaves a path that
    // nobody listens on.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(s);
  }
  int fd = -1;
  // ECONNREFUSED shows that the file is still there without a listener; an absent path gives
  // ENOENT, as checked at the end.
  EXPECT_EQ(LocalConnect(path_, 0, &fd), ECONNREFUSED);
  LocalListener first;
  ASSERT_EQ(first.Listen(path_, 8, 0600), 0);

  // A live listener keeps its path.
  LocalListener second;
  EXPECT_EQ(second.Listen(path_, 8, 0600), EADDRINUSE);
  ASSERT_EQ(LocalConnect(path_, 0, &fd), 0) << "the first listener still answers";
  close(fd);

  // Anything that is not a socket is left alone.
  const std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "data";
  LocalListener third;
  EXPECT_EQ(third.Listen(plain, 8, 0600), EEXIST);
  std::ifstream in(plain);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "data");

  // The name alone has kLocalSocketPathMax characters, so with the directory in front the path is
  // over the limit whatever the constant's value.
  EXPECT_EQ(third.Listen(dir_ + "/" + std::string(kLocalSocketPathMax, 'x'), 8, 0600), ENAMETOOLONG);
  EXPECT_EQ(LocalConnect(dir_ + "/absent", 0, &fd), ENOENT);
}

TEST_F(LocalSocketTest, CloseLeavesAPathThatAnotherListenerTookOver) {
  LocalListener old_listener;
  ASSERT_EQ(old_listener.Listen(path_, 8, 0600), 0);
  // Removing the name frees the path for the second listener while the first still holds its open
  // socket.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  LocalListener new_listener;
  ASSERT_EQ(new_listener.Listen(path_, 8, 0600), 0);
  old_listener.Close();
  int fd = -1;
  // Connecting works only if the first listener's Close left the second one's socket file in
  // place.
  ASSERT_EQ(LocalConnect(path_, 0, &fd), 0);
  close(fd);
}

TEST_F(LocalSocketTest, ReadExactStopsAtTimeoutOrAtThePeersClose) {
  LocalListener listener;
  int client = -1;
  int server = -1;
  Connected(&listener, &client, &server);
  char buffer[72];
  // Starts at a value no read here can yield, so a count that was not stored would show.
  size_t got = 99;

  ASSERT_EQ(WriteAll(client, "abc", 3, 1000), 0);
  EXPECT_EQ(ReadExact(server, buffer, sizeof(buffer), 100, &got), ETIMEDOUT);
  // The 3 bytes that came before the timeout are reported, although 72 were asked for.
  EXPECT_EQ(got, 3u);

  ASSERT_EQ(WriteAll(client, "de", 2, 1000), 0);
  close(client);
  EXPECT_EQ(ReadExact(server, buffer, sizeof(buffer), 1000, &got), ECONNRESET);
  // The count covers this call alone: "abc" was consumed by the previous read, so only "de" is
  // left before the close.
  EXPECT_EQ(got, 2u);
  close(server);
}

TEST_F(LocalSocketTest, PendingInputShowsBytesBeyondTheRecord) {
  LocalListener listener;
  int client = -1;
  int server = -1;
  Connected(&listener, &client, &server);
  ASSERT_EQ(WriteAll(client, "12345", 5, 1000), 0);
  char buffer[4];
  ASSERT_EQ(ReadExact(server, buffer, 4, 1000, nullptr), 0);
  // Four of the five bytes were read, so one is still waiting; reading it empties the socket.
  EXPECT_TRUE(HasPendingInput(server));
  ASSERT_EQ(ReadExact(server, buffer, 1, 1000, nullptr), 0);
  EXPECT_FALSE(HasPendingInput(server));
  close(client);
  close(server);
}

TEST_F(LocalSocketTest, WriteToAVanishedPeerFailsWithoutKillingTheProcess) {
  LocalListener listener;
  int client = -1;
  int server = -1;
  Connected(&listener, &client, &server);
  close(client);
  // By default, writing to a closed peer raises SIGPIPE, which would end the test process; getting
  // EPIPE back shows that the signal did not.
  EXPECT_EQ(WriteAll(server, "reply", 5, 1000), EPIPE);
  close(server);
}

TEST_F(LocalSocketTest, WakeEndsABlockedAcceptAndEveryLaterOne) {
  LocalListener listener;
  ASSERT_EQ(listener.Listen(path_, 8, 0600), 0);
  int fd = -1;
  EXPECT_EQ(listener.Accept(50, &fd), ETIMEDOUT);
  std::thread waker([&listener] {
    // Gives the main thread time to block in Accept before the wake arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.Wake();
  });
  EXPECT_EQ(listener.Accept(-1, &fd), ECANCELED);
  waker.join();
  // No second Wake is sent: the first one stays in force for later calls.
  EXPECT_EQ(listener.Accept(-1, &fd), ECANCELED);
}

TEST_F(LocalSocketTest, ConnectWaitsWhileEveryBacklogSlotIsBusy) {
  LocalListener listener;
  ASSERT_EQ(listener.Listen(path_, 1, 0600), 0);
  // Fill the backlog until the listener turns clients away.
  std::vector<int> queued;
  int fd = -1;
  int error = 0;
  while (queued.size() < 64 && (error = LocalConnect(path_, 0, &fd)) == 0) queued.push_back(fd);
  // A connect with no wait gets EAGAIN once the backlog is full. The bound of 64 ends the loop if
  // that never happens, and error is then 0 and fails here.
  ASSERT_EQ(error, EAGAIN);

  std::thread acceptor([&listener] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int accepted = -1;
    if (listener.Accept(1000, &accepted) == 0) close(accepted);
  });
  // The 5000 ms allowed outlast the 200 ms before the acceptor takes one queued client and frees
  // its slot.
  EXPECT_EQ(LocalConnect(path_, 5000, &fd), 0) << "a slot freed within the wait";
  acceptor.join();
  close(fd);
  for (int q : queued) close(q);
}

}  // namespace local_socket_test
}  // namespace kv::platform
