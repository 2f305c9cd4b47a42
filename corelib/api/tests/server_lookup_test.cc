// Entry-point and index lookups through the client against a development server, with
// the index and the dictionary made after their class already had instances: those
// instances are found at once, their keys follow later updates and deletions exactly as
// the keys of new objects do, index scans run in key order both ways, and unique keys
// are refused whether they clash when the index is made or later.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

namespace server_lookup_test {

#ifdef KVS_PROGRAM_PATH

// A fixture starts a server, connects one client and commits a class Item with four items before
// each test body runs. Schema changes are made in access mode 2 and item changes in mode 0, and
// the option is switched while no transaction is open. Tests add indexes or a dictionary through
// MakeStructures, then open a transaction and compare object ids read back by the lookup helpers
// with ids worked out from the fixed codes and quantities. None of this is compiled unless
// KVS_PROGRAM_PATH is defined.
constexpr int32_t kOptionAccessMode = 2;

// googletest builds a new fixture per test, so each test has its own server object, connection and
// items, and schema made in one test is not carried over through these members.
class ServerLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here returns from SetUp, yet TearDown still runs, possibly with
    // ctx_ still null.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n"
        << server_.Log();
    // The class must be committed first, because CreateItems refers to Item by name. The wrapper
    // is what stops SetUp: a failed assertion inside a helper returns only from that helper.
    ASSERT_NO_FATAL_FAILURE(CreateClass());
    ASSERT_NO_FATAL_FAILURE(CreateItems());
  }
  void TearDown() override {
    if (ctx_ == nullptr) return;
    // INITED is the starting value, so if the state cannot be read, both the abort and the
    // disconnect are left out and only the context is freed.
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    // Tests may end with a transaction open, for instance after a refused commit or build.
    // Whatever is open is aborted before the disconnect, and the context is freed last.
    if (state != INITED && state != CONNECTED) KvCtxAbortTransaction(ctx_);
    if (state != INITED) KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }

  // The assertion returns from Ok alone, so a caller goes on to its next step after a failure
  // unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
  static void Ok(KvStatus status, const char* step) {
    ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError();
  }

  // Creates a type object and a non-nullable attribute, links the two, and appends the attribute
  // to the class held in item_class_ at that moment. It needs an open transaction in schema mode.
  // It uses EXPECT checks because the ASSERT macros cannot be used in a function that returns a
  // value.
  KvOid Attribute(const char* name, int32_t basic_type, int32_t max_size) {
    KvOid type = 0, attribute = 0;
    int32_t nullable = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &type, "KvType"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvBasicType", kKvInteger, &basic_type, 0), STS_KORVANE_SUCCESS);
    // A max_size of 0 leaves KvMaxSize unset, as for the integer qty; code passes 32.
    if (max_size > 0)
      EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvMaxSize", kKvInteger, &max_size, 0), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxCreateObject(ctx_, &attribute, "KvAttribute"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, attribute, "KvName", kKvString, const_cast<char*>(name), 0),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxSetValue(ctx_, attribute, "KvNullable", kKvBoolean, &nullable, 0), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, attribute, "KvAttributeType", type, KVAPPEND), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, item_class_, "KvAttributes", attribute, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    return attribute;
  }

  // The class Item (code: string of at most 32, qty: integer), no index yet.
  void CreateClass() {
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 2), "schema mode");
    Ok(KvCtxStartTransaction(ctx_, 0), "schema transaction");
    Ok(KvCtxCreateObject(ctx_, &item_class_, "KvClass"), "class");
    Ok(KvCtxSetValue(ctx_, item_class_, "KvName", kKvString, const_cast<char*>("Item"), 0), "class name");
    code_ = Attribute("code", kKvString, 32);
    qty_ = Attribute("qty", kKvInteger, 0);
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "schema commit");
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 0), "data mode");
  }

  // Both attributes are declared non-nullable, so a new item gets both values before its
  // transaction commits.
  void SetItem(KvOid item, const char* code, int32_t qty) {
    Ok(KvCtxSetValue(ctx_, item, "code", kKvString, const_cast<char*>(code), 0), "code");
    Ok(KvCtxSetValue(ctx_, item, "qty", kKvInteger, &qty, 0), "qty");
  }

  void CreateItems() {
    Ok(KvCtxStartTransaction(ctx_, 0), "items transaction");
    // The vector must have its four elements before data() is handed over, since the call writes
    // the new ids straight into it.
    items_.resize(4);
    Ok(KvCtxCreateNumObjects(ctx_, 4, items_.data(), "Item"), "items");
    SetItem(items_[0], "Alpha", 30);
    SetItem(items_[1], "beta", 10);
    SetItem(items_[2], "Gamma", 20);
    // This item differs from items_[1] only in the case of its code and shares its quantity 10.
    // The tests rely on that pair to tell exact from case-folded lookups and to produce a
    // duplicate key.
    SetItem(items_[3], "BETA", 10);
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "items commit");
  }

  // An index on one criterion of Item and, when `dictionary` is given, an
  // entry-point dictionary on code, made in one schema transaction.
  KvStatus MakeStructures(const char* index_name, KvOid criterion, int32_t unique, const char* dictionary) {
    // The commit status is returned, not asserted, so that a test can expect a refusal. The steps
    // before it are only EXPECT checks, and a failure there does not stop the commit from being
    // tried.
    EXPECT_EQ(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 2), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    KvOid index = 0;
    int32_t ascending = 1;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &index, "KvIndex"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, index, "KvName", kKvString, const_cast<char*>(index_name), 0),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", kKvIntegerList, &ascending, 1, KvSize{1}),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, index, "KvUniqueKey", kKvBoolean, &unique, 0), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvCriteria", criterion, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvClasses", item_class_, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    if (dictionary != nullptr) {
      KvOid made = 0;
      EXPECT_EQ(KvCtxCreateObject(ctx_, &made, "KvEntryPointDictionary"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", kKvString, const_cast<char*>(dictionary), 0),
                STS_KORVANE_SUCCESS);
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, made, "KvEntryPointOf", code_, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    }
    // The status is kept before the clean-up calls below. If the commit leaves the connection in
    // any state but CONNECTED, the transaction is aborted, so that data mode is restored with none
    // open and the caller can start the next one.
    const KvStatus status = KvCtxCommitTransaction(ctx_, nullptr, nullptr);
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    if (state != CONNECTED) KvCtxAbortTransaction(ctx_);
    EXPECT_EQ(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 0), STS_KORVANE_SUCCESS);
    return status;
  }

  // Passes the address of its own parameter, which stays valid for the length of the call. String
  // keys go to ByIndex as the character pointer itself.
  std::vector<KvOid> ByQty(int32_t qty) { return ByIndex("byQty", &qty); }
  // Looks up one key value in a single-criterion index. The result is sorted by id, so callers
  // compare it as a set and learn nothing about index order; InIndexOrder and Scan are for that.
  std::vector<KvOid> ByIndex(const char* index, void* value) {
    KvSize count = 0;
    KvOid* found = nullptr;
    void* key[1] = {value};
    EXPECT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, index, "Item"), STS_KORVANE_SUCCESS)
        << KvError();
    // With no match the count is 0 and the range is empty, even if found is still null. The ids
    // are copied out before the array is freed.
    std::vector<KvOid> out(found, found + count);
    if (found != nullptr) KvMFree(found);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Looks a code up in the dictionary named codes, so it works only after MakeStructures was
  // called with that name. Sorted by id like ByIndex.
  std::vector<KvOid> ByCode(const char* code) {
    KvSize count = 0;
    KvOid* found = nullptr;
    EXPECT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, const_cast<char*>(code), "codes", "Item"),
              STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out(found, found + count);
    if (found != nullptr) KvMFree(found);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every item in the order of the index: a lookup that gives no criterion
  // reads the whole index through an index scan.
  std::vector<KvOid> InIndexOrder() {
    KvSize count = 0;
    KvOid* found = nullptr;
    // The criterion count passed is 0; the array has one null element only because C++ has no
    // arrays of length zero. The result is left unsorted, since its order is what the tests check.
    void* none[1] = {nullptr};
    EXPECT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, none, 0, "byQty", "Item"), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out(found, found + count);
    if (found != nullptr) KvMFree(found);
    return out;
  }

  // Every item in the order of the index, both ways, read one object per call.
  std::vector<KvOid> Scan(KvDirection direction) {
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenIndexObjectsStream(ctx_, &stream, "byQty", "Item", direction, 0, nullptr, nullptr, 1),
              STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out;
    KvOid next = 0;
    KvStatus status;
    while ((status = KvCtxNextObject(ctx_, stream, &next)) == STS_KORVANE_SUCCESS) out.push_back(next);
    // The loop stops at any status other than success, so this check separates a normal end from a
    // read error that would otherwise look like a short list. The stream is closed in both cases.
    EXPECT_EQ(status, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return out;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
  KvOid item_class_ = 0;
  KvOid code_ = 0;
  KvOid qty_ = 0;
  std::vector<KvOid> items_;
};

// Takes its argument by value, so a braced list of ids can be passed and sorted in place to match
// what ByIndex and ByCode return.
std::vector<KvOid> Sorted(std::vector<KvOid> oids) {
  std::sort(oids.begin(), oids.end());
  return oids;
}

TEST_F(ServerLookupTest, StructuresOverExistingItemsFollowLaterChanges) {
  ASSERT_EQ(MakeStructures("byQty", qty_, 0, "codes"), STS_KORVANE_SUCCESS) << KvError();
  // No dictionary this time, because the first call already made codes.
  ASSERT_EQ(MakeStructures("byCode", code_, 0, nullptr), STS_KORVANE_SUCCESS) << KvError();
  const KvOid alpha = items_[0], beta = items_[1], gamma = items_[2], upper_beta = items_[3];
  auto by_code = [this](const char* code) { return ByIndex("byCode", const_cast<char*>(code)); };

  // The items made before the structures are found, keys lower-cased.
  Ok(KvCtxStartTransaction(ctx_, 0), "reads");
  EXPECT_EQ(ByQty(10), Sorted({beta, upper_beta}));
  EXPECT_EQ(ByQty(30), std::vector<KvOid>{alpha});
  // The dictionary ignores case: "beta" finds both beta and BETA, and "GAMMA" finds Gamma. The
  // byCode index compares exactly, so each spelling below finds one item.
  EXPECT_EQ(ByCode("beta"), Sorted({beta, upper_beta}));
  EXPECT_EQ(ByCode("GAMMA"), std::vector<KvOid>{gamma});
  EXPECT_EQ(by_code("beta"), std::vector<KvOid>{beta});
  EXPECT_EQ(by_code("BETA"), std::vector<KvOid>{upper_beta});
  // The quantities are 10, 10, 20 and 30. The two items with 10 are expected in ascending id
  // order, and the reverse scan must turn that tie round as well.
  const std::vector<KvOid> ascending = {std::min(beta, upper_beta), std::max(beta, upper_beta), gamma, alpha};
  EXPECT_EQ(InIndexOrder(), ascending);
  EXPECT_EQ(Scan(KVDIRECT), ascending);
  EXPECT_EQ(Scan(KVREVERSE), std::vector<KvOid>(ascending.rbegin(), ascending.rend()));
  Ok(KvCtxAbortTransaction(ctx_), "reads end");

  // Updates and removals of those items take their server-made keys away; a
  // new item is keyed by the client.
  Ok(KvCtxStartTransaction(ctx_, 0), "changes");
  // Changes both keys of beta, from code beta and quantity 10 to delta and 40, so the old entries
  // must vanish from both indexes and the dictionary.
  SetItem(beta, "delta", 40);
  Ok(KvCtxRemoveObject(ctx_, gamma), "remove");
  KvOid added = 0;
  Ok(KvCtxCreateObject(ctx_, &added, "Item"), "new item");
  SetItem(added, "alpha", 5);
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "changes commit");

  Ok(KvCtxStartTransaction(ctx_, 0), "reads after the changes");
  EXPECT_EQ(ByQty(10), std::vector<KvOid>{upper_beta});
  EXPECT_EQ(ByQty(40), std::vector<KvOid>{beta});
  EXPECT_TRUE(ByQty(20).empty());
  EXPECT_EQ(ByCode("beta"), std::vector<KvOid>{upper_beta});
  EXPECT_EQ(ByCode("delta"), std::vector<KvOid>{beta});
  // The dictionary finds Alpha and the new alpha under one key, while the exact index below finds
  // only the new item.
  EXPECT_EQ(ByCode("alpha"), Sorted({alpha, added}));
  EXPECT_TRUE(ByCode("gamma").empty());
  EXPECT_TRUE(by_code("beta").empty());
  EXPECT_TRUE(by_code("Gamma").empty());
  EXPECT_EQ(by_code("delta"), std::vector<KvOid>{beta});
  EXPECT_EQ(by_code("alpha"), std::vector<KvOid>{added});
  // The quantities are now 5 for added, 10 for upper_beta, 30 for alpha and 40 for beta; gamma is
  // gone.
  EXPECT_EQ(InIndexOrder(), (std::vector<KvOid>{added, upper_beta, alpha, beta}));
  EXPECT_EQ(Scan(KVREVERSE), (std::vector<KvOid>{beta, alpha, upper_beta, added}));
  Ok(KvCtxAbortTransaction(ctx_), "reads end");
}

TEST_F(ServerLookupTest, UniqueKeysAreRefusedWhenTheIndexIsMadeAndLater) {
  // Two items share the quantity 10: a unique index over them cannot be made.
  EXPECT_TRUE(
      kvtest::FailsWith(MakeStructures("byQty", qty_, 1, nullptr), STS_KORVANE_INDEXKEYEXISTS, "byQty"));

  Ok(KvCtxStartTransaction(ctx_, 0), "make the quantities unique");
  // Moves BETA from 10 to 11, leaving 30, 10, 20 and 11 without duplicates, so the same index
  // definition is accepted next.
  int32_t qty = 11;
  Ok(KvCtxSetValue(ctx_, items_[3], "qty", kKvInteger, &qty, 0), "qty");
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "unique commit");
  ASSERT_EQ(MakeStructures("byQty", qty_, 1, nullptr), STS_KORVANE_SUCCESS) << KvError();

  Ok(KvCtxStartTransaction(ctx_, 0), "reads");
  EXPECT_EQ(ByQty(11), std::vector<KvOid>{items_[3]});
  // By quantity: 10, 11, 20, 30.
  EXPECT_EQ(InIndexOrder(), (std::vector<KvOid>{items_[1], items_[3], items_[2], items_[0]}));
  // A new item taking a held quantity is refused at commit.
  KvOid added = 0;
  Ok(KvCtxCreateObject(ctx_, &added, "Item"), "new item");
  // Quantity 20 is already held by items_[2]. The code is new, so only the quantity can clash.
  SetItem(added, "epsilon", 20);
  EXPECT_TRUE(
      kvtest::FailsWith(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_INDEXKEYEXISTS, "byQty"));
}

// Links built by the server from equal key values, read back through the client: the
// relationship on the side that declares it, its inverse on the other, and an order
// whose key no item holds refused.
TEST_F(ServerLookupTest, RelationshipsBuiltFromKeyValues) {
  KvOid order_class = 0, item_code = 0, item = 0, orders = 0;
  Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 2), "schema mode");
  Ok(KvCtxStartTransaction(ctx_, 0), "schema transaction");
  Ok(KvCtxCreateObject(ctx_, &order_class, "KvClass"), "class");
  Ok(KvCtxSetValue(ctx_, order_class, "KvName", kKvString, const_cast<char*>("Order"), 0), "class name");
  // Attribute appends to item_class_, so the new class is swapped in for that one call. The swap
  // back must follow at once, since item_class_ has to mean Item again below.
  std::swap(order_class, item_class_);
  item_code = Attribute("item_code", kKvString, 32);
  std::swap(order_class, item_class_);
  // The first pair spells out its type so that the list's type can be deduced. The pointers let
  // the loop store the new ids in item and orders.
  for (auto [relationship, name] : {std::pair<KvOid*, const char*>{&item, "item"}, {&orders, "orders"}}) {
    Ok(KvCtxCreateObject(ctx_, relationship, "KvRelationship"), "relationship");
    Ok(KvCtxSetValue(ctx_, *relationship, "KvName", kKvString, const_cast<char*>(name), 0), name);
  }
  // item leads from Order to Item and orders leads back from Item to Order. Only item is given its
  // inverse explicitly.
  Ok(KvCtxAddSuccessor(ctx_, item, "KvSuccessors", item_class_, KVAPPEND), "item target");
  Ok(KvCtxAddSuccessor(ctx_, order_class, "KvRelationships", item, KVAPPEND), "item owner");
  Ok(KvCtxAddSuccessor(ctx_, orders, "KvSuccessors", order_class, KVAPPEND), "orders target");
  Ok(KvCtxAddSuccessor(ctx_, item_class_, "KvRelationships", orders, KVAPPEND), "orders owner");
  Ok(KvCtxAddSuccessor(ctx_, item, "KvInverseRelationship", orders, KVAPPEND), "inverse");
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "schema commit");
  Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 0), "data mode");

  Ok(KvCtxStartTransaction(ctx_, 0), "orders");
  KvOid made[2] = {};
  Ok(KvCtxCreateNumObjects(ctx_, 2, made, "Order"), "orders");
  Ok(KvCtxSetValue(ctx_, made[0], "item_code", kKvString, const_cast<char*>("beta"), 0), "code");
  Ok(KvCtxSetValue(ctx_, made[1], "item_code", kKvString, const_cast<char*>("Alpha"), 0), "code");
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "orders commit");

  Ok(KvCtxStartTransaction(ctx_, 0), "build");
  // Item with code is the key side and Order with item_code the side that refers to it. The links
  // go into item, the relationship declared on Order.
  const KvStatus built =
      KvCtx_BuildRelationshipFromPkFk(ctx_, item, item_class_, &code_, order_class, &item_code, 1, 0);
  ASSERT_EQ(built, STS_KORVANE_SUCCESS) << std::hex << built << " " << KvError();
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "build commit");

  Ok(KvCtxStartTransaction(ctx_, 0), "reads");
  auto successors = [&](KvOid object, const char* relationship) {
    KvOid* all = nullptr;
    KvSize count = 0;
    EXPECT_EQ(KvCtxMGetSuccessors(ctx_, &count, &all, object, relationship), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out(all, all + count);
    if (all != nullptr) KvMFree(all);
    return out;
  };
  // Matching is exact: the order with "beta" is linked to items_[1] and not to BETA, whose orders
  // list is checked to be empty below.
  EXPECT_EQ(successors(made[0], "item"), std::vector<KvOid>{items_[1]});
  EXPECT_EQ(successors(made[1], "item"), std::vector<KvOid>{items_[0]});
  EXPECT_EQ(successors(items_[1], "orders"), std::vector<KvOid>{made[0]});
  EXPECT_TRUE(successors(items_[3], "orders").empty());

  KvOid stray = 0;
  Ok(KvCtxCreateObject(ctx_, &stray, "Order"), "stray order");
  // No item has the code zeta. The stray order is committed before the second build starts, and
  // the build must then report the unmatched key.
  Ok(KvCtxSetValue(ctx_, stray, "item_code", kKvString, const_cast<char*>("zeta"), 0), "code");
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "stray commit");
  Ok(KvCtxStartTransaction(ctx_, 0), "second build");
  EXPECT_TRUE(kvtest::FailsWith(
      KvCtx_BuildRelationshipFromPkFk(ctx_, item, item_class_, &code_, order_class, &item_code, 1, 0),
      STS_KORVANE_UNMATCHEDFKEY, "Primary keys are missing"));
}

#endif  // KVS_PROGRAM_PATH

}  // namespace server_lookup_test
