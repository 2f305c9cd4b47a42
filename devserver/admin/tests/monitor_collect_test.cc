// The monitor call as bytes on the wire: the on-line wait's request and its reply, the
// requests the server refuses, and whose clients a user who is not an administrator sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  size_t at = 0;
  for (int32_t word : words) {
    std::memcpy(&bytes[at], &word, 4);
    at += 4;
  }
  return bytes;
}

void PutName(std::vector<uint8_t>* bytes, size_t at, const char* name) {
  std::memset(&(*bytes)[at], 0, 20);
  std::memcpy(&(*bytes)[at], name, std::strlen(name));
}

// The on-line wait's 48-byte request: one record, one column "KVS" at 64, 4 bytes.
std::vector<uint8_t> StateRequest() {
  std::vector<uint8_t> bytes = Words({1, 1, 1, 0, 0, 0, 0, 0, 0});
  PutName(&bytes, 16, "KVS");
  const std::vector<uint8_t> tail = Words({64, 4, 0});
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

class MonitorCollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installation_.WriteConfig("sales", true);
    installation_.Set("KVS_ADMIN_USER", "admin");
    installation_.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
    server_ = StartServer("sales", ServerOptions{});
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
    ASSERT_EQ(Connect("admin", "secret"), 1u);
    ASSERT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
  }
  void TearDown() override {
    for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  }
  KvStatus Connect(const char* user, const char* password) {
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvs_connect(&handle, "127.0.0.1", "sales", user, password, "kvsmon", 0, 3);
    if (status == 1u) handles_.push_back(handle);
    return status;
  }
  KvStatus Collect(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply, int32_t capacity = 4096) {
    reply->assign(4096, 0xEE);
    int32_t available = capacity;
    const KvStatus status = kvs_monitor_collect(request.data(), static_cast<uint32_t>(request.size()), reply->data(),
                                                &available);
    reply->resize(KV_STS_SUCCESS(status) ? static_cast<size_t>(available) : 0);
    return status;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  std::vector<kvs_rpc_connection*> handles_;
};

TEST_F(MonitorCollectTest, OnlineStateRequestGetsItsSixteenBytes) {
  const std::vector<uint8_t> request = StateRequest();
  ASSERT_EQ(request.size(), 48u);
  std::vector<uint8_t> reply;
  ASSERT_EQ(Collect(request, &reply), 1u);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 12), Words({0, 1, 3}));
}

TEST_F(MonitorCollectTest, MalformedOrOversizedRequestsAreRefused) {
  std::vector<uint8_t> bad_kind = StateRequest();
  std::memcpy(&bad_kind[4], "\x07\0\0\0", 4);
  std::vector<uint8_t> huge_field = StateRequest();
  const int32_t huge = 1 << 30;
  std::memcpy(&huge_field[40], &huge, 4);
  std::vector<uint8_t> long_path = StateRequest();
  const int32_t path = 1000;
  std::memcpy(&long_path[44], &path, 4);
  std::vector<uint8_t> truncated = StateRequest();
  truncated.resize(30);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    int32_t capacity;
    KvStatus expected;
  };
  const Case cases[] = {
      {"kind 7", bad_kind, 4096, STS_KVS_BADSIZE},
      {"field of a gigabyte", huge_field, 4096, STS_KVS_BADSIZE},
      {"path past the end", long_path, 4096, STS_KVS_BADSIZE},
      {"cut short", truncated, 4096, STS_KVS_BADSIZE},
      {"reply larger than the room", StateRequest(), 12, STS_KVS_EXCPORTSIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(kv::SameMessage(Collect(c.request, &reply, c.capacity), c.expected));
  }
}

TEST_F(MonitorCollectTest, ClientsOfOtherUsersShowOnlyToAnAdministrator) {
  // One list entry: clients, one column, the user name.
  std::vector<uint8_t> request = Words({1, 3, 0, 0, 0, 0, 0, 8, 0, 0, 1, 0});
  PutName(&request, 8, "RPC_TASK_SERVER");
  std::vector<uint8_t> column(32, 0);
  PutName(&column, 0, "RPC_SERVER_PORT");
  const std::vector<uint8_t> numbers = Words({76, 32, 0});
  std::memcpy(&column[20], numbers.data(), 12);
  request.insert(request.end(), column.begin(), column.end());

  ASSERT_EQ(Connect("bob", "pw"), 1u);
  auto users = [&](kvs_rpc_connection* handle) {
    kvs_rpc_set_handle(handle);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Collect(request, &reply), 1u);
    std::vector<std::string> names;
    int32_t count = 0;
    std::memcpy(&count, &reply[4], 4);
    for (int32_t i = 0; i < count; ++i) names.emplace_back(reinterpret_cast<const char*>(&reply[8 + 32 * i]));
    return names;
  };
  EXPECT_EQ(users(handles_[0]), (std::vector<std::string>{"admin", "bob"}));
  EXPECT_EQ(users(handles_[1]), (std::vector<std::string>{"bob"}));
}

}  // namespace
}  // namespace kvs::testing
