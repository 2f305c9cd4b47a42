// A round trip through the development server, started as its own process: connecting
// to a database without meta-schema (which writes it), a transaction with reads of the
// meta-schema, a named commit, and disconnecting; values of every type and ordered
// successors written, committed and read back over a new connection.

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "live_server.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/valuetype.h"

namespace roundtrip_test {

#ifdef KVS_PROGRAM_PATH

// Tests the client API against a real server process, judging each write by what a later
// transaction or connection reads. RoundTripTest owns the server. ValueRoundTripTest adds one
// connected context, which TearDown unwinds while the server object still exists. CreateDomain and
// ExpectDomain open and end a transaction themselves, so they need a connected context with none
// open. For values, the table from ValueCases drives both sides: CreateSampleSchema makes an
// attribute from each row, and the test then sets and compares the same rows. That schema must be
// committed before a Sample object can be created.
class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function alone, so a derived SetUp has to test IsSkipped()
    // itself before going on.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
  }
  // A failed ASSERT leaves just this helper, so a caller that depends on the server checks
  // ServerUp() afterwards.
  void StartServer() { ASSERT_TRUE(server_.Start()) << server_.Log(); }
  void KillServer() { server_.Kill(); }
  bool ServerUp() const { return server_.pid() > 0; }
  std::string ServerLog() const { return server_.Log(); }

  // GoogleTest builds a new fixture object for each test, so tests do not share a LiveServer. The
  // restart test kills and starts this same object.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
};

// A domain (the meta-schema class that asks least of a new instance) named `name`,
// created and committed; 0 after a failure.
KvOid CreateDomain(KvContext* ctx, const char* name) {
  // Stays 0 until the create call fills it in; 0 is also the failure result.
  KvOid made = 0;
  int32_t basic_type = kKvString;
  // The chain stops at the first call that fails, so the KvError() text printed below belongs to
  // that call.
  const bool ok = KvCtxStartTransaction(ctx, 0) == STS_KORVANE_SUCCESS &&
                  KvCtxCreateObject(ctx, &made, "KvDomain") == STS_KORVANE_SUCCESS &&
                  KvCtxSetValue(ctx, made, "KvName", kKvString, const_cast<char*>(name), 0) == STS_KORVANE_SUCCESS &&
                  KvCtxSetValue(ctx, made, "KvBasicType", kKvInteger, &basic_type, 0) == STS_KORVANE_SUCCESS &&
                  KvCtxCommitTransaction(ctx, nullptr, nullptr) == STS_KORVANE_SUCCESS;
  EXPECT_TRUE(ok) << KvError();
  // `made` may already hold an identifier when a later step such as the commit failed, so it is
  // handed out only if the whole chain succeeded.
  return ok ? made : 0;
}

// In a transaction of its own: `object` is a domain named `name`.
void ExpectDomain(KvContext* ctx, KvOid object, const char* name) {
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int is_default = 1;
  ASSERT_EQ(KvCtxMGetValue(ctx, object, "KvName", &type, &value, &rank, &is_default), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(type, kKvString);
  EXPECT_EQ(is_default, 0);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<const char*>(value), name);
  // The M form hands over allocated memory, which the caller releases with KvMFree.
  KvMFree(value);
  int instance = 0;
  // The name alone does not show the class, so membership of KvDomain is checked separately.
  EXPECT_EQ(KvCtxIsInstanceOf(ctx, &instance, object, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(instance, 1);
  // Nothing was written, so aborting loses nothing and leaves the context ready for another
  // transaction or a disconnect.
  EXPECT_EQ(KvCtxAbortTransaction(ctx), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(RoundTripTest, ConnectTransactCommitDisconnect) {
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(ServerUp());
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError() << "\n" << ServerLog();
  EXPECT_EQ(ctx->State(), CONNECTED);
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx, 0), 16147u);
  int32_t chosen = 0;
  ASSERT_EQ(KvCtxGetConnectionOption(ctx, 8, &chosen), STS_KORVANE_SUCCESS);
  EXPECT_EQ(chosen, 20);
  // Freeing a connected context is refused and leaves it working.
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_INVALOP);
  EXPECT_EQ(ctx->State(), CONNECTED);

  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), TRANSACTION);

  // The attributes of the class KvAttribute (KvName, KvDefaultValue, KvNullable,
  // KvSharable), through the caller-array and M forms.
  const KvOid attribute_class = ctx->PredefinedOid(kKvPdAttribute);
  // Stops here on 0, since the successor calls below need a real object to start from.
  ASSERT_NE(attribute_class, 0u);
  KvOid* all = nullptr;
  KvSize total = 0;
  // This list, allocated by the library, is the reference against which the caller-array form is
  // compared.
  ASSERT_EQ(KvCtxMGetSuccessors(ctx, &total, &all, attribute_class, "KvAttributes"), STS_KORVANE_SUCCESS)
      << KvError();
  // Must hold before going on: the refusal below needs a list longer than one element, and room[0]
  // needs a list that is not empty.
  ASSERT_EQ(total, 4u);
  KvOid few[1] = {0};
  // `count` works both ways: it gives the capacity of the array on entry and receives the number
  // of elements. Here 1 goes in and, although the call is refused, 4 comes back.
  KvSize count = 1;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetSuccessors(ctx, &count, few, attribute_class, "KvAttributes"),
                                STS_KORVANE_ARRAYTOOSMALL, std::to_string(total) + " elements needed"));
  EXPECT_EQ(count, total);
  std::vector<KvOid> room(total);
  // Set again so that the capacity passed is the real size of `room`, even if the check on the
  // refused call did not hold.
  count = total;
  ASSERT_EQ(KvCtxGetSuccessors(ctx, &count, room.data(), attribute_class, "KvAttributes"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, total);
  // A byte comparison also requires both forms to give the same order.
  EXPECT_EQ(std::memcmp(room.data(), all, total * sizeof(KvOid)), 0);
  EXPECT_EQ(room[0], ctx->PredefinedOid(kKvPdName));
  EXPECT_EQ(KvMFree(all), STS_KORVANE_SUCCESS);
  // The refused call for the short array has not ended the transaction.
  EXPECT_EQ(ctx->State(), TRANSACTION);

  char* version = nullptr;
  ASSERT_EQ(KvCtxCommitTransaction(ctx, "rt", &version), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), CONNECTED);
  ASSERT_NE(version, nullptr);
  // The returned name is longer than the one given: the two characters of "rt" come first and
  // eight more follow.
  EXPECT_EQ(std::strlen(version), 10u);
  EXPECT_EQ(std::strncmp(version, "rt", 2), 0);
  KvMFree(version);

  // An object made in one transaction is there in the next.
  const KvOid made = CreateDomain(ctx, "rt-domain");
  ASSERT_NE(made, 0u);
  ExpectDomain(ctx, made, "rt-domain");
  // The disconnect has to come before the free, because a connected context refuses to be freed.
  ASSERT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx->State(), INITED);
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

// A second connection finds the meta-schema the first one wrote, under the same
// identifiers, and the objects committed before; so does a connection to a server
// restarted after being killed.
TEST_F(RoundTripTest, ReconnectAndRestartKeepMetaSchemaAndObjects) {
  ASSERT_TRUE(ServerUp());
  KvContext* first = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&first), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(first, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError() << "\n" << ServerLog();
  std::vector<KvOid> predefined;
  // Copied out now because `first` is freed before the comparison.
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) predefined.push_back(first->PredefinedOid(index));
  const KvOid kept = CreateDomain(first, "kept-domain");
  ASSERT_NE(kept, 0u);
  ASSERT_EQ(KvCtxDisconnectDatabase(first), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxFreeContext(first), STS_KORVANE_SUCCESS);

  // The lambda returns void, which the ASSERT macros need. It uses a fresh context each time, so
  // no identifier can come from the state of an earlier one.
  auto check_again = [&](const char* when) {
    // Adds the label to failures reported from ExpectDomain too, which tells the two runs apart.
    SCOPED_TRACE(when);
    KvContext* ctx = nullptr;
    ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << ServerLog();
    for (int32_t index = 0; index < kKvPredefinedCount; ++index) {
      EXPECT_EQ(ctx->PredefinedOid(index), predefined[static_cast<size_t>(index)]) << "index " << index;
    }
    ExpectDomain(ctx, kept, "kept-domain");
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
  };
  check_again("reconnect");
  // All contexts are disconnected and freed by now, so the kill tests what the server kept, not
  // how a client copes with a lost connection.
  KillServer();
  StartServer();
  ASSERT_TRUE(ServerUp());
  check_again("after kill -9 and restart");
}

// ---- Values of every kind through the server ----------------------------------------------

template <typename T>
std::vector<unsigned char> Bytes(std::initializer_list<T> values) {
  // The buffer holds the values as they lie in memory, the form in which the API takes them. Four
  // int32_t values, for example, give 16 bytes. T must be trivially copyable because of the
  // memcpy.
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

KvNumeric Numeric(const char* text) {
  KvNumeric value{};
  // The 9 and 2 must agree with the precision and scale that NewType gives numeric attributes,
  // since the value read back is compared byte by byte. "1234567.89" uses all nine digits.
  EXPECT_EQ(KvNumericBuild(&value, text, 9, 2), STS_KORVANE_SUCCESS) << text;
  return value;
}

KvTimestamp Timestamp(const char* text) {
  // Starting from zeroed fields keeps stray values out of the later byte comparison.
  KvTimestamp value{};
  EXPECT_EQ(KvTimestampBuild(&value, text, 1), STS_KORVANE_SUCCESS) << text;
  return value;
}

// One attribute of the class Sample: its type, the value given in the caller's form and
// the dimensions it is set with.
struct ValueCase {
  const char* attribute;
  KvType type;
  std::vector<unsigned char> value;
  // Empty for a single value. Otherwise the product of the dimensions is the number of elements in
  // `value`: {2, 3} goes with six integers.
  std::vector<KvSize> dims;
};

std::vector<ValueCase> ValueCases() {
  const KvNumeric n1 = Numeric("1234567.89");
  const KvNumeric n2 = Numeric("-0.05");
  const KvTimestamp t1 = Timestamp("2026-12-14 07:30:15.250000");
  const KvTimestamp t2 = Timestamp("1999-12-31 23:59:59");
  // Attribute names must be unique, as they become attributes of one class. A row may have at most
  // three dimensions, because the test that sets the values has no call for more. The 0 at the
  // start of someBytes would cut the value short if it were handled as a C string.
  return {
      {"aChar", kKvChar, Bytes<char>({'k'}), {}},
      {"aByte", kKvByte, Bytes<uint8_t>({0xfe}), {}},
      {"aBoolean", kKvBoolean, Bytes<int32_t>({1}), {}},
      {"aShort", kKvShort, Bytes<int16_t>({-12345}), {}},
      {"anInteger", kKvInteger, Bytes<int32_t>({-2000000000}), {}},
      {"aLong", kKvLong, Bytes<int64_t>({-9000000000000000000LL}), {}},
      {"aFloat", kKvFloat, Bytes<float>({3.25f}), {}},
      {"aDouble", kKvDouble, Bytes<double>({-1.0e300}), {}},
      {"aNumeric", kKvNumeric, Bytes<KvNumeric>({n1}), {}},
      {"aTimestamp", kKvTimestamp, Bytes<KvTimestamp>({t1}), {}},
      {"someShorts", kKvShortList, Bytes<int16_t>({1, -2, 3}), {3}},
      {"someIntegers", kKvIntegerList, Bytes<int32_t>({7, 0, -7, 70000}), {4}},
      {"someLongs", kKvLongList, Bytes<int64_t>({1LL << 40, -1}), {2}},
      {"someDoubles", kKvDoubleList, Bytes<double>({0.5, -2.75}), {2}},
      {"someNumerics", kKvNumericList, Bytes<KvNumeric>({n1, n2}), {2}},
      {"someTimestamps", kKvTimestampList, Bytes<KvTimestamp>({t2, t1}), {2}},
      {"someBytes", kKvBytes, Bytes<uint8_t>({0, 1, 0xff, 0x80}), {4}},
      {"aMatrix", kKvIntegerArray, Bytes<int32_t>({1, 2, 3, 4, 5, 6}), {2, 3}},
      {"aCube", kKvDoubleArray, Bytes<double>({1, 2, 3, 4, 5, 6, 7, 8}), {2, 2, 2}},
  };
}

class ValueRoundTripTest : public RoundTripTest {
 protected:
  void SetUp() override {
    RoundTripTest::SetUp();
    // A skip or failure in the base SetUp returns only from there; without this test the code
    // would go on to connect with no server running.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ServerUp());
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    Connect();
  }
  // GoogleTest runs this even when SetUp failed or a test stopped half way, so the cleanup goes by
  // the state it finds. From TRANSACTION it aborts, disconnects and frees; from CONNECTED it
  // disconnects and frees; from INITED it just frees.
  void TearDown() override {
    if (ctx_ != nullptr) {
      // If the state cannot be read, INITED remains and the context is simply freed.
      KvConnectionState state = INITED;
      KvCtxGetConnectionState(ctx_, &state);
      if (state != INITED && state != CONNECTED) KvCtxAbortTransaction(ctx_);
      if (state != INITED) KvCtxDisconnectDatabase(ctx_);
      KvCtxFreeContext(ctx_);
    }
    RoundTripTest::TearDown();
  }
  void Connect() {
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << ServerLog();
  }
  // Keeps the same context but gives it a new connection. Both tests commit first and keep their
  // object identifiers across the call.
  void Reconnect() {
    ASSERT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS) << KvError();
    Connect();
  }

  // Needs an open transaction, and makes a new KvType object on each call, so attributes do not
  // share one.
  KvOid NewType(KvType basic_type) {
    KvOid type = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &type, "KvType"), STS_KORVANE_SUCCESS) << KvError();
    // The attribute is set as an integer through a pointer, so the code is first copied into a
    // variable of exactly that width.
    int32_t code = basic_type;
    EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvBasicType", kKvInteger, &code, 0), STS_KORVANE_SUCCESS) << KvError();
    // Numerics, single or in a list, also need a precision and scale, passed as a list of one
    // dimension with two elements.
    if (basic_type == kKvNumeric || basic_type == kKvNumericList) {
      int32_t precision_scale[2] = {9, 2};
      EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvPrecisionScale", kKvIntegerList, precision_scale, 1, KvSize{2}),
                STS_KORVANE_SUCCESS)
          << KvError();
    }
    return type;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failure is
  // recorded and the caller carries on.
  KvOid NewNamed(const char* meta_class, const char* name) {
    KvOid made = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, meta_class), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", kKvString, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
    return made;
  }

  // The class Sample with one attribute per value case and an ordered relationship
  // links (Sample to Sample) whose inverse is linkedFrom.
  void CreateSampleSchema() {
    // Turns on schema-change mode before the transaction opens; the last step of this method sets
    // the option back to 0.
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    const KvOid sample = NewNamed("KvClass", "Sample");
    for (const ValueCase& c : ValueCases()) {
      const KvOid attribute = NewNamed("KvAttribute", c.attribute);
      // The type object is created while the arguments are evaluated, inside the same transaction
      // as the attribute that refers to it.
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, attribute, "KvAttributeType", NewType(c.type), KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, sample, "KvAttributes", attribute, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    }
    const KvOid name_attribute = NewNamed("KvAttribute", "label");
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, name_attribute, "KvAttributeType", NewType(kKvString), KVAPPEND),
              STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, sample, "KvAttributes", name_attribute, KVAPPEND), STS_KORVANE_SUCCESS);
    const KvOid links = NewNamed("KvRelationship", "links");
    const KvOid linked_from = NewNamed("KvRelationship", "linkedFrom");
    // Order is requested for links alone. The insertion places used by the successor test depend
    // on it. A boolean is passed as an int32_t.
    int32_t ordered = 1;
    ASSERT_EQ(KvCtxSetValue(ctx_, links, "KvPreserveOrder", kKvBoolean, &ordered, 0), STS_KORVANE_SUCCESS)
        << KvError();
    // Both ends are tied to Sample in two directions: the relationship names the class it leads
    // to, and the class lists the relationship as its own.
    for (const KvOid relationship : {links, linked_from}) {
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, relationship, "KvSuccessors", sample, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, sample, "KvRelationships", relationship, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    }
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, links, "KvInverseRelationship", linked_from, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    // The tests go on to create instances of Sample, which is ordinary work outside schema-change
    // mode.
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 0), STS_KORVANE_SUCCESS) << KvError();
  }

  // Null until SetUp allocates it, which is how TearDown recognises a skipped test.
  KvContext* ctx_ = nullptr;
};

TEST_F(ValueRoundTripTest, EveryValueTypeReadsBackAfterCommitAndReconnect) {
  // An ASSERT inside the helper returns only from the helper; this wrapper makes the test stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(CreateSampleSchema());
  const std::vector<ValueCase> cases = ValueCases();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid object = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &object, "Sample"), STS_KORVANE_SUCCESS) << KvError();
  for (const ValueCase& c : cases) {
    // The call takes a pointer to non-const data and the table row is const, so a copy is passed.
    std::vector<unsigned char> value = c.value;
    void* data = value.data();
    const KvSize rank = static_cast<KvSize>(c.dims.size());
    KvStatus st = STS_KORVANE_SUCCESS;
    // Dimensions are separate arguments, so each rank needs its own call: aLong takes the first,
    // someLongs the second, aMatrix the third with 2 and 3. The default branch reads dims[2] and
    // so relies on exactly three.
    switch (rank) {
      case 0: st = KvCtxSetValue(ctx_, object, c.attribute, c.type, data, 0); break;
      case 1: st = KvCtxSetValue(ctx_, object, c.attribute, c.type, data, 1, c.dims[0]); break;
      case 2: st = KvCtxSetValue(ctx_, object, c.attribute, c.type, data, 2, c.dims[0], c.dims[1]); break;
      default: st = KvCtxSetValue(ctx_, object, c.attribute, c.type, data, 3, c.dims[0], c.dims[1], c.dims[2]);
    }
    // EXPECT lets the loop continue, so one run reports all the attributes that could not be set.
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << c.attribute << ": " << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NO_FATAL_FAILURE(Reconnect());

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.attribute);
    KvType type = 0;
    void* value = nullptr;
    // Neither 99 nor the 1 below is an expected result, so a call that leaves them untouched is
    // noticed.
    KvSize rank = 99;
    int is_default = 1;
    ASSERT_EQ(KvCtxMGetValue(ctx_, object, c.attribute, &type, &value, &rank, &is_default), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(is_default, 0);
    const KvSize scalar_rank = c.type == kKvBytes ? 1 : 0;
    EXPECT_EQ(rank, c.dims.empty() ? scalar_rank : c.dims.size());
    // Dimensions are numbered from 0; for a single value the loop does not run.
    for (KvSize d = 0; d < c.dims.size(); ++d) {
      KvSize size = 0;
      EXPECT_EQ(KvCtxGetDimension(ctx_, object, c.attribute, d, &size), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(size, c.dims[d]) << "dimension " << d;
    }
    ASSERT_NE(value, nullptr);
    // Compares the size of the expected value, so the dimensions checked above are what would
    // reveal extra elements.
    EXPECT_EQ(std::memcmp(value, c.value.data(), c.value.size()), 0);
    KvMFree(value);
  }
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(ValueRoundTripTest, SuccessorsKeepTheirInsertionPlacesAndInverse) {
  ASSERT_NO_FATAL_FAILURE(CreateSampleSchema());
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid objects[4] = {};
  ASSERT_EQ(KvCtxCreateNumObjects(ctx_, 4, objects, "Sample"), STS_KORVANE_SUCCESS) << KvError();
  const KvOid owner = objects[0], b = objects[1], c = objects[2], d = objects[3];
  // The list grows from {b} to {c, b} when c goes first, and to {c, d, b} when d goes after c.
  // KVAFTER names an object that is already a successor, so c has to be added before d.
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, owner, "links", b, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, owner, "links", c, KVFIRST), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, owner, "links", d, KVAFTER, c), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NO_FATAL_FAILURE(Reconnect());

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<KvOid> expected{c, d, b};
  KvOid* all = nullptr;
  KvSize count = 0;
  ASSERT_EQ(KvCtxMGetSuccessors(ctx_, &count, &all, owner, "links"), STS_KORVANE_SUCCESS) << KvError();
  // The elements are copied into a vector for the comparison, after which the allocated array can
  // be released.
  EXPECT_EQ(std::vector<KvOid>(all, all + count), expected);
  KvMFree(all);
  // A caller array one short is refused with the count it needs.
  KvOid few[2] = {};
  count = 2;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetSuccessors(ctx_, &count, few, owner, "links"), STS_KORVANE_ARRAYTOOSMALL,
                                "3 elements needed"));
  EXPECT_EQ(count, 3u);
  // The test added to links alone, so finding the owner here shows that the inverse side was
  // maintained. Room for one element is enough: a second entry would make the call fail as too
  // small.
  for (const KvOid successor : expected) {
    KvOid from[1] = {};
    count = 1;
    ASSERT_EQ(KvCtxGetSuccessors(ctx_, &count, from, successor, "linkedFrom"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(from[0], owner);
  }
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

#endif  // KVS_PROGRAM_PATH

}  // namespace roundtrip_test
