// Stored methods created, called and compiled through KvCtxSQLExecDirect against a
// development server: the method's own objects, and the value a CALL hands back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ddl_test_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::DdlTest;

// CREATE and CALL run in separate steps because Type() and Info() are read after each one, before
// another statement runs on the same handle.
TEST_F(DdlTest, StaticMethodIsCreatedThenCalled) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT"}));
  ASSERT_TRUE(Run({"CREATE STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN v * 2; END"}));
  EXPECT_EQ(Type(), 15);
  EXPECT_EQ(Info(18), "twice");
  ASSERT_TRUE(Run({"COMMIT"}));

  ASSERT_TRUE(Run({"CALL Person::twice(21)"}));
  EXPECT_EQ(Type(), 17);
  KvType type = 0;
  int32_t value = 0;
  KvSize size = sizeof value;
  // Index 0 holds the method's return value, not its argument: 21 goes in and 21 * 2 = 42 comes
  // back.
  ASSERT_EQ(KvCtxSQLGetParamValue(ctx_, statement_, 0, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(value, 42);
}

TEST_F(DdlTest, MethodWithoutParametersHasTheShortSignature) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT"}));
  ASSERT_TRUE(Run({"CREATE STATIC METHOD one() RETURNS INTEGER FOR Person BEGIN RETURN 1; END", "COMMIT"}));
  Reading([&] {
    KvOid method = 0;
    // The loop keeps the last successor, which is enough because Person has one method here. With
    // none, method stays 0 and the assertion below stops the read.
    for (KvOid m : Successors(Class("Person"), "KvMethods")) method = m;
    ASSERT_NE(method, 0u);
    uint8_t bytes[16] = {};
    KvSize size = sizeof bytes;
    KvType type = 0;
    // size goes in as the buffer's 16 bytes and comes back as the length of the value, so the
    // comparison below checks length as well as content.
    ASSERT_EQ(KvCtxGetValue(ctx_, method, "KvSignature", &type, bytes, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), (std::vector<uint8_t>{0x00, 0x01, 0x2E, 0x00}));
  });
}


TEST_F(DdlTest, MethodCallingOneNotYetCreatedWaitsForCompileAll) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT"}));
  // The status is not success, yet outer stays in the transaction: the COMMIT below is refused
  // because of it, and COMPILE ALL later completes it.
  EXPECT_EQ(Exec("CREATE STATIC METHOD outer(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN Person::inner(v); END"),
            STS_KORVANE_UNRESOLVED_METHOD)
      << KvError();
  // Creating inner does not recompile outer, so the next COMMIT still fails.
  ASSERT_TRUE(Run({"CREATE STATIC METHOD inner(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN v + 1; END"}));
  // The signature-only method keeps the commit back until it is compiled whole, and the
  // refusal names it.
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_UNRESOLVED_METHOD) << KvError();
  EXPECT_EQ(
      std::string(KvError()),
      "KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method outer references unresolved method Try SQL statement "
      "\"COMPILE ALL\" to see which method is failing");
  // Recompiling leaves an unchanged signature alone, so COMPILE ALL ends.
  ASSERT_TRUE(Run({"COMPILE ALL"}));
  EXPECT_EQ(Type(), 19);
  // Info(18) gives this fixed word where a CREATE gives the method's name.
  EXPECT_EQ(Info(18), "__ALL__");
  ASSERT_TRUE(Run({"COMMIT", "CALL Person::outer(1)"}));
  KvType type = 0;
  int32_t value = 0;
  KvSize size = sizeof value;
  ASSERT_EQ(KvCtxSQLGetParamValue(ctx_, statement_, 0, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
  // outer(1) returns inner(1), which is 1 + 1 = 2.
  EXPECT_EQ(value, 2);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
