// The monitor's address setting and the reading of requests from untrusted peers.
#include "portmon/pm_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "free_port.h"
#include "pm_test_env.h"
#include "portmon/pm_messages.h"

namespace {

// Checks the TCP side of the port monitor: how the address and interface settings become a
// listening socket, how PmRequestReader puts a request together from whatever pieces arrive, and
// how pm_accept_request passes a finished request to a callback. Tests that change settings do so
// through a TempEnvironment, which puts the old values back. Request builds the wire bytes for
// both the reader tests and the accept test; Record stores what the callback was given in a Seen
// for the test to compare.
TEST(PmTcp, ListenAddress) {
  pm_test::TempEnvironment env;
  // Entries are separated by colons and the first tcp one counts: "tcp-7000:tcp-7001" gives 7000,
  // and "local-/x:tcp-7000" passes over the local entry. Without a tcp entry the status is
  // PMADDRNOTFOUND; a tcp entry whose port is no number or does not fit 16 bits, such as 70000, is
  // PMADDRFAILED.
  const struct {
    const char* setting;
    KvStatus status;
    uint16_t port;
  } cases[] = {
      {"local-/x:tcp-7000", STS_PORTMON_NORMAL, 7000}, {"TCP-7000", STS_PORTMON_NORMAL, 7000},
      {"tcp-7000:tcp-7001", STS_PORTMON_NORMAL, 7000}, {"7000", STS_PORTMON_PMADDRNOTFOUND, 0},
      {"local-7000", STS_PORTMON_PMADDRNOTFOUND, 0},   {"tcp-70x0", STS_PORTMON_PMADDRFAILED, 0},
      {"tcp-70000", STS_PORTMON_PMADDRFAILED, 0},      {nullptr, STS_PORTMON_PMADDRNOTFOUND, 0},
  };
  for (const auto& c : cases) {
    if (c.setting != nullptr) {
      env.Set("KORVANE_PORTMON_ADDR", c.setting);
    } else {
      env.Unset("KORVANE_PORTMON_ADDR");
    }
    uint16_t port = 0;
    EXPECT_EQ(c.status, pm_listen_address("tcp", &port)) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(c.port, port) << (c.setting ? c.setting : "unset");
  }
  // The setting is good for tcp, so the refusal below comes from the transport name alone. The
  // socket must keep its -1.
  env.Set("KORVANE_PORTMON_ADDR", "tcp-7000");
  int socket = -1;
  EXPECT_EQ(STS_PORTMON_INVTRANSPORT, pm_listen("local", "kvtcp", &socket));
  EXPECT_EQ(-1, socket);
}

// Every interface unless the setting names one; the setting's listener is bound there.
TEST(PmTcp, ListenInterfaceSetting) {
  pm_test::TempEnvironment env;
  // A host name is not looked up ("localhost" is refused), and an address needs all four parts
  // ("127.0.0" is refused too).
  const struct {
    const char* setting;
    bool valid;
    uint32_t address;  // host order
  } cases[] = {
      {nullptr, true, INADDR_ANY},      {"all", true, INADDR_ANY},       {"ALL", true, INADDR_ANY},
      {"127.0.0.1", true, INADDR_LOOPBACK}, {"localhost", false, 0}, {"127.0.0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    if (c.setting != nullptr) {
      env.Set("KORVANE_PORTMON_LISTEN", c.setting);
    } else {
      env.Unset("KORVANE_PORTMON_LISTEN");
    }
    in_addr address{};
    EXPECT_EQ(c.valid, pm_listen_interface(&address));
    if (c.valid) {
      // The table is in host order and s_addr in network order: INADDR_LOOPBACK, 0x7F000001, is
      // stored as the bytes 127, 0, 0, 1.
      EXPECT_EQ(htonl(c.address), address.s_addr);
    }
  }
  env.Set("KORVANE_PORTMON_LISTEN", "127.0.0.1");
  int socket = -1;
  env.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(kvtest::FreeLoopbackPort()));
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_listen("tcp", "kvtcp", &socket));
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  // Asks the kernel where the socket was really bound, which shows that the setting reached the
  // bind and not just the parser.
  ASSERT_EQ(0, getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), bound.sin_addr.s_addr);
  close(socket);
  // An unreadable interface must fail the listen; falling back to every interface would open the
  // monitor wider than the setting asked.
  env.Set("KORVANE_PORTMON_LISTEN", "nowhere");
  EXPECT_EQ(STS_PORTMON_ENDPOINTFAILED, pm_listen("tcp", "kvtcp", &socket));
}

// Encodes a header and appends the payload as it is. The length is not compared with the payload's
// size, so a test can announce more than it sends.
std::vector<uint8_t> Request(uint32_t code, uint32_t length, const char* name, const std::string& payload) {
  kvs_pm_message header{code, length, {}};
  pm_set_name(header.name, name);
  std::vector<uint8_t> bytes(PM_MESSAGE_SIZE);
  pm_message_encode(&header, bytes.data());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(PmTcp, RequestReaderTakesPiecesAndStopsAtTheRequest) {
  // The explicit count keeps the terminating zero in the payload: six characters and the zero make
  // the 7 announced in the header.
  const std::string address("s:7001\0", 7);
  std::vector<uint8_t> bytes = Request(20, 7, "sales", address);
  bytes.push_back('!');  // not part of the request
  PmRequestReader reader;
  size_t used = 0;
  // Single bytes are the smallest pieces a stream can deliver. The loop has to end on kComplete
  // before the '!' is fed, so the sum of the bytes taken is one less than the buffer.
  for (size_t i = 0; i < bytes.size() && reader.state() == PmRequestReader::State::kNeedMore; ++i) {
    used += reader.Feed(&bytes[i], 1);
  }
  ASSERT_EQ(PmRequestReader::State::kComplete, reader.state());
  EXPECT_EQ(bytes.size() - 1, used);
  EXPECT_EQ(20u, reader.header().code);
  EXPECT_STREQ("sales", reader.header().name);
  EXPECT_STREQ("s:7001", reader.payload());
}

TEST(PmTcp, RequestReaderRefusesOversizedAndTrimsUnterminated) {
  PmRequestReader oversized;
  // One byte over the limit. No payload follows, because the header alone must be enough for the
  // refusal.
  std::vector<uint8_t> big = Request(20, PM_MAX_REQUEST_PAYLOAD + 1, "X", "");
  oversized.Feed(big.data(), big.size());
  EXPECT_EQ(PmRequestReader::State::kMalformed, oversized.state());

  PmRequestReader huge;
  // The largest 32-bit length: adding even 1 to it in 32 bits gives 0, so a limit check done after
  // such a sum would let it through.
  std::vector<uint8_t> header = Request(20, 0xFFFFFFFFu, "X", "");
  huge.Feed(header.data(), header.size());
  EXPECT_EQ(PmRequestReader::State::kMalformed, huge.state());

  PmRequestReader unterminated;
  // Four bytes without a zero among them; payload() must still be a terminated string.
  std::vector<uint8_t> raw = Request(20, 4, "X", "s:12");
  unterminated.Feed(raw.data(), raw.size());
  ASSERT_EQ(PmRequestReader::State::kComplete, unterminated.state());
  EXPECT_STREQ("s:12", unterminated.payload());

  PmRequestReader lookup;
  // With length 0 the request is complete as soon as its header is.
  std::vector<uint8_t> plain = Request(1, 0, "SALES", "");
  lookup.Feed(plain.data(), plain.size());
  ASSERT_EQ(PmRequestReader::State::kComplete, lookup.state());
  EXPECT_FALSE(lookup.has_payload());
}

}  // namespace

namespace {

struct Seen {
  int calls = 0;
  kvs_pm_message header{};
  std::string payload;
};

// Stands in for the request handler. It copies the header and payload so that the test can look at
// them after the call, and writes "(none)" for a null payload to keep it apart from an empty one.
// It also closes the connection it was handed.
void Record(int connection, kvs_pm_message* header, const char* payload, pm_table*, void* context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->header = *header;
  seen->payload = payload != nullptr ? payload : "(none)";
  pm_close_socket(connection);
}

TEST(PmTcp, AcceptRequestHandsOnWholeRequestsOnly) {
  pm_test::TempEnvironment env;
  const uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_NE(0, port);
  env.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(port));
  int listener = -1;
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_listen("TCP", "kvtcp", &listener));

  // The kernel completes the connect from the listener's backlog and holds the few bytes sent, so
  // one thread can play the client first and accept afterwards.
  auto connect_and_send = [port](const std::vector<uint8_t>& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
  };
  pm_table table;
  std::mutex mutex;
  Seen seen;

  int client = connect_and_send(Request(1, 0, "sales", ""));
  EXPECT_EQ(STS_PORTMON_NORMAL, pm_accept_request(listener, &table, &Record, &seen, &mutex));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(1u, seen.header.code);
  EXPECT_STREQ("sales", seen.header.name);
  EXPECT_EQ("(none)", seen.payload);
  close(client);

  std::vector<uint8_t> half = Request(20, 7, "sales", "s:7");
  client = connect_and_send(half);
  // Ends the sending side after 3 of the 7 announced bytes, so the server meets end of file
  // instead of waiting for the rest.
  shutdown(client, SHUT_WR);  // the peer vanishes mid-payload
  EXPECT_EQ(STS_PORTMON_TRPRCVFAILED, pm_accept_request(listener, &table, &Record, &seen, &mutex));
  // Still 1 from the first request: the incomplete one never reached the callback.
  EXPECT_EQ(1, seen.calls);
  close(client);
  close(listener);
}

}  // namespace
