// Channel: connect against an in-process peer, the bytes it sends, failure
// mapping, calls by name and number, lost links and current channels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handshake.h"
#include "kvbase/kvcrypt.h"
#include "kvbase/sysinfo.h"
#include "kvrpc/callbuf.h"
#include "kvrpc/rpc.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "test_peer.h"
#include "transport.h"

namespace channel_test {

using kvrpc::testing::PeerCall;
using kvrpc::testing::PeerEnvironment;
using kvrpc::testing::PeerOptions;
using kvrpc::testing::TestPeer;

// Low byte first on any host, so the expected images are those of a little-endian client.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words_le) {
  std::vector<uint8_t> out;
  for (uint32_t w : words_le) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Fields are read at arbitrary offsets of a byte vector, hence the copy. The result is in host
// order.
uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Gives each test a fresh set of transport limits and an environment aimed at its peer, and closes
// the channel left current, so no test sees another's channel.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tunables outlive a test, so they are put back to their defaults first. The short timeout
    // bounds the silent-handshake case, and the 1 ms pause keeps the 16 attempts on an unused port
    // quick.
    kvrpc::Tunables() = kvrpc::TransportTunables{};
    kvrpc::Tunables().handshake_timeout_ms = 300;
    kvrpc::Tunables().retry_pause_ms = 1;
  }
  void TearDown() override {
    // kvs_rpc_handle succeeds with a null handle when nothing is current, so tests that disconnect
    // by themselves need nothing more here.
    kvs_rpc_connection* current = nullptr;
    kvs_rpc_handle(&current);
    if (current != nullptr) kvs_disconnect(current);
  }

  KvStatus Connect(const TestPeer& peer, kvs_rpc_connection** handle,
                   const char* surface = "kvsoos", uint32_t port_size = 4096) {
    // Has to precede kvs_connect, which finds the port monitor through the environment.
    env_.PointAt(peer);
    return kvs_connect(handle, "127.0.0.1", "db", "scott", "tiger", surface, port_size, 0);
  }

  // One call the way every server operation makes it.
  static KvStatus Call(const char* name, uint32_t* number, std::vector<kvs_rpc_arg> args,
                       KvStatus* result) {
    // The handle comes back locked and this helper has no unlock of its own: kvs_rpc_exec_call
    // ends the hold, on failure too. A return between the two would leave the channel locked.
    kvs_rpc_connection* channel = kvs_get_current_rpc_handle_locked();
    if (channel == nullptr) return STS_KVS_INVRPCHANDLE;
    kvs_rpc_arg* vector = kvs_rpc_args(channel);
    // Copies at most RPC_MAX_ARGS into the channel's own vector but passes the full count on, so a
    // test with 32 arguments meets the library's check without writing past the vector.
    for (size_t i = 0; i < args.size() && i < RPC_MAX_ARGS; ++i) vector[i] = args[i];
    return kvs_rpc_exec_call(channel, name, number, static_cast<uint32_t>(args.size()), result);
  }

  static kvs_rpc_arg Out(void* pointer, uint32_t size) {
    kvs_rpc_arg arg{};
    arg.direction = RPC_ARG_OUT;
    arg.mechanism = RPC_MECH_REF;
    arg.pointer = pointer;
    arg.size = size;
    return arg;
  }

  // The handler captures by value because it runs later, after this function's parameters are
  // gone. It fills the first argument and returns `result` as the operation's status.
  static void ServeTime(TestPeer* peer, uint32_t now, KvStatus result = 1) {
    peer->Handle("kvs_time", [now, result](PeerCall& call) {
      std::memcpy(call.args[0].pointer, &now, 4);
      return result;
    });
  }

  // Destroyed after TearDown, so the environment set by a test is still in force while its last
  // channel is closed.
  PeerEnvironment env_;
};

TEST_F(ChannelTest, ConnectSendsTheLookupHandshakeAndSurfaceExactly) {
  TestPeer peer;
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle, "kvsoos", 65064), 1u);
  ASSERT_NE(handle, nullptr);

  // The lookup is 24 bytes: 8 fixed ones, then the database name in upper case, so "db" goes out
  // as "DB", with zeros up to the end.
  std::vector<uint8_t> lookup = {0, 0, 0, 1, 0, 0, 0, 0, 'D', 'B'};
  lookup.resize(24, 0);
  ASSERT_EQ(peer.Lookups().size(), 1u);
  EXPECT_EQ(peer.Lookups()[0], lookup);

  ASSERT_EQ(peer.Hellos().size(), 1u);
  const std::vector<uint8_t> hello = peer.Hellos()[0];
  ASSERT_EQ(hello.size(), 200u);
  // A word sent in the client's own byte order, from which the receiver can tell that order; the
  // echo pattern follows at offset 4.
  EXPECT_EQ(std::vector<uint8_t>(hello.begin(), hello.begin() + 4),
            (std::vector<uint8_t>{0xBE, 0xBA, 0xED, 0xFE}));
  EXPECT_EQ(std::memcmp(&hello[4], kvrpc::kEchoPattern, 8), 0);
  char node[64] = {};
  SysInfoUpperNodeName(node);
  EXPECT_STREQ(reinterpret_cast<const char*>(&hello[12]), node);
  EXPECT_STREQ(reinterpret_cast<const char*>(&hello[80]), "scott");
  char hash[KVS_CRYPT_LEN + 1] = {};
  // The password itself is not sent: the field holds its 13-character hash, made with the password
  // as its own salt. The copy goes into a zeroed array one longer, which ends the string.
  std::memcpy(hash, kvs_crypt("tiger", "tiger"), KVS_CRYPT_LEN);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&hello[112]), 13), hash);
  // The hash ends at 112 + 13 = 125, and the rest of its 32-byte field up to 144 must be zero, so
  // no leftover memory goes out.
  for (int i = 125; i < 144; ++i) EXPECT_EQ(hello[i], 0) << i;
  EXPECT_EQ(Load32(&hello[144]), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(std::vector<uint8_t>(hello.begin() + 148, hello.begin() + 152),
            (std::vector<uint8_t>{0, 0x24, 0x07, 0x00}));
  // The port size asked for, unreduced. What the channel uses is the size the server grants in its
  // reply.
  EXPECT_EQ(Load32(&hello[152]), 65064u);
  EXPECT_EQ(Load32(&hello[156]), 0u);
  for (int i = 160; i < 200; ++i) EXPECT_EQ(hello[i], 0) << i;

  // The surface is named by name with one counted in argument.
  std::vector<uint8_t> surface = Words({RPC_BUF_IN_ID, 72, 0, 1});
  std::vector<uint8_t> name(32, 0);
  // The 23 characters fit the 32-byte name field. Number 0 and the name are needed because no
  // function number is known yet. The 72 above is 16 + 32 + 8 + 16 for the block.
  std::memcpy(name.data(), "*** rpc_set_surface ***", 23);
  surface.insert(surface.end(), name.begin(), name.end());
  // Direction 1 (in), mechanism 3 (counted), size 7: the 6 letters of "kvsoos" and their
  // terminator, which travels too.
  for (uint8_t b : {0, 0, 1, 3, 7, 0, 0, 0}) surface.push_back(b);
  for (uint8_t b : Words({7, 0})) surface.push_back(b);
  // The first zero is the counted terminator, the second fills the block to 8 bytes.
  for (char b : {'k', 'v', 's', 'o', 'o', 's', '\0', '\0'}) surface.push_back(static_cast<uint8_t>(b));
  for (uint8_t b : Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0})) surface.push_back(b);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0], surface);

  kvs_rpc_connection* current = nullptr;
  // A successful connect makes the new channel the current one of the calling thread.
  EXPECT_EQ(kvs_rpc_handle(&current), 1u);
  EXPECT_EQ(current, handle);
  EXPECT_EQ(kvs_rpc_port_size(handle), 65064);
  EXPECT_EQ(kvs_rpc_port_space(handle), 65064 - 472);
  EXPECT_EQ(kvs_rpc_client_swap(handle), 0u);
  EXPECT_EQ(kvs_rpc_big_endian_machine(handle), 0);
  EXPECT_EQ(kvs_rpc_32bit_machine(handle), 1);
  char transport[40] = {};
  kvs_rpc_transport_name(handle, transport);
  EXPECT_STREQ(transport, "tcp");
  // Taken before the disconnect, because afterwards the handle may no longer be used for anything
  // but the refused second disconnect.
  const uint64_t serial = rpc_connection_serial(handle);
  EXPECT_NE(serial, 0u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  // A second disconnect is answered with a code, and the first has already cleared the current
  // channel.
  EXPECT_EQ(kvs_disconnect(handle), STS_KVS_INVRPCHANDLE);
  EXPECT_EQ(kvs_rpc_handle(&current), 1u);
  EXPECT_EQ(current, nullptr);

  // A later channel is another channel, whatever address it gets.
  ASSERT_EQ(Connect(peer, &handle), 1u);
  // Serials grow, so comparing them tells an old channel from a new one even when both had the
  // same address.
  EXPECT_GT(rpc_connection_serial(handle), serial);
}

TEST_F(ChannelTest, FirstCallCarriesTheNameLaterOnesTheNumber) {
  TestPeer peer;
  ServeTime(&peer, 4711);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);

  // 0 means that the number is not known yet: round one sends the name and the reply fills the
  // number in, round two sends just the number. Callers keep this variable between calls.
  uint32_t number = 0;
  for (int round = 0; round < 2; ++round) {
    uint32_t now = 0;
    KvStatus result = 0;
    ASSERT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), 1u);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(now, 4711u);
    EXPECT_EQ(number, peer.FunctionNumber("kvs_time"));
  }
  const auto requests = peer.Requests();
  // Index 0 is the surface call made by connect, so the two rounds are requests 1 and 2.
  ASSERT_EQ(requests.size(), 3u);
  // Offset 8 is the function number. It is 0 here, so the name field starts at 16, behind the
  // header.
  EXPECT_EQ(Load32(&requests[1][8]), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&requests[1][16])), "kvs_time");
  // Without the 32-byte name the blocks end at 16 + 8 = 24.
  std::vector<uint8_t> numbered = Words({RPC_BUF_IN_ID, 24, number, 1});
  for (uint8_t b : {0, 0, 2, 2, 4, 0, 0, 0}) numbered.push_back(b);
  for (uint8_t b : Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0})) numbered.push_back(b);
  EXPECT_EQ(requests[2], numbered);
}

TEST_F(ChannelTest, ServerOfTheOtherByteOrder) {
  PeerOptions options;
  // The peer reverses the numbers of the protocol itself; its handlers have to reverse the data
  // they write, as the one below does.
  options.foreign_byte_order = true;
  options.machine = 2;
  options.server_process = 0x01020304;
  TestPeer peer(options);
  // The peer stands for a big-endian server: it writes its numbers so.
  peer.Handle("kvs_time", [](PeerCall& call) {
    const uint32_t big_endian_now = __builtin_bswap32(4711);
    std::memcpy(call.args[0].pointer, &big_endian_now, 4);
    return KvStatus{0x09F48040};
  });
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle, "kvsoos", 8192), 1u);
  EXPECT_EQ(kvs_rpc_client_swap(handle), 1u);
  // The granted size crossed the wire reversed, so 8192 here shows that the handshake reply was
  // converted.
  EXPECT_EQ(kvs_rpc_port_size(handle), 8192);
  EXPECT_EQ(kvs_rpc_big_endian_machine(handle), 1);

  uint32_t number = 0, now = 0;
  KvStatus result = 0;
  ASSERT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), 1u);
  // The result and the function number belong to the reply's framing and arrive converted, unlike
  // the data checked below.
  EXPECT_EQ(result, 0x09F48040u);
  EXPECT_EQ(number, peer.FunctionNumber("kvs_time"));
  // Data bytes arrive as the server sent them; converting is the operation's job.
  EXPECT_EQ(now, __builtin_bswap32(4711));
}

// Holds complete options, since each case builds its own peer from them.
struct ConnectFailure {
  const char* what;
  PeerOptions options;
  KvStatus expected;
};

TEST_F(ChannelTest, ConnectFailuresMapToTheirCodes) {
  // Starts from the default options, with which a connect succeeds, and changes only what the case
  // is about, so the expected code has one cause.
  auto with = [](auto change) {
    PeerOptions options;
    change(options);
    return options;
  };
  // Ordered by the step that fails: lookup, redirect, handshake, surface call. A redirect is
  // followed once. Port 70000 must be refused, not cut to 16 bits, which would give the valid port
  // 70000 - 65536 = 4464. An unknown surface gets a code of its own, while a result returned by
  // the surface call is passed on unchanged.
  const ConnectFailure cases[] = {
      {"unknown server", with([](PeerOptions& o) { o.lookup_reply = 12; }), STS_KVS_NOSUCHSERVER},
      {"server connect failed", with([](PeerOptions& o) { o.lookup_reply = 11; }),
       STS_NET_SRVCONFAILED},
      {"server down", with([](PeerOptions& o) { o.lookup_reply = 13; }), STS_NET_SRVDOWN},
      {"unknown reply", with([](PeerOptions& o) { o.lookup_reply = 3; }), STS_NET_INVMSGID},
      {"monitor closes", with([](PeerOptions& o) { o.close_on_lookup = true; }),
       STS_KVS_CONNECTREJECT},
      {"second redirect", with([](PeerOptions& o) {
         o.lookup_reply = 14;
         o.data_port_reply = 14;
       }),
       STS_NET_INVMSGID},
      {"redirect to port 0", with([](PeerOptions& o) {
         o.lookup_reply = 14;
         o.redirect_text = "0";
       }),
       STS_PM_RCVFAILED},
      {"redirect port text not a number", with([](PeerOptions& o) {
         o.lookup_reply = 14;
         o.redirect_text = "70a1";
       }),
       STS_PM_RCVFAILED},
      {"redirect port out of range", with([](PeerOptions& o) {
         o.lookup_reply = 14;
         o.redirect_text = "70000";
       }),
       STS_PM_RCVFAILED},
      {"redirect payload too long", with([](PeerOptions& o) {
         o.lookup_reply = 14;
         o.redirect_text = std::string(100, '1');
       }),
       STS_PM_RCVFAILED},
      {"empty handshake reply", with([](PeerOptions& o) { o.handshake_reply_size = 0; }),
       STS_KVS_INCOMPVERSION},
      {"short handshake reply", with([](PeerOptions& o) { o.handshake_reply_size = 150; }),
       STS_KVS_INCOMPVERSION},
      {"wrong echo", with([](PeerOptions& o) { o.handshake_bad_echo = true; }),
       STS_KVS_INCOMPVERSION},
      {"unknown byte order", with([](PeerOptions& o) { o.handshake_bad_probe = true; }),
       STS_KVS_INCOMPVERSION},
      {"closed during the surface call", with([](PeerOptions& o) { o.close_on_surface = true; }),
       STS_KVS_DISCONNECT},
      {"silent handshake", with([](PeerOptions& o) { o.handshake_silent = true; }),
       STS_RPC_CONNTIMEOUT},
      {"grant above 32 MB", with([](PeerOptions& o) { o.granted_port_size = 0x2000008; }),
       KV_STS_WITH_SEV(STS_RPC_BADBUFSIZ, KV_SEV_ERROR)},
      {"grant below 256", with([](PeerOptions& o) { o.granted_port_size = 200; }),
       STS_RPC_BUFALLOCERR},
      {"unknown surface",
       with([](PeerOptions& o) { o.surface_call_status = STS_RPC_UNKNOWNSURF; }),
       STS_KVS_NOSUCHSURFACE},
      {"surface refused", with([](PeerOptions& o) { o.surface_result = STS_KVS_OPDENIED; }),
       STS_KVS_OPDENIED},
  };
  for (const ConnectFailure& c : cases) {
    TestPeer peer(c.options);
    // A non-null address that leads nowhere: connect may write its output but must not follow what
    // was there.
    kvs_rpc_connection* handle = reinterpret_cast<kvs_rpc_connection*>(1);
    EXPECT_EQ(Connect(peer, &handle), c.expected) << c.what;
    // A failure at any step, even after the handshake, must not leave a half-open channel as the
    // current one.
    kvs_rpc_connection* current = nullptr;
    kvs_rpc_handle(&current);
    EXPECT_EQ(current, nullptr) << c.what;
  }
}

TEST_F(ChannelTest, RedirectIsFollowedToTheMonitorsAddress) {
  PeerOptions options;
  options.lookup_reply = 14;
  TestPeer peer(options);
  ServeTime(&peer, 5);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);
  // One connection for the lookup, and one to the port that the monitor named.
  EXPECT_EQ(peer.connections(), 2);
  uint32_t number = 0, now = 0;
  KvStatus result = 0;
  EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), 1u);
  EXPECT_EQ(now, 5u);
}

// Every loopback address is this machine: a node name that the hosts file maps to
// 127.0.1.1 reaches a monitor and a server listening on 127.0.0.1, redirected or not.
TEST_F(ChannelTest, AnyLoopbackAddressReachesTheLocalServers) {
  // 10 lets the connect go on without a redirect, 14 redirects it to another port.
  for (const uint32_t lookup_reply : {10u, 14u}) {
    SCOPED_TRACE(lookup_reply);
    PeerOptions options;
    options.lookup_reply = lookup_reply;
    TestPeer peer(options);
    ServeTime(&peer, 5);
    env_.PointAt(peer);
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(kvs_connect(&handle, "127.0.1.1", "db", "scott", "tiger", "kvsoos", 4096, 0), 1u);
    uint32_t number = 0, now = 0;
    KvStatus result = 0;
    EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), 1u);
    EXPECT_EQ(now, 5u);
    kvs_disconnect(handle);
  }
}

TEST_F(ChannelTest, LocalFailuresOfConnect) {
  // The counter covers the whole process, so only the difference belongs to this connect.
  const uint64_t before = kvrpc::TransportOpenAttempts();
  // Nothing listens on this port, so each attempt fails at once and the full 16 are made before
  // connect gives up.
  env_.Set("KORVANE_PORTMON_ADDR", ("tcp-" + std::to_string(kvrpc::testing::UnusedPort())).c_str());
  kvs_rpc_connection* handle = nullptr;
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "db", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_PMCONFAILED);
  EXPECT_EQ(kvrpc::TransportOpenAttempts() - before, 16u);

  // Names under .invalid are reserved and never resolve, so the node lookup fails wherever the
  // test runs.
  EXPECT_EQ(kvs_connect(&handle, "no-such-host.invalid", "db", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_NOSUCHNODE);

  env_.Set("KORVANE_NET_PATH", "decnet");
  // An unknown transport yields the same code as an unreachable monitor. The unchanged counter
  // shows that nothing was opened and that no retries took place.
  const uint64_t unknown_transport = kvrpc::TransportOpenAttempts();
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "db", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_PMCONFAILED);
  EXPECT_EQ(kvrpc::TransportOpenAttempts(), unknown_transport);

  // Has to be removed first, or the cases below would fail on the transport before the monitor's
  // address is looked at.
  env_.Unset("KORVANE_NET_PATH");
  env_.Set("KORVANE_PORTMON_ADDR", "tcp-0");
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "db", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_NOPMADDR);
  // With no address set, the port is looked up by service name, so an unknown name gives the same
  // code as port 0.
  env_.Unset("KORVANE_PORTMON_ADDR");
  env_.Set("KORVANE_PORTMON_NAME", "kvnosuchsvc");
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "db", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_NOPMADDR);
}

TEST_F(ChannelTest, ConnectChecksItsArgumentsInOrder) {
  // Arguments that pass every check reach the transport, which fails at once.
  env_.Set("KORVANE_NET_PATH", "decnet");
  kvs_rpc_connection* handle = nullptr;
  // One character too many: user and password may have up to 31.
  const std::string long_name(32, 'u');
  struct Case {
    const char* what;
    kvs_rpc_connection** handle;
    const char* database;
    const char* user;
    const char* password;
    uint32_t port_size;
    int32_t priority;
    KvStatus expected;
  };
  // Rows expecting STS_KVS_PMCONFAILED are arguments that were accepted. "priority 999" also lacks
  // a database and gets the database's code, so 999 passes the priority check, which comes first.
  // A null user and an empty one are told apart: null with a password is an invalid password,
  // empty is a bad user name length. 33554432 is 32 * 1024 * 1024, the largest port size allowed.
  const Case cases[] = {
      {"null output", nullptr, "db", "u", "p", 0, 0, STS_KVS_NULLPTR},
      {"priority 4", &handle, "db", "u", "p", 0, 4, STS_KVS_INVPRIORITY},
      {"priority -1", &handle, "db", "u", "p", 0, -1, STS_KVS_INVPRIORITY},
      {"priority 999", &handle, nullptr, "u", "p", 0, 999, STS_KVS_NOSUCHSERVER},
      {"port size 32 MB + 1", &handle, "db", "u", "p", 33554433, 0, STS_KVS_INVPORTSIZE},
      {"port size 32 MB", &handle, "db", "u", "p", 33554432, 0, STS_KVS_PMCONFAILED},
      {"no database", &handle, nullptr, "u", "p", 0, 0, STS_KVS_NOSUCHSERVER},
      {"13 characters", &handle, "abcdefghijklm", "u", "p", 0, 0, STS_KVS_DBNAMETOOLONG},
      {"12 characters", &handle, "abcdefghijkl", "u", "p", 0, 0, STS_KVS_PMCONFAILED},
      {"leading underscore", &handle, "_db", "u", "p", 0, 0, STS_KVS_INVDATABASENAME},
      {"leading digit", &handle, "1db", "u", "p", 0, 0, STS_KVS_PMCONFAILED},
      {"user without password", &handle, "db", "u", nullptr, 0, 0, STS_KVS_INVPASSWDLEN},
      {"password without user", &handle, "db", nullptr, "p", 0, 0, STS_KVS_INVPASSWD},
      {"empty user", &handle, "db", "", "p", 0, 0, STS_KVS_INVUSERNAMELEN},
      {"32-character user", &handle, "db", long_name.c_str(), "p", 0, 0, STS_KVS_INVUSERNAMELEN},
      {"empty password", &handle, "db", "u", "", 0, 0, STS_KVS_INVPASSWDLEN},
      {"32-character password", &handle, "db", "u", long_name.c_str(), 0, 0, STS_KVS_INVPASSWDLEN},
      {"neither user nor password", &handle, "db", nullptr, nullptr, 0, 0, STS_KVS_PMCONFAILED},
  };
  for (const Case& c : cases) {
    // Called directly, since the fixture's Connect fixes most of these arguments.
    EXPECT_EQ(kvs_connect(c.handle, "127.0.0.1", c.database, c.user, c.password, "kvsoos",
                          c.port_size, c.priority),
              c.expected)
        << c.what;
  }
}

TEST_F(ChannelTest, PeerClosingMidCallLosesTheChannelForGood) {
  // -1 closes without a reply; the others stop the reply after that many bytes, so the link is
  // lost at different points of the reception. All must give the same code.
  for (int reply_bytes : {-1, 0, 12, 40}) {
    TestPeer peer;
    peer.Handle("kvs_time", [reply_bytes](PeerCall& call) {
      if (reply_bytes < 0) {
        call.close_without_reply = true;
      } else {
        call.send_reply_bytes = reply_bytes;
      }
      return KvStatus{1};
    });
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(Connect(peer, &handle), 1u);
    uint32_t number = 0, now = 0;
    KvStatus result = 0;
    EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), STS_KVS_DISCONNECT)
        << reply_bytes;
    // The second call must fail on the client's side: the peer's count does not move. After a cut
    // reply the position in the stream is unknown, so the channel is not used again.
    const int calls = peer.calls();
    EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), STS_KVS_DISCONNECT);
    EXPECT_EQ(peer.calls(), calls);
    // A lost channel still has to be disconnected by its owner, and that succeeds.
    EXPECT_EQ(kvs_disconnect(handle), 1u);
  }
}

TEST_F(ChannelTest, CallFailuresKeepTheChannelUsable) {
  TestPeer peer;
  ServeTime(&peer, 8);
  // A server that fills more than the client's argument holds.
  peer.Handle("kvs_too_long", [](PeerCall& call) {
    // Raises the block's length, in the 8 bytes before the data, from 4 to 8. The value is filled
    // up to 8 anyway, so the server's own check passes and only the client, which knows its
    // argument holds 4, can refuse.
    const uint64_t length = 8;
    std::memcpy(static_cast<uint8_t*>(call.args[0].pointer) - 8, &length, 8);
    std::memset(call.args[0].pointer, 1, 8);
    return KvStatus{1};
  });
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);
  uint32_t number = 0, big[2] = {}, now = 0;
  // Starts at 7 to show that a call which found no function sets the result to 0.
  KvStatus result = 7;

  EXPECT_EQ(Call("kvs_missing", &number, {Out(&now, 4)}, &result),
            KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(number, 0u);

  uint32_t small = 0;
  // A number left from an earlier function would be sent in place of the name, so it goes back to
  // 0 whenever the name changes.
  number = 0;
  EXPECT_EQ(Call("kvs_too_long", &number, {Out(&small, 4), Out(big, 4)}, &result),
            STS_RPC_BUFOUTARGOVER);

  std::vector<kvs_rpc_arg> too_many(32, Out(&now, 4));
  number = 0;
  // Refused before anything is sent, as is the next call, whose 8192 bytes exceed the 4096-byte
  // port. That one gets a channel code, not the buffer's STS_RPC_BUFALLOCERR.
  EXPECT_EQ(Call("kvs_time", &number, too_many, &result), STS_RPC_BUFEXCMAXARGS);
  std::vector<uint8_t> huge(8192);
  EXPECT_EQ(Call("kvs_time", &number, {Out(huge.data(), 8192)}, &result), STS_KVS_EXCPORTSIZE);

  now = 0;
  // The channel has been through four failed calls by now. Unlike a broken link, none of them
  // marks it as lost.
  EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), 1u);
  EXPECT_EQ(now, 8u);
}

TEST_F(ChannelTest, PreparedRequestsAreSentAsTheyStand) {
  TestPeer peer;
  // Answers with a value computed from its input: 20 gives 41, so a replayed request can be
  // recognised by its result.
  peer.Handle("kvs_echo", [](PeerCall& call) { return KvStatus{call.args[0].value * 2 + 1}; });
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);
  kvs_rpc_arg value{};
  value.direction = RPC_ARG_IN;
  value.mechanism = RPC_MECH_VALUE;
  value.value = 20;
  value.size = 4;
  uint32_t number = 0;
  KvStatus result = 0;
  ASSERT_EQ(Call("kvs_echo", &number, {value}, &result), 1u);
  // This first call went out by name, so the kept image names its function and does not depend on
  // a number.
  const std::vector<uint8_t> image = peer.Requests().back();

  kvs_rpc_connection* channel = kvs_get_current_rpc_handle_locked();
  ASSERT_EQ(channel, handle);
  // Cleared so that the 41 below comes from the replay and not from the call before it.
  result = 0;
  EXPECT_EQ(rpc_exec_prepared(channel, image.data(), static_cast<uint32_t>(image.size()), &result),
            1u);
  EXPECT_EQ(result, 41u);
  EXPECT_EQ(peer.Requests().back(), image);

  // Fetched again because rpc_exec_prepared gave the lock back.
  channel = kvs_get_current_rpc_handle_locked();
  // The image is 16 + 32 + 8 + 24 = 80 bytes. Cut to 76 it is no longer a multiple of 8 and is
  // refused before being sent.
  EXPECT_EQ(rpc_exec_prepared(channel, image.data(), static_cast<uint32_t>(image.size()) - 4,
                              &result),
            STS_RPC_BUFNOTLONGALIGN);
  // The channel is unlocked again.
  ASSERT_EQ(Call("kvs_echo", &number, {value}, &result), 1u);
}

TEST_F(ChannelTest, ThirtyOneArgumentsTravel) {
  TestPeer peer;
  peer.Handle("kvs_many", [](PeerCall& call) {
    uint32_t sum = 0;
    // Written as i + 1 < arg_count because the count is unsigned: arg_count - 1 would wrap around
    // at 0. The last argument is the output and is left out of the sum.
    for (uint32_t i = 0; i + 1 < call.arg_count; ++i) sum += call.args[i].value;
    std::memcpy(call.args[call.arg_count - 1].pointer, &sum, 4);
    return KvStatus{1};
  });
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);
  std::vector<kvs_rpc_arg> args(RPC_MAX_ARGS);
  // Thirty by-value arguments 0 to 29 and one output fill all 31 places. The sum 29 * 30 / 2 = 435
  // comes out right only if each value arrived in full.
  for (uint32_t i = 0; i + 1 < RPC_MAX_ARGS; ++i) {
    args[i] = kvs_rpc_arg{};
    args[i].direction = RPC_ARG_IN;
    args[i].mechanism = RPC_MECH_VALUE;
    args[i].value = i;
    args[i].size = 4;
  }
  uint32_t sum = 0, number = 0;
  args[RPC_MAX_ARGS - 1] = Out(&sum, 4);
  KvStatus result = 0;
  ASSERT_EQ(Call("kvs_many", &number, args, &result), 1u);
  EXPECT_EQ(sum, 29u * 30u / 2u);
}

TEST_F(ChannelTest, ThreadsShareChannelsSafely) {
  // Nothing is connected yet, so there is no channel to lock and the helper reports the missing
  // handle.
  EXPECT_EQ(kvs_get_current_rpc_handle_locked(), nullptr);
  uint32_t number = 0, now = 0;
  KvStatus result = 0;
  EXPECT_EQ(Call("kvs_time", &number, {Out(&now, 4)}, &result), STS_KVS_INVRPCHANDLE);
  // An address that belongs to no channel must be refused, not used.
  EXPECT_EQ(kvs_rpc_set_handle(reinterpret_cast<kvs_rpc_connection*>(&number)),
            STS_KVS_INVRPCHANDLE);

  TestPeer peer;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool entered = false;
  // Holds the call inside the server until the test lets it go, so that the disconnect can be
  // started while a call is under way. `entered` tells the test that this point was reached.
  peer.Handle("kvs_time", [&](PeerCall& call) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    const uint32_t value = 99;
    std::memcpy(call.args[0].pointer, &value, 4);
    return KvStatus{1};
  });
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(peer, &handle), 1u);

  // Another thread calls on the channel; we disconnect it meanwhile.
  KvStatus other_status = 0;
  uint32_t other_now = 0;
  std::atomic<bool> disconnected{false};
  std::thread other([&] {
    // The current channel belongs to a thread: this one did not connect, so it has to choose the
    // channel before calling.
    ASSERT_EQ(kvs_rpc_set_handle(handle), 1u);
    uint32_t n = 0;
    KvStatus r = 0;
    // Returns only after the handler is released. The call was under way before the disconnect
    // began, so it must finish normally.
    other_status = Call("kvs_time", &n, {Out(&other_now, 4)}, &r);
    while (!disconnected) std::this_thread::yield();
    // Its current channel is gone now: no call reaches the freed channel.
    EXPECT_EQ(kvs_get_current_rpc_handle_locked(), nullptr);
    // Starts as a non-null value, so the null checked below must have been written by
    // kvs_rpc_handle.
    kvs_rpc_connection* current = reinterpret_cast<kvs_rpc_connection*>(1);
    kvs_rpc_handle(&current);
    EXPECT_EQ(current, nullptr);
  });
  {
    // Without this wait the disconnect might come before the call, and the other thread would find
    // no channel at all.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  // Runs on its own thread because the disconnect has to wait for the call that holds the channel,
  // and that call waits for `release`. Disconnecting here directly would never reach the release.
  std::thread closer([&] {
    EXPECT_EQ(kvs_disconnect(handle), 1u);
    disconnected = true;
  });
  {
    // Changed under the mutex the handler waits with, so the change cannot slip in between its
    // check and its sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  closer.join();
  // `other_status` and `other_now` are plain variables written by that thread; they may be read
  // only after this join.
  other.join();
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(other_status, 1u);
  EXPECT_EQ(other_now, 99u);
}

TEST(HandshakeTest, DecodesOnlyWholeRepliesOfEitherOrder) {
  kvrpc::ServerHello sent;
  // Values that betray a wrong conversion: four different bytes, a negative number that must keep
  // its sign, and 70000, which does not fit 16 bits.
  sent.process_id = 0x01020304;
  sent.machine = -3;
  sent.port_size = 70000;
  std::memset(sent.text, 'x', kvrpc::kServerTextSize);
  for (bool reversed : {false, true}) {
    uint8_t packet[kvrpc::kHandshakeSize];
    kvrpc::EncodeServerHello(sent, reversed, packet);
    // A text that fills its field is cut at the field, not read beyond it.
    std::memset(packet + 160, 'y', 40);
    kvrpc::ServerHello got;
    ASSERT_EQ(kvrpc::DecodeServerHello(packet, packet + sizeof(packet), &got), STS_SS_NORMAL);
    EXPECT_EQ(got.swap, reversed ? 1u : 0u);
    EXPECT_EQ(got.process_id, 0x01020304u);
    EXPECT_EQ(got.port_size, 70000u);
    EXPECT_EQ(got.machine, -3);
    // 40 bytes of 'y' fill the packet from 160 to its end without a terminator; 36 of them are
    // kept and the decoder ends the string itself.
    EXPECT_EQ(std::string(got.text), std::string(36, 'y'));
  }
  uint8_t packet[kvrpc::kHandshakeSize];
  kvrpc::EncodeServerHello(sent, false, packet);
  kvrpc::ServerHello got;
  // The decoder takes a begin and an end. One byte less than 200 is refused before any field is
  // looked at.
  EXPECT_EQ(kvrpc::DecodeServerHello(packet, packet + 199, &got), STS_RPC_INCOMPATVER);
  packet[0] = 0;
  EXPECT_EQ(kvrpc::DecodeServerHello(packet, packet + 200, &got), STS_RPC_INCOMPATLONG);
  // Byte 0 is still wrong, yet the code changes: the echo pattern at offset 4 is checked before
  // the byte-order word.
  packet[4] ^= 1;
  EXPECT_EQ(kvrpc::DecodeServerHello(packet, packet + 200, &got), STS_RPC_INCOMPATBYTE);
}

TEST(PacketTest, ReaderReassemblesAndChecksHeaders) {
  uint8_t wire[8 + 5];
  kvrpc::EncodePacketHeader(wire, 5);
  std::memcpy(wire + 8, "hello", 5);
  // Four marker bytes, then the payload length as a 32-bit number. The length leaves out the 8
  // header bytes.
  EXPECT_EQ(std::vector<uint8_t>(wire, wire + 8),
            (std::vector<uint8_t>{0x0E, 0x02, 0x0F, 0x01, 5, 0, 0, 0}));

  uint8_t room[64];
  kvrpc::PacketReader reader(room, sizeof(room));
  // Feeding single bytes is the hardest split: both the header and the payload have to be pieced
  // together, and the packet may count as complete only after byte 13.
  for (uint8_t byte : wire) {
    ASSERT_FALSE(reader.Complete());
    ASSERT_EQ(reader.Feed(&byte, &byte + 1, nullptr), STS_SS_NORMAL);
  }
  EXPECT_TRUE(reader.Complete());
  EXPECT_EQ(reader.payload_length(), 5u);
  EXPECT_EQ(std::memcmp(room + 8, "hello", 5), 0);

  // A sender of the other byte order.
  const uint8_t reversed[8] = {0x01, 0x0F, 0x02, 0x0E, 0, 0, 0, 5};
  // Both header words are reversed, so the length 5 stands in the last byte. A reader that skipped
  // the conversion would want 0x05000000 bytes.
  kvrpc::PacketReader other(room, sizeof(room));
  ASSERT_EQ(other.Feed(reversed, reversed + 8, nullptr), STS_SS_NORMAL);
  EXPECT_EQ(other.Wanted(), 5u);

  const uint8_t bad_magic[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  // The marker fits neither byte order, so the length behind it is not used.
  kvrpc::PacketReader bad(room, sizeof(room));
  EXPECT_EQ(bad.Feed(bad_magic, bad_magic + 8, nullptr), STS_NET_INVMSGID);

  uint8_t too_long[8];
  // 57 + 8 = 65 bytes do not fit the 64-byte room. The refusal comes with the header, before any
  // payload could be written.
  kvrpc::EncodePacketHeader(too_long, 57);
  kvrpc::PacketReader small(room, sizeof(room));
  EXPECT_EQ(small.Feed(too_long, too_long + 8, nullptr), STS_NET_EXCMAXMSG);
}

// A transport over an in-memory stream: each call moves at most `per_call`
// bytes (and nothing once `limit` bytes have moved) and notes the length asked.
struct ScriptedStream {
  std::vector<uint8_t> bytes;  // sent so far, or still to be received
  // Bytes moved so far, in either direction: compared with `limit`, and for receives also the
  // place to read from.
  size_t position = 0;
  uint32_t per_call = UINT32_MAX;
  size_t limit = SIZE_MAX;
  std::vector<uint32_t> asked;

  // The stream behind the transport made by the last Attach().
  static ScriptedStream*& Current() {
    // The transport's hooks are static functions without a pointer to their stream, so this one
    // slot serves them all. Only the stream attached last can be in use.
    static ScriptedStream* current = nullptr;
    return current;
  }
  static ScriptedStream* Of(kvrpc::Transport*) { return Current(); }
  // Notes the length before cutting it, so `asked` shows what the caller wanted and not what it
  // got. With per_call 30000, a request for 65544 is noted as 65544 and yields 30000.
  uint32_t Allowed(uint32_t length) {
    asked.push_back(length);
    // Tested first because the numbers are unsigned: a position beyond the limit would otherwise
    // wrap to a huge rest.
    const size_t left = limit > position ? limit - position : 0;
    return static_cast<uint32_t>(std::min<size_t>({length, per_call, left}));
  }
  // Reports success even when nothing moved. The caller sees only the count and has to take 0 as a
  // peer that accepts no more.
  static KvStatus Send(kvrpc::Transport* transport, uint8_t* data, uint32_t length, int,
                       uint32_t* moved) {
    ScriptedStream* stream = Of(transport);
    *moved = stream->Allowed(length);
    stream->bytes.insert(stream->bytes.end(), data, data + *moved);
    stream->position += *moved;
    return STS_SS_NORMAL;
  }
  static KvStatus Receive(kvrpc::Transport* transport, uint8_t* data, uint32_t length, int,
                          uint32_t* moved) {
    // A receive is also bounded by what is left in `bytes`, so at the end it succeeds with 0, the
    // way a closed stream reads.
    ScriptedStream* stream = Of(transport);
    *moved = std::min<uint32_t>(stream->Allowed(length),
                                static_cast<uint32_t>(stream->bytes.size() - stream->position));
    // An empty vector may have a null data pointer, which must not reach memcpy even for 0 bytes.
    if (*moved != 0) std::memcpy(data, stream->bytes.data() + stream->position, *moved);
    stream->position += *moved;
    return STS_SS_NORMAL;
  }
  // The transport is returned by value but works on this object, so the stream has to outlive it.
  kvrpc::Transport Attach() {
    kvrpc::Transport transport;
    transport.raw_send = Send;
    transport.raw_receive = Receive;
    Current() = this;
    return transport;
  }
};

// Leaves the 8 header bytes zero for the caller to fill. As 7 is odd, i * 7 runs through all 256
// byte values before repeating, so a piece copied to the wrong place is noticed.
std::vector<uint8_t> PatternedPacket(uint32_t payload_length) {
  std::vector<uint8_t> packet(8 + payload_length);
  for (size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7);
  return packet;
}

TEST(PacketTest, SendHandsOverTheWholePacketAndContinuesShortSends) {
  struct Case {
    uint32_t per_call;
    size_t limit;
    std::vector<uint32_t> asked;
    uint32_t moved;
  };
  // Header and payload together, 65544 bytes. They must be handed over in one call, so the first
  // length asked is the total and not 8.
  const uint32_t total = 8 + 65536;
  const Case cases[] = {
      {UINT32_MAX, SIZE_MAX, {total}, total},
      {30000, SIZE_MAX, {total, total - 30000, total - 60000}, total},
      {UINT32_MAX, 10, {total, total - 10}, 10},  // the peer stops taking bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_call);
    std::vector<uint8_t> packet = PatternedPacket(65536);
    ScriptedStream stream;
    stream.per_call = c.per_call;
    stream.limit = c.limit;
    kvrpc::Transport transport = stream.Attach();
    uint32_t moved = 0;
    // The length passed is that of the payload, while the pointer leads to the 8 header bytes
    // before it. In the last case the call still succeeds after 10 bytes, so callers have to
    // compare `moved` with what they wanted sent.
    ASSERT_EQ(kvrpc::SendPacket(&transport, packet.data(), 65536, 0, &moved), STS_SS_NORMAL);
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(stream.asked, c.asked);
    EXPECT_EQ(stream.bytes, std::vector<uint8_t>(packet.begin(), packet.begin() + c.moved));
  }
}

TEST(PacketTest, ReceiveAsksForTheRestOfThePacketOnly) {
  // Two packets back to back: the first receive must leave the second alone.
  std::vector<uint8_t> first = PatternedPacket(50000);
  kvrpc::EncodePacketHeader(first.data(), 50000);
  std::vector<uint8_t> second = PatternedPacket(3);
  kvrpc::EncodePacketHeader(second.data(), 3);
  struct Case {
    uint32_t per_call;
    std::vector<uint32_t> asked;
  };
  // First the 8 header bytes, then exactly the payload. With 20000 per call the rest shrinks from
  // 50000 to 30000 to 10000. Without a carry there is nowhere to keep surplus bytes, so asking for
  // more would take part of the second packet.
  const Case cases[] = {
      {UINT32_MAX, {8, 50000}},
      {20000, {8, 50000, 30000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_call);
    ScriptedStream stream;
    stream.bytes = first;
    stream.bytes.insert(stream.bytes.end(), second.begin(), second.end());
    stream.per_call = c.per_call;
    kvrpc::Transport transport = stream.Attach();
    // Larger than the first packet, so the lengths asked are limited by the packet and not by the
    // room.
    std::vector<uint8_t> room(8 + 60000);
    uint32_t length = 0;
    // Starts as true, so the reader has to clear it when a packet arrives.
    bool closed = true;
    ASSERT_EQ(kvrpc::ReceivePacket(&transport, room.data(), static_cast<uint32_t>(room.size()), 0,
                                   &length, &closed),
              STS_SS_NORMAL);
    EXPECT_FALSE(closed);
    EXPECT_EQ(length, 50000u);
    EXPECT_EQ(stream.asked, c.asked);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), room.begin()));
    // Reads from the same stream again: the second packet comes out whole only if the first
    // receive stopped at its own end.
    ASSERT_EQ(kvrpc::ReceivePacket(&transport, room.data(), static_cast<uint32_t>(room.size()), 0,
                                   &length, &closed),
              STS_SS_NORMAL);
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), room.begin()));
  }
}

TEST(PacketTest, ReceiveWithACarryTakesWhatHasArrivedAndKeepsWhatFollows) {
  // Three packets back to back, in reads of every size: each receive gets its own packet
  // whole and leaves what came after it to the next.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> wire;
  for (uint32_t length : {50000u, 3u, 20u}) {
    packets.push_back(PatternedPacket(length));
    kvrpc::EncodePacketHeader(packets.back().data(), length);
    wire.insert(wire.end(), packets.back().begin(), packets.back().end());
  }
  // The first size brings all 50008 + 11 + 28 = 50047 bytes in one read, 20000 needs several reads
  // for the first packet, 11 lets reads straddle packet borders, and 5 splits even the 8-byte
  // header.
  for (uint32_t per_call : {UINT32_MAX, 20000u, 11u, 5u}) {
    SCOPED_TRACE(per_call);
    ScriptedStream stream;
    stream.bytes = wire;
    stream.per_call = per_call;
    kvrpc::Transport transport = stream.Attach();
    // Holds bytes that were read beyond the current packet. It has to be the same object for each
    // receive on a stream, or those bytes would be lost.
    kvrpc::PacketCarry carry;
    std::vector<uint8_t> room(8 + 60000);
    uint32_t length = 0;
    bool closed = true;
    const auto receive = [&] {
      return kvrpc::ReceivePacket(&transport, room.data(), static_cast<uint32_t>(room.size()), 0, &length,
                                  &closed, &carry);
    };
    for (const std::vector<uint8_t>& packet : packets) {
      ASSERT_EQ(receive(), STS_SS_NORMAL);
      EXPECT_FALSE(closed);
      EXPECT_EQ(length, packet.size() - 8);
      EXPECT_TRUE(std::equal(packet.begin(), packet.end(), room.begin()));
    }
    EXPECT_TRUE(carry.empty());
    // A single read, asking for the whole room, served all three packets; the second and third
    // came from the carry without touching the stream.
    if (per_call == UINT32_MAX) EXPECT_EQ(stream.asked, std::vector<uint32_t>{8 + 60000});
    // With carry and stream both used up, the next receive reports a closed peer and still
    // succeeds.
    ASSERT_EQ(receive(), STS_SS_NORMAL);
    EXPECT_TRUE(closed);
  }

  // What the carry holds is checked as a packet like anything read.
  ScriptedStream empty;
  kvrpc::Transport transport = empty.Attach();
  // Eight bytes make a full header, with a marker of neither byte order.
  kvrpc::PacketCarry carry{1, 2, 3, 4, 0, 0, 0, 0};
  std::vector<uint8_t> room(64);
  uint32_t length = 0;
  bool closed = false;
  EXPECT_EQ(kvrpc::ReceivePacket(&transport, room.data(), 64, 0, &length, &closed, &carry), STS_NET_INVMSGID);
  // The header was complete in the carry, so it was refused without a read.
  EXPECT_TRUE(empty.asked.empty());
}

TEST(PacketTest, ReceiveOfAClosedOrCutPeer) {
  std::vector<uint8_t> packet = PatternedPacket(5000);
  kvrpc::EncodePacketHeader(packet.data(), 5000);
  std::vector<uint8_t> room(8 + 5000);
  // 0 is a close between packets, 5 a cut inside the header, 4000 a cut inside the payload. Only
  // the first is an orderly end; the others are read errors with `closed` left false.
  for (size_t available : {size_t{0}, size_t{5}, size_t{4000}}) {
    SCOPED_TRACE(available);
    ScriptedStream stream;
    stream.bytes.assign(packet.begin(), packet.begin() + available);
    kvrpc::Transport transport = stream.Attach();
    // Both outputs start with the opposite of what a close reports, so the reader has to set them.
    uint32_t length = 1;
    bool closed = false;
    const KvStatus status = kvrpc::ReceivePacket(
        &transport, room.data(), static_cast<uint32_t>(room.size()), 0, &length, &closed);
    EXPECT_EQ(status, available == 0 ? STS_SS_NORMAL : STS_NET_READSIZERR);
    EXPECT_EQ(closed, available == 0);
    EXPECT_EQ(length, 0u);
  }
}

TEST(PortmonTest, AddressSettingForms) {
  PeerEnvironment env;
  // A service name that does not exist, so no case can succeed through the lookup by name.
  env.Set("KORVANE_PORTMON_NAME", "kvnosuchsvc");
  struct Case {
    const char* setting;
    KvStatus expected;
    uint16_t port;
  };
  // The setting is a colon-separated list of transport and address, and case does not matter in
  // the transport's name. The name must match in full, so "tcpx" is not "tcp". The first matching
  // entry decides: a bad port there is an error, even when a usable entry follows.
  const Case cases[] = {
      {"tcp-7000", STS_SS_NORMAL, 7000},
      {"TCP-7000", STS_SS_NORMAL, 7000},
      {"local-/x:tcp-7000", STS_SS_NORMAL, 7000},
      {"7000", STS_PM_ADDRNOTFOUND, 0},
      {"tcpx-7000:mem-/y", STS_PM_ADDRNOTFOUND, 0},
      {"tcp-70000:tcp-7000", STS_PM_ADDRFAILED, 0},
      {"tcp-:tcp-7000", STS_PM_ADDRFAILED, 0},
  };
  for (const Case& c : cases) {
    env.Set("KORVANE_PORTMON_ADDR", c.setting);
    uint16_t port = 0;
    EXPECT_EQ(kvrpc::PortmonAddress("tcp", &port), c.expected) << c.setting;
    EXPECT_EQ(port, c.port) << c.setting;
  }
  uint16_t port = 0;
  EXPECT_EQ(kvrpc::PortmonAddress("decnet", &port), STS_PM_INVTRANSPORT);

  // Without the environment variable the installation's settings count.
  env.Unset("KORVANE_PORTMON_ADDR");
  // The settings file lies in the directory of the test's own environment. It counts only once the
  // variable is gone, so the order of these steps matters.
  if (FILE* registry = std::fopen((env.directory() + "/registry").c_str(), "w")) {
    std::fputs("KORVANE_PORTMON_ADDR=tcp-7123\n", registry);
    std::fclose(registry);
  }
  EXPECT_EQ(kvrpc::PortmonAddress("tcp", &port), STS_SS_NORMAL);
  EXPECT_EQ(port, 7123);
}

TEST(ChannelNamesTest, DisplayNamesAndNetworkAddresses) {
  // The "kvs_" prefix goes and underscores become blanks, but a name that is nothing except the
  // prefix stays as it is. Some functions get a wording of their own, such as "start tran", which
  // no general rule would give.
  const std::pair<const char*, const char*> names[] = {
      {"kvs_tran_start", "start tran"},
      {"kvs_", "kvs_"},
      {"kvs_mob_class_enum_many", "class enum"},
      {"kvs_ep_read_objs_sl", "dict read"},
      {"kvs_mob_index_enum_start", "index enum start"},
      {"kvs_mob_read_many_start", "read"},
      {"kvs_oos_get_bucket_useful_size", "get bucket useful size"},
      {"kvs_rpc_get_user_info", "get user info"},
      {"kvs_monitor_get_server_state", "monitor get server state"},
      {"test_read", "test read"},
  };
  for (const auto& [name, display] : names) {
    char out[128];
    EXPECT_STREQ(kvs_rpc_func_pprint(name, out), display) << name;
  }
  char out[128];
  const std::string long_name(200, 'a');
  // 200 characters are cut to 127 and a terminator, the 128 bytes that callers must provide.
  EXPECT_EQ(std::strlen(kvs_rpc_func_pprint(long_name.c_str(), out)), 127u);

  // The address keeps only its network part: one byte for 10.x, two for 172.16.x, three for
  // 192.168.1.x, with the host bytes set to zero.
  const std::pair<const char*, std::vector<uint8_t>> hosts[] = {
      {"10.1.2.3", {10, 0, 0, 0}},
      {"172.16.5.4", {172, 16, 0, 0}},
      {"192.168.1.7", {192, 168, 1, 0}},
      {"no-such-host.invalid", {0, 0, 0, 0}},
  };
  for (const auto& [host, expected] : hosts) {
    // Filled with 9s so that the zeros expected for an unknown host must have been written by the
    // call.
    unsigned char address[4] = {9, 9, 9, 9};
    kvs_get_network_inaddr(host, address);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 4), expected) << host;
  }
}

}  // namespace channel_test
