// Object, value and relationship calls against a development server, on a small schema:
// the class Item with a numeric of scale 3, a list of integers and an ordered relationship
// to other items with its inverse.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "live_api_fixture.h"

namespace objvalues_live_test {

#ifdef KVS_PROGRAM_PATH

using kvtest::FailsWith;

class ObjValuesLiveTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([this] {
      item_ = NewNamed("KvClass", "Item");
      price_ = AddAttribute(item_, "price", NewType(KV_NUMERIC, 9, 3));
      AddAttribute(item_, "counts", NewType(KV_INTEGER_LIST));
      AddAttribute(item_, "fine", NewType(KV_NUMERIC, 19, 16));
      AddAttribute(item_, "ratio", NewType(KV_FLOAT));
      AddAttribute(item_, "ratios", NewType(KV_DOUBLE_LIST));
      const KvOid digest = NewType(KV_BYTES);
      int32_t sixteen = 16;
      EXPECT_EQ(KvCtxSetValue(ctx_, digest, "KvMaxSize", KV_INTEGER, &sixteen, 0), STS_KORVANE_SUCCESS) << KvError();
      AddAttribute(item_, "digest", digest);
      AddAttribute(item_, "days", NewType(KV_DATE_LIST));
      AddAttribute(item_, "stamps", NewType(KV_TIMESTAMP_LIST));
      const KvOid parts = AddRelationship(item_, "parts", item_);
      const KvOid part_of = AddRelationship(item_, "partOf", item_);
      int32_t ordered = 1;
      EXPECT_EQ(KvCtxSetValue(ctx_, parts, "KvPreserveOrder", KV_BOOLEAN, &ordered, 0), STS_KORVANE_SUCCESS)
          << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, parts, "KvInverseRelationship", part_of, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    }));
  }

  // `count` new items, created in the open transaction.
  std::vector<KvOid> NewItems(KvSize count) {
    std::vector<KvOid> items(count);
    EXPECT_EQ(KvCtxCreateNumObjects(ctx_, count, items.data(), "Item"), STS_KORVANE_SUCCESS) << KvError();
    return items;
  }

  // One item committed with counts {1, 2}.
  KvOid CommittedItem() {
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    const KvOid item = NewItems(1)[0];
    int32_t counts[2] = {1, 2};
    EXPECT_EQ(KvCtxSetValue(ctx_, item, "counts", KV_INTEGER_LIST, counts, 1, KvSize{2}), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return item;
  }

  KvConnectionState State() const {
    KvConnectionState state = INITED;
    EXPECT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
    return state;
  }

  KvOid item_ = 0;
  KvOid price_ = 0;
};

// With no outputs at all the call only checks that the object and attribute exist; a
// buffer needs its size.
TEST_F(ObjValuesLiveTest, GetValueWithoutOutputsChecksExistenceOnly) {
  const KvOid item = CommittedItem();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxGetValue(ctx_, item, "counts", nullptr, nullptr, nullptr, nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(KvCtxGetValue(ctx_, item, "nosuch", nullptr, nullptr, nullptr, nullptr, nullptr),
            STS_KORVANE_NOSUCHATT)
      << KvError();
  int32_t room[2];
  EXPECT_EQ(KvCtxGetValue(ctx_, item, "counts", nullptr, room, nullptr, nullptr, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(State(), TRANSACTION);
}

// The class of an object another transaction deleted, or of an identifier never used, is
// not found (the fatal SYSTEMERROR is for failures of the system).
TEST_F(ObjValuesLiveTest, TheClassOfAGoneObjectIsNotFound) {
  const KvOid item = CommittedItem();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxRemoveObject(ctx_, item), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  for (const KvOid gone : {item, KvOid{0xFFFFF0}}) {
    KvOid cls = 0;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", gone);
    EXPECT_TRUE(FailsWith(KvCtxGetObjectClass(ctx_, &cls, gone), STS_KORVANE_OBJECTNOTFOUND,
                          std::string(hex) + " not found"));
  }
  EXPECT_EQ(State(), VERSIONMODE);
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);
}

// An attribute's default value has the attribute's own type: a numeric of scale 3 is set
// and read back with scale 3, whatever scale the caller gave.
TEST_F(ObjValuesLiveTest, DefaultValueTakesTheAttributesType) {
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([this] {
    KvNumeric given{};
    ASSERT_EQ(KvNumericBuild(&given, "12.5", 9, 1), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxSetValue(ctx_, price_, "KvDefaultValue", KV_NUMERIC, &given, 0), STS_KORVANE_SUCCESS)
        << KvError();
  }));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvType type = 0;
  KvNumeric value{};
  KvSize rank = 9;
  KvSize size = sizeof value;
  int is_default = 1;
  ASSERT_EQ(KvCtxGetValue(ctx_, price_, "KvDefaultValue", &type, &value, &rank, &size, &is_default),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(type, KV_NUMERIC);
  EXPECT_EQ(rank, 0u);
  EXPECT_EQ(value.scale, 3);
  char text[64];
  ASSERT_EQ(KvNumericPrint(text, sizeof text, &value), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(text, "12.500");
}

// A number is kept as given or refused, never kept as another: a numeric is rounded half
// up to its attribute's scale, and refused with NUMERICOVERFLOW when it has more integer
// digits than the attribute's precision leaves or its scaled 64-bit form would overflow;
// a float or double must be finite. A refused value leaves the stored one as it was.
TEST_F(ObjValuesLiveTest, NumbersAreRoundedOnceOrRefused) {
  const KvOid item = CommittedItem();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const auto set_numeric = [&](const char* attribute, const char* text, int precision, int scale) {
    KvNumeric given{};
    EXPECT_EQ(KvNumericBuild(&given, text, precision, scale), STS_KORVANE_SUCCESS) << text;
    return KvCtxSetValue(ctx_, item, attribute, KV_NUMERIC, &given, 0);
  };
  const auto stored = [&](const char* attribute) {
    KvNumeric value{};
    KvSize size = sizeof value;
    EXPECT_EQ(KvCtxGetValue(ctx_, item, attribute, nullptr, &value, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    char text[64] = "";
    KvNumericPrint(text, sizeof text, &value);
    return std::string(text);
  };
  struct Case {
    const char* attribute;
    const char* text;
    int precision, scale;
    const char* kept;  // null: refused
  } cases[] = {
      {"price", "1.23456", 6, 5, "1.235"},
      {"price", "-1.2345", 5, 4, "-1.235"},
      {"price", "999999.9995", 10, 4, nullptr},  // rounds to 1000000.000
      {"fine", "922.3372036854775807", 19, 16, "922.3372036854775807"},
      {"fine", "-922.3372036854775808", 19, 16, "-922.3372036854775808"},
      {"fine", "922.3372036854775808", 19, 16, nullptr},
      {"fine", "999.9999999999999999", 19, 16, nullptr},
      {"fine", "12345678901234567890123.5", 30, 1, nullptr},
  };
  for (const Case& c : cases) {
    const std::string before = stored(c.attribute);
    const KvStatus st = set_numeric(c.attribute, c.text, c.precision, c.scale);
    if (c.kept != nullptr) {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS) << c.text << ": " << KvError();
      EXPECT_EQ(stored(c.attribute), c.kept) << c.text;
    } else {
      EXPECT_TRUE(FailsWith(st, STS_KORVANE_NUMERICOVERFLOW, "Current numeric exceeds maximum set precision")) << c.text;
      EXPECT_EQ(stored(c.attribute), before) << c.text;
    }
  }
  const float infinite = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "ratio", KV_FLOAT, const_cast<float*>(&infinite), 0),
                        STS_KORVANE_NUMERICOVERFLOW, "Current numeric"));
  double ratios[3] = {0.5, std::numeric_limits<double>::quiet_NaN(), 2};
  EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "ratios", KV_DOUBLE_LIST, ratios, 1, KvSize{3}),
                        STS_KORVANE_NUMERICOVERFLOW, "Current numeric"));
  const float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(KvCtxSetValue(ctx_, item, "ratio", KV_FLOAT, const_cast<float*>(&largest), 0), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(State(), TRANSACTION);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

// A byte value longer than its attribute's maximum size is refused by the commit, as a
// text longer than its own is, naming its size.
TEST_F(ObjValuesLiveTest, BytesBeyondTheirMaximumSizeAreRefused) {
  const KvOid item = CommittedItem();
  for (const KvSize size : {KvSize{16}, KvSize{17}}) {
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    std::vector<uint8_t> bytes(size, 0xAB);
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "digest", KV_BYTES, bytes.data(), 1, size), STS_KORVANE_SUCCESS) << KvError();
    const KvStatus committed = KvCtxCommitTransaction(ctx_, nullptr, nullptr);
    if (size == 16) {
      EXPECT_EQ(committed, STS_KORVANE_SUCCESS) << KvError();
    } else {
      EXPECT_TRUE(FailsWith(committed, STS_KORVANE_INVALATTSIZE, "Invalid size 17 for attribute"));
      if (State() == TRANSACTION) ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    }
  }
}

// A repeated identifier is asked of the server once: three copies bring the object once.
TEST_F(ObjValuesLiveTest, LoadObjectsAsksForARepeatedIdentifierOnce) {
  const KvOid item = CommittedItem();
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS) << KvError();
  auto received_by = [reader](auto load) {
    KvSize before = 0, after = 0;
    EXPECT_EQ(KvCtxGetNumDataBytesReceived(reader, &before), STS_KORVANE_SUCCESS);
    EXPECT_EQ(load(), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxGetNumDataBytesReceived(reader, &after), STS_KORVANE_SUCCESS);
    return after - before;
  };
  const KvSize three = received_by([&] { return KvCtxLoadObjects(reader, 3, item, item, item); });
  ASSERT_EQ(KvCtxFreeObjects(reader, 1, item), STS_KORVANE_SUCCESS) << KvError();
  const KvSize one = received_by([&] { return KvCtxLoadObjects(reader, 1, item); });
  EXPECT_GT(one, 0u) << "three copies brought " << three;
  EXPECT_EQ(three, one);
}

// In schema-change mode one transaction changes schema objects or instances, not both,
// in either order; the refusal leaves the transaction open.
TEST_F(ObjValuesLiveTest, SchemaModeKeepsSchemaAndInstancesApart) {
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
  const std::string text = "You cannot modify a terminal instance and an instance of the schema in the same transaction";
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid made = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &made, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(FailsWith(KvCtxCreateObject(ctx_, &made, "KvClass"), STS_KORVANE_INVALMODIF, text));
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(State(), TRANSACTION);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCreateObject(ctx_, &made, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
  KvOid items[2] = {};
  EXPECT_TRUE(FailsWith(KvCtxCreateNumObjects(ctx_, 2, items, "Item"), STS_KORVANE_INVALMODIF, text));
  EXPECT_EQ(State(), TRANSACTION);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

// A list or array value has no empty dimension: the value is refused, the stored one kept.
TEST_F(ObjValuesLiveTest, ZeroDimensionIsRefused) {
  const KvOid item = CommittedItem();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  int32_t counts[1] = {7};
  EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "counts", KV_INTEGER_LIST, counts, 1, KvSize{0}),
                        STS_KORVANE_INVALDIM, "counts's value for object "));
  EXPECT_NE(std::string(KvError()).find("should have a dimension between 1 and 2147483647"), std::string::npos)
      << KvError();
  EXPECT_EQ(State(), TRANSACTION);
  KvSize dimension = 0;
  ASSERT_EQ(KvCtxGetDimension(ctx_, item, "counts", 0, &dimension), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(dimension, 2u);
}

// A lock mode other than read or write refuses the whole call before anything is locked:
// another connection can still write-lock the object, which a granted lock prevents.
TEST_F(ObjValuesLiveTest, RefusedLockModeLocksNothing) {
  KvOid item = CommittedItem();
  KvContext* other = NewConnectedContext();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KvCtxSetConnectionOption(other, 1, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid both[2] = {item, item};
  KvLock modes[2] = {KVWRITE, 3};
  KvLock write = KVWRITE;

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(FailsWith(KvCtxLockNumObjects(ctx_, 2, both, modes), STS_KORVANE_INVALLOCK,
                        "Invalid lock. A lock should be equal to KVREAD or KVWRITE"));
  ASSERT_EQ(KvCtxStartTransaction(other, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxLockNumObjects(other, 1, &item, &write), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAbortTransaction(other), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxLockNumObjects(ctx_, 1, &item, &write), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(other, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_FALSE(KV_STS_SUCCESS(KvCtxLockNumObjects(other, 1, &item, &write)));
}

// Successors added in the transaction are reported before commit; a bad place is refused
// and leaves the list as it was.
TEST_F(ObjValuesLiveTest, AddedSuccessorsAndInsertionPlaces) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<KvOid> items = NewItems(4);
  const KvOid owner = items[0];
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, owner, "parts", items[1], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, owner, "parts", items[2], KVFIRST), STS_KORVANE_SUCCESS) << KvError();

  KvOid added[4] = {};
  KvSize count = 4;
  ASSERT_EQ(KvCtxGetAddedSuccessors(ctx_, &count, added, owner, "parts"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(count, 2u);
  std::vector<KvOid> both{added[0], added[1]};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<KvOid>{items[1], items[2]}));
  KvOid* removed = nullptr;
  count = 9;
  ASSERT_EQ(KvCtxMGetRemovedSuccessors(ctx_, &count, &removed, owner, "parts"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 0u);
  KvMFree(removed);

  EXPECT_EQ(KvCtxAddSuccessor(ctx_, owner, "parts", items[3], 4), STS_KORVANE_INVALWHERE);
  EXPECT_EQ(STS_KORVANE_INVALWHERE, 0x085A86ACu);
  // After an object that is not a successor: nowhere to put it.
  EXPECT_FALSE(KV_STS_SUCCESS(KvCtxAddSuccessor(ctx_, owner, "parts", items[3], KVAFTER, items[3])));
  EXPECT_EQ(State(), TRANSACTION);
  KvOid* all = nullptr;
  ASSERT_EQ(KvCtxMGetSuccessors(ctx_, &count, &all, owner, "parts"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(std::vector<KvOid>(all, all + count), (std::vector<KvOid>{items[2], items[1]}));
  KvMFree(all);
}

// Every element of a date or timestamp list is checked as a date alone is, whichever call
// gives it: an element the server's time cannot hold is refused with the scalar's code and
// the stored value is kept, and what is taken reads back from the server as it was given
// (a date as its day).
TEST_F(ObjValuesLiveTest, TimeListElementsAreCheckedAsScalarsAndReadBackFromTheServer) {
  const KvTimestamp first = {1, 1, 1, 0, 0, 0, 0};
  const KvTimestamp last = {8163, 12, 31, 23, 59, 59, 999999};
  const KvTimestamp past = {8164, 1, 1, 0, 0, 0, 0};
  const KvTimestamp bad_fields = {2024, 2, 30, 25, 61, 61, 1000000};
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvOid item = NewItems(1)[0];
  KvTimestamp stamps[2] = {first, last};
  ASSERT_EQ(KvCtxSetValue(ctx_, item, "stamps", KV_TIMESTAMP_LIST, stamps, 1, KvSize{2}), STS_KORVANE_SUCCESS)
      << KvError();
  KvTimestamp days[2] = {last, {2024, 2, 29, 13, 45, 7, 123000}};
  ASSERT_EQ(KvCtxSetValue(ctx_, item, "days", KV_DATE_LIST, days, 1, KvSize{2}), STS_KORVANE_SUCCESS) << KvError();

  const char* const refused = "Not a valid KvTimestamp value";
  for (const KvTimestamp& bad : {past, bad_fields}) {
    KvTimestamp scalar = bad;
    KvTimestamp list[2] = {first, bad};
    EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "stamps", KV_TIMESTAMP, &scalar, 0), STS_KORVANE_INVALTIMESTAMP,
                          refused));
    EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "stamps", KV_TIMESTAMP_LIST, list, 1, KvSize{2}),
                          STS_KORVANE_INVALTIMESTAMP, refused));
    EXPECT_TRUE(FailsWith(KvCtxSetValue(ctx_, item, "days", KV_DATE_LIST, list, 1, KvSize{2}),
                          STS_KORVANE_INVALTIMESTAMP, refused));
    const KvSize append = static_cast<KvSize>(-1);
    EXPECT_TRUE(FailsWith(KvCtxSetListElements(ctx_, item, "stamps", KV_TIMESTAMP_LIST, list, 2, append, 0),
                          STS_KORVANE_INVALTIMESTAMP, refused));
    // A slice that would also change the value's type leaves the old value whole.
    EXPECT_TRUE(FailsWith(KvCtxSetListElements(ctx_, item, "days", KV_TIMESTAMP_LIST, list, 2, 0, 1),
                          STS_KORVANE_INVALTIMESTAMP, refused));
  }
  EXPECT_EQ(State(), TRANSACTION);
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KvCtxStartVersionAccess(reader, nullptr), STS_KORVANE_SUCCESS) << KvError();
  const KvTimestamp expected_days[2] = {{8163, 12, 31, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}};
  const struct {
    const char* attribute;
    KvType type;
    const KvTimestamp* expected;
  } kReads[] = {{"stamps", KV_TIMESTAMP_LIST, stamps}, {"days", KV_DATE_LIST, expected_days}};
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.attribute);
    KvTimestamp got[3] = {};
    KvSize size = sizeof got;
    KvType type = 0;
    ASSERT_EQ(KvCtxGetValue(reader, item, r.attribute, &type, got, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(type, r.type);
    ASSERT_EQ(size, 2 * sizeof(KvTimestamp));
    EXPECT_EQ(std::memcmp(got, r.expected, size), 0);
  }
}

#endif  // KVS_PROGRAM_PATH

}  // namespace objvalues_live_test
