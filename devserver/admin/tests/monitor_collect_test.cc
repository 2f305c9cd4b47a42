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

// A data file's path and its mirror's are sent in 64 bytes each. A path that fills its
// field arrives whole without a NUL; a longer one is cut before the character that does not
// fit whole, never inside it.
TEST_F(MonitorCollectTest, DataFilePathsLongerThanTheirFieldAreCutBetweenCharacters) {
  // One list entry: data files, two columns, the path and the mirror's.
  std::vector<uint8_t> request = Words({1, 2, 0, 0, 0, 0, 0, 0, 4, 256, 2, 0});
  PutName(&request, 8, "SM");
  for (int32_t position : {4, 68}) {
    std::vector<uint8_t> column(32, 0);
    PutName(&column, 0, "SM_SILO");
    const std::vector<uint8_t> numbers = Words({position, 64, 0});
    std::memcpy(&column[20], numbers.data(), 12);
    request.insert(request.end(), column.begin(), column.end());
  }
  const std::string directory = installation_.data_directory() + "/";
  ASSERT_LT(directory.size(), 59u);
  // The first 60 bytes: the directory, a filler and a digit that tells the files apart.
  auto stem = [&](int number) {
    return directory + std::string(59 - directory.size(), 'd') + std::to_string(number);
  };
  // Ends of the path from the 61st byte on: the character that reaches past the 64th byte is
  // left out with all its bytes.
  struct Case {
    const char* tail;
    const char* kept;
  };
  const Case cases[] = {
      {"abcd.dat", "abcd"},                    // ASCII: 64 bytes, no NUL
      {"abc\xC3\xA9.dat", "abc"},              // é: its second byte would be the 65th
      {"ab\xE2\x82\xAC.dat", "ab"},            // €: its third byte
      {"a\xE2\x82\xAC.dat", "a\xE2\x82\xAC"},  // €: the 62nd to 64th bytes, whole
      {"a\xF0\x9D\x84\x9E.dat", "a"},          // 𝄞: four bytes from the 62nd
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = stem(static_cast<int>(i)) + cases[i].tail;
    const std::string mirror = path + ".m";
    ASSERT_EQ(kvs_silo_make(path.c_str(), mirror.c_str(), 4096), 1u) << path;
    ASSERT_EQ(kvs_wait_for_adm_operation(2), 1u);
  }
  std::vector<uint8_t> reply;
  ASSERT_EQ(Collect(request, &reply), 1u);
  int32_t values = 0;
  std::memcpy(&values, &reply[4], 4);
  ASSERT_EQ(values, 2 * (1 + static_cast<int32_t>(std::size(cases))));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string expected = stem(static_cast<int>(i)) + cases[i].kept;
    SCOPED_TRACE(expected);
    expected.resize(64, '\0');
    // Row 0 is the database's own file; each row holds the path and the mirror's, 64 bytes each.
    const size_t row = 8 + 128 * (i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[row]), 64), expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[row + 64]), 64), expected);
  }
}

}  // namespace
}  // namespace kvs::testing
