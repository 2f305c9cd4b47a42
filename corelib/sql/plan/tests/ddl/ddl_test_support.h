// A development server for schema statements run through KvCtxSQLExecDirect, and the
// reads that check the schema they leave through the client interface.
#ifndef KVSQL_PLAN_TESTS_DDL_TEST_SUPPORT_H
#define KVSQL_PLAN_TESTS_DDL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {

// Runs schema statements on one statement handle against a live server and reads back the schema
// objects they leave. SetUp allocates the handle; Exec and Run send text through it, and Type and
// Info then ask the same handle about the statement, so call them before running another. The
// lookups turn names into object ids, which the value and successor readers take, inside Reading
// or an open transaction. A failed lookup is recorded and gives 0, while Int, IntList and
// Successors report nothing and return a fallback.
class DdlTest : public LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    // A fatal failure or skip in the base SetUp returns only from that function, so without this
    // check the allocation would go on with a context that may not be set up.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
  }

  KvStatus Exec(const std::string& text) { return KvCtxSQLExecDirect(ctx_, statement_, text.c_str()); }

  // Runs each statement; the first failure is reported with its message.
  ::testing::AssertionResult Run(const std::vector<std::string>& texts) {
    // Statements go out in order and stop at the first failure, so a COMMIT at the end of the list
    // is not sent when an earlier text fails.
    for (const std::string& text : texts) {
      const KvStatus st = Exec(text);
      if (st != STS_KORVANE_SUCCESS) {
        return ::testing::AssertionFailure() << text << ": 0x" << std::hex << st << " " << KvError();
      }
    }
    return ::testing::AssertionSuccess();
  }

  SqlStatementType Type() {
    SqlStatementType type = 0;
    EXPECT_EQ(KvCtxSQLGetStmtType(ctx_, statement_, &type), STS_KORVANE_SUCCESS) << KvError();
    return type;
  }
  std::string Info(int32_t number) {
    char text[128] = {};
    KvSize size = sizeof text;
    return KvCtxSQLGetStmtInfo(ctx_, statement_, number, text, &size) == STS_KORVANE_SUCCESS ? text
                                                                                             : "(unset)";
  }

  // Reads of the schema; they need a transaction or a version access.
  KvOid Class(const char* name) {
    KvOid found = 0;
    // ASSERT_EQ cannot be used in a function that returns a value, so the failure is only recorded
    // and the caller goes on with id 0.
    EXPECT_EQ(KvCtxGetClass(ctx_, &found, name), STS_KORVANE_SUCCESS) << name << ": " << KvError();
    return found;
  }
  bool ClassExists(const std::string& name) {
    KvOid found = 0;
    // Absence is a valid answer here, so unlike Class this records no failure.
    return KvCtxGetClass(ctx_, &found, name.c_str()) == STS_KORVANE_SUCCESS;
  }
  KvOid Attribute(const char* class_name, const char* name) {
    KvOid found = 0;
    EXPECT_EQ(KvCtxGetClassAttribute(ctx_, &found, class_name, name), STS_KORVANE_SUCCESS)
        << class_name << "." << name << ": " << KvError();
    return found;
  }
  KvOid Relationship(const char* class_name, const char* name) {
    KvOid found = 0;
    EXPECT_EQ(KvCtxGetClassRelationship(ctx_, &found, class_name, name), STS_KORVANE_SUCCESS)
        << class_name << "." << name << ": " << KvError();
    return found;
  }
  KvOid TypeObject(KvOid attribute) {
    KvOid type = 0;
    // Basic type and maximum size are read from this separate type object, while KvNullable is
    // read from the attribute itself.
    EXPECT_EQ(KvCtx_GetAttributeType(ctx_, &type, attribute), STS_KORVANE_SUCCESS) << KvError();
    return type;
  }
  // An integer or boolean value; missing when unset (or NULL).
  int32_t Int(KvOid object, const char* attribute, int32_t missing = -99) {
    int32_t value = missing;
    KvSize size = sizeof value;
    KvType type = KV_NULL;
    // A failed call and a null value both give the fallback; -99 matches neither 0 nor 1, so an
    // unset flag cannot pass for either.
    if (KvCtxGetValue(ctx_, object, attribute, &type, &value, nullptr, &size, nullptr) !=
            STS_KORVANE_SUCCESS ||
        type == KV_NULL) {
      return missing;
    }
    return value;
  }
  std::vector<int32_t> IntList(KvOid object, const char* attribute) {
    void* value = nullptr;
    KvSize rank = 0;
    KvType type = KV_NULL;
    std::vector<int32_t> out;
    if (KvCtxMGetValue(ctx_, object, attribute, &type, &value, &rank, nullptr) != STS_KORVANE_SUCCESS)
      return out;
    KvSize count = 0;
    if (value != nullptr && KvCtxGetDimension(ctx_, object, attribute, 0, &count) == STS_KORVANE_SUCCESS) {
      // Elements are taken as 32-bit words without a look at type, so the attribute must hold an
      // integer list. The count comes from dimension 0, not from rank.
      const auto* words = static_cast<const int32_t*>(value);
      out.assign(words, words + count);
    }
    KvMFree(value);
    return out;
  }
  std::string Name(KvOid object) {
    char text[257] = {};  // a name of 256 bytes and its end
    KvSize size = sizeof text;
    EXPECT_EQ(KvCtxGetValue(ctx_, object, "KvName", nullptr, text, nullptr, &size, nullptr),
              STS_KORVANE_SUCCESS)
        << KvError();
    return text;
  }
  std::vector<KvOid> Successors(KvOid object, const char* relationship) {
    KvSize count = 0;
    KvOid* oids = nullptr;
    std::vector<KvOid> out;
    if (KvCtxMGetSuccessors(ctx_, &count, &oids, object, relationship) == STS_KORVANE_SUCCESS) {
      out.assign(oids, oids + count);
      KvMFree(oids);
    }
    return out;
  }
  std::vector<std::string> Names(const std::vector<KvOid>& objects) {
    std::vector<std::string> names;
    for (KvOid object : objects) names.push_back(Name(object));
    return names;
  }
  std::vector<std::string> SuccessorNames(KvOid object, const char* relationship) {
    return Names(Successors(object, relationship));
  }

  // Reads in a version access of the committed state.
  template <typename Read>
  void Reading(Read read) {
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
    // A fatal assertion inside the callable returns only from the callable, so the version access
    // is still ended below.
    read();
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  }

  KvStmt statement_ = 0;
};

}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH

#endif  // KVSQL_PLAN_TESTS_DDL_TEST_SUPPORT_H
