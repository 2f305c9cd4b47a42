// kv_portmon and kv_pmadm as real processes on loopback: registration, lookup and
// unregistration over TCP, administration through the pipes, bad peers, and a client of
// the remote-call layer that finds its server through the monitor.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvrpc/rpc.h"
#include "portmon/pm_admin.h"
#include "portmon/pm_files.h"
#include "portmon/pm_list.h"
#include "portmon/pm_messages.h"
#include "portmon_support.h"
#include "test_peer.h"

namespace portmon_test {

using e2e::Answer;
using e2e::Exchange;

// Starts a real port monitor in a temporary installation and checks what its peers, its
// administrators and its files get to see. Exchange sends one TCP message by number (20 registers,
// 21 unregisters, 1 looks up), and the reply code, the table file and the log are compared with
// fixed text. kv_pmadm runs as a child process, while the pm_ functions are called inside the test
// itself. The PortmonE2e tests begin with a running monitor; the PortmonStart and Pmadm tests
// prepare an installation first, because they are about starts that fail or a monitor that is
// absent. Sockets kept open stand for living servers.
const std::string kPmadm = e2e::BuiltProgram("services/portmon/kv_pmadm");
const std::string kPortmon = e2e::BuiltProgram("services/portmon/kv_portmon");

// A plain substring search that knows no line borders. Callers therefore put "\n" at the end of
// the expected text: without it "SALES:s:700" would also be found in "SALES:s:7001".
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own installation and monitor, since googletest builds a new fixture object
// per test. Table entries, log lines and the enabled state never carry over from one test to
// another.
class PortmonE2e : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a monitor that did not come up is
  // reported once, with its own output, and not as a row of failed exchanges.
  void SetUp() override { ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path); }
  uint16_t port() const { return installation_.port(); }
  // Returns standard output and error together. *status becomes -1 when the program had to be
  // killed after Run's default of 30 seconds.
  std::string Pmadm(const std::vector<std::string>& args, int* status) {
    std::string output;
    *status = e2e::Run(kPmadm, args, &output);
    return output;
  }
  // Reads the file anew on each call, so a text saved earlier does not show lines written since.
  std::string Log() { return e2e::ReadFile(installation_.MonitorFile("log")); }
  std::string Table() { return e2e::ReadFile(installation_.MonitorFile("tab")); }

  // The order of these two members matters. The installation must exist first because the monitor
  // inherits its environment, and members are destroyed in reverse, so the monitor is stopped
  // before its directory is removed.
  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
};

TEST_F(PortmonE2e, RegisterLookupUnregister) {
  // Nothing listens on this port, yet the registration is expected to succeed: registering does
  // not require a server that can be reached.
  const std::string address = "s:" + std::to_string(e2e::FreePort());
  Answer registration = Exchange(port(), 20, "sales", address, true);
  ASSERT_TRUE(registration.received);
  EXPECT_EQ(30u, registration.code);
  // The name was sent as "sales"; the reply and the table both carry it in upper case, which is
  // what lets later requests use either spelling.
  EXPECT_EQ("SALES", registration.name);
  EXPECT_TRUE(Contains(Table(), "SALES:" + address + "\n"));

  for (const char* name : {"SALES", "sales"}) {
    Answer lookup = Exchange(port(), 1, name, std::nullopt);
    EXPECT_EQ(14u, lookup.code) << name;
    // A lookup returns the address without its leading "s:", so for "s:50123" the payload is
    // "50123".
    EXPECT_EQ(address.substr(2), lookup.payload) << name;
  }

  // A name that is taken is refused with 32, and the monitor closes this second connection
  // although the client asked to keep it. The first registration stays, as the unregistration
  // below still finds it.
  Answer again = Exchange(port(), 20, "SALES", "s:1", true);
  EXPECT_EQ(32u, again.code);
  EXPECT_TRUE(e2e::ClosedByPeer(again.socket, 5000));
  close(again.socket);

  // This request comes over a connection of its own, not the one that registered, and in a third
  // spelling of the name.
  Answer unregister = Exchange(port(), 21, "Sales", std::nullopt);
  EXPECT_EQ(30u, unregister.code);
  // The registration connection ends with its entry.
  EXPECT_TRUE(e2e::ClosedByPeer(registration.socket, 5000));
  close(registration.socket);
  EXPECT_FALSE(Contains(Table(), "SALES"));
  EXPECT_EQ(12u, Exchange(port(), 1, "SALES", std::nullopt).code);
  // An absent name has a different code for each request: 12 for a lookup, 33 for an
  // unregistration.
  EXPECT_EQ(33u, Exchange(port(), 21, "SALES", std::nullopt).code);

  // Taken after the last exchange, so one copy holds the lines of the start, the registration and
  // the unregistration.
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "KORVANE Portmon Version 7.0.9\n"));
  EXPECT_TRUE(Contains(log, "PORTMON-I-ISTATE, Initial state: enabled\n"));
  EXPECT_TRUE(Contains(log, "PORTMON-I-INITCOMPLETE, Initialization complete\n"));
  EXPECT_TRUE(Contains(log, "PORTMON-I-SVCREGISTERED, Service 'SALES' registered\n"));
  EXPECT_TRUE(Contains(log, "PORTMON-I-SVCUNREGISTERED, Service 'SALES' unregistered\n"));
}

TEST_F(PortmonE2e, AdministrationThroughThePipes) {
  int status = -1;
  std::string out = Pmadm({"-L"}, &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_TRUE(Contains(out, "PMADM-I-PMSTATE, Port monitor is enabled\n")) << out;
  EXPECT_TRUE(Contains(out, "PMADM-I-TRPTYPE, Transport type: tcp\n")) << out;
  EXPECT_TRUE(Contains(out, "PMADM-I-NOSVCLIST, No services registered\n")) << out;

  out = Pmadm({"-d"}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Contains(out, "PMADM-I-PMNEWSTATE, New port monitor state: disabled\n")) << out;
  EXPECT_EQ(3u, Exchange(port(), 20, "SALES", "s:7001").code);
  // SALES is not registered here, which an enabled monitor would answer with 33. Getting 3 shows
  // that the disabled state is judged before the name.
  EXPECT_EQ(3u, Exchange(port(), 21, "SALES", std::nullopt).code);
  out = Pmadm({"-l"}, &status);
  EXPECT_TRUE(Contains(out, "PMADM-I-PMSTATE, Port monitor is disabled\n")) << out;
  out = Pmadm({"-e"}, &status);
  EXPECT_TRUE(Contains(out, "PMADM-I-PMNEWSTATE, New port monitor state: enabled\n")) << out;

  const std::string address = "s:" + std::to_string(e2e::FreePort());
  // Both sockets stay open because the monitor drops the registration of a server that has ended,
  // and the lists below need both entries.
  Answer sales = Exchange(port(), 20, "SALES", address, true);
  ASSERT_EQ(30u, sales.code);
  Answer stock = Exchange(port(), 20, "stock", "s:" + std::to_string(e2e::FreePort()), true);
  ASSERT_EQ(30u, stock.code);
  // A disabled monitor still answers lookups.
  Pmadm({"-d"}, &status);
  EXPECT_EQ(14u, Exchange(port(), 1, "SALES", std::nullopt).code);
  Pmadm({"-e"}, &status);

  out = Pmadm({"-L"}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Contains(out, "PMADM-I-SVCLIST, Registered services:\nSALES\nSTOCK\n")) << out;

  int transport = 0;
  char* list = nullptr;
  // Works without a child process because the installation changed the environment of the test
  // process too. The caller owns the returned list and must free it; names are joined by a colon,
  // where kv_pmadm prints one per line.
  ASSERT_EQ(1u, pm_list_services(PM_TAG, &transport, &list));
  EXPECT_EQ(1, transport);
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("SALES:STOCK", list);
  free(list);
  ASSERT_EQ(1u, pm_list_portmons(&list));
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("kvtcp", list);
  free(list);

  out = Pmadm({"-r", "-S", "sales"}, &status);
  EXPECT_EQ(0, status);
  // The message repeats the name as it was typed, although the entry removed is SALES.
  EXPECT_TRUE(Contains(out, "PMADM-I-SVCREMOVED, Service 'sales' removed\n")) << out;
  // Removal by an administrator ends the server's registration connection, just as an
  // unregistration over TCP does.
  EXPECT_TRUE(e2e::ClosedByPeer(sales.socket, 5000));
  close(sales.socket);
  EXPECT_EQ(12u, Exchange(port(), 1, "SALES", std::nullopt).code);
  out = Pmadm({"-r", "-S", "x"}, &status);
  // The exit status is 0 even though the message is of the fatal kind. A script has to read the
  // text to learn that nothing was removed.
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Contains(out, "PMADM-F-SVCNOREGISTER, Service 'x' is not registered\n")) << out;
  close(stock.socket);
}

TEST_F(PortmonE2e, PipesServeEveryAdministratorInTurn) {
  ASSERT_TRUE(pm_is_running(PM_TAG, nullptr));
  int reader = -1;
  int writer = -1;
  ASSERT_EQ(STS_PMADM_NORMAL, pm_open_admin_pipes(PM_TAG, &reader, &writer));
  pm_admin_reply reply{};
  ASSERT_EQ(STS_PMADM_NORMAL, pm_admin_request(reader, writer, PM_ADMIN_LIST, &reply, nullptr));
  EXPECT_EQ(4, reply.length);  // "tcp" and its NUL, left unread in the pipe
  // Closing with four bytes unread is the point of this step: if they reached a later
  // administrator, the answers checked below would be garbled.
  pm_admin_close(reader, writer);

  // Later administrators, several at once, still get their own answers.
  std::vector<std::unique_ptr<e2e::Child>> runs;
  // All four are started before the first is waited for, so their requests can overlap. Each
  // writes to its own file, pmadm.0 to pmadm.3, which keeps the answers apart.
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::make_unique<e2e::Child>(kPmadm, std::vector<std::string>{"-L"},
                                                installation_.root() + "/pmadm." + std::to_string(i)));
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0, runs[i]->Wait(30000));
    const std::string out = e2e::ReadFile(installation_.root() + "/pmadm." + std::to_string(i));
    EXPECT_TRUE(Contains(out, "PMADM-I-PMSTATE, Port monitor is enabled\n")) << out;
    EXPECT_TRUE(Contains(out, "PMADM-I-NOSVCLIST, No services registered\n")) << out;
  }

  ASSERT_TRUE(pm_is_running(PM_TAG, nullptr));
  ASSERT_EQ(STS_PMADM_NORMAL, pm_open_admin_pipes(PM_TAG, &reader, &writer));
  // Command 9 is one the monitor does not know. It must answer with an empty reply and leave the
  // pipes usable, since the status request below goes through the same pair.
  ASSERT_EQ(STS_PMADM_NORMAL, pm_admin_request(reader, writer, 9, &reply, nullptr));
  EXPECT_EQ(PM_REPLY_UNKNOWN_COMMAND, reply.kind);
  EXPECT_EQ(0, reply.length);
  ASSERT_EQ(STS_PMADM_NORMAL, pm_admin_request(reader, writer, PM_ADMIN_STATUS, &reply, nullptr));
  EXPECT_EQ(PM_REPLY_ANSWERED, reply.kind);
  EXPECT_EQ(PM_STATE_ENABLED, reply.state);
  EXPECT_STREQ("kvtcp", reply.tag);
  // A status reply announces no text after it, so nothing has to be read before the next request
  // on these pipes.
  EXPECT_EQ(0, reply.length);
  // An entry added to the file by hand is served once the table is read again.
  std::ofstream(installation_.MonitorFile("tab"), std::ios::app) << "NEW:s:4242\n";
  ASSERT_EQ(STS_PMADM_NORMAL, pm_admin_request(reader, writer, PM_ADMIN_REREAD, &reply, nullptr));
  pm_admin_close(reader, writer);
  // The test starts no server on 4242 and no connection registered NEW, so the answer can only
  // come from the line in the file.
  Answer lookup = Exchange(port(), 1, "NEW", std::nullopt);
  EXPECT_EQ(14u, lookup.code);
  EXPECT_EQ("4242", lookup.payload);
  EXPECT_TRUE(Contains(Log(), "PORTMON-I-PMREADDB, Configuration file reread\n"));
}

TEST_F(PortmonE2e, BadPeersNeverStopTheMonitor) {
  // An idle client holds a connection open while others are served.
  Answer idle = Exchange(port(), 0, "", std::nullopt, false);
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port());
  ASSERT_EQ(0, connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // The length is given because the text begins with a NUL and could not be measured. The first
  // four bytes, high byte first, make 20, the number of a registration. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of a SIGPIPE that would end the test.
  ASSERT_EQ(5, send(holder, "\0\0\0\x14\0", 5, MSG_NOSIGNAL));  // half a header, then nothing
  // Answered while the half header is still pending, so one slow peer does not hold up the others.
  EXPECT_EQ(12u, Exchange(port(), 1, "NOSUCH", std::nullopt).code);

  // An unknown code, an oversized announced payload and a vanished client get no reply.
  Answer unknown = Exchange(port(), 99, "SALES", std::nullopt);
  EXPECT_FALSE(unknown.received);
  Answer oversized = Exchange(port(), 20, "SALES", std::string(300, 'x'));
  EXPECT_FALSE(oversized.received);
  EXPECT_FALSE(idle.received);

  // Registration text that would add lines to the table file is refused.
  const std::string before = Table();
  // Written out as it stands, this address would become two lines, the second a transport line. A
  // start that finds "KVS_TRANSPORT:local" in the table ends with INVTRANSPORT, so one
  // registration could keep the monitor from coming back.
  EXPECT_EQ(31u, Exchange(port(), 20, "EVIL", "s:1\nKVS_TRANSPORT:local").code);
  EXPECT_EQ(31u, Exchange(port(), 20, "EVIL", std::nullopt).code);
  // Comparing the whole file shows that neither refused request left even a partial entry.
  EXPECT_EQ(before, Table());

  // The half-sent request is dropped once its time is up; the monitor serves on.
  EXPECT_TRUE(e2e::ClosedByPeer(holder, 15000));
  close(holder);
  const std::string good = "s:" + std::to_string(e2e::FreePort());
  Answer registration = Exchange(port(), 20, "SALES", good, true);
  EXPECT_EQ(30u, registration.code);
  EXPECT_EQ(good.substr(2), Exchange(port(), 1, "SALES", std::nullopt).payload);
  close(registration.socket);
  EXPECT_TRUE(monitor_.child.running());
  EXPECT_TRUE(Contains(Log(), "PORTMON-E-UNKNOWNMSG, Unknown message received\n"));
  EXPECT_TRUE(Contains(Log(), "PORTMON-E-TRPRCVFAILED, Transport message receive failed\n"));
}

// More second starts than the log keeps generations: each says why it ends and keeps
// its status, and the first monitor writes on into its one log.
TEST_F(PortmonE2e, SecondMonitorSaysOneRunsAndTheFirstKeepsItsLog) {
  const std::string log_path = installation_.MonitorFile("log");
  // The inode number identifies the file itself, whatever happens to its name.
  struct stat before {};
  ASSERT_EQ(0, stat(log_path.c_str(), &before));
  for (int start = 1; start <= 6; ++start) {
    SCOPED_TRACE(start);
    // Shares the installation, and with it the port, pid file and log of the first monitor. Only
    // its console output is its own.
    e2e::Monitor second(installation_);
    // INITFAILED 0x085E8114 as an exit status keeps its low byte.
    EXPECT_EQ(0x14, second.child.Wait(60000));
    const std::string out = e2e::ReadFile(second.output_path);
    // The number of lines must match as well, so any additional message from the second start
    // fails the test.
    EXPECT_TRUE(e2e::LinesEndWith(out, {"Debugging KORVANE Port Monitor.",
                                        " PORTMON-W-PMRUNNING, Port monitor already running",
                                        " PORTMON-F-INITFAILED, Port monitor initialization failed",
                                        " PORTMON-F-PMABORTED, Port monitor aborted..."}))
        << out;
  }
  EXPECT_TRUE(monitor_.child.running());
  struct stat after {};
  ASSERT_EQ(0, stat(log_path.c_str(), &after));
  // Renaming the log would leave a new file, with another inode, at this path. Emptying it in
  // place would keep the inode, which is why the version line of the first start is looked for
  // too.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the log was moved on";
  EXPECT_FALSE(std::filesystem::exists(log_path + "_1"));
  EXPECT_TRUE(Contains(Log(), "KORVANE Portmon Version 7.0.9\n"));
  // The refused starts complain on their console only; their messages must not appear in the log
  // of the running monitor.
  EXPECT_FALSE(Contains(Log(), "PMRUNNING")) << Log();
  // The first monitor still serves, and logs into the same file.
  Answer registration = Exchange(port(), 20, "SALES", "s:" + std::to_string(e2e::FreePort()), true);
  EXPECT_EQ(30u, registration.code);
  close(registration.socket);
  EXPECT_TRUE(e2e::HasLineEndingWith(Log(), " PORTMON-I-SVCREGISTERED, Service 'SALES' registered")) << Log();
}

TEST_F(PortmonE2e, StopLeavesAnUnheldPidFileAndRestartRotatesTheLog) {
  const std::string address = "s:" + std::to_string(e2e::FreePort());
  Answer registration = Exchange(port(), 20, "SALES", address, true);
  ASSERT_EQ(30u, registration.code);
  // A server that is still listening when the monitor comes back.
  int live = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, so the kernel picks a free one, and getsockname reads it
  // back. Unlike a number from FreePort, this port stays taken while the socket is open.
  ASSERT_EQ(0, bind(live, reinterpret_cast<sockaddr*>(&any), sizeof any));
  ASSERT_EQ(0, listen(live, 1));
  socklen_t size = sizeof any;
  getsockname(live, reinterpret_cast<sockaddr*>(&any), &size);
  const std::string live_port = std::to_string(ntohs(any.sin_port));
  Answer stock = Exchange(port(), 20, "STOCK", "s:" + live_port, true);
  ASSERT_EQ(30u, stock.code);
  // StopWith gives -1 when a signal ended the program, so 0 proves that the monitor caught SIGINT
  // and exited in order.
  EXPECT_EQ(0, monitor_.child.StopWith(SIGINT, 10000));
  EXPECT_TRUE(Contains(e2e::ReadFile(monitor_.output_path), "Stopping KORVANE Port Monitor.\n"));
  // The file outlives the monitor, so its presence alone does not mean that one is running;
  // pm_is_running must tell the two cases apart.
  EXPECT_TRUE(std::filesystem::exists(installation_.MonitorFile("pid")));
  EXPECT_FALSE(pm_is_running(PM_TAG, nullptr));
  // With both registration sockets gone, whatever the restarted monitor knows must come from the
  // table file.
  close(registration.socket);
  close(stock.socket);

  int status = -1;
  std::string out = Pmadm({"-l"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Contains(out, "PMADM-F-PMNORUNNING, Port monitor is not running\n")) << out;

  // The next start drops the entry whose port nobody holds, keeps the live one, and
  // keeps the older log.
  e2e::Monitor restarted(installation_);
  ASSERT_TRUE(restarted.ready);
  EXPECT_EQ(12u, Exchange(port(), 1, "SALES", std::nullopt).code);
  EXPECT_EQ(live_port, Exchange(port(), 1, "STOCK", std::nullopt).payload);
  // An exact comparison: the transport line comes first, the live entry is kept with its address,
  // and no trace of SALES remains.
  EXPECT_EQ("KVS_TRANSPORT:tcp\nSTOCK:s:" + live_port + "\n", Table());
  // An entry read from the file has no connection to close; unregistering it works alike.
  EXPECT_EQ(30u, Exchange(port(), 21, "STOCK", std::nullopt).code);
  EXPECT_EQ("KVS_TRANSPORT:tcp\n", Table());
  // The listener has to last until the restarted monitor has judged the table; closed earlier,
  // STOCK would have been dropped like SALES.
  close(live);
  EXPECT_TRUE(Contains(e2e::ReadFile(installation_.MonitorFile("log") + "_1"), "Service 'SALES' registered"));
  EXPECT_TRUE(Contains(Log(), "KORVANE Portmon Version 7.0.9\n"));
}

TEST_F(PortmonE2e, ClientConnectsThroughTheMonitor) {
  kvrpc::testing::TestPeer peer;
  // The test registers on behalf of the peer, which plays the database server, and holds the
  // connection until the end.
  Answer registration = Exchange(port(), 20, "DB", "s:" + std::to_string(peer.data_port()), true);
  ASSERT_EQ(30u, registration.code);
  kvs_rpc_connection* channel = nullptr;
  // The call is given a host and a database name but not the peer's port, so reaching the peer
  // depends on the monitor's answer. A return of 1 means success.
  EXPECT_EQ(1u, kvs_connect(&channel, "127.0.0.1", "DB", "user", "secret", "kvsoos", 0, 0));
  ASSERT_NE(nullptr, channel);
  EXPECT_EQ(1u, kvs_disconnect(channel));
  // The peer saw exactly one request for this surface, which proves that the connection arrived
  // there and not just that the call succeeded.
  EXPECT_EQ(std::vector<std::string>{"kvsoos"}, peer.Surfaces());
  // A database the monitor does not know is refused with the lookup's code.
  channel = nullptr;
  EXPECT_NE(1u, kvs_connect(&channel, "127.0.0.1", "NOSUCH", "user", "secret", "kvsoos", 0, 0));
  // The pointer was reset before the call, so null here means that the failed connect handed out
  // no channel, not even a stale one.
  EXPECT_EQ(nullptr, channel);
  close(registration.socket);
}

TEST(PortmonStart, TableOfAnotherTransportIsRefused) {
  e2e::Installation installation;
  // Written before the monitor starts, because the table is judged during the start.
  std::ofstream(installation.MonitorFile("tab")) << "KVS_TRANSPORT:local\nSALES:s:7001\n";
  e2e::Monitor monitor(installation);
  // INVTRANSPORT 0x085E8124.
  EXPECT_EQ(0x24, monitor.child.Wait(10000));
  // The refused start must leave the table as it found it, SALES included, so its owner loses
  // nothing.
  EXPECT_EQ("KVS_TRANSPORT:local\nSALES:s:7001\n", e2e::ReadFile(installation.MonitorFile("tab")));
  EXPECT_TRUE(Contains(e2e::ReadFile(installation.MonitorFile("log")),
                       "PORTMON-F-INVTRANSPORT, Invalid transport\n"));
  EXPECT_TRUE(Contains(e2e::ReadFile(installation.MonitorFile("log")),
                       "PORTMON-F-PMABORTED, Port monitor aborted...\n"));
  // A start that fails here must not publish a pid file, as others take that file as the sign of a
  // monitor that came up.
  EXPECT_FALSE(std::filesystem::exists(installation.MonitorFile("pid")));
}

// A port that another program holds: the monitor names the address, on its standard
// error and in its log, and ends with ENDPOINTFAILED (0x085E810C) as before.
TEST(PortmonStart, APortInUseIsNamed) {
  e2e::Installation installation;
  // The test holds the port for the whole test, so nobody else can take it meanwhile.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any));
  ASSERT_EQ(0, listen(holder, 1));
  socklen_t size = sizeof any;
  ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr*>(&any), &size));
  const std::string port = std::to_string(ntohs(any.sin_port));
  // Replaces the free port that the installation chose. It must happen before the monitor is
  // started, which inherits the environment as it is then.
  installation.Set("KORVANE_PORTMON_ADDR", "tcp-" + port);

  e2e::Monitor monitor(installation);
  EXPECT_EQ(0x0C, monitor.child.Wait(60000));
  const std::vector<std::string> lines = {" PORTMON-E-ADDRINUSE, Address '0.0.0.0:" + port + "' is already in use",
                                          " PORTMON-F-ENDPOINTFAILED, Creation of endpoint communication failed",
                                          " PORTMON-F-PMABORTED, Port monitor aborted..."};
  std::vector<std::string> console = {"Debugging KORVANE Port Monitor."};
  // The console shows the opening line and then these three, and nothing else. The log may hold
  // other lines, so there each is searched for separately.
  console.insert(console.end(), lines.begin(), lines.end());
  const std::string out = e2e::ReadFile(monitor.output_path);
  EXPECT_TRUE(e2e::LinesEndWith(out, console)) << out;
  const std::string log = e2e::ReadFile(installation.MonitorFile("log"));
  for (const std::string& line : lines) EXPECT_TRUE(e2e::HasLineEndingWith(log, line)) << line << "\n" << log;
  EXPECT_FALSE(std::filesystem::exists(installation.MonitorFile("pid")));
  close(holder);
}

TEST(PortmonStart, TransportParameter) {
  e2e::Installation installation;
  std::string out;
  // One parameter too many after -console. Only the message is checked; the exit status is
  // ignored.
  e2e::Run(kPortmon, {"-console", "a", "b"}, &out);
  EXPECT_TRUE(Contains(out, "serviceProcessParameters() returned FALSE.\n")) << out;

  // A transport the monitor cannot serve leaves no transport line behind for the next start.
  e2e::Monitor local(installation, {"local"});
  // The same low byte as for a table that names another transport, so both ways of asking for
  // "local" end alike.
  EXPECT_EQ(0x24, local.child.Wait(10000));
  EXPECT_EQ("", e2e::ReadFile(installation.MonitorFile("tab")));
  // Uses the same installation on purpose: a transport line left by the refused start would make
  // this one fail.
  e2e::Monitor tcp(installation, {"tcp"});
  EXPECT_TRUE(tcp.ready);
  EXPECT_EQ("KVS_TRANSPORT:tcp\n", e2e::ReadFile(installation.MonitorFile("tab")));
}

TEST(PortmonStart, MissingSettingsEndTheStart) {
  const struct {
    const char* unset;
    int status;  // low byte of the code
  } cases[] = {{"KORVANE_LOG", 0x44}, {"KORVANE_CFG", 0x2C}, {"KORVANE_PORTMON_ADDR", 0x84}};
  // The installation is local to the loop body, so its destructor restores the environment before
  // the next case and just one setting is missing at a time.
  for (const auto& c : cases) {
    e2e::Installation installation;
    installation.Unset(c.unset);
    e2e::Monitor monitor(installation);
    EXPECT_EQ(c.status, monitor.child.Wait(10000)) << c.unset;
  }
}

TEST(Pmadm, CommandLineAndAbsentMonitor) {
  e2e::Installation installation;
  // Each command line is wrong in its own way: none at all, two actions, a name with an action
  // that takes none, a missing name, a repeated name, an unknown letter. The last asks for help,
  // which prints the syntax without the complaint but also ends with 1.
  const struct {
    std::vector<std::string> args;
    bool syntax_line;
  } bad[] = {{{}, true},
             {{"-l", "-e"}, true},
             {{"-L", "-S", "x"}, true},
             {{"-r"}, true},
             {{"-r", "-S", "a", "-S", "b"}, true},
             {{"-x"}, true},
             {{"-h"}, false}};
  for (const auto& c : bad) {
    std::string out;
    EXPECT_EQ(1, e2e::Run(kPmadm, c.args, &out));
    // Comparing for equality also checks that the complaint is absent for -h.
    EXPECT_EQ(c.syntax_line, Contains(out, "Wrong number of arguments, command syntax is:\n")) << out;
    EXPECT_TRUE(Contains(
        out, "  kv_pmadm -L \n  kv_pmadm -r -S svctag\n  kv_pmadm -d \n  kv_pmadm -e \n  kv_pmadm -h\n\n"))
        << out;
  }
  std::string out;
  // The syntax is right this time, so the status 1 comes from the absent monitor, and the text is
  // what tells the two apart.
  EXPECT_EQ(1, e2e::Run(kPmadm, {"-L"}, &out));
  EXPECT_TRUE(Contains(out, "PMADM-F-PMNORUNNING, Port monitor is not running\n")) << out;

  // Changes the environment of the test process, which the next kv_pmadm inherits. The missing
  // directory is reported in place of the absent monitor, so it is checked first.
  installation.Set("KORVANE_CFG", installation.root() + "/missing");
  EXPECT_EQ(1, e2e::Run(kPmadm, {"-l"}, &out));
  EXPECT_TRUE(Contains(out, "PMADM-F-CONFIGNOEXIST, Directory 'KORVANE_CFG' does not exist\n")) << out;
  installation.Unset("KORVANE_CFG");
  // Both settings are taken away, so neither can lead to the configuration directory, and the
  // message names the root setting.
  installation.Unset("KORVANE_HOME");
  EXPECT_EQ(1, e2e::Run(kPmadm, {"-l"}, &out));
  EXPECT_TRUE(Contains(out, "PMADM-F-NOKVROOT, Unable to get 'KORVANE_HOME' value\n")) << out;
}

}  // namespace portmon_test
