// Validity checks against a development server: objects and property values checked by
// name and by identifier, the states the checks run in, and what a failing check reports.
#include <string>

#include "api_test_support.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

namespace checks_test {

// Checks one object, or one of its properties given by name or identifier, and compares the status
// and the connection state afterwards. Null arguments are tried without a server; the other tests
// use a fixture that starts one, connects, and ends whatever access a test leaves open. Those
// tests first start a transaction, because the domain they check is created inside it. They cover
// a domain that passes, properties that do not fit the call, and a value that becomes invalid when
// another attribute changes.
TEST(ChecksArguments, NullContextAndNames) {
  EXPECT_EQ(KvCtxCheckObject(nullptr, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxCheckProperty(nullptr, "KvName", 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_CheckProperty(nullptr, 1, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxCheckAttribute(nullptr, "KvName", 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_CheckAttribute(nullptr, 1, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxCheckRelationship(nullptr, "KvSuccessors", 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_CheckRelationship(nullptr, 1, 1), STS_KORVANE_NULLPOINTER);
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  // The context was never connected, yet the null name is what gets reported. The identifier forms
  // take no name, so only the three name forms appear here.
  EXPECT_EQ(KvCtxCheckProperty(ctx, nullptr, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxCheckAttribute(ctx, nullptr, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxCheckRelationship(ctx, nullptr, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

#ifdef KVS_PROGRAM_PATH

// The test framework builds a new fixture object for each test, so each has its own server object
// and context.
class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves the test body out, but TearDown still runs and finds ctx_ null.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server_.Log();
  }
  void TearDown() override {
    // Null when SetUp skipped or failed before the context was allocated.
    if (ctx_ == nullptr) return;
    // Tests may end inside a transaction or version access. It is ended here before the
    // disconnect, which is expected to succeed; aborting also discards domains that were never
    // committed.
    const KvConnectionState state = ctx_->State();
    if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx_);
    if (state == TRANSACTION) KvCtxAbortTransaction(ctx_);
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxFreeContext(ctx_), STS_KORVANE_SUCCESS);
  }

  // A new domain in the open transaction.
  KvOid NewDomain(const char* name, int32_t basic_type) {
    // Stays 0 if the creation fails. The checks in this helper do not stop the test, since a fatal
    // assertion cannot be used in a function that returns a value.
    KvOid made = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
    // The call takes a non-const value pointer even for input, hence the cast.
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", kKvString, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvBasicType", kKvInteger, &basic_type, 0), STS_KORVANE_SUCCESS)
        << KvError();
    return made;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
};

TEST_F(ChecksTest, SoundObjectPassesEveryCheck) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvOid domain = NewDomain("checked", kKvString);
  // The identifiers of the same two properties that are named as strings below, so both forms of a
  // check are tried on the same property.
  const KvOid name_attribute = ctx_->PredefinedOid(kKvPdName);
  const KvOid type_of = ctx_->PredefinedOid(kKvPdAttributeTypeOf);
  EXPECT_EQ(KvCtxCheckObject(ctx_, domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCheckProperty(ctx_, "KvName", domain), STS_KORVANE_SUCCESS) << KvError();
  // NewDomain sets only the name and the basic type, so this relationship passes without the test
  // having added anything to it.
  EXPECT_EQ(KvCtxCheckProperty(ctx_, "KvAttributeTypeOf", domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtx_CheckProperty(ctx_, name_attribute, domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtx_CheckProperty(ctx_, type_of, domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCheckAttribute(ctx_, "KvName", domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtx_CheckAttribute(ctx_, name_attribute, domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCheckRelationship(ctx_, "KvAttributeTypeOf", domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtx_CheckRelationship(ctx_, type_of, domain), STS_KORVANE_SUCCESS) << KvError();
  // The checks run in SRVCHECK and hand the transaction back as it was.
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // The commit keeps the domain for the version access further down; an abort would discard it.
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  // Outside a transaction or version access nothing is checked; in a version access the
  // state stays VERSIONMODE.
  EXPECT_EQ(KvCtxCheckObject(ctx_, domain), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(KvCtxCheckProperty(ctx_, "KvName", domain), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(KvCtx_CheckAttribute(ctx_, name_attribute, domain), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(KvCtxCheckRelationship(ctx_, "KvAttributeTypeOf", domain), STS_KORVANE_NOTRANORVERSION);
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCheckObject(ctx_, domain), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCheckAttribute(ctx_, "KvName", domain), STS_KORVANE_SUCCESS) << KvError();
  // TearDown reads this state to know that it must end a version access, not a transaction.
  EXPECT_EQ(ctx_->State(), VERSIONMODE);
}

TEST_F(ChecksTest, PropertiesThatAreNotThere) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvOid domain = NewDomain("probed", kKvString);
  // Three mismatches: a name that no property has, a relationship given to the attribute check,
  // and an attribute given to the relationship check. Only failure is required, not a particular
  // code.
  EXPECT_NE(KvCtxCheckProperty(ctx_, "NoSuchProperty", domain), STS_KORVANE_SUCCESS);
  EXPECT_NE(KvCtxCheckAttribute(ctx_, "KvAttributeTypeOf", domain), STS_KORVANE_SUCCESS);
  EXPECT_NE(KvCtxCheckRelationship(ctx_, "KvName", domain), STS_KORVANE_SUCCESS);
  // The domain's own identifier names an existing object that is not a property, and this case has
  // a definite code.
  EXPECT_EQ(KvCtx_CheckProperty(ctx_, domain, domain), STS_KORVANE_PROPERTYEXPECTED);
  // Failing checks must restore the transaction state just as passing ones do.
  EXPECT_EQ(ctx_->State(), TRANSACTION);
}

// A value that its check refuses: precision and scale out of range on a numeric domain.
TEST_F(ChecksTest, RefusedValueIsReported) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // The domain starts as a string type, so that the precision and scale can be stored and pass
  // their check first.
  const KvOid domain = NewDomain("money", kKvString);
  // Precision 20 and scale 0, stored as a list of two integers.
  int32_t precision_scale[2] = {20, 0};
  ASSERT_EQ(KvCtxSetValue(ctx_, domain, "KvPrecisionScale", kKvIntegerList, precision_scale, 1, KvSize{2}),
            STS_KORVANE_SUCCESS)
      << KvError();
  // Passes while the basic type is a string: the pair is not refused for its numbers alone.
  EXPECT_EQ(KvCtxCheckAttribute(ctx_, "KvPrecisionScale", domain), STS_KORVANE_SUCCESS) << KvError();
  // Only the basic type changes. The stored pair is still 20 and 0, but the check now judges it as
  // a numeric format and refuses it, so the result depends on both attributes.
  int32_t numeric = KV_NUMERIC;
  ASSERT_EQ(KvCtxSetValue(ctx_, domain, "KvBasicType", kKvInteger, &numeric, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(kvtest::FailsWith(KvCtxCheckAttribute(ctx_, "KvPrecisionScale", domain), STS_KORVANE_INVALNUMFORMAT,
                                "Invalid numeric format"));
  // The general property check must report the same code as the attribute check.
  EXPECT_EQ(KvCtxCheckProperty(ctx_, "KvPrecisionScale", domain), STS_KORVANE_INVALNUMFORMAT);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace checks_test
