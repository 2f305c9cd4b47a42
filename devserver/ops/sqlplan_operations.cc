// Running SQL plans: kvs_mob_exec_sqlplan.
//
// (transaction, read time, plan bytes, their length, reply bytes, reply capacity in /
//  length out, object count out, more-to-come out, fetch flag, lock wait)
//
// A request arrives in pieces: the first carries the header and its total size, later
// pieces are appended until that size has arrived (bytes beyond it are ignored). The
// plan then runs once, and its reply is handed out in the room each exchange offers;
// while some is left, more-to-come is 1 and the client sends the 40-byte header again
// (total size 40, no constants) for the next chunk. A new request drops a reply not
// yet handed out.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "object_call_support.h"
#include "operations.h"
#include "plan_interpreter.h"
#include "plan_reader.h"
#include "server.h"
#include "user_store.h"

using namespace sqlplan;

namespace kvs {

namespace {

constexpr uint32_t kPlanArg = 2;
constexpr uint32_t kReplyArg = 4;
constexpr uint32_t kObjectCountArg = 6;
constexpr uint32_t kMoreArg = 7;
constexpr uint32_t kLockWaitArg = 9;
// How often a run asks whether its client has gone: a poll of the socket costs as much
// as a thousand of the run's steps, and a client that has gone is found within this.
constexpr std::chrono::milliseconds kClientCheckInterval{10};

uint32_t HeaderWord(const uint8_t* header, uint32_t offset, bool swap) {
  uint32_t v;
  memcpy(&v, header + offset, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// A continuation: the header alone, total size 40 and no constants.
bool IsContinuation(const uint8_t* bytes, uint32_t length, bool swap) {
  return length == kReqHeaderSize && HeaderWord(bytes, kReqFormatWord, swap) == kRequestFormat &&
         HeaderWord(bytes, kReqTotalSizeWord, swap) == kReqHeaderSize &&
         HeaderWord(bytes, kReqConstantsWord, swap) == 0;
}

void Clear(PlanExchangeState& plan) {
  plan.request.clear();
  plan.request.shrink_to_fit();
  plan.expected = 0;
  plan.reply.clear();
  plan.reply.shrink_to_fit();
  plan.delivered = 0;
  plan.object_count = 0;
  plan.charge.Reset();
}

// Hands out as much of the reply as the exchange has room for.
void DeliverChunk(ServerCall& call, PlanExchangeState& plan) {
  const uint32_t room = CountedCapacity(call, kReplyArg, 1);
  const size_t left = plan.reply.size() - plan.delivered;
  const size_t chunk = std::min<size_t>(room, left);
  OutCountedBytes(call, kReplyArg, plan.reply.substr(plan.delivered, chunk));
  plan.delivered += chunk;
  call.SetInt(kObjectCountArg, plan.object_count);
  call.SetInt(kMoreArg, plan.delivered < plan.reply.size() ? 1 : 0);
  if (plan.delivered == plan.reply.size() && room > 0) Clear(plan);
}

KvStatus RunReceived(ServerCall& call, PlanExchangeState& plan) {
  // Inside a transaction the objects a plan reads are locked as the object reads lock
  // them: what a body changes is based on what no other transaction may change meanwhile.
  ReadTarget target;
  KvStatus st = LockingReadTargetOf(call, call.Value(0), call.Value(1), call.Value(kLockWaitArg), &target);
  PlanReader reader(reinterpret_cast<const uint8_t*>(plan.request.data()), plan.request.size(), call.foreign());
  if (KV_STS_SUCCESS(st)) st = reader.ReadHeader();
  if (KV_STS_SUCCESS(st)) st = reader.CheckAll();
  PlanRunOutcome outcome;
  if (KV_STS_SUCCESS(st)) {
    Server& server = call.server;
    // A run stops once its client has gone, and once it has taken the server's limit.
    // (The deadline is kept to the clock's own resolution: counted in whole milliseconds,
    // a run could stop up to one short of the limit.)
    const uint32_t limit_ms = server.limits().statement_time_limit_ms;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds(limit_ms);
    auto client_checked = started;
    const std::function<KvStatus()> interruption = [&call, limit_ms, deadline, &client_checked]() -> KvStatus {
      const auto now = std::chrono::steady_clock::now();
      if (now - client_checked >= kClientCheckInterval) {
        client_checked = now;
        if (ClientLeft(call)) return STS_KVS_DISCONNECT;
      }
      if (limit_ms != 0 && now >= deadline) return STS_KVS_TIMEDOUT;
      return 0;
    };
    // Method bodies change data only for callers that may write.
    const bool may_write = call.session.privilege >= kPrivilegeReadWrite;
    if (may_write && target.txn != nullptr) SessionState(call).NoteWrites(target.txn->id());
    // What a body prints goes to the server's log, a flood of it kept to a few lines.
    const std::function<void(const std::string&)> print = [&server](const std::string& text) {
      server.log().PeerLine("print", "KV_PRINT_LOG " + text);
    };
    st = RunPlan(reader, StoreOf(call), target.view, uint64_t{plan.quota_mb} * 1024 * 1024, &outcome,
                 interruption, may_write, LockWaitMs(call, call.Value(kLockWaitArg)), print);
  }
  if (!KV_STS_SUCCESS(st)) {
    Clear(plan);
    return Failure(st);
  }
  if (outcome.quota_set) plan.quota_mb = outcome.quota_mb;
  plan.request.clear();
  plan.request.shrink_to_fit();
  plan.expected = 0;
  plan.charge.Reset();
  if (!plan.charge.Grow(outcome.reply.size())) {
    Clear(plan);
    return STS_KVS_QUOTAEXCEEDED;
  }
  plan.reply = std::move(outcome.reply);
  plan.delivered = 0;
  plan.object_count = outcome.object_count;
  return kSuccess;
}

KvStatus ExecSqlPlan(ServerCall& call) {
  PlanExchangeState& plan = SessionState(call).plan;
  uint32_t held = 0;
  const uint8_t* bytes = call.Bytes(kPlanArg, &held);
  const uint32_t length = std::min(held, call.Value(3));
  const bool swap = call.foreign();
  call.SetInt(kMoreArg, 0);
  call.SetInt(kObjectCountArg, 0);

  if (plan.expected == 0) {
    if (bytes != nullptr && IsContinuation(bytes, length, swap)) {
      DeliverChunk(call, plan);
      return kSuccess;
    }
    if (bytes == nullptr || length < kReqHeaderSize) {
      // The one-byte exchange after the last piece: the reply, if any waits.
      if (plan.delivered < plan.reply.size()) DeliverChunk(call, plan);
      else OutCountedBytes(call, kReplyArg, std::string());
      return kSuccess;
    }
    // A new request; a reply not handed out is dropped.
    Clear(plan);
    const uint32_t total = HeaderWord(bytes, kReqTotalSizeWord, swap);
    if (HeaderWord(bytes, kReqFormatWord, swap) != kRequestFormat || total < kReqHeaderSize) {
      return Failure(STS_KVS_SQLRUNTIMEERR);
    }
    if (!plan.charge.Grow(total)) return STS_KVS_QUOTAEXCEEDED;
    plan.expected = total;
    plan.request.reserve(total);
  }
  const size_t take = std::min<size_t>(length, plan.expected - plan.request.size());
  plan.request.append(reinterpret_cast<const char*>(bytes), take);
  if (plan.request.size() < plan.expected) {
    OutCountedBytes(call, kReplyArg, std::string());
    return kSuccess;
  }
  const KvStatus st = RunReceived(call, plan);
  if (!KV_STS_SUCCESS(st)) return st;
  DeliverChunk(call, plan);
  return kSuccess;
}

}  // namespace

void RegisterSqlPlanOperations(OperationTable* table) { table->Set(kvrpc::kOp_kvs_mob_exec_sqlplan, &ExecSqlPlan); }

}  // namespace kvs
