// A development server of the test's own with one context connected to it, and helpers
// that build schema objects in schema-change mode. Tests skip when the server program
// is not built.
#ifndef KORVANE_API_TESTS_LIVE_API_FIXTURE_H
#define KORVANE_API_TESTS_LIVE_API_FIXTURE_H

#include <string>
#include <vector>

#include "api_test_support.h"
#include "live_server.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {

class LiveApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ctx_ = NewConnectedContext();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    for (KvContext* ctx : contexts_) Release(ctx);
  }

  // A context connected to the test's server; null after a failure (reported).
  KvContext* NewConnectedContext(const char* host = "127.0.0.1") {
    KvContext* ctx = nullptr;
    EXPECT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    if (ctx == nullptr) return nullptr;
    contexts_.push_back(ctx);
    const KvStatus st = KvCtxConnectDatabase(ctx, host, server_.database().c_str(), nullptr, nullptr);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError() << "\n" << server_.Log();
    return st == STS_KORVANE_SUCCESS ? ctx : nullptr;
  }

  // Ends whatever the context has open and frees it.
  static void Release(KvContext* ctx) {
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx, &state);
    if (state == VERSIONMODE || state == STREAMVERSIONMODE) KvCtxEndVersionAccess(ctx);
    if (state != INITED && state != CONNECTED && state != VERSIONMODE && state != STREAMVERSIONMODE) {
      KvCtxAbortTransaction(ctx);
    }
    if (state != INITED) KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
  }

  // A type object of `basic_type`; numerics get `precision` and `scale`.
  KvOid NewType(KvType basic_type, int32_t precision = 9, int32_t scale = 2) {
    KvOid type = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &type, "KvType"), STS_KORVANE_SUCCESS) << KvError();
    int32_t code = basic_type;
    EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvBasicType", KV_INTEGER, &code, 0), STS_KORVANE_SUCCESS) << KvError();
    if (basic_type == KV_NUMERIC || basic_type == KV_NUMERIC_LIST) {
      int32_t precision_scale[2] = {precision, scale};
      EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvPrecisionScale", KV_INTEGER_LIST, precision_scale, 1, KvSize{2}),
                STS_KORVANE_SUCCESS)
          << KvError();
    }
    return type;
  }

  // An instance of the meta-schema class `meta_class` named `name`.
  KvOid NewNamed(const char* meta_class, const char* name) {
    KvOid made = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, meta_class), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
    return made;
  }

  // An attribute `name` of type `type` added to `owner`; returns the attribute.
  KvOid AddAttribute(KvOid owner, const char* name, KvOid type) {
    const KvOid attribute = NewNamed("KvAttribute", name);
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, attribute, "KvAttributeType", type, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, owner, "KvAttributes", attribute, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    return attribute;
  }

  // A relationship `name` of `owner` whose successors are of class `target`.
  KvOid AddRelationship(KvOid owner, const char* name, KvOid target) {
    const KvOid relationship = NewNamed("KvRelationship", name);
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, relationship, "KvSuccessors", target, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, owner, "KvRelationships", relationship, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    return relationship;
  }

  // A relationship `name` of `owner` to `target` with its inverse `inverse_name` of
  // `target` back to `owner`; the first keeps its order when `ordered`. Returns the first.
  KvOid AddRelationshipPair(KvOid owner, const char* name, KvOid target, const char* inverse_name, bool ordered) {
    const KvOid relationship = AddRelationship(owner, name, target);
    const KvOid inverse = AddRelationship(target, inverse_name, owner);
    if (ordered) {
      int32_t keeps_order = 1;
      EXPECT_EQ(KvCtxSetValue(ctx_, relationship, "KvPreserveOrder", KV_BOOLEAN, &keeps_order, 0),
                STS_KORVANE_SUCCESS)
          << KvError();
    }
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, relationship, "KvInverseRelationship", inverse, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    return relationship;
  }

  // Runs `build` in a schema-change transaction and commits it.
  template <typename Build>
  void InSchemaTransaction(Build build) {
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    build();
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 0), STS_KORVANE_SUCCESS) << KvError();
  }

  // The first column of every row `statement` answered, as integers, read through the
  // client interface.
  std::vector<int64_t> FirstColumn(KvStmt statement) {
    std::vector<int64_t> values;
    KvStream stream = 0;
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
    for (KvStatus next = KvCtxSQLNext(ctx_, stream); next == STS_KORVANE_SUCCESS; next = KvCtxSQLNext(ctx_, stream)) {
      KvType type = 0;
      int64_t value = 0;
      KvSize size = sizeof value;
      EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
      values.push_back(value);
    }
    KvCtxCloseStream(ctx_, stream);
    return values;
  }

  LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
  std::vector<KvContext*> contexts_;
};

}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH

#endif  // KORVANE_API_TESTS_LIVE_API_FIXTURE_H
