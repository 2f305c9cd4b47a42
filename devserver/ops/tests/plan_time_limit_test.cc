// A SQL plan run through the server's operation stops at the server's statement time
// limit, whatever it does, and a plan that ends in time is not held to it; it stops as
// soon as its client has gone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "handler_args.h"
#include "kvs_test_env.h"
#include "plan_run_fixture.h"

namespace kvs::testing {
namespace {

// `socket`: the session's connection to its client (-1: none).
KvStatus RunPlanCall(Server& server, const std::string& plan, int socket = -1) {
  SessionIdentity session;
  session.socket = socket;
  session.privilege = kPrivilegeAdministrator;
  session.surface = "kvsoos";
  Args args(kvrpc::kOp_kvs_mob_exec_sqlplan);
  args.V(0, 0).V(1, 0).Ref(2, plan).V(3, static_cast<uint32_t>(plan.size()));
  args.Ref(4, std::string(4096, '\0'), RPC_ARG_OUT).Words(5, {4096}, RPC_ARG_INOUT);
  args.Words(6, {0}, RPC_ARG_OUT).Words(7, {0}, RPC_ARG_OUT).V(8, 0).V(9, 0);
  const KvStatus status = CallHandler(server, session, kvrpc::kOp_kvs_mob_exec_sqlplan, args);
  server.object_sessions().End(&session);
  return status;
}

// A server of `installation` for database `name`, with a statement time limit of
// `limit_ms` (0: none).
std::unique_ptr<Server> StartTimed(TestInstallation& installation, const char* name, uint32_t limit_ms) {
  installation.WriteConfig(name, false);
  ServerOptions options;
  options.action = "initialize";
  ServerLimits limits;
  limits.statement_time_limit_ms = limit_ms;
  options.limits = limits;
  return StartServer(name, options);
}

TEST(PlanTimeLimitTest, AnEndlessPlanStopsAtTheServersLimit) {
  TestInstallation installation;
  std::unique_ptr<Server> server = StartTimed(installation, "timed", 300);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(RunPlanCall(*server, CountingLoopRequest(1000, false)), 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunPlanCall(*server, EndlessLoopRequest(false)), Failure(STS_KVS_TIMEDOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  server->Stop();
}

// Nested scans of 300 objects each (27 million rows) stop at the limit, and once their
// client has closed its end of the connection.
TEST(PlanTimeLimitTest, APlanWithoutLoopsStopsAtTheLimitAndWhenItsClientHasGone) {
  TestInstallation installation;
  std::unique_ptr<Server> server = StartTimed(installation, "timed", 300);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(RunPlanCall(*server, NestedScansRequest(CommittedObjects(server->store(), 300), false)),
            Failure(STS_KVS_TIMEDOUT));
  server->Stop();

  server = StartTimed(installation, "gone", ServerLimits{}.statement_time_limit_ms);
  ASSERT_NE(server, nullptr);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const std::string nested = NestedScansRequest(CommittedObjects(server->store(), 300), false);
  std::future<KvStatus> run = std::async(std::launch::async, [&] {
    return RunPlanCall(*server, nested, ends[0]);
  });
  close(ends[1]);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the plan ran on";
  EXPECT_EQ(run.get(), Failure(STS_KVS_DISCONNECT));
  close(ends[0]);
  server->Stop();
}

}  // namespace
}  // namespace kvs::testing
