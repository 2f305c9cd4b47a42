// Every test of the object model runs in a process whose one-time start has run as a
// program's first connection runs it (the real steps: shared values, the service registry
// with the meta-schema's checks, daemons and printers). The start happens once per process,
// so without this the state a test sees would depend on which tests ran before it in the
// same process: a test that registers a service before the start would make the start
// fail, and a bare start would leave the registry empty for every later test.
#include <gtest/gtest.h>

#include "kvobjects/errstate.h"
#include "kvobjects/checks.h"
#include "kvobjects/valuetype.h"

namespace started_object_model {

class StartedObjectModel : public testing::Environment {
 public:
  void SetUp() override {
    // The child of a death test in the "threadsafe" style (a new copy of this program)
    // starts from nothing, as a fresh program does: the tests of the start itself use
    // that style.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvRegisterServiceFunctions(), STS_KORVANE_SUCCESS) << KvError();
  }
};

[[maybe_unused]] testing::Environment* const started = testing::AddGlobalTestEnvironment(new StartedObjectModel);

}  // namespace started_object_model
