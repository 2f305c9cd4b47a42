// Server operations end to end against the in-process peer: argument codes on
// the wire, byte-order conversion against a server of the other order, the
// function-number cache, local checks and the functions with local work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/kvcrypt.h"
#include "kvrpc/bulkparts.h"
#include "kvrpc/kvs_ops.h"
#include "opcall.h"
#include "test_peer.h"

namespace ops_test {

using kvrpc::testing::PeerCall;
using kvrpc::testing::PeerEnvironment;
using kvrpc::testing::PeerOptions;
using kvrpc::testing::TestPeer;

// Swaps whatever the host's order is, so it is its own inverse: the same call makes a foreign
// value from a host one and turns it back. On a little-endian host Be(5) is 0x05000000, which lies
// in memory as 0, 0, 0, 5.
uint32_t Be(uint32_t v) { return __builtin_bswap32(v); }

// Copies instead of dereferencing, because request buffers and packed records are plain bytes and
// the address need not be aligned for a uint32_t.
uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Writes in host order. A handler that plays a server of the other order has to wrap the value in
// Be first, except for the counts that ExecWithForeignCounts swaps later.
void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Channels to peers, disconnected at the end.
class OpsTest : public ::testing::Test {
 protected:
  // Hands the channel back through a parameter because ASSERT_EQ may be used in functions
  // returning void and nowhere else. The environment has to point at the peer before kvs_connect
  // runs, since the connect arguments do not say which peer is meant.
  void Connect(TestPeer& peer, kvs_rpc_connection** handle) {
    env_.PointAt(peer);
    ASSERT_EQ(1u, kvs_connect(handle, "127.0.0.1", "OPSDB", "user", "secret", "kvsoos", 0, 0));
  }
  // Disconnects what is still listed in handles_, so a test that closes a channel itself must take
  // it off the list first. A peer that is local to the test body is already destroyed when this
  // runs, and the results of the disconnects are therefore not checked.
  void TearDown() override {
    for (kvs_rpc_connection* h : handles_) kvs_disconnect(h);
  }
  // Leaves the new channel as the calling thread's current one: the tests issue operations right
  // after Open without calling kvs_rpc_set_handle.
  kvs_rpc_connection* Open(TestPeer& peer) {
    kvs_rpc_connection* h = nullptr;
    Connect(peer, &h);
    handles_.push_back(h);
    return h;
  }

  PeerEnvironment env_;
  std::vector<kvs_rpc_connection*> handles_;
};

// The function number and name field of a request buffer.
uint32_t RequestNumber(const std::vector<uint8_t>& request) { return Load32(request.data() + 8); }
// Reads up to the first zero byte, so it relies on the name being terminated inside the request.
std::string RequestName(const std::vector<uint8_t>& request) {
  return std::string(reinterpret_cast<const char*>(request.data() + 16));
}

// A call on a fresh channel carries number 0 and the name; the number learned from that exchange
// replaces it from the second call on.
TEST_F(OpsTest, FunctionNumberByNameThenByNumber) {
  TestPeer peer;
  peer.Handle("kvs_time", [](PeerCall& call) {
    Store32(call.args[0].pointer, 42);
    return KvStatus{1};
  });
  Open(peer);
  int32_t t = 0;
  ASSERT_EQ(1u, kvs_time(&t));
  EXPECT_EQ(42, t);
  ASSERT_EQ(1u, kvs_time(&t));
  auto requests = peer.Requests();
  ASSERT_GE(requests.size(), 2u);
  // Counting back from the end keeps the check independent of any requests that opening the
  // channel may have sent.
  const auto& first = requests[requests.size() - 2];
  const auto& second = requests.back();
  EXPECT_EQ(0u, RequestNumber(first));
  EXPECT_EQ("kvs_time", RequestName(first));
  EXPECT_EQ(peer.FunctionNumber("kvs_time"), RequestNumber(second));
}

TEST_F(OpsTest, NeverSendsAnotherServersNumber) {
  // The two servers number the same functions differently.
  std::atomic<int> wrong_calls{0};
  // The handlers are registered in different orders: kvs_time comes second on a, first on b and,
  // further down, third on c. On b and c a counting handler stands where another peer has
  // kvs_time, so a number carried over to the wrong server would show in wrong_calls as well as in
  // the returned time.
  TestPeer a, b;
  a.Handle("kvs_tran_abort", [&](PeerCall&) { return KvStatus{1}; });
  a.Handle("kvs_time", [](PeerCall& call) {
    Store32(call.args[0].pointer, 1000);
    return KvStatus{1};
  });
  b.Handle("kvs_time", [](PeerCall& call) {
    Store32(call.args[0].pointer, 2000);
    return KvStatus{1};
  });
  b.Handle("kvs_tran_abort", [&](PeerCall&) {
    ++wrong_calls;
    return KvStatus{1};
  });
  kvs_rpc_connection* ha = Open(a);
  kvs_rpc_connection* hb = Open(b);

  int32_t t = 0;
  // The first round lets both channels learn their numbers; the second returns to channels that
  // already know them, which is what the name counts at the end of the test depend on.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(1u, kvs_rpc_set_handle(ha));
    ASSERT_EQ(1u, kvs_time(&t));
    EXPECT_EQ(1000, t);
    ASSERT_EQ(1u, kvs_time(&t));
    EXPECT_EQ(1000, t);
    ASSERT_EQ(1u, kvs_rpc_set_handle(hb));
    ASSERT_EQ(1u, kvs_time(&t));
    EXPECT_EQ(2000, t);
  }
  // A new channel, perhaps at the address of a closed one, learns its own
  // numbers: here the closed channel's number names another function.
  ASSERT_EQ(1u, kvs_rpc_set_handle(ha));
  // Makes the first channel the last one used before it closes, so its number is the freshest one
  // that a cache not tied to the channel could offer to the next.
  ASSERT_EQ(1u, kvs_time(&t));
  ASSERT_EQ(1u, kvs_disconnect(ha));
  // Open appends in order, so the first element is ha. Left in the list, it would be disconnected
  // a second time by TearDown.
  handles_.erase(handles_.begin());
  TestPeer c;
  c.Handle("kvs_tran_abort", [&](PeerCall&) {
    ++wrong_calls;
    return KvStatus{1};
  });
  c.Handle("kvs_mob_read", [&](PeerCall&) {
    ++wrong_calls;
    return KvStatus{1};
  });
  c.Handle("kvs_time", [](PeerCall& call) {
    Store32(call.args[0].pointer, 3000);
    return KvStatus{1};
  });
  Open(c);
  ASSERT_EQ(1u, kvs_time(&t));
  EXPECT_EQ(3000, t);
  EXPECT_EQ(0, wrong_calls.load());
  // Each channel keeps its own numbers: switching channels never sends a name again.
  int named_a = 0;
  // Number 0 marks a request that goes by name. Peer a gets five kvs_time calls, two in each round
  // and one before the disconnect, and just the first of them may be of that kind.
  for (const auto& r : a.Requests()) named_a += RequestName(r) == "kvs_time" && RequestNumber(r) == 0;
  EXPECT_EQ(1, named_a);
  int named_b = 0;
  for (const auto& r : b.Requests()) named_b += RequestName(r) == "kvs_time" && RequestNumber(r) == 0;
  EXPECT_EQ(1, named_b);
}

// A new thread is used because it has never opened or selected a channel, while the thread running
// the tests may have a current one from earlier. Starting st at 0 keeps an unset result from
// passing for the expected code.
TEST_F(OpsTest, NoCurrentChannelSendsNothing) {
  KvStatus st = 0;
  std::thread([&] {
    int32_t t;
    st = kvs_time(&t);
  }).join();
  EXPECT_EQ(STS_KVS_INVRPCHANDLE, st);
}

// What the server saw of one argument.
struct Seen {
  // The bytes are copied, not pointed to, so the test can examine them after the handler has
  // returned and the call's buffers are gone or reused.
  uint32_t direction = 0, mechanism = 0, size = 0, value = 0;
  bool null = true;
  std::vector<uint8_t> bytes;
};

std::vector<Seen> Record(const PeerCall& call) {
  std::vector<Seen> out;
  for (uint32_t i = 0; i < call.arg_count; ++i) {
    const kvs_rpc_arg& a = call.args[i];
    Seen s;
    s.direction = a.direction;
    s.mechanism = a.mechanism;
    s.size = a.size;
    s.value = a.value;
    s.null = a.pointer == nullptr;
    // For a pure output the client supplies no contents, so just its codes and size are recorded;
    // inputs and in-out values are copied at their full size.
    if (a.pointer != nullptr && a.direction != RPC_ARG_OUT) {
      const auto* p = static_cast<const uint8_t*>(a.pointer);
      s.bytes.assign(p, p + a.size);
    }
    out.push_back(s);
  }
  return out;
}

TEST_F(OpsTest, ArgumentCodesOnTheWire) {
  TestPeer peer;
  std::vector<Seen> seen;
  // Starts at a value that no call here has, so the 0 expected after kvs_clear_cache must have
  // been written by the recorder.
  uint32_t arg_count = 99;
  auto recorder = [&](PeerCall& call) {
    seen = Record(call);
    arg_count = call.arg_count;
    return KvStatus{1};
  };
  for (const char* name : {"kvs_stime_declare", "kvs_silo_make", "kvs_clear_cache", "kvs_index_insert",
                           "kvs_event_wait", "kvs_mob_locks"})
    peer.Handle(name, recorder);
  peer.Handle("kvs_tran_start", [&](PeerCall& call) {
    seen = Record(call);
    Store32(call.args[1].pointer, 99);
    return KvStatus{1};
  });
  peer.Handle("kvs_oos_init", [&](PeerCall& call) {
    seen = Record(call);
    // The test also calls without a count, and then there is nowhere to put results. Recording
    // comes before this check so that the empty argument is still seen.
    if (call.args[1].pointer == nullptr || call.args[2].pointer == nullptr) return KvStatus{1};
    const uint32_t ids[3] = {11, 12, 13};
    std::memcpy(call.args[1].pointer, ids, sizeof ids);
    Store32(call.args[2].pointer, 3);
    return KvStatus{1};
  });
  Open(peer);

  int32_t tid = 0;
  // The 7 is the third argument and travels inside the argument's value field, whereas the
  // transaction id comes back through a four-byte output buffer.
  ASSERT_EQ(1u, kvs_tran_start(0, &tid, 7));
  EXPECT_EQ(99, tid);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(RPC_MECH_VALUE, seen[0].mechanism);
  EXPECT_EQ(7u, seen[2].value);
  EXPECT_EQ(RPC_ARG_OUT, seen[1].direction);
  EXPECT_EQ(4u, seen[1].size);

  // I[#2] carries exactly the given length; a null IO4 travels empty.
  int32_t when = 0;
  // The text has three characters but the length says 2, so just 'v' and '1' may reach the peer,
  // with neither the 'x' nor a terminator.
  ASSERT_EQ(1u, kvs_stime_declare("v1x", 2, &when, 5, nullptr));
  EXPECT_EQ(std::vector<uint8_t>({'v', '1'}), seen[0].bytes);
  EXPECT_TRUE(seen[4].null);

  // C4 with its count: capacity in, the returned number only.
  uint32_t ids[66] = {};
  int32_t count = 66;
  // The count of 66 gives a buffer of 66 * 4 = 264 bytes. The peer returns 3, so ids[0] to ids[2]
  // are filled and ids[3] keeps its zero.
  ASSERT_EQ(1u, kvs_oos_init(5, ids, &count));
  EXPECT_EQ(264u, seen[1].size);
  EXPECT_EQ(RPC_MECH_COUNTED, seen[1].mechanism);
  EXPECT_EQ(3, count);
  EXPECT_EQ(13u, ids[2]);
  EXPECT_EQ(0u, ids[3]);
  ASSERT_EQ(1u, kvs_oos_init(5, ids, nullptr));  // no count: an empty value
  EXPECT_TRUE(seen[1].null);
  EXPECT_EQ(0u, seen[1].size);

  // Paths travel as a zeroed 256-byte field; no mirror sends an empty value.
  ASSERT_EQ(1u, kvs_silo_make("/data/a.kv", nullptr, 100));
  ASSERT_EQ(256u, seen[0].bytes.size());
  EXPECT_STREQ("/data/a.kv", reinterpret_cast<const char*>(seen[0].bytes.data()));
  EXPECT_EQ(0, seen[0].bytes[255]);
  EXPECT_TRUE(seen[1].null);
  const int before = peer.calls();
  // 256 characters fill the whole field and leave no room for the terminating zero, so the call
  // has to fail locally and the peer's call counter must not move.
  std::string too_long(256, 'p');
  EXPECT_EQ(STS_KVS_BADSIZE, kvs_silo_make(too_long.c_str(), nullptr, 1));
  EXPECT_EQ(before, peer.calls());

  ASSERT_EQ(1u, kvs_clear_cache());
  EXPECT_EQ(0u, arg_count);

  // Ikey: the entry's own length; a null key sends an empty value.
  kvs_index_entry key{};
  // One int32 segment makes a four-byte key. Behind the 38-byte descriptor that gives an entry of
  // 42 bytes, which is the size sent, not that of the whole kvs_index_entry.
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&key.dsc, 1, KVS_KEY_INT32, 4, 1));
  ASSERT_EQ(1u, kvs_index_insert(1, 2, &key, 3, 4));
  EXPECT_EQ(42u, seen[2].size);
  ASSERT_EQ(1u, kvs_index_insert(1, 2, nullptr, 3, 4));
  EXPECT_TRUE(seen[2].null);

  uint64_t events = 0;
  ASSERT_EQ(1u, kvs_event_wait(10, &events));
  EXPECT_EQ(8u, seen[1].size);

  uint32_t locks[4] = {1, 2, 3, 1};
  // A lock takes two 32-bit words, so a count of 2 sends all four words, 16 bytes.
  ASSERT_EQ(1u, kvs_mob_locks(9, locks, 2, 0));
  EXPECT_EQ(16u, seen[1].size);
}

TEST_F(OpsTest, ServerTextsComeBackTerminated) {
  TestPeer peer;
  peer.Handle("kvs_tran_info", [](PeerCall& call) {
    // Fills the 16-byte fields to the last byte with no terminator. The client has to put a zero
    // in the last place, which leaves 15 characters for the caller.
    std::memset(call.args[1].pointer, 'H', 16);
    std::memset(call.args[2].pointer, 'U', 16);
    return KvStatus{1};
  });
  peer.Handle("kvs_conn_enum", [](PeerCall& call) {
    auto* recs = static_cast<uint8_t*>(call.args[0].pointer);
    for (int i = 0; i < 3; ++i) {
      // Overwrites the whole 144-byte record so that no text field in it is terminated. The
      // process id at byte 96 must be stored afterwards or it would be lost.
      std::memset(recs + 144 * i, 'n', 144);
      Store32(recs + 144 * i + 96, 100 + i);
    }
    Store32(call.args[2].pointer, 3);
    return KvStatus{1};
  });
  Open(peer);
  char host[16], user[16];
  int32_t v[7];
  ASSERT_EQ(1u, kvs_tran_info(1, host, user, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]));
  EXPECT_EQ(std::string(15, 'H'), std::string(host));
  EXPECT_EQ(std::string(15, 'U'), std::string(user));

  std::vector<kvs_conn_info> conns(256);
  int32_t n = 0;
  ASSERT_EQ(1u, kvs_conn_enum(conns.data(), 256, &n));
  EXPECT_EQ(3, n);
  // Looks at the last of the three records returned, which shows that termination is applied down
  // the array and not just to its first element. A text of 63 or 31 characters is a field of 64 or
  // 32 bytes less the terminator.
  EXPECT_EQ(63u, strlen(conns[2].node));
  EXPECT_EQ(31u, strlen(conns[2].user));
  EXPECT_EQ(31u, strlen(conns[2].function));
  EXPECT_EQ(102u, conns[2].pid);
}

TEST_F(OpsTest, IndexOperationsCheckArgumentsBeforeSending) {
  TestPeer peer;
  std::vector<Seen> seen;
  peer.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) {
    seen = Record(call);
    return KvStatus{1};
  });
  Open(peer);
  // Taken after Open, so requests made while connecting do not count. The comparison further down
  // then proves that none of the refused calls in between reached the peer.
  const int before = peer.calls();

  kvs_key_dsc dsc;
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1));
  uint8_t low[4] = {}, high[4] = {};
  uint32_t raw = 0, ids[2] = {1, 2};
  int32_t handle = 0;
  struct EnumCase {
    uint32_t low_len;
    uint32_t* ids;
    uint32_t count;
    KvStatus expected;
  };
  // The id list and its count must agree: no list with a count of 1 and a list with a count of 0
  // are refused with different codes. The third row has neither, which is allowed, so its one
  // fault is a five-byte low key for a four-byte descriptor.
  const EnumCase enum_cases[] = {
      {4, nullptr, 1, STS_KVS_NULLPTR}, {4, ids, 0, STS_KVS_INVNUMIDS}, {5, nullptr, 0, STS_KVS_INVKEYLEN}};
  for (const EnumCase& c : enum_cases) {
    EXPECT_EQ(c.expected, kvs_mob_index_enum_start(1, 2, &handle, 3, &dsc, low, c.low_len, &raw, high, 4,
                                                   &raw, 0, 0, c.ids, c.count, 0));
  }
  // The descriptor's single int32 segment is four bytes long, so a total key length of 5
  // contradicts it.
  kvs_key_dsc bad = dsc;
  bad.key_length = 5;
  EXPECT_EQ(STS_KVS_INVKEYDSC, kvs_mob_index_enum_start(1, 2, &handle, 3, &bad, low, 4, &raw, high, 4, &raw,
                                                        0, 0, nullptr, 0, 0));

  uint8_t entries[12] = {};
  int32_t out = 0;
  struct ManyCase {
    uint32_t index_obj, bytes, count;
    KvStatus expected;
  };
  // An entry is a two-byte length followed by the key, here 2 + 4 = 6 bytes, so two entries need
  // exactly 12. The last row offers 11 and is refused for that alone.
  const ManyCase many_cases[] = {
      {0, 12, 2, STS_KVS_NULLOBJID}, {7, 12, 0, STS_KVS_INVNUMIDS}, {7, 11, 2, STS_KVS_INVKEYLEN}};
  for (const ManyCase& c : many_cases) {
    EXPECT_EQ(c.expected, kvs_mob_index_insert_many(1, c.index_obj, &dsc, entries, c.bytes, ids, c.count,
                                                    nullptr, 0, 0, &out));
  }
  EXPECT_EQ(STS_KVS_NULLPTR,
            kvs_mob_index_insert_many(1, 7, &dsc, entries, 12, nullptr, 2, nullptr, 0, 0, &out));
  EXPECT_EQ(before, peer.calls());

  // A single text segment takes entries of their own lengths.
  kvs_key_dsc text;
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&text, 1, KVS_KEY_STRING, 20, 1));
  // Two entries with little-endian lengths: 2 and "ab", then 3 and "cde", 4 + 5 = 9 bytes in all.
  // A fixed entry size of 2 + 20 would not fit this, so the lengths inside the data must be
  // followed.
  const uint8_t var[] = {2, 0, 'a', 'b', 3, 0, 'c', 'd', 'e'};
  ASSERT_EQ(1u, kvs_mob_index_insert_many(1, 7, &text, const_cast<uint8_t*>(var), sizeof var, ids, 2, nullptr,
                                          0, 0, &out));
  EXPECT_EQ(sizeof var, seen[3].size);
}

TEST_F(OpsTest, UserFunctionsCheckAndHash) {
  TestPeer peer;
  std::vector<Seen> seen;
  peer.Handle("kvs_rpc_add_user", [&](PeerCall& call) {
    seen = Record(call);
    return KvStatus{1};
  });
  peer.Handle("kvs_rpc_get_user_info", [&](PeerCall& call) {
    seen = Record(call);
    Store32(call.args[2].pointer, 2);
    return KvStatus{1};
  });
  Open(peer);
  const std::string n31(31, 'n'), n32(32, 'n');
  struct Case {
    const char* user;
    uint32_t privilege;
    const char* password;
    KvStatus expected;
  };
  // Name and password may have up to 31 characters and the privilege may be 0 to 2. The last row
  // sits on all three limits at once and is the one that reaches the handler, so the checks below
  // see its arguments.
  const Case cases[] = {{nullptr, 0, "pw", STS_KVS_NULLPTR},
                        {n32.c_str(), 0, "pw", STS_KVS_INVUSERNAMELEN},
                        {"u", 3, "pw", STS_KVS_INVUSERPRIV},
                        {"u", 0, n32.c_str(), STS_KVS_INVPASSWDLEN},
                        {n31.c_str(), 2, n31.c_str(), 1u}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, kvs_add_user(c.user, c.privilege, c.password));
  }
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ(n31, std::string(reinterpret_cast<const char*>(seen[0].bytes.data()), 31));
  EXPECT_EQ(2u, seen[1].value);

  ASSERT_EQ(1u, kvs_add_user("alice", 1, "wonderland"));
  char expected[32] = {};
  // The password serves as both arguments of the hash. Its 13 bytes go into a zeroed field of 32,
  // so the comparison also requires the other 19 bytes on the wire to be zero.
  std::memcpy(expected, kvs_crypt("wonderland", "wonderland"), 13);
  ASSERT_EQ(32u, seen[2].bytes.size());
  EXPECT_EQ(0, std::memcmp(expected, seen[2].bytes.data(), 32));
  EXPECT_EQ(std::string::npos, std::string(seen[2].bytes.begin(), seen[2].bytes.end()).find("wonder"));

  // A null password means none and travels as 32 zero bytes, unlike the empty string, which is
  // hashed like any other text.
  ASSERT_EQ(1u, kvs_add_user("bob", 0, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(32, 0), seen[2].bytes);

  int32_t privilege = -1;
  EXPECT_EQ(STS_KVS_NULLPTR, kvs_get_user_info("alice", "pw", nullptr));
  ASSERT_EQ(1u, kvs_get_user_info("alice", "", &privilege));
  EXPECT_EQ(2, privilege);
  EXPECT_NE(std::vector<uint8_t>(32, 0), seen[1].bytes);  // empty is hashed, not absent
}

TEST_F(OpsTest, ServerInformationRecord) {
  TestPeer peer;
  // Fills just the first eight bytes of the times buffer. The test later finds zero, not its 0xAB
  // pattern, in the last time, so that whole block is copied to the caller, unset part included.
  peer.Handle("kvs_get_server_info_flat", [](PeerCall& call) {
    Store32(call.args[0].pointer, 500);
    const uint8_t data_version[4] = {3, 1, 4, 9};
    const uint8_t server_version[4] = {7, 0, 9, 9};
    std::memcpy(call.args[1].pointer, data_version, 4);
    std::memcpy(call.args[2].pointer, server_version, 4);
    Store32(call.args[3].pointer, 8192);
    const uint32_t start[2] = {1035593280u, 5};
    std::memcpy(call.args[4].pointer, start, 8);
    return KvStatus{1};
  });
  Open(peer);
  kvs_server_info info;
  // The pattern makes bytes that the call leaves alone visible. Versions have three meaningful
  // bytes: the fourth, sent as 9, must not be copied, so 0xAB remains there.
  std::memset(&info, 0xAB, sizeof info);
  const int before = peer.calls();
  // The record is 40 bytes: two four-byte versions, two 32-bit numbers and three times of eight
  // bytes. One byte less is refused before anything is sent.
  EXPECT_EQ(STS_KVS_BADSIZE, kvs_get_server_info(&info, 39));
  EXPECT_EQ(STS_KVS_NULLPTR, kvs_get_server_info(nullptr, 40));
  EXPECT_EQ(before, peer.calls());
  ASSERT_EQ(1u, kvs_get_server_info(&info, 40));
  const uint8_t head[8] = {3, 1, 4, 0xAB, 7, 0, 9, 0xAB};
  EXPECT_EQ(0, std::memcmp(&info, head, 8));
  EXPECT_EQ(500u, info.last_backup);
  EXPECT_EQ(8192u, info.page_size);
  EXPECT_EQ(1035593280u, info.times[0][0]);
  EXPECT_EQ(5u, info.times[0][1]);
  EXPECT_EQ(0u, info.times[2][1]);
}

// The peer's reply writer sizes counted outputs by their counts in its own
// order, so handlers leave those counts in host order and this wrapper turns
// them into what a server of the other order returns.
KvStatus ExecWithForeignCounts(kvs_rpc_connection* handle, const char* name, uint32_t* number,
                               uint32_t arg_count, KvStatus* result) {
  std::vector<void*> counts;
  const kvs_rpc_arg* args = kvs_rpc_args(handle);
  // A count directly follows the value it counts. Writing the bound as i + 1 < arg_count keeps a
  // call without arguments out of the loop, where arg_count - 1 would wrap round to a huge number.
  // Counts passed by value have no pointer and are skipped.
  for (uint32_t i = 0; i + 1 < arg_count; ++i) {
    if (args[i].mechanism == RPC_MECH_COUNTED && args[i + 1].pointer != nullptr)
      counts.push_back(args[i + 1].pointer);
  }
  KvStatus st = kvs_rpc_exec_call(handle, name, number, arg_count, result);
  // st tells whether the exchange worked; the server's own answer is in *result. Counts are
  // therefore swapped for answers such as STS_KVS_ENDOFSTREAM too, but not when the exchange
  // itself failed.
  if (st == 1) {
    for (void* c : counts) Store32(c, Be(Load32(c)));
  }
  return st;
}

// Against a server of the other byte order, handlers see and write
// big-endian values.
class ForeignOpsTest : public OpsTest {
 protected:
  // Installs the wrapper before the test body opens a channel, so the calls of the test itself all
  // go through it.
  void SetUp() override {
    OpsTest::SetUp();
    kvrpc::SetExecCallForTesting(&ExecWithForeignCounts);
  }
  void TearDown() override {
    // Taken out before the base class disconnects, so that neither the disconnects nor later tests
    // run through the wrapper.
    kvrpc::SetExecCallForTesting(nullptr);
    OpsTest::TearDown();
  }
  static PeerOptions Foreign() {
    PeerOptions o;
    o.foreign_byte_order = true;
    return o;
  }
};

TEST_F(ForeignOpsTest, ScalarsAndArraysConvertedBothWays) {
  TestPeer peer(Foreign());
  uint32_t seen_in = 0;
  std::vector<uint32_t> seen_ids;
  peer.Handle("kvs_tran_enum_active", [&](PeerCall& call) {
    seen_in = Load32(call.args[0].pointer);
    Store32(call.args[0].pointer, Be(77));
    return KvStatus{1};
  });
  peer.Handle("kvs_mob_release_read_locks", [&](PeerCall& call) {
    // The array arrives in the server's order, but the count, passed by value, is in host order
    // for the handler and can be used directly as the length.
    seen_ids.assign(static_cast<uint32_t*>(call.args[1].pointer),
                    static_cast<uint32_t*>(call.args[1].pointer) + call.args[2].value);
    return KvStatus{STS_KVS_OBJNOTFOUND};
  });
  peer.Handle("kvs_oos_init", [](PeerCall& call) {
    Store32(call.args[1].pointer, Be(0x01020304));
    Store32(static_cast<uint8_t*>(call.args[1].pointer) + 4, Be(0x05060708));
    // The count stays in host order although the ids above are swapped: the reply is sized by it
    // first, and the wrapper swaps it afterwards.
    Store32(call.args[2].pointer, 2);
    return KvStatus{1};
  });
  uint32_t seen_first = 0;
  peer.Handle("kvs_ep_ref_read", [&](PeerCall& call) {
    auto* first = static_cast<uint32_t*>(call.args[4].pointer);
    seen_first = first[0];
    first[0] = Be(7);
    first[1] = Be(8);
    Store32(call.args[5].pointer, 2);  // fewer elements back than sent
    Store32(call.args[7].pointer, 1);
    return KvStatus{1};
  });
  kvs_rpc_connection* h = Open(peer);
  // Confirms that the channel has noticed the peer's other byte order, on which the conversions
  // below depend.
  EXPECT_EQ(1u, kvs_rpc_client_swap(h));

  int32_t tran = 5;
  ASSERT_EQ(1u, kvs_tran_enum_active(&tran));
  EXPECT_EQ(Be(5), seen_in);
  EXPECT_EQ(77, tran);

  uint32_t ids[3] = {10, 20, 30};
  // The ids are swapped in the caller's own array for sending, so they must be swapped back even
  // though the server refuses the call.
  EXPECT_EQ(STS_KVS_OBJNOTFOUND, kvs_mob_release_read_locks(1, ids, 3));
  EXPECT_EQ((std::vector<uint32_t>{Be(10), Be(20), Be(30)}), seen_ids);
  EXPECT_EQ(10u, ids[0]);  // back in host order after a failed call
  EXPECT_EQ(30u, ids[2]);

  uint32_t got[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  int32_t count = 4;
  ASSERT_EQ(1u, kvs_oos_init(1, got, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(0x01020304u, got[0]);
  EXPECT_EQ(0x05060708u, got[1]);
  EXPECT_EQ(0xAAAAAAAAu, got[2]);  // beyond the returned count: untouched

  // An in-out array follows its count's returned value.
  uint32_t first[3] = {1, 2, 3}, second[1] = {5};
  int32_t n1 = 3, n2 = 1, io[7] = {0, 1, 2, 3, 4, 5, 6};
  // The first array goes out as Be(1), Be(2), Be(3) and its count comes back as 2, so two elements
  // are converted and the third is left swapped. The second array and the io values are not
  // changed by the handler, so they must come through both conversions with their old values.
  ASSERT_EQ(1u, kvs_ep_ref_read(1, 2, 3, &io[0], first, &n1, second, &n2, &io[1], &io[2], &io[3], &io[4],
                                &io[5], &io[6], 0, 0));
  EXPECT_EQ(Be(1), seen_first);
  EXPECT_EQ(2, n1);
  EXPECT_EQ(7u, first[0]);
  EXPECT_EQ(8u, first[1]);
  EXPECT_EQ(Be(3), first[2]);  // returned as sent, outside the new count
  EXPECT_EQ(5u, second[0]);
  EXPECT_EQ(6, io[6]);
}

TEST_F(ForeignOpsTest, OutputsConvertedOnlyWithResultsThatCarryThem) {
  TestPeer peer(Foreign());
  KvStatus answer = 1;
  peer.Handle("kvs_time", [&](PeerCall& call) {
    Store32(call.args[0].pointer, Be(42));
    return answer;
  });
  peer.Handle("kvs_get_server_info_flat", [](PeerCall& call) {
    Store32(call.args[0].pointer, Be(500));
    const uint8_t version[4] = {7, 0, 9, 0};
    std::memcpy(call.args[2].pointer, version, 4);
    // Swapped as two separate 32-bit words. Treating a time as one 64-bit value would exchange its
    // halves, and 1 and 2 would come back in the wrong places.
    const uint32_t words[2] = {Be(1), Be(2)};
    std::memcpy(call.args[4].pointer, words, 8);
    return KvStatus{1};
  });
  peer.Handle("kvs_event_wait", [](PeerCall& call) {
    // The event mask, in contrast, is a single 64-bit value and is reversed over all eight bytes.
    const uint64_t v = __builtin_bswap64(0x0102030405060708ull);
    std::memcpy(call.args[1].pointer, &v, 8);
    return KvStatus{1};
  });
  Open(peer);

  struct Case {
    KvStatus result;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 42}, {STS_KVS_ENDOFSTREAM, 42}, {STS_KVS_NOSUCHSERVER, static_cast<int32_t>(Be(42))}};
  for (const Case& c : cases) {
    // The handler refers to this variable, so setting it before the call picks the server's
    // result. Success and end of stream come with converted output; for STS_KVS_NOSUCHSERVER the
    // caller finds Be(42), just as sent.
    answer = c.result;
    int32_t t = 0;
    EXPECT_EQ(c.result, kvs_time(&t));
    EXPECT_EQ(c.expected, t) << std::hex << c.result;
  }

  kvs_server_info info{};
  ASSERT_EQ(1u, kvs_get_server_info(&info, 40));
  EXPECT_EQ(500u, info.last_backup);
  EXPECT_EQ(7, info.server_version[0]);  // version bytes as sent
  EXPECT_EQ(1u, info.times[0][0]);       // each word in place
  EXPECT_EQ(2u, info.times[0][1]);

  uint64_t events = 0;
  ASSERT_EQ(1u, kvs_event_wait(0, &events));
  EXPECT_EQ(0x0102030405060708ull, events);
}

TEST_F(ForeignOpsTest, DescriptorsAndKeys) {
  TestPeer peer(Foreign());
  std::vector<uint8_t> seen_dsc, seen_key;
  peer.Handle("kvs_index_make", [&](PeerCall& call) {
    const auto* p = static_cast<const uint8_t*>(call.args[2].pointer);
    seen_dsc.assign(p, p + 38);
    Store32(call.args[1].pointer, Be(9));
    return KvStatus{1};
  });
  peer.Handle("kvs_index_lookup", [&](PeerCall& call) {
    const auto* p = static_cast<const uint8_t*>(call.args[3].pointer);
    seen_key.assign(p, p + call.args[3].size);
    return KvStatus{1};
  });
  peer.Handle("kvs_mob_index_enum_many", [](PeerCall& call) {
    // Two keys of the int32 + int16 layout, then their objects.
    const uint8_t keys[12] = {0, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 4};
    std::memcpy(call.args[1].pointer, keys, sizeof keys);
    // Both counts, 12 key bytes here and 2 objects below, are in host order for the wrapper to
    // swap, while the object ids themselves are written in the server's order.
    Store32(call.args[2].pointer, 12);
    Store32(call.args[3].pointer, Be(100));
    Store32(static_cast<uint8_t*>(call.args[3].pointer) + 4, Be(200));
    Store32(call.args[4].pointer, 2);
    return KvStatus{STS_KVS_ENDOFSTREAM};
  });
  std::vector<uint8_t> seen_entries;
  peer.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) {
    const auto* p = static_cast<const uint8_t*>(call.args[3].pointer);
    seen_entries.assign(p, p + call.args[3].size);
    Store32(call.args[10].pointer, Be(33));
    return KvStatus{STS_KVS_IDXKEYNOTFOUND};
  });
  kvs_index_entry served{};
  KvStatus enum_result = 1;
  peer.Handle("kvs_index_enum", [&](PeerCall& call) {
    // Builds the foreign form of the entry from served, which is held by reference. The test can
    // thus fill it in after the handler is registered, and change enum_result between calls.
    EXPECT_EQ(1u, kvs_index_key_marshall(&served, static_cast<kvs_index_entry*>(call.args[1].pointer), 1));
    return enum_result;
  });
  Open(peer);

  kvs_key_dsc dsc;
  // Segments of four and two bytes give a key length of 6. It is stored in bytes 4 and 5 of the
  // descriptor, where the peer must find 0 and then 6.
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&dsc, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_INT16, 2, 1));
  const kvs_key_dsc original = dsc;
  int32_t index = 0;
  ASSERT_EQ(1u, kvs_index_make(1, &index, &dsc, 0));
  EXPECT_EQ(9, index);
  EXPECT_EQ(0, std::memcmp(&original, &dsc, 38));  // restored after the call
  ASSERT_EQ(38u, seen_dsc.size());
  EXPECT_EQ(0, seen_dsc[4]);  // key length 6, big-endian
  EXPECT_EQ(6, seen_dsc[5]);

  kvs_index_entry key{};
  key.dsc = dsc;
  const int32_t first = 0x11223344;
  const int16_t second = 0x5566;
  // Takes groups of segment number, pointer and length up to KVS_SEL_END; without that end mark
  // the argument list would be read past its end.
  ASSERT_EQ(1u, kvs_index_key_set_segments(&key, 1, &first, 4, 2, &second, 2, KVS_SEL_END));
  const kvs_index_entry key_before = key;
  int32_t found = 0;
  ASSERT_EQ(1u, kvs_index_lookup(1, 2, 3, &key, 0, &found, 0));
  ASSERT_EQ(44u, seen_key.size());
  // Segments are swapped one by one, 0x11223344 and then 0x5566. Reversing the six bytes as a
  // whole would put the second segment first.
  const uint8_t wire_key[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(0, std::memcmp(seen_key.data() + 38, wire_key, 6));
  EXPECT_EQ(0, std::memcmp(&key_before, &key, 44));  // the caller's key is not touched

  kvs_index_entry bad = key;
  // Offset 40 lies outside the six-byte key, so converting that segment would touch bytes that are
  // not part of it. The call must be refused before the conversion and before anything is sent.
  bad.dsc.seg[0].offset = 40;
  const int before = peer.calls();
  EXPECT_EQ(STS_KVS_INVIDXKEY, kvs_index_lookup(1, 2, 3, &bad, 0, &found, 0));
  EXPECT_EQ(before, peer.calls());

  // Key entries travel converted in place and come back; the out value is
  // converted whatever the server's result.
  uint8_t entries[16];
  const uint16_t len = 6;
  const int32_t e1 = 1, e3 = 3;
  const int16_t e2 = 2, e4 = 4;
  // Builds two entries of 2 + 4 + 2 = 8 bytes. The integers start at bytes 2 and 10, which are not
  // aligned, hence the copies. The length in front of the key is converted as well: 6 travels as
  // 0, 6.
  std::memcpy(entries, &len, 2);
  std::memcpy(entries + 2, &e1, 4);
  std::memcpy(entries + 6, &e2, 2);
  std::memcpy(entries + 8, &len, 2);
  std::memcpy(entries + 10, &e3, 4);
  std::memcpy(entries + 14, &e4, 2);
  uint8_t entries_before[16];
  std::memcpy(entries_before, entries, 16);
  uint32_t objects2[2] = {1, 2};
  int32_t inserted = 0;
  EXPECT_EQ(STS_KVS_IDXKEYNOTFOUND,
            kvs_mob_index_insert_many(1, 7, &dsc, entries, 16, objects2, 2, nullptr, 0, 0, &inserted));
  const uint8_t wire_entries[16] = {0, 6, 0, 0, 0, 1, 0, 2, 0, 6, 0, 0, 0, 3, 0, 4};
  ASSERT_EQ(16u, seen_entries.size());
  EXPECT_EQ(0, std::memcmp(wire_entries, seen_entries.data(), 16));
  EXPECT_EQ(0, std::memcmp(entries_before, entries, 16));
  EXPECT_EQ(33, inserted);

  // A returned entry arrives in host order on success and as sent otherwise.
  served = key;
  kvs_index_entry next{};
  int32_t value = 0;
  ASSERT_EQ(1u, kvs_index_enum(4, &next, &value));
  EXPECT_EQ(0, std::memcmp(&key, &next, 44));
  enum_result = STS_KVS_INVINDEX;
  ASSERT_EQ(STS_KVS_INVINDEX, kvs_index_enum(4, &next, &value));
  // The entry length is 38 + 6 = 44, or 0x002C. Left unconverted after the failed call, its two
  // bytes read as 0x2C00.
  EXPECT_EQ(0x2C00, next.dsc.entry_length);

  uint8_t keys[24] = {};
  int32_t key_bytes = 24;
  uint32_t objects[4] = {};
  int32_t count = 4;
  // There is room for four keys of six bytes and four objects; two of each come back. End of
  // stream is a result that carries outputs, so keys, objects and both counts must be converted.
  ASSERT_EQ(STS_KVS_ENDOFSTREAM, kvs_mob_index_enum_many(5, &dsc, keys, &key_bytes, objects, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(12, key_bytes);
  EXPECT_EQ(100u, objects[0]);
  EXPECT_EQ(200u, objects[1]);
  int32_t k1;
  int16_t k2;
  // Keys are packed without length or padding, so the second one starts at byte 6 with its int16
  // part at byte 10.
  std::memcpy(&k1, keys + 6, 4);
  std::memcpy(&k2, keys + 10, 2);
  EXPECT_EQ(3, k1);
  EXPECT_EQ(4, k2);
}


// Has the signature of a bulk part function without being one. It returns success, so a send that
// simply called it would not give the refusal the test expects.
KvStatus NotABulkPart(uint32_t, const void*, uint32_t, uint32_t) { return 1; }

// Bulk parts sent without waiting: the peer holds its answer to a part until the
// client has gone on, so each case shows what happens while the answer is outstanding.
class UnansweredPartTest : public OpsTest {
 protected:
  UnansweredPartTest() {
    // Runs on a thread of the peer, not of the test. It notes the part's length, which is the
    // third argument, and then holds the answer back until Release.
    peer_.Handle("kvs_mob_create_many", [this](PeerCall& call) {
      std::unique_lock<std::mutex> lock(mutex_);
      parts_.push_back(call.args[2].value);
      // Answer only once the client is past the send (or after a generous while, so
      // that a client that waits shows up as a failed expectation, not a hang).
      released_in_time_ = released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
      // Uses up the release, so one call of Release lets one part be answered and the next part
      // waits for its own.
      release_ = false;
      call.close_without_reply = drop_;
      return answer_;
    });
    peer_.Handle("kvs_time", [](PeerCall& call) {
      Store32(call.args[0].pointer, 77);
      return KvStatus{1};
    });
  }
  // Lets the peer answer the part it holds.
  void Release() {
    // The flag is set under the mutex, so a release that comes before the handler starts waiting
    // is not lost: the wait checks the flag first.
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  // Returns the status of the send itself, as the peer's answer is still held at that point. The
  // length may be at most 64, the size of the data.
  KvStatus SendPart(uint32_t length) {
    static const uint8_t data[64] = {1, 2, 3};
    return kvs_bulk_part_send(&kvs_mob_create_many, 5, data, length, 0);
  }
  // Returns a copy made under the lock, because the handler adds to the list from the peer's
  // thread.
  std::vector<uint32_t> Parts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return parts_;
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  bool released_in_time_ = false;
  // This and drop_ are set by a test before it sends the part they are meant for; the handler
  // reads them once it has been released.
  KvStatus answer_ = 1;
  bool drop_ = false;
  std::vector<uint32_t> parts_;
  TestPeer peer_;  // last: its threads stop before the members they use go
};

TEST_F(UnansweredPartTest, LaterCallsOnTheChannelReadTheAnswerFirst) {
  Open(peer_);
  answer_ = STS_KVS_LOCKTIMEOUT;
  // Succeeds although the peer is going to refuse the part: the refusal is still unread and
  // surfaces later, through the claim.
  ASSERT_EQ(1u, SendPart(16));
  Release();
  // The same thread calls while the answer is outstanding: no deadlock, and the
  // call gets its own answer.
  int32_t t = 0;
  ASSERT_EQ(1u, kvs_time(&t));
  EXPECT_EQ(77, t);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // True when the release came before the 20 seconds ran out. A send that waited for its answer
    // would have kept the test from reaching Release.
    EXPECT_TRUE(released_in_time_);
  }
  // The part's refusal was kept for its sender, once.
  EXPECT_EQ(STS_KVS_LOCKTIMEOUT, kvs_bulk_part_claim());
  // Claiming clears the kept result, so a second claim reports success.
  EXPECT_EQ(1u, kvs_bulk_part_claim());

  // Another thread's call reads the answer just as well.
  answer_ = 1;
  kvs_rpc_connection* channel = handles_.back();
  ASSERT_EQ(1u, SendPart(24));
  Release();
  KvStatus other = 0;
  std::thread([&] {
    // A new thread has no current channel, so it has to select the one with the outstanding answer
    // before calling.
    kvs_rpc_set_handle(channel);
    int32_t u = 0;
    other = kvs_time(&u);
  }).join();
  EXPECT_EQ(1u, other);
  EXPECT_EQ(1u, kvs_bulk_part_claim());

  // The second part went by number, as a waited-for call would have.
  auto requests = peer_.Requests();
  ASSERT_GE(requests.size(), 4u);
  // The last four requests are part 16, kvs_time, part 24 and kvs_time. The fourth from the end is
  // thus the first part, sent by name, and the second from the end is the later part, sent by
  // number.
  EXPECT_EQ("kvs_mob_create_many", RequestName(requests[requests.size() - 4]));
  EXPECT_EQ(peer_.FunctionNumber("kvs_mob_create_many"), RequestNumber(requests[requests.size() - 2]));
  EXPECT_EQ(Parts(), (std::vector<uint32_t>{16, 24}));
}

TEST_F(UnansweredPartTest, NothingIsSentAfterAnUnclaimedRefusal) {
  Open(peer_);
  answer_ = STS_KVS_DEADLOCKABORT;
  ASSERT_EQ(1u, SendPart(16));
  Release();
  // The send reads the outstanding answer first, returns that refusal as its own result and does
  // not transmit the 32 bytes; the peer's list still holds just the 16.
  EXPECT_EQ(STS_KVS_DEADLOCKABORT, SendPart(32));
  EXPECT_EQ(Parts(), std::vector<uint32_t>{16});
  // The refusal was handed out by the refused send, and the channel is in step.
  EXPECT_EQ(1u, kvs_bulk_part_claim());
  int32_t t = 0;
  // Success here shows that no answer was left unread on the channel; otherwise this call would
  // take the part's answer for its own.
  EXPECT_EQ(1u, kvs_time(&t));
  EXPECT_EQ(STS_KVS_INVOOSOPE, kvs_bulk_part_send(&NotABulkPart, 5, nullptr, 0, 0));
}

TEST_F(UnansweredPartTest, ALostConnectionIsReportedNotWaitedFor) {
  Open(peer_);
  // The peer closes the connection in place of answering. It still has to be released first, as it
  // holds the part like any other.
  drop_ = true;
  ASSERT_EQ(1u, SendPart(16));
  Release();
  EXPECT_EQ(STS_KVS_DISCONNECT, kvs_bulk_part_claim());
  int32_t t = 0;
  // The loss stays with the channel: after the claim has reported it, an ordinary call gets the
  // same status.
  EXPECT_EQ(STS_KVS_DISCONNECT, kvs_time(&t));
}

}  // namespace ops_test
