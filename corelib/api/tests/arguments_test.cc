// Argument checks of the object, value and relationship calls that come before any
// server work: the code for a null context (which differs by family) and for missing
// required pointers.
#include <string>

#include "api_test_support.h"

namespace arguments_test {

// Runs tables of calls that must fail on their arguments alone: each row pairs a label with a
// lambda that makes one call on the context it is handed. The first table is run with a null
// context and each row carries its own expected status. The second is run on an allocated but
// unconnected context and every row must give the same null-pointer status. The second test then
// makes calls with valid pointers that the state refuses, to see what they leave in their outputs.
// No server is started, so the identifiers are arbitrary small numbers.
struct NullCase {
  const char* call;
  // A plain function pointer, so a row's lambda cannot capture; arrays shared by rows therefore
  // live at namespace scope.
  KvStatus (*run)(KvContext* ctx);
  KvStatus code;
};

KvOid g_oids[2] = {1, 2};
// One lock for each entry of g_oids; the lock row passes both arrays with a count of 2.
KvLock g_locks[2] = {KVREAD, KVWRITE};

// The rows that read, load or free objects expect NOCURRENTCONNECTION, those that change or lock
// them NULLPOINTER. The KvCtxGetValue row passes null for its outputs too and still expects the
// context's code.
const NullCase kNullContext[] = {
    {"KvCtxLoadObjects", [](KvContext* c) { return KvCtxLoadObjects(c, 1, (KvOid)1); },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtxFreeNumObjects", [](KvContext* c) { return KvCtxFreeNumObjects(c, 1, g_oids); },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtxGetValue",
     [](KvContext* c) { return KvCtxGetValue(c, 1, "a", nullptr, nullptr, nullptr, nullptr, nullptr); },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtx_MGetValue",
     [](KvContext* c) { return KvCtx_MGetValue(c, 1, 2, nullptr, nullptr, nullptr, nullptr); },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtxSetValue", [](KvContext* c) { return KvCtxSetValue(c, 1, "a", 9, nullptr, 0); },
     STS_KORVANE_NULLPOINTER},
    {"KvCtx_RemoveValue", [](KvContext* c) { return KvCtx_RemoveValue(c, 1, 2); }, STS_KORVANE_NULLPOINTER},
    {"KvCtxRemoveObject", [](KvContext* c) { return KvCtxRemoveObject(c, 1); }, STS_KORVANE_NULLPOINTER},
    {"KvCtxLockNumObjects", [](KvContext* c) { return KvCtxLockNumObjects(c, 2, g_oids, g_locks); },
     STS_KORVANE_NULLPOINTER},
    {"KvCtxObjectSize",
     [](KvContext* c) {
       // A real variable leaves the context as the only null argument, so the status can come from
       // nothing else.
       KvSize size = 0;
       return KvCtxObjectSize(c, &size, 1);
     },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtxMGetSuccessors",
     [](KvContext* c) {
       KvSize n = 0;
       return KvCtxMGetSuccessors(c, &n, nullptr, 1, "r");
     },
     STS_KORVANE_NOCURRENTCONNECTION},
    {"KvCtxAddSuccessor", [](KvContext* c) { return KvCtxAddSuccessor(c, 1, "r", 2, KVAPPEND); },
     STS_KORVANE_NULLPOINTER},
    {"KvCtx_AddNumSuccessors", [](KvContext* c) { return KvCtx_AddNumSuccessors(c, 1, 3, 2, g_oids); },
     STS_KORVANE_NULLPOINTER},
    {"KvCtx_BuildRelationshipFromPkFk",
     [](KvContext* c) { return KvCtx_BuildRelationshipFromPkFk(c, 1, 2, g_oids, 3, g_oids, 1, 0); },
     STS_KORVANE_NULLPOINTER},
};

TEST(ArgumentsTest, NullContextCodeByFamily) {
  // This test has no fixture to redirect the settings store, so it does so itself.
  kvtest::UseTemporaryRegistry();
  for (const NullCase& c : kNullContext) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(nullptr), c.code);
  }
}

// Inherits a fresh context per test. Its TearDown sets INITED before freeing, so a test may end in
// another state, as the one below does in STREAMREAD.
class ArgumentsOnContextTest : public kvtest::ContextTest {};

// Missing pointers are refused before the state rule, so these fail the same way in a
// state where the rule itself would refuse.
TEST_F(ArgumentsOnContextTest, RequiredPointers) {
  ctx_->SetState(INITED);
  KvSize n = 0;
  // The loop wants NULLPOINTER from every row, so the code column stays 0. The two list rows show
  // that null elements are refused both with a count of 2 and with a count of 0 at offset 3.
  const NullCase cases[] = {
      {"KvCtxSetValue, null name", [](KvContext* c) { return KvCtxSetValue(c, 1, nullptr, 9, nullptr, 0); },
       0},
      {"KvCtxSetListElements, null elements with a count",
       [](KvContext* c) { return KvCtxSetListElements(c, 1, "a", 15, nullptr, 2, 0, 0); }, 0},
      {"KvCtx_SetListElements, null elements with an offset",
       [](KvContext* c) { return KvCtx_SetListElements(c, 1, 2, 15, nullptr, 0, 3, 0); }, 0},
      {"KvCtxRemoveValue, null name", [](KvContext* c) { return KvCtxRemoveValue(c, 1, nullptr); }, 0},
      {"KvCtxCreateObject, null out", [](KvContext* c) { return KvCtxCreateObject(c, nullptr, "C"); }, 0},
      {"KvCtx_CreateNumObjects, null out",
       [](KvContext* c) { return KvCtx_CreateNumObjects(c, 2, nullptr, 5); }, 0},
      {"KvCtxPreallocateObjects, null count",
       [](KvContext* c) { return KvCtxPreallocateObjects(c, nullptr); }, 0},
      {"KvCtxGetListElements, null buffer",
       [](KvContext* c) {
         // A valid count of 1 makes the null buffer the only missing pointer.
         KvSize count = 1;
         return KvCtxGetListElements(c, 1, "a", 15, nullptr, &count, 0);
       },
       0},
      {"KvCtx_GetDimension, null out", [](KvContext* c) { return KvCtx_GetDimension(c, 1, 2, 0, nullptr); },
       0},
      {"KvCtxIsInstanceOf, null out", [](KvContext* c) { return KvCtxIsInstanceOf(c, nullptr, 1, "C"); }, 0},
      {"KvCtxGetSuccessors, null count",
       [](KvContext* c) { return KvCtxGetSuccessors(c, nullptr, g_oids, 1, "r"); }, 0},
      {"KvCtx_MGetRemovedSuccessors, null count",
       [](KvContext* c) { return KvCtx_MGetRemovedSuccessors(c, nullptr, nullptr, 1, 2); }, 0},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(kvtest::FailsWith(c.run(ctx_), STS_KORVANE_NULLPOINTER, "Null pointer"));
  }
  // Outputs cleared before the state test.
  KvSize dimension = 7;
  // Starting from 7, a result of 0 proves that the refused call wrote the output; a variable that
  // began at 0 would prove nothing.
  EXPECT_EQ(KvCtxGetDimension(ctx_, 1, "a", 0, &dimension), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(dimension, 0u);
  KvOid created = 9;
  // Creating an object needs a transaction, so INITED gives NOTRANS here, where the reading calls
  // around it give NOTRANORVERSION.
  EXPECT_EQ(KvCtx_CreateObject(ctx_, &created, 5), STS_KORVANE_NOTRANS);
  EXPECT_EQ(created, 0u);
  n = 4;
  EXPECT_EQ(KvCtxNumPreallocatedObjects(ctx_, &n), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(n, 0u);
  int flag = 1;
  EXPECT_EQ(KvCtxIsPredefinedObject(ctx_, &flag, 1), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(flag, 0);
  // The build calls report one name for both.
  ctx_->SetState(STREAMREAD);
  EXPECT_TRUE(kvtest::FailsWith(
      KvCtx_BuildManyToManyRelationship(ctx_, 1, 2, g_oids, 1, 3, g_oids, 1, 4, g_oids, g_oids, 0),
      STS_KORVANE_INVALOP, kvtest::InvalOpText("Kv_BuildRelationshipFromPkFk", "STREAMREAD")));
  // A refused call must leave the connection in the state it was in.
  EXPECT_EQ(ctx_->State(), STREAMREAD);
}

}  // namespace arguments_test
