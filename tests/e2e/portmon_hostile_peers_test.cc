// The port monitor under hostile and careless peers, with the real monitor and the real
// data server: idle connections from one host, floods of malformed requests, names that
// try to forge log lines, and registrations whose server dies or that another user
// tries to end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon/pm_wire.h"
#include "portmon_support.h"
#include "rpc_client.h"
#include "wait_for.h"

namespace {

using e2e::Answer;
using e2e::Exchange;
using kvtest::ConnectLoopback;

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountLines(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += Contains(line, part) ? 1 : 0;
  return count;
}

// One exchange with the monitor made by another local user (nobody); the monitor's reply
// code (0 when none came), or -1 when no child could become that user.
int ExchangeAsNobody(uint16_t monitor_port, uint32_t code, const std::string& name,
                     const std::optional<std::string>& payload) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(static_cast<int>(Exchange(monitor_port, code, name, payload).code));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// A loopback listener on a free port; its port goes to *port.
int ListenOnFreePort(uint16_t* port) {
  *port = e2e::FreePort();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class PortmonHostilePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
  }
  uint16_t port() const { return installation_.port(); }
  std::string Log() { return e2e::ReadFile(installation_.MonitorFile("log")); }

  // A data server of `demo`; *port gets its port once it has registered (0 when it
  // did not within the time).
  std::unique_ptr<e2e::Child> StartServer(const char* action, uint16_t* data_port) {
    auto server = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", action},
                                               installation_.root() + "/kvs.out");
    *data_port = 0;
    kvtest::WaitFor([&] {
      *data_port = kvtest::ServerPortFromMonitor(port(), "DEMO");
      return *data_port != 0 || !server->running();
    });
    return server;
  }

  // Room for more descriptors than one process usually gets, and a registration of
  // SALES for the lookups that must get through a crowd of idle connections.
  Answer RegisterForCrowds() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    return Exchange(port(), 20, "SALES", "s:" + std::to_string(e2e::FreePort()), true);
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
};

TEST_F(PortmonHostilePeers, IdleConnectionsFromOneHostLeaveLookupsAnswered) {
  Answer registration = RegisterForCrowds();
  ASSERT_EQ(30u, registration.code);

  std::vector<int> idle;
  for (int i = 0; i < 1030; ++i) {
    const int fd = ConnectLoopback(port(), "127.0.0.2", static_cast<uint16_t>(22000 + i));
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GT(idle.size(), 1000u);
  int answered = 0;
  for (int i = 0; i < 50; ++i) answered += Exchange(port(), 1, "SALES", std::nullopt).code == 14 ? 1 : 0;
  EXPECT_EQ(answered, 50);
  // An idle client is dropped when its first byte does not come.
  EXPECT_TRUE(e2e::ClosedByPeer(idle.front(), 30000));
  for (int fd : idle) close(fd);
  close(registration.socket);
  EXPECT_TRUE(monitor_.child.running());
}

// Idle connections from more addresses than the cap of all waiting connections allows,
// each address at its own cap: the oldest idle ones go, and every lookup is answered.
TEST_F(PortmonHostilePeers, IdleConnectionsFromManyAddressesLeaveLookupsAnswered) {
  Answer registration = RegisterForCrowds();
  ASSERT_EQ(30u, registration.code);

  constexpr int kAddresses = 34;
  constexpr int kPerAddress = 32;
  std::vector<int> idle;
  for (int a = 0; a < kAddresses; ++a) {
    const std::string source = "127.0.1." + std::to_string(a + 1);
    for (int i = 0; i < kPerAddress; ++i) {
      const int fd = ConnectLoopback(port(), source.c_str(), static_cast<uint16_t>(24000 + i));
      if (fd >= 0) idle.push_back(fd);
    }
  }
  EXPECT_EQ(idle.size(), size_t{kAddresses * kPerAddress});
  int answered = 0;
  for (int i = 0; i < 50; ++i) answered += Exchange(port(), 1, "SALES", std::nullopt).code == 14 ? 1 : 0;
  EXPECT_EQ(answered, 50);
  // The first connections were the ones to go.
  EXPECT_TRUE(e2e::ClosedByPeer(idle.front(), 1000));
  for (int fd : idle) close(fd);
  close(registration.socket);
  EXPECT_TRUE(monitor_.child.running());
}

TEST_F(PortmonHostilePeers, FloodsOfMalformedRequestsWriteAFewLinesAndASummary) {
  constexpr int kMalformed = 10000;
  const std::string junk(24, '\xff');  // a header announcing a payload beyond any limit
  for (int i = 0; i < kMalformed; ++i) {
    const int fd = ConnectLoopback(port(), "127.0.0.1");
    ASSERT_GE(fd, 0) << i;
    send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(e2e::ClosedByPeer(fd, 10000)) << i;
    close(fd);
  }
  EXPECT_EQ(12u, Exchange(port(), 1, "NOSUCH", std::nullopt).code);
  EXPECT_EQ(0, monitor_.child.StopWith(SIGINT, 10000));
  const std::string log = Log();
  EXPECT_LE(CountLines(log, "PORTMON-E-TRPRCVFAILED, Transport message receive failed"), 10) << log;
  EXPECT_TRUE(Contains(log, std::to_string(kMalformed - 10) +
                                " more lines like this one not written: PORTMON-E-TRPRCVFAILED"))
      << log;
}

TEST_F(PortmonHostilePeers, ANameCannotForgeALogLine) {
  const std::string forged = "A\n14 Dec. 2026";  // what fits a name field
  EXPECT_EQ(12u, Exchange(port(), 1, forged, std::nullopt).code);
  EXPECT_EQ(31u, Exchange(port(), 20, forged, "s:1").code);
  EXPECT_EQ(0, monitor_.child.StopWith(SIGINT, 10000));
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("14 DEC. 2026", 0), 0u) << line;
  EXPECT_TRUE(Contains(Log(), "Service 'A\\n14 DEC. 2026' is not registered")) << Log();
}

// A server killed without a chance to unregister: the monitor sees its registration's
// connection end, drops the entry and logs it, so the server started again registers at
// once and clients reach it. A second server of the database is still refused.
TEST_F(PortmonHostilePeers, AKilledServersRegistrationEndsWithItsConnection) {
  uint16_t first_port = 0;
  std::unique_ptr<e2e::Child> first = StartServer("initialize", &first_port);
  ASSERT_NE(first_port, 0) << e2e::ReadFile(installation_.log() + "/demo.log");
  // Killed once it serves: a server registers before it has made its store, and an
  // initialisation cut short leaves no database to start.
  kvs_rpc_connection* served = nullptr;
  ASSERT_EQ(1u, kvs_connect(&served, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0));
  EXPECT_EQ(1u, kvs_disconnect(served));
  first->StopWith(SIGKILL, 10000);
  ASSERT_FALSE(first->running());
  ASSERT_TRUE(e2e::UnlistedByMonitor("DEMO")) << Log();

  uint16_t again_port = 0;
  std::unique_ptr<e2e::Child> again = StartServer("start", &again_port);
  ASSERT_TRUE(again->running()) << e2e::ReadFile(installation_.log() + "/demo.log");
  ASSERT_NE(again_port, 0);
  EXPECT_TRUE(Contains(Log(), "SRVCRASHED, Server 'DEMO' has crashed")) << Log();
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(1u, kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0));
  int32_t now = 0;
  EXPECT_EQ(1u, kvs_time(&now));
  EXPECT_EQ(1u, kvs_disconnect(handle));

  e2e::Child second(kKvs, {"demo", "start"}, installation_.root() + "/second.out");
  EXPECT_NE(0, second.Wait(30000));
  EXPECT_TRUE(Contains(e2e::ReadFile(installation_.root() + "/second.out"), "reply 32"))
      << e2e::ReadFile(installation_.root() + "/second.out");
  EXPECT_TRUE(again->running());
}

// Another local user may not end a registration; the server's own user (and root) may.
TEST_F(PortmonHostilePeers, AnotherUsersUnregistrationIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string address = "s:" + std::to_string(e2e::FreePort());
  Answer registration = Exchange(port(), 20, "SALES", address, true);
  ASSERT_EQ(30u, registration.code);
  EXPECT_EQ(31, ExchangeAsNobody(port(), 21, "SALES", std::nullopt));
  EXPECT_EQ(14u, Exchange(port(), 1, "SALES", std::nullopt).code);
  EXPECT_TRUE(Contains(Log(), "PORTMON-E-SVCUNREGFAILED, Unregistering service 'SALES' failed")) << Log();
  EXPECT_EQ(30u, Exchange(port(), 21, "SALES", std::nullopt).code);
  close(registration.socket);
}

// A request of another local user (nobody) that closes its connection as soon as the
// request is sent; false when no child could become that user.
bool SendAndLeaveAsNobody(uint16_t monitor_port, uint32_t code, const std::string& name) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    kvs_pm_message header{code, 0, {}};
    pm_set_name(header.name, name.c_str());
    uint8_t bytes[PM_MESSAGE_SIZE];
    pm_message_encode(&header, bytes);
    const int fd = ConnectLoopback(monitor_port, "127.0.0.1");
    _exit(fd >= 0 && send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes) ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Registers `name` as another local user (nobody); the monitor's reply code, or -1 when
// the child could not become that user.
int RegisterAsNobody(uint16_t monitor_port, const std::string& name) {
  return ExchangeAsNobody(monitor_port, 20, name, "s:" + std::to_string(e2e::FreePort()));
}

// Another local user that sends its unregistration and leaves at once: its socket then
// becomes a remnant the kernel lists as root's, which must not pass for root. Each is
// refused and the name stays.
TEST_F(PortmonHostilePeers, AnUnregistrationWhoseSenderHasLeftIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Answer registration = Exchange(port(), 20, "SALES", "s:" + std::to_string(e2e::FreePort()), true);
  ASSERT_EQ(30u, registration.code);
  constexpr int kTries = 5;  // within the log lines of one kind a period keeps
  for (int i = 0; i < kTries; ++i) ASSERT_TRUE(SendAndLeaveAsNobody(port(), 21, "SALES")) << i;
  EXPECT_TRUE(kvtest::WaitFor([&] {
    return CountLines(Log(), "PORTMON-E-SVCUNREGFAILED, Unregistering service 'SALES' failed") +
               CountLines(Log(), "PORTMON-I-SVCUNREGISTERED, Service 'SALES' unregistered") ==
           kTries;
  })) << Log();
  EXPECT_EQ(CountLines(Log(), "PORTMON-I-SVCUNREGISTERED, Service 'SALES' unregistered"), 0) << Log();
  EXPECT_EQ(14u, Exchange(port(), 1, "SALES", std::nullopt).code);
  close(registration.socket);
}

// A name is taken only by a server of the user that owns the database's configuration
// file (or of the monitor's own user, or root): another local user cannot register a
// free name and receive its clients.
TEST_F(PortmonHostilePeers, AnotherUserCannotRegisterANameItDoesNotOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string config = installation_.config() + "/demo.cfg";
  EXPECT_EQ(31, RegisterAsNobody(port(), "demo"));    // the configuration is root's
  EXPECT_EQ(31, RegisterAsNobody(port(), "nocfg"));   // no configuration at all
  EXPECT_EQ(12u, Exchange(port(), 1, "DEMO", std::nullopt).code);
  EXPECT_TRUE(Contains(Log(), "PORTMON-E-SVCREGFAILED, Registering service 'DEMO' failed")) << Log();

  // The owner of the configuration may; so may the monitor's own user.
  ASSERT_EQ(0, chown(config.c_str(), 65534, 65534));
  EXPECT_EQ(30, RegisterAsNobody(port(), "demo"));
  Answer own = Exchange(port(), 20, "NOCFG", "s:" + std::to_string(e2e::FreePort()), true);
  EXPECT_EQ(30u, own.code);
  close(own.socket);
}

// An entry read back from the table file after the monitor's restart has no known owner:
// only a user that may serve the database (root, the monitor's own user, the owner of its
// configuration) ends it, as only such a user may register the name.
TEST_F(PortmonHostilePeers, AnEntryOfNoKnownOwnerIsEndedOnlyByAUserThatMayServeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  uint16_t listening = 0;
  const int listener = ListenOnFreePort(&listening);  // the monitor keeps entries whose port is in use
  ASSERT_GE(listener, 0);
  Answer registration = Exchange(port(), 20, "DEMO", "s:" + std::to_string(listening), true);
  ASSERT_EQ(30u, registration.code);
  ASSERT_EQ(-1, monitor_.child.StopWith(SIGKILL, 10000));
  close(registration.socket);
  e2e::Monitor again(installation_);
  ASSERT_TRUE(again.ready) << e2e::ReadFile(again.output_path);
  ASSERT_EQ(14u, Exchange(port(), 1, "DEMO", std::nullopt).code);

  EXPECT_EQ(31, ExchangeAsNobody(port(), 21, "DEMO", std::nullopt));  // the configuration is root's
  EXPECT_EQ(14u, Exchange(port(), 1, "DEMO", std::nullopt).code);
  ASSERT_EQ(0, chown((installation_.config() + "/demo.cfg").c_str(), 65534, 65534));
  EXPECT_EQ(30, ExchangeAsNobody(port(), 21, "DEMO", std::nullopt));
  EXPECT_EQ(12u, Exchange(port(), 1, "DEMO", std::nullopt).code);
  close(listener);
}

// The monitor killed and started again under a running data server: the server registers
// again, another local user still cannot end its registration and its own user can, and a
// server whose registration was ended while it runs registers once more.
TEST_F(PortmonHostilePeers, AServerKeepsItsRegistrationAcrossTheMonitorsRestart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  uint16_t data_port = 0;
  std::unique_ptr<e2e::Child> server = StartServer("initialize", &data_port);
  const std::string server_log = installation_.log() + "/demo.log";
  ASSERT_NE(data_port, 0) << e2e::ReadFile(server_log);
  ASSERT_EQ(-1, monitor_.child.StopWith(SIGKILL, 10000));
  e2e::Monitor again(installation_);
  ASSERT_TRUE(again.ready) << e2e::ReadFile(again.output_path);
  EXPECT_TRUE(kvtest::WaitFor([&] {
    return e2e::HasLineEndingWith(e2e::ReadFile(server_log), "Registered DEMO with the port monitor again");
  })) << e2e::ReadFile(server_log);

  EXPECT_EQ(31, ExchangeAsNobody(port(), 21, "DEMO", std::nullopt));
  EXPECT_EQ(data_port, kvtest::ServerPortFromMonitor(port(), "DEMO"));
  EXPECT_EQ(30u, Exchange(port(), 21, "DEMO", std::nullopt).code);
  EXPECT_TRUE(kvtest::WaitFor([&] { return kvtest::ServerPortFromMonitor(port(), "DEMO") == data_port; }));
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(1u, kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0));
  int32_t now = 0;
  EXPECT_EQ(1u, kvs_time(&now));
  EXPECT_EQ(1u, kvs_disconnect(handle));
  EXPECT_EQ(0, server->StopWith(SIGTERM, 30000)) << e2e::ReadFile(server_log);
  EXPECT_EQ(12u, Exchange(port(), 1, "DEMO", std::nullopt).code);
}

}  // namespace
