// Plan generation of search conditions and FROM sources.
#include <gtest/gtest.h>

#include <string>

#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

class CondTest : public kvtest::PlanGenTest {
 protected:
  void SetUp() override {
    PlanGenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      const KvOid names = NewNamed("KvEntryPointDictionary", "names");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, names, "KvEntryPointOf", name_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      d_ = NewNamed("KvClass", "D");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, d_, "KvSuperclasses", c_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }));
  }
  KvOid d_ = 0;
};

TEST_F(CondTest, Probe) {
  for (const char* text : {"SELECT a FROM C WHERE ENTRY_POINT(names) = 'k'", "SELECT a FROM C WHERE C.ENTRY_POINT(names) LIKE 'k%'",
                           "SELECT a FROM C x WHERE x.r.x = 5", "SELECT a FROM C x WHERE OID = '0x1A'",
                           "SELECT a FROM C x WHERE x.OID = '0x1A'",
                           "SELECT a FROM C x WHERE x.r = '0x1A'", "SELECT a FROM C x WHERE x IS OF (D)",
                           "SELECT a FROM C x WHERE x.r IS OF (E)",
                           "SELECT a FROM C x WHERE ANY x.r IN SELECTION(x.r)", "SELECT a FROM C WHERE b IS NULL",
                           "SELECT a FROM C WHERE b IN (1,2,3)", "SELECT a FROM C WHERE l IN (1,2,3)",
                           "SELECT a FROM C WHERE 1 IN l",
                           "SELECT a FROM C x, E y WHERE x.r = y.OID",
                           "SELECT a FROM (SELECTION(C.OID)) ", "SELECT * FROM E WHERE ANY s IN r"}) {
    Generated& g = Generate(text);
    std::cout << text << "\n status " << std::hex << g.status << std::dec << " " << g.error << "\n"
              << sqlDumpQuery(g.gen.ctx) << "\n";
    if (g.lists) std::cout << sqlDumpQueryLists(*g.lists) << "\n";
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
