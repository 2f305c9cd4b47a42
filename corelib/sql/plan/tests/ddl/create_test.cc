// CREATE TABLE, INDEX and ENTRY_POINT DICTIONARY run against a development server, and
// the schema they leave read back through the client interface.
#include "ddl_test_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::DdlTest;
using kvtest::FailsWith;

TEST_F(DdlTest, CreateTableDefinesTypesNullabilityAndDefaults) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (name VARCHAR(80) NOT NULL, age SHORT DEFAULT 0, scores LIST(INTEGER, 10))"}));
  EXPECT_EQ(Type(), 15);
  EXPECT_EQ(Info(14), "Person");
  ASSERT_TRUE(Run({"COMMIT"}));

  Reading([&] {
    const KvOid person = Class("Person");
    EXPECT_EQ(SuccessorNames(person, "KvAttributes"), (std::vector<std::string>{"name", "age", "scores"}));
    const KvOid name = Attribute("Person", "name");
    EXPECT_EQ(Int(name, "KvNullable"), 0);
    EXPECT_EQ(Int(TypeObject(name), "KvBasicType"), KV_STRING);
    EXPECT_EQ(Int(TypeObject(name), "KvMaxSize"), 80);
    const KvOid age = Attribute("Person", "age");
    EXPECT_EQ(Int(age, "KvNullable"), 1);
    EXPECT_EQ(Int(TypeObject(age), "KvBasicType"), KV_SHORT);
    const KvOid scores = Attribute("Person", "scores");
    EXPECT_EQ(Int(TypeObject(scores), "KvBasicType"), KV_INTEGER_LIST);
    EXPECT_EQ(IntList(TypeObject(scores), "KvMaxElements"), (std::vector<int32_t>{10}));
  });

  // A new object reads the default.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid someone = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &someone, "Person"), STS_KORVANE_SUCCESS) << KvError();
  int16_t value = -1;
  KvSize size = sizeof value;
  int is_default = 0;
  ASSERT_EQ(KvCtxGetValue(ctx_, someone, "age", nullptr, &value, nullptr, &size, &is_default), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(is_default);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
