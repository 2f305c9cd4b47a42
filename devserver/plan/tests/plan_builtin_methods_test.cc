// Calls of the built-in methods of selections and objects in plans the client would
// never make: each is refused with an error, in both byte orders, and never crashes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "plan_interpreter.h"
#include "plan_run_fixture.h"

using namespace sqlplan;

namespace kvs::testing {
namespace {

class PlanBuiltinMethodsTest : public PlanRunTest {};

// A call of `method` on target register `target` of `kind`; `registers` holds the result
// register, then the arguments'. Its result is copied into register 0.
void BuiltinCall(Area& s, uint32_t method, uint8_t kind, uint32_t target, const std::vector<uint32_t>& registers) {
  const uint32_t n = s.Node(kOpMethodCall, (164 + 4 * static_cast<uint32_t>(registers.size()) + 7) & ~7u);
  s.Word(n + 144, target);
  s.Word(n + 148, static_cast<uint32_t>(registers.size()));
  s.Word(n + 152, 0);
  s.Word(n + 156, method);
  s.Byte(n + 160, kind);
  for (size_t i = 0; i < registers.size(); ++i) s.Word(n + 164 + 4 * static_cast<uint32_t>(i), registers[i]);
  s.Copy(0, registers.empty() ? 5 : registers[0]);
}

TEST_P(PlanBuiltinMethodsTest, HostileCallsAreRefused) {
  const Constant selection{sqltype::kOidList, 0, 0, "", {300, 301}};
  const Constant number{sqltype::kLong, 7};
  const Constant object{sqltype::kOid, 302};
  const uint32_t runtime = Failure(STS_KVS_SQLRUNTIMEERR);
  struct Case {
    const char* name;
    uint32_t method;
    uint8_t kind;
    uint32_t target;
    Constant receiver;
    std::vector<uint32_t> registers;  // result, then arguments (6 the number, 7 the object)
    uint32_t status;                  // of the call; 1 when the reply carries the outcome
    uint32_t reply;                   // the reply's status, 1 when it answers
    uint32_t answer;
  } cases[] = {
      {"GET from 1 (the one that works)", 18, 3, 1, selection, {5, 8}, 1, 1, 301},
      {"ADD on a register holding a number", 19, 3, 1, number, {5, 7}, runtime, 0, 0},
      {"COUNT on a register holding an object", 14, 3, 1, object, {5}, runtime, 0, 0},
      // Other ids name stored methods: a selection is no receiver, and a static call
      // of an id without a plan is not compiled.
      {"an id that is no built-in", 13, 3, 1, selection, {5}, 1, Failure(STS_KVS_SQLNULLOBJECT), 0},
      {"an id past the built-ins", 24, 4, 0, selection, {5}, Failure(STS_KVS_NOTCOMPILED), 0, 0},
      {"GET without its index", 18, 3, 1, selection, {5}, runtime, 0, 0},
      {"ADD with one argument too many", 19, 3, 1, selection, {5, 7, 7}, runtime, 0, 0},
      {"GET with an object for its index", 18, 3, 1, selection, {5, 7}, runtime, 0, 0},
      {"ADD of a number", 19, 3, 1, selection, {5, 6}, runtime, 0, 0},
      {"ADD_ALL of a number", 22, 3, 1, selection, {5, 6}, runtime, 0, 0},
      {"a selection method on SELF", 17, 1, 0, selection, {5}, runtime, 0, 0},
      {"a receiver register past the table", 17, 3, 0xFFFFFFF0u, selection, {5}, runtime, 0, 0},
      {"an argument register past the table", 18, 3, 1, selection, {5, 0xFFFFFFF0u}, runtime, 0, 0},
      {"the result in the receiver's register", 17, 3, 1, selection, {1}, runtime, 0, 0},
      {"GET far out of range", 18, 3, 1, selection, {5, 9}, 1, Failure(STS_KVS_SQLOUTOFBOUNDS), 0},
      {"isPredefinedObject without a receiver", 12, 4, 0, selection, {5}, 1, Failure(STS_KVS_SQLNULLOBJECT), 0},
      {"isMetaSchema on a number", 11, 3, 1, number, {5}, 1, Failure(STS_KVS_SQLNULLOBJECT), 0},
      {"isPredefinedObject with an argument", 12, 3, 1, object, {5, 6}, runtime, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area a(swap());
    Block(a, {[&c](Area& s) { BuiltinCall(s, c.method, c.kind, c.target, c.registers); }});
    a.End();
    const std::map<uint32_t, Constant> constants = {{0, {sqltype::kNull, 0}}, {1, c.receiver},
                                                    {5, {sqltype::kNull, 0}}, {6, number},
                                                    {7, object},          {8, {sqltype::kLong, 2}},
                                                    {9, {sqltype::kLong, int64_t{1} << 40}}};
    std::string reply;
    ASSERT_EQ(static_cast<uint32_t>(Run(Request(a, constants, {5}, swap()), &reply)), c.status);
    if (c.status != 1) continue;
    ASSERT_GE(reply.size(), kReplyStatusWord + 4);
    EXPECT_EQ(Host(reply, kReplyStatusWord), c.reply);
    // An object id is the first 32-bit word of the answer's payload.
    if (c.reply == 1) EXPECT_EQ(Host(reply, kReplyValues), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PlanBuiltinMethodsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvs::testing
