// A SQL plan run through the server's operation stops at the server's statement time
// limit, whatever it does, and a plan that ends in time is not held to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "handler_args.h"
#include "kvs_test_env.h"
#include "plan_run_fixture.h"

namespace kvs::testing {
namespace {

KvStatus RunPlanCall(Server& server, const std::string& plan) {
  SessionIdentity session;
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

TEST(PlanTimeLimitTest, AnEndlessPlanStopsAtTheServersLimit) {
  TestInstallation installation;
  installation.WriteConfig("timed", false);
  ServerOptions options;
  options.action = "initialize";
  ServerLimits limits;
  limits.statement_time_limit_ms = 300;
  options.limits = limits;
  std::unique_ptr<Server> server = StartServer("timed", options);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(RunPlanCall(*server, CountingLoopRequest(1000, false)), 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunPlanCall(*server, EndlessLoopRequest(false)), Failure(STS_KVS_TIMEDOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  server->Stop();
}

}  // namespace
}  // namespace kvs::testing
