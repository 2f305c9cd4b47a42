// The watch on links: a link's mark is set when its peer ends, and by nothing else (bytes
// that arrive, a link no longer watched, another link's end).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "kvrpc/linkwatch.h"
#include "wait_for.h"

namespace linkwatch_test {

// A connected pair of stream sockets: `ours` is watched as a channel's socket is, `peer`
// plays the server.
struct Link {
  Link() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
  }
  ~Link() {
    kvrpc::UnwatchLink(ticket, ours);
    for (int fd : {ours, peer}) {
      if (fd >= 0) close(fd);
    }
  }
  void Watch() {
    mark = kvrpc::WatchLink(ours, &ticket);
    ASSERT_NE(mark, nullptr);
    ASSERT_NE(ticket, 0u);
  }
  void EndPeer() {
    close(peer);
    peer = -1;
  }
  bool HungUp() const { return mark->HungUp(); }

  int ours = -1;
  int peer = -1;
  uint64_t ticket = 0;
  std::shared_ptr<const kvrpc::LinkMark> mark;
};

TEST(LinkWatch, MarksALinkWhosePeerEndsAndNoOther) {
  std::array<Link, 3> links;
  for (Link& link : links) ASSERT_NO_FATAL_FAILURE(link.Watch());
  // A reply arrives on the first link; the third is no longer watched when its peer ends.
  ASSERT_EQ(send(links[0].peer, "reply", 5, MSG_NOSIGNAL), 5);
  kvrpc::UnwatchLink(links[2].ticket, links[2].ours);
  links[2].ticket = 0;
  links[2].EndPeer();
  // The watch hears of the second link's end after whatever came before it.
  links[1].EndPeer();
  ASSERT_TRUE(kvtest::WaitFor([&] { return links[1].HungUp(); }));
  EXPECT_FALSE(links[0].HungUp());
  EXPECT_FALSE(links[2].HungUp());

  // The first link's end is heard although a reply waits on it unread.
  links[0].EndPeer();
  ASSERT_TRUE(kvtest::WaitFor([&] { return links[0].HungUp(); }));
  EXPECT_FALSE(links[2].HungUp());
}

TEST(LinkWatch, AMarkStaysSetAndASocketThatIsNoneIsNotWatched) {
  Link link;
  ASSERT_NO_FATAL_FAILURE(link.Watch());
  link.EndPeer();
  ASSERT_TRUE(kvtest::WaitFor([&] { return link.HungUp(); }));
  EXPECT_TRUE(link.HungUp());

  uint64_t ticket = 7;
  const std::shared_ptr<const kvrpc::LinkMark> unwatched = kvrpc::WatchLink(-1, &ticket);
  ASSERT_NE(unwatched, nullptr);
  EXPECT_EQ(ticket, 0u);
  EXPECT_FALSE(unwatched->HungUp());
  kvrpc::UnwatchLink(ticket, -1);  // nothing to end
}

}  // namespace linkwatch_test
