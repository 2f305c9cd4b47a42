// A round trip through the development server, started as its own process: connecting
// to a database without meta-schema (which writes it), a transaction with reads of the
// meta-schema, a named commit, and disconnecting.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "kvobjects/metaschema.h"

extern char** environ;

namespace {

#ifdef KVS_PROGRAM_PATH

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(KVS_PROGRAM_PATH, X_OK) != 0) GTEST_SKIP() << "the development server is not built";
    char pattern[] = "/tmp/kvapi-rt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* sub : {"config", "log", "data"}) std::filesystem::create_directory(home_ + "/" + sub);
    std::ofstream(home_ + "/registry").close();
    std::ofstream(home_ + "/config/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << home_ << "/data/demo.dat 4M\n";
    port_ = FreeLoopbackPort();
    const std::string port = std::to_string(port_);
    Set("KORVANE_REGISTRY", home_ + "/registry");
    Set("KORVANE_HOME", home_);
    Set("KORVANE_CFG", home_ + "/config");
    Set("KORVANE_LOG", home_ + "/log");
    Set("KVS_LOOKUP_PORT", port);
    Set("KORVANE_PORTMON_ADDR", "tcp-" + port);
    StartServer();
  }
  void StartServer() {
    char* argv[] = {const_cast<char*>("kvs"), const_cast<char*>("demo"), const_cast<char*>("start"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, KVS_PROGRAM_PATH, nullptr, nullptr, argv, environ), 0);
  }
  // Ends the server without giving it a chance to tidy up.
  void KillServer() {
    ASSERT_GT(pid_, 0);
    kill(pid_, SIGKILL);
    ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
    pid_ = -1;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.empty()) {
        unsetenv(it->first.c_str());
      } else {
        setenv(it->first.c_str(), it->second.c_str() + 1, 1);
      }
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  // Sets an environment variable, keeping the old value ("=" + value, or empty when unset).
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::string("=") + old : std::string());
    setenv(name.c_str(), value.c_str(), 1);
  }

  // Waits until the server answers on its lookup port; false after 10 seconds.
  bool ServerUp() {
    for (int i = 0; i < 200; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string ServerLog() {
    std::ifstream in(home_ + "/log/demo.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  uint16_t port_ = 0;

  std::string home_;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A domain (the meta-schema class that asks least of a new instance) named `name`,
// created and committed; 0 after a failure.
KvOid CreateDomain(KvContext* ctx, const char* name) {
  KvOid made = 0;
  int32_t basic_type = kKvString;
  const bool ok = KvCtxStartTransaction(ctx, 0) == STS_KORVANE_SUCCESS &&
                  KvCtxCreateObject(ctx, &made, "KvDomain") == STS_KORVANE_SUCCESS &&
                  KvCtxSetValue(ctx, made, "KvName", kKvString, const_cast<char*>(name), 0) == STS_KORVANE_SUCCESS &&
                  KvCtxSetValue(ctx, made, "KvBasicType", kKvInteger, &basic_type, 0) == STS_KORVANE_SUCCESS &&
                  KvCtxCommitTransaction(ctx, nullptr, nullptr) == STS_KORVANE_SUCCESS;
  EXPECT_TRUE(ok) << KvError();
  return ok ? made : 0;
}

// In a transaction of its own: `object` is a domain named `name`.
void ExpectDomain(KvContext* ctx, KvOid object, const char* name) {
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  int is_default = 1;
  ASSERT_EQ(KvCtxMGetValue(ctx, object, "KvName", &type, &value, &rank, &is_default), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(type, kKvString);
  EXPECT_EQ(is_default, 0);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<const char*>(value), name);
  KvMFree(value);
  int instance = 0;
  EXPECT_EQ(KvCtxIsInstanceOf(ctx, &instance, object, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(instance, 1);
  EXPECT_EQ(KvCtxAbortTransaction(ctx), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(RoundTripTest, ConnectTransactCommitDisconnect) {
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(ServerUp());
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError() << "\n" << ServerLog();
  EXPECT_EQ(ctx->State(), CONNECTED);
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx, 0), 16147u);
  int32_t chosen = 0;
  ASSERT_EQ(KvCtxGetConnectionOption(ctx, 8, &chosen), STS_KORVANE_SUCCESS);
  EXPECT_EQ(chosen, 20);
  // Freeing a connected context is refused and leaves it working.
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_INVALOP);
  EXPECT_EQ(ctx->State(), CONNECTED);

  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), TRANSACTION);

  // The attributes of the class KvAttribute (KvName, KvDefaultValue, KvNullable,
  // KvSharable), through the caller-array and M forms.
  const KvOid attribute_class = ctx->PredefinedOid(kKvPdAttribute);
  ASSERT_NE(attribute_class, 0u);
  KvOid* all = nullptr;
  KvSize total = 0;
  ASSERT_EQ(KvCtxMGetSuccessors(ctx, &total, &all, attribute_class, "KvAttributes"), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(total, 4u);
  KvOid few[1] = {0};
  KvSize count = 1;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetSuccessors(ctx, &count, few, attribute_class, "KvAttributes"),
                                STS_KORVANE_ARRAYTOOSMALL, std::to_string(total) + " elements needed"));
  EXPECT_EQ(count, total);
  std::vector<KvOid> room(total);
  count = total;
  ASSERT_EQ(KvCtxGetSuccessors(ctx, &count, room.data(), attribute_class, "KvAttributes"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, total);
  EXPECT_EQ(std::memcmp(room.data(), all, total * sizeof(KvOid)), 0);
  EXPECT_EQ(room[0], ctx->PredefinedOid(kKvPdName));
  EXPECT_EQ(KvMFree(all), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx->State(), TRANSACTION);

  char* version = nullptr;
  ASSERT_EQ(KvCtxCommitTransaction(ctx, "rt", &version), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), CONNECTED);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strlen(version), 10u);
  EXPECT_EQ(std::strncmp(version, "rt", 2), 0);
  KvMFree(version);

  // An object made in one transaction is there in the next.
  const KvOid made = CreateDomain(ctx, "rt-domain");
  ASSERT_NE(made, 0u);
  ExpectDomain(ctx, made, "rt-domain");
  ASSERT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), INITED);
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

// A second connection finds the meta-schema the first one wrote, under the same
// identifiers, and the objects committed before; so does a connection to a server
// restarted after being killed.
TEST_F(RoundTripTest, ReconnectAndRestartKeepMetaSchemaAndObjects) {
  ASSERT_TRUE(ServerUp());
  KvContext* first = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&first), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(first, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError() << "\n" << ServerLog();
  std::vector<KvOid> predefined;
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) predefined.push_back(first->PredefinedOid(index));
  const KvOid kept = CreateDomain(first, "kept-domain");
  ASSERT_NE(kept, 0u);
  ASSERT_EQ(KvCtxDisconnectDatabase(first), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxFreeContext(first), STS_KORVANE_SUCCESS);

  auto check_again = [&](const char* when) {
    SCOPED_TRACE(when);
    KvContext* ctx = nullptr;
    ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << ServerLog();
    for (int32_t index = 0; index < kKvPredefinedCount; ++index) {
      EXPECT_EQ(ctx->PredefinedOid(index), predefined[static_cast<size_t>(index)]) << "index " << index;
    }
    ExpectDomain(ctx, kept, "kept-domain");
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
  };
  check_again("reconnect");
  KillServer();
  StartServer();
  ASSERT_TRUE(ServerUp());
  check_again("after kill -9 and restart");
}

#endif  // KVS_PROGRAM_PATH

}  // namespace
