// Object, value and relationship calls against a development server, on a small schema:
// the class Item with a numeric of scale 3, a list of integers and an ordered relationship
// to other items with its inverse.
#include <algorithm>
#include <cstdio>
#include <cstring>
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

#endif  // KVS_PROGRAM_PATH

}  // namespace objvalues_live_test
