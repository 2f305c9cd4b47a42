// Clients that break the protocol: each is logged and dropped, and the server
// goes on serving a client connected before and a client connecting after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "kvrpc/callbuf.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"
#include "raw_client.h"
#include "server_limits.h"
#include "wait_for.h"

namespace kvs::testing {
namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low eight bits of one generator output.
Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Builds a kvs_time request by name, 80 bytes long: 16 of header words, 32 of name, 8 of argument
// description and 24 of trailer. The second word, 56, is the offset where the trailer starts (16 +
// 32 + 8). The faults below rely on both numbers.
Bytes TimeRequest() {
  Bytes request = Words({RPC_BUF_IN_ID, 56, 0, 1});
  Bytes name(32, 0);
  std::memcpy(name.data(), "kvs_time", 8);
  Append(&request, name);
  Append(&request, {0x00, 0x00, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00});
  Append(&request, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  return request;
}

// How far the client gets by the rules before it breaks them: connected only, lookup answered, or
// handshake done and surface named.
enum class Stage { kConnected, kLookedUp, kOpen };

struct Fault {
  const char* name;
  Stage stage;
  std::function<void(RawClient&)> act;
  // True for input that merely stops early: what arrived is the start of a longer message, so the
  // end of the connection is what shows the fault. With false, the bytes sent must be enough for
  // the server to close.
  bool client_leaves;  // the client closes; else the server must close
};

// The eight bytes in front of a packet, written by hand so that a fault can pair any magic or
// length with any content.
Bytes Header(uint32_t magic, uint32_t length) { return Words({magic, length}); }

const Fault kFaults[] = {
    {"random bytes instead of a lookup", Stage::kConnected, [](RawClient& c) { c.Send(RandomBytes(64, 1)); },
     false},
    {"lookup cut short", Stage::kConnected,
     [](RawClient& c) {
       c.Send(Words({0, 1, 0}));
     },
     true},
    {"random bytes instead of the handshake", Stage::kLookedUp,
     [](RawClient& c) { c.Send(RandomBytes(300, 2)); }, false},
    {"handshake of the wrong size", Stage::kLookedUp, [](RawClient& c) { c.SendPacket(Bytes(100, 0)); },
     false},
    {"handshake with a wrong probe", Stage::kLookedUp,
     [](RawClient& c) { c.SendPacket(RandomBytes(200, 3)); }, false},
    {"handshake longer than a handshake", Stage::kLookedUp,
     [](RawClient& c) { c.SendPacket(Bytes(4000, 0)); }, false},
    {"packet with a wrong magic", Stage::kOpen,
     [](RawClient& c) {
       // The length is right for the 80-byte request, so the magic is the one thing wrong.
       Bytes packet = Header(0xDEADBEEF, 80);
       Append(&packet, TimeRequest());
       c.Send(packet);
     },
     false},
    {"length beyond the buffer", Stage::kOpen, [](RawClient& c) { c.Send(Header(0x010F020E, 0x7FFFFFF0)); },
     false},
    {"random request", Stage::kOpen, [](RawClient& c) { c.SendPacket(RandomBytes(96, 4)); }, false},
    {"trailer past the end of the request", Stage::kOpen,
     [](RawClient& c) {
       Bytes request = TimeRequest();
       const Bytes far = Words({4096});
       // Overwrites bytes 4 to 7, the trailer offset: 56 becomes 4096 in a request of 80 bytes.
       // The packet around it stays well formed, so the fault shows only when the request is
       // decoded.
       std::copy(far.begin(), far.end(), request.begin() + 4);
       c.SendPacket(request);
     },
     false},
    {"truncated packet", Stage::kOpen,
     [](RawClient& c) {
       Bytes packet = Header(0x010F020E, 80);
       const Bytes request = TimeRequest();
       // The header promises 80 bytes and 40 follow.
       packet.insert(packet.end(), request.begin(), request.begin() + 40);
       c.Send(packet);
     },
     true},
    {"client vanishes mid-call", Stage::kOpen,
     [](RawClient& c) {
       Bytes packet = Header(0x010F020E, 80);
       Append(&packet, TimeRequest());
       // Keeps the 8-byte header and the first 12 bytes of the request, so the cut falls inside
       // the request's own header words.
       packet.resize(20);
       c.Send(packet);
     },
     true},
};

TEST(KvsRobustnessTest, BadClientsAreDroppedAndOthersServed) {
  TestInstallation installation;
  installation.WriteConfig("tough", false);
  auto server = StartServer("tough");
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());

  // Stays connected through all the faults, to show that a session opened before them is unharmed.
  kvs_rpc_connection* steady = nullptr;
  ASSERT_EQ(kvs_connect(&steady, "127.0.0.1", "tough", nullptr, nullptr, "kvsoos", 0, 0), 1u);

  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    RawClient bad(server->lookup_port());
    kvrpc::ServerHello hello;
    if (fault.stage != Stage::kConnected) ASSERT_EQ(bad.Lookup("tough"), 10u);
    if (fault.stage == Stage::kOpen) {
      Bytes reply;
      ASSERT_TRUE(bad.Hello("tester", "", 0, &hello));
      ASSERT_TRUE(bad.SendPacket(SurfaceRequest("kvsoos")));
      ASSERT_TRUE(bad.ReceivePacket(&reply));
    }
    fault.act(bad);
    if (fault.client_leaves) {
      bad.Close();
    } else {
      EXPECT_TRUE(bad.ClosedByServer(10000));
    }

    // The calls below take no handle and use the current connection. The previous round's connect
    // made its own connection current, so steady has to be chosen again.
    ASSERT_EQ(kvs_rpc_set_handle(steady), 1u);
    int32_t now = 0;
    EXPECT_EQ(kvs_time(&now), 1u);
    kvs_rpc_connection* fresh = nullptr;
    ASSERT_EQ(kvs_connect(&fresh, "127.0.0.1", "tough", nullptr, nullptr, "kvsoos", 0, 0), 1u);
    // Goes over fresh, which the connect just made current.
    EXPECT_EQ(kvs_time(&now), 1u);
    EXPECT_EQ(kvs_disconnect(fresh), 1u);
  }
  EXPECT_EQ(kvs_disconnect(steady), 1u);

  // The log is read after the stop, so that entries from the last faults are not missed.
  server->Stop();
  std::stringstream log;
  // Reads the whole file. If it cannot be opened, the text stays empty and the searches below
  // fail.
  log << std::ifstream(installation.log_path("tough")).rdbuf();
  EXPECT_NE(log.str().find("Connect handshake failed"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("Malformed request"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("NET-E-READSIZERR"), std::string::npos) << log.str();
}

// A client may send its requests without waiting for each answer: they arrive in one
// piece and are served one after the other, each answer in turn.
TEST(KvsRobustnessTest, RequestsSentBackToBackAreAnsweredInTurn) {
  TestInstallation installation;
  installation.WriteConfig("eager", false);
  auto server = StartServer("eager");
  ASSERT_NE(server, nullptr);
  RawClient client(server->lookup_port());
  ASSERT_EQ(client.Lookup("eager"), 10u);
  ASSERT_TRUE(client.Hello("tester", "", 0));
  ASSERT_EQ(client.Surface("kvsoos").result, 1u);

  kvtest::Call time(kvrpc::kOp_kvs_time);
  kvtest::Call start(kvrpc::kOp_kvs_qtran_start);
  kvtest::Call too_late(kvrpc::kOp_kvs_qtran_start);
  // The largest signed 32-bit value as the requested time, far past the server's logical time, so
  // this start is refused while the one before it succeeds.
  too_late.Words(0, {0x7fffffff});
  kvtest::Call end(kvrpc::kOp_kvs_qtran_end);
  const std::vector<kvtest::Outcome> outcomes = client.RunTogether({&time, &start, &too_late, &end});
  ASSERT_EQ(outcomes.size(), 4u);
  // In the order of sending. The refusal sits third so that the call after it shows the sequence
  // carries on.
  const KvStatus expected[] = {1, 1, KV_STS_WITH_SEV(STS_KVS_INVLTIME, KV_SEV_ERROR), 1};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].replied);
    // Zero for the refused call too: the call itself was carried out, and its error comes back as
    // the result.
    EXPECT_EQ(outcomes[i].call_status, 0u);
    EXPECT_EQ(outcomes[i].result, expected[i]);
  }
  // Each Call holds its own out values, so these checks also show that the replies were matched to
  // the right requests.
  EXPECT_EQ(time.Word(0), server->LogicalTime());
  EXPECT_EQ(start.Word(0), server->LogicalTime());

  // Many at once, more than one read of the server takes.
  std::vector<kvtest::Call> many(200, kvtest::Call(kvrpc::kOp_kvs_time));
  std::vector<kvtest::Call*> calls;
  // The pointers stay valid because the vector is not resized after this.
  for (kvtest::Call& call : many) calls.push_back(&call);
  const std::vector<kvtest::Outcome> answers = client.RunTogether(calls);
  ASSERT_EQ(answers.size(), many.size());
  for (const kvtest::Outcome& answer : answers) EXPECT_EQ(answer.result, 1u);
  // One ordinary call after the batch: a reply left over or lost would put it out of step.
  EXPECT_EQ(client.Run(time).result, 1u);
}

}  // namespace
}  // namespace kvs::testing

namespace kvs::testing {
namespace {

// Silent clients hold places waiting for their lookup, but never keep a client out:
// one past its peer's share of logins in progress takes the place of that peer's
// oldest, one past the server's cap the place of the oldest of all. Loopback addresses
// other than 127.0.0.1 stand for other hosts.
TEST(KvsRobustnessTest, ClientsPastTheSessionLimitsTakeThePlacesOfTheOldestLogins) {
  TestInstallation installation;
  installation.WriteConfig("busy", false);
  auto server = StartServer("busy");
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());
  // The loop below must fill the server exactly to its cap. With a remainder, places would stay
  // free and the client past the cap would push nobody out.
  ASSERT_EQ(kMaxSessions % kMaxSessionsPerPeer, 0);
  const int peers = kMaxSessions / kMaxSessionsPerPeer;

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int peer = 0; peer < peers; ++peer) {
    const std::string source = "127.0.0." + std::to_string(peer + 2);
    for (int i = 0; i < kMaxSessionsPerPeer; ++i) {
      // Connects and sends nothing, so the session stays waiting for its lookup.
      idle.push_back(std::make_unique<RawClient>(server->lookup_port(), source.c_str()));
      ASSERT_TRUE(idle.back()->connected());
    }
    // The server takes the connections in as it gets to them: a loaded machine may take a while.
    kvtest::WaitFor([&] { return server->ActiveSessions() >= (peer + 1) * kMaxSessionsPerPeer; });
    // The wait ends at this count or above; this check also catches a count that is too high. From
    // the second peer on it shows that the extra client of the first peer replaced a session
    // rather than adding one.
    ASSERT_EQ(server->ActiveSessions(), (peer + 1) * kMaxSessionsPerPeer);
    if (peer == 0) {
      // One more than the share: it is served, and idle.front(), the first to connect, loses its
      // place.
      idle.push_back(std::make_unique<RawClient>(server->lookup_port(), source.c_str()));
      EXPECT_EQ(idle.back()->Lookup("BUSY"), 10u);
      EXPECT_TRUE(idle.front()->ClosedByServer(5000));
    }
  }
  RawClient past_the_cap(server->lookup_port(), "127.0.0.100");
  EXPECT_EQ(past_the_cap.Lookup("BUSY"), 10u);
  // idle[0] is already gone, which makes idle[1] the oldest login left.
  EXPECT_TRUE(idle[1]->ClosedByServer(5000));

  idle.clear();
  past_the_cap.Close();
  // Waits until the server has noticed the closed connections, so the connect below finds it
  // empty.
  kvtest::WaitFor([&] { return server->ActiveSessions() == 0; });
  ASSERT_EQ(server->ActiveSessions(), 0);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "busy", nullptr, nullptr, "kvsoos", 0, 0), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  server->Stop();
  std::stringstream log;
  log << std::ifstream(installation.log_path("busy")).rdbuf();
  EXPECT_NE(log.str().find("Too many clients from 127.0.0.2 logging in; the one waiting longest was dropped"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("Too many clients; the one logging in longest was dropped"), std::string::npos)
      << log.str();
}

}  // namespace
}  // namespace kvs::testing
