// Timed socket receives: bytes already there, bytes that come only after the receiver
// stopped polling for them (and went on waiting through later receives), a peer that
// closes, and the time limit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "kvbase/status.h"
#include "transport.h"

namespace transport_test {

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  void Send(const std::string& text) {
    ASSERT_EQ(send(fds_[1], text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // Receives once; the status, and the bytes in *text.
  KvStatus Receive(int timeout_ms, std::string* text) {
    uint8_t data[64] = {};
    uint32_t moved = 0;
    const KvStatus status = kvrpc::NetRecvTimed(fds_[0], data, sizeof(data), timeout_ms, &moved);
    text->assign(reinterpret_cast<const char*>(data), moved);
    return status;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, BytesAlreadyThereAreReadAtOnce) {
  Send("ready");
  std::string text;
  EXPECT_EQ(Receive(0, &text), STS_SS_NORMAL);
  EXPECT_EQ(text, "ready");
}

TEST_F(SocketPair, BytesThatComeLongAfterTheRequestAreStillReadOnEveryReceive) {
  // Each message comes well after a receiver's short poll has given up, so the receives
  // run through the polling, the waits that skip it, and the polling again; a message
  // that comes at once after those is read as well.
  for (int round = 0; round < 6; ++round) {
    const std::string message = "late " + std::to_string(round);
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Send(message);
    });
    std::string text;
    EXPECT_EQ(Receive(round % 2 == 0 ? 0 : 10000, &text), STS_SS_NORMAL);
    EXPECT_EQ(text, message);
    sender.join();
  }
  Send("on time");
  std::string text;
  EXPECT_EQ(Receive(0, &text), STS_SS_NORMAL);
  EXPECT_EQ(text, "on time");
}

TEST_F(SocketPair, APeerThatClosesEndsTheReceiveWithNoBytes) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "closed while waiting" : "closed before");
    if (late) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    std::thread closer([&] {
      if (late) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(fds_[1]);
      fds_[1] = -1;
    });
    if (!late) closer.join();
    std::string text = "unchanged";
    EXPECT_EQ(Receive(0, &text), STS_SS_NORMAL);
    EXPECT_EQ(text, "");
    if (late) closer.join();
    close(fds_[0]);
    fds_[0] = -1;
  }
}

TEST_F(SocketPair, NothingWithinTheTimeLimitIsATimeout) {
  std::string text;
  EXPECT_EQ(Receive(30, &text), STS_NET_TIMEOUT);
  EXPECT_EQ(text, "");
  Send("after");
  EXPECT_EQ(Receive(30, &text), STS_SS_NORMAL);
  EXPECT_EQ(text, "after");
}

}  // namespace transport_test
