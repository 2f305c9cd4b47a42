// Entry-point and index lookups against the development server: a class with indexes on
// attributes of several key types and an entry-point dictionary, filled with objects
// whose key values repeat, then looked up by typed, partial and packed keys.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "kvrpc/keydsc.h"
#include "live_server.h"

namespace lookups_test {

#ifdef KVS_PROGRAM_PATH

using kvtest::FailsWith;

// Checks index and entry-point lookups against objects whose key values follow from their
// position, so the expected result of a lookup can be computed. The fixture starts a server,
// connects, commits a schema and then commits 50 items. A test that looks up objects opens its own
// transaction or version access first, since lookups are refused without one, and TearDown ends
// what is left open. Results come back either in library memory, which the test frees with
// KvMFree, or in a caller's array whose capacity goes in through the count.
constexpr int32_t kOptionAccessMode = 2;
constexpr int kItems = 50;      // tag "forty" for the first 40, "ten" for the others
constexpr int kGroups = 5;      // every other key value repeats every 5 items
// 50 / 5 gives 10 items per group. Keep the division exact, or the groups differ in size; keep
// kGroups below 10, because CreateItems writes the day as a zero followed by one digit.
constexpr int kPerGroup = kItems / kGroups;

// A packed key text: type code, 16-bit length in host order, the bytes.
std::string Packed(KvType type, const void* bytes, uint16_t length) {
  // The type code must fit in one byte. A 4-byte integer packs into 1 + 2 + 4 = 7 bytes, and texts
  // for several criteria are simply joined end to end.
  std::string out(1, static_cast<char>(type));
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(static_cast<const char*>(bytes), length);
  return out;
}
// The length counts the characters without a terminator, so "Code3" packs into 1 + 2 + 5 = 8
// bytes.
std::string PackedText(KvType type, const std::string& text) {
  return Packed(type, text.data(), static_cast<uint16_t>(text.size()));
}

// Holds the server, the connected context and the ids of the schema and items. GoogleTest builds a
// new fixture object for every test, so no test sees another's data or locks.
class LookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server_.Log();
    // An ASSERT inside a helper returns from that helper alone. The wrapper makes SetUp stop too,
    // so items are not created on a broken schema.
    ASSERT_NO_FATAL_FAILURE(CreateSchema());
    ASSERT_NO_FATAL_FAILURE(CreateItems());
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed start, when no context was allocated.
    if (ctx_ == nullptr) return;
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    // An open transaction or version access has to end before the disconnect, which is refused in
    // TRANSACTION. Stream states are not handled here, so a test closes its streams itself.
    if (state == TRANSACTION) KvCtxAbortTransaction(ctx_);
    if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx_);
    if (state != INITED) KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }

  // ASSERT macros need a function returning void, so this wrapper lets helpers that return an id
  // use them. A failure leaves Ok but not its caller, which carries on; SetUp notices the failure
  // once the helper chain returns.
  void Ok(KvStatus status, const char* step) { ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError(); }

  KvOid CreateType(int32_t basic_type) {
    KvOid type = 0;
    Ok(KvCtxCreateObject(ctx_, &type, "KvType"), "type");
    Ok(KvCtxSetValue(ctx_, type, "KvBasicType", kKvInteger, &basic_type, 0), "basic type");
    return type;
  }
  // Creates the attribute, links it to its type and then to its class. It is marked not nullable,
  // which is why CreateItems gives every attribute of an item a value.
  KvOid AddAttribute(KvOid owner, const char* name, KvOid type) {
    KvOid attribute = 0;
    int32_t nullable = 0;
    Ok(KvCtxCreateObject(ctx_, &attribute, "KvAttribute"), "attribute");
    Ok(KvCtxSetValue(ctx_, attribute, "KvName", kKvString, const_cast<char*>(name), 0), name);
    Ok(KvCtxSetValue(ctx_, attribute, "KvNullable", kKvBoolean, &nullable, 0), "nullable");
    Ok(KvCtxAddSuccessor(ctx_, attribute, "KvAttributeType", type, KVAPPEND), "attribute type");
    Ok(KvCtxAddSuccessor(ctx_, owner, "KvAttributes", attribute, KVAPPEND), "attributes");
    return attribute;
  }
  KvOid CreateClass(const char* name) {
    KvOid made = 0;
    Ok(KvCtxCreateObject(ctx_, &made, "KvClass"), "class");
    Ok(KvCtxSetValue(ctx_, made, "KvName", kKvString, const_cast<char*>(name), 0), name);
    return made;
  }
  // The order of `criteria` becomes the order of the key segments, and a lookup with fewer values
  // fills them from the first. Callers must therefore list the leading attribute first.
  KvOid CreateIndex(const char* name, KvOid owner, std::vector<KvOid> criteria) {
    KvOid index = 0;
    Ok(KvCtxCreateObject(ctx_, &index, "KvIndex"), "index");
    Ok(KvCtxSetValue(ctx_, index, "KvName", kKvString, const_cast<char*>(name), 0), name);
    // One order entry per criterion: by_num_tag passes the list {1, 1} with size 2.
    std::vector<int32_t> ascending(criteria.size(), 1);
    Ok(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", kKvIntegerList, ascending.data(), 1,
                     static_cast<KvSize>(ascending.size())),
       "criteria order");
    for (KvOid criterion : criteria) Ok(KvCtxAddSuccessor(ctx_, index, "KvCriteria", criterion, KVAPPEND), "crit");
    Ok(KvCtxAddSuccessor(ctx_, index, "KvClasses", owner, KVAPPEND), "indexed class");
    return index;
  }

  void CreateSchema() {
    // The access mode is set to 2 before the transaction starts and put back to 0 after the
    // commit, so that CreateItems runs in data mode.
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 2), "schema mode");
    Ok(KvCtxStartTransaction(ctx_, 0), "schema transaction");
    item_ = CreateClass("Item");
    // Other has no "code" attribute, which makes it the class that the dictionary lookups must
    // refuse.
    other_ = CreateClass("Other");
    const KvOid string_type = CreateType(kKvString);
    // The same variable serves both string types: 64 for "code", then 16 for "tag" and "label".
    int32_t max_size = 64;
    Ok(KvCtxSetValue(ctx_, string_type, "KvMaxSize", kKvInteger, &max_size, 0), "max size");
    const KvOid short_string_type = CreateType(kKvString);
    max_size = 16;
    Ok(KvCtxSetValue(ctx_, short_string_type, "KvMaxSize", kKvInteger, &max_size, 0), "max size");
    const KvOid numeric_type = CreateType(kKvNumeric);
    // Precision 9 and scale 2, matching the arguments given to KvNumericBuild for the prices.
    int32_t precision_scale[2] = {9, 2};
    Ok(KvCtxSetValue(ctx_, numeric_type, "KvPrecisionScale", kKvIntegerList, precision_scale, 1, KvSize{2}),
       "precision");
    tag_ = AddAttribute(item_, "tag", short_string_type);
    code_ = AddAttribute(item_, "code", string_type);
    AddAttribute(other_, "label", short_string_type);
    num_ = AddAttribute(item_, "num", CreateType(kKvInteger));
    struct Typed {
      const char* attribute;
      int32_t type;
    };
    for (const Typed& t : {Typed{"big", kKvLong}, Typed{"small", kKvShort}, Typed{"ratio", kKvDouble},
                           Typed{"when", kKvTimestamp}, Typed{"span", kKvInterval}, Typed{"letter", kKvChar}}) {
      // Attributes stored in this map get a single-attribute index in the loop below; tag, code
      // and num are kept out of it and are indexed by hand.
      typed_[t.attribute] = AddAttribute(item_, t.attribute, CreateType(t.type));
    }
    typed_["price"] = AddAttribute(item_, "price", numeric_type);
    for (const auto& [name, attribute] : typed_) {
      // The map is keyed by attribute name while the index itself is named with a prefix:
      // indexes_["big"] is the index "by_big".
      indexes_[name] = CreateIndex((std::string("by_") + name).c_str(), item_, {attribute});
    }
    indexes_["code"] = CreateIndex("by_code", item_, {code_});
    indexes_["tag"] = CreateIndex("by_tag", item_, {tag_});
    // num leads and tag follows, so a lookup can give num alone and read the range of its tags.
    // There is no index on num by itself, so the tests use this one for integer keys.
    indexes_["num_tag"] = CreateIndex("by_num_tag", item_, {num_, tag_});
    Ok(KvCtxCreateObject(ctx_, &dictionary_, "KvEntryPointDictionary"), "dictionary");
    Ok(KvCtxSetValue(ctx_, dictionary_, "KvName", kKvString, const_cast<char*>("codes"), 0), "dictionary name");
    // The dictionary is built on "code", the one attribute that entry-point lookups search.
    Ok(KvCtxAddSuccessor(ctx_, dictionary_, "KvEntryPointOf", code_, KVAPPEND), "dictionary attribute");
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "schema commit");
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 0), "data mode");
  }

  void CreateItems() {
    Ok(KvCtxStartTransaction(ctx_, 0), "data transaction");
    items_.resize(kItems);
    // The ids land in items_ in array order. The tests compare sorted results with slices of this
    // array, so they rely on the ids rising with the position.
    Ok(KvCtxCreateNumObjects(ctx_, kItems, items_.data(), "Item"), "items");
    for (int i = 0; i < kItems; ++i) {
      // The group decides every key value except the tag. Item 8 is in group 3 and gets Code3, num
      // 3, small -3, ratio 3.5, letter d and price 3.25.
      const int g = i % kGroups;
      const KvOid item = items_[i];
      const std::string code = "Code" + std::to_string(g);
      // The tag depends on the position and not on the group, so it cuts across the groups: each
      // has 8 items tagged "forty" and 2 tagged "ten".
      const char* tag = i < 40 ? "forty" : "ten";
      int32_t num = g;
      // Too large for 32 bits, so a key cut to an int would not match.
      int64_t big = 10000000000LL + g;
      // Negative values check that the sign of a short key survives the lookup.
      int16_t small = static_cast<int16_t>(-g);
      double ratio = g + 0.5;
      char letter = static_cast<char>('a' + g);
      KvTimestamp when;
      KvInterval span;
      KvNumeric price;
      // Group 3 gives "2020-01-04 10:00:00", "3 01:00:00" and "3.25", the literals that the lookup
      // tests write out.
      Ok(KvTimestampBuild(&when, ("2020-01-0" + std::to_string(g + 1) + " 10:00:00").c_str(), 1), "when");
      Ok(KvIntervalBuild(&span, (std::to_string(g) + " 01:00:00").c_str()), "span");
      Ok(KvNumericBuild(&price, (std::to_string(g) + ".25").c_str(), 9, 2), "price");
      Ok(KvCtxSetValue(ctx_, item, "tag", kKvString, const_cast<char*>(tag), 0), "tag");
      Ok(KvCtxSetValue(ctx_, item, "code", kKvString, const_cast<char*>(code.c_str()), 0), "code");
      Ok(KvCtxSetValue(ctx_, item, "num", kKvInteger, &num, 0), "num");
      Ok(KvCtxSetValue(ctx_, item, "big", kKvLong, &big, 0), "big");
      Ok(KvCtxSetValue(ctx_, item, "small", kKvShort, &small, 0), "small");
      Ok(KvCtxSetValue(ctx_, item, "ratio", kKvDouble, &ratio, 0), "ratio");
      Ok(KvCtxSetValue(ctx_, item, "letter", kKvChar, &letter, 0), "letter");
      Ok(KvCtxSetValue(ctx_, item, "when", kKvTimestamp, &when, 0), "when");
      Ok(KvCtxSetValue(ctx_, item, "span", kKvInterval, &span, 0), "span");
      Ok(KvCtxSetValue(ctx_, item, "price", KV_NUMERIC, &price, 0), "price");
    }
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "data commit");
  }

  // The items whose group is g.
  std::vector<KvOid> Group(int g) const {
    std::vector<KvOid> out;
    // Steps by the number of groups: Group(3) is items 3, 8, 13 and so on up to 48, ten ids in
    // rising order.
    for (int i = g; i < kItems; i += kGroups) out.push_back(items_[i]);
    return out;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
  KvOid item_ = 0;
  KvOid other_ = 0;
  KvOid tag_ = 0;
  KvOid code_ = 0;
  KvOid num_ = 0;
  KvOid dictionary_ = 0;
  // Attribute ids by name, without tag, code and num, which have fields of their own.
  std::map<std::string, KvOid> typed_;
  // Index ids by attribute name, plus "num_tag" for the index with two criteria.
  std::map<std::string, KvOid> indexes_;
  // The position in this array determines an item's group and tag.
  std::vector<KvOid> items_;
};

// Copies the ids and sorts them, since the tests do not depend on the order in which a lookup
// returns them. The source array stays the caller's to free.
std::vector<KvOid> Sorted(const KvOid* oids, KvSize count) {
  std::vector<KvOid> out(oids, oids + count);
  std::sort(out.begin(), out.end());
  return out;
}

// One key of every key type: the typed value, and the same value as a packed text.
TEST_F(LookupsTest, IndexLookupsByTypedAndPackedKeysOfEveryKeyType) {
  // The values below must equal what CreateItems computes for this group; changing one side means
  // changing the other.
  const int g = 3;
  int32_t num = g;
  int64_t big = 10000000000LL + g;
  int16_t small = -g;
  double ratio = g + 0.5;
  char letter = 'a' + g;
  char code[] = "Code3";
  KvTimestamp when;
  KvInterval span;
  KvNumeric price;
  ASSERT_EQ(KvTimestampBuild(&when, "2020-01-04 10:00:00", 1), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvIntervalBuild(&span, "3 01:00:00"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvNumericBuild(&price, "3.25", 9, 2), STS_KORVANE_SUCCESS);
  // One row holds the same key twice: `value` for the typed call and `packed` for the text call.
  // Numbers and the letter are packed as their raw bytes, while timestamp, interval and numeric
  // are packed as readable text.
  struct Case {
    const char* key;
    void* value;
    std::string packed;
  };
  const Case cases[] = {
      {"code", code, PackedText(kKvString, "Code3")},
      {"num_tag", &num, Packed(kKvInteger, &num, sizeof num)},
      {"big", &big, Packed(kKvLong, &big, sizeof big)},
      {"small", &small, Packed(kKvShort, &small, sizeof small)},
      {"ratio", &ratio, Packed(kKvDouble, &ratio, sizeof ratio)},
      {"letter", &letter, Packed(kKvChar, &letter, 1)},
      {"when", &when, PackedText(kKvTimestamp, "2020-01-04 10:00:00")},
      {"span", &span, PackedText(kKvInterval, "3 01:00:00")},
      {"price", &price, PackedText(kKvNumeric, "3.25")},
  };
  const std::vector<KvOid> expected = Group(g);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const KvOid index = indexes_.at(c.key);
    // The typed call takes an array of pointers, one per criterion. The index num_tag gets just
    // its first value here, which still selects the whole group.
    void* values[1] = {c.value};
    KvSize count = 0;
    KvOid* found = nullptr;
    ASSERT_EQ(KvCtx_MGetObjectsFromIndex(ctx_, &count, &found, values, 1, index, 0), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(Sorted(found, count), expected);
    KvMFree(found);

    std::vector<KvOid> room(kItems);
    // The count is the capacity on the way in and the number found on the way out. Room for all 50
    // items means that a lookup matching too much shows up instead of being cut at 10.
    count = kItems;
    ASSERT_EQ(KvCtx_GetObjectsFromIndexStr(ctx_, &count, room.data(), c.packed.data(), 1, index, item_),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(Sorted(room.data(), count), expected);
  }
  // A criterion with neither type nor length has no value: every entry of the index.
  const std::string unbounded(3, '\0');
  KvSize count = 0;
  KvOid* found = nullptr;
  // Three zero bytes make one complete packed header, a type byte and a 16-bit length, with
  // nothing after it.
  ASSERT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, unbounded.data(), 1, indexes_.at("code"), 0),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(count, static_cast<KvSize>(kItems));
  KvMFree(found);
}

TEST_F(LookupsTest, FewerCriteriaThanTheIndexReadTheRangeOfTheRest) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  int32_t num = 1;
  char forty[] = "forty";
  void* both[2] = {&num, forty};
  void* first[1] = {&num};
  KvSize count = 0;
  KvOid* found = nullptr;
  // num 1 alone matches items 1, 6 and so on up to 46; the tag "forty" drops 41 and 46, which
  // leaves 8.
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, both, 2, "by_num_tag", "Item"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(count, 8u);  // items 1, 6, .., 36
  KvMFree(found);
  // Without a tag value both tags are read, so the whole group of 10 comes back.
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, first, 1, "by_num_tag", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Sorted(found, count), Group(1));
  KvMFree(found);
  // A packed text for the first criterion only, the second left without a value.
  const std::string packed = Packed(kKvInteger, &num, sizeof num) + std::string(3, '\0');
  // The criteria count is 2 although the second has no value; the three zero bytes at the end are
  // its header.
  ASSERT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, packed.data(), 2, indexes_.at("num_tag"), 0),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Sorted(found, count), Group(1));
  KvMFree(found);
}

TEST_F(LookupsTest, LibraryMemoryGrowsToEveryMatchAndCallerArrayStopsAtItsCapacity) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  char forty[] = "forty";
  char ten[] = "ten";
  void* forty_key[1] = {forty};
  void* ten_key[1] = {ten};
  KvSize count = 0;
  KvOid* found = nullptr;
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, forty_key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  // The first 40 items carry this tag, four times the size of a group, and the library's array
  // must hold them all.
  EXPECT_EQ(Sorted(found, count), std::vector<KvOid>(items_.begin(), items_.begin() + 40));
  KvMFree(found);

  // One slot more than the capacity passed below. The last one must stay 0, which shows that
  // nothing was written beyond the stated 3.
  KvOid room[4] = {0, 0, 0, 0};
  count = 3;
  // Ten items match but three fit, and the call still succeeds. The entry-point lookup differs: it
  // reports an array that is too small.
  ASSERT_EQ(KvCtxGetObjectsFromIndex(ctx_, &count, room, ten_key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(room[3], 0u);
  // Which three of the ten matches come back is not fixed, so the test checks that each id lies in
  // the "ten" part, items 40 to 49.
  for (int i = 0; i < 3; ++i) EXPECT_GE(room[i], items_[40]) << i;
  count = 0;
  // With capacity 0 a null array is accepted.
  EXPECT_EQ(KvCtxGetObjectsFromIndex(ctx_, &count, nullptr, ten_key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ctx_->State(), TRANSACTION);
}

TEST_F(LookupsTest, IndexLookupsLeaveTheStateAsFoundAndRefuseWithoutTransaction) {
  char ten[] = "ten";
  void* key[1] = {ten};
  // Both outputs start with values that a lookup without a transaction must clear. The pointer is
  // a filler that is not followed; a caller that frees it after a failure must find null.
  KvSize count = 5;
  KvOid* found = reinterpret_cast<KvOid*>(&count);
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, "by_tag", nullptr),
                        STS_KORVANE_NOTRANORVERSION, "without a transaction"));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(found, nullptr);

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS);
  KvMFree(found);
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // A failure inside the lookup puts the state back too.
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, "no_such_index", nullptr),
                        STS_KORVANE_NOSUCHINDEX, "no_such_index"));
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // by_tag has one criterion and `key` holds one pointer, so the count of 3 has to be refused
  // before the values are read.
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 3, "by_tag", nullptr),
                        STS_KORVANE_INVALCRITERIANB, ""));
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // With a stream of the caller's open, the lookup's own stream neither ends the stream
  // state nor replaces the state that closing the caller's stream brings back.
  KvStream stream = 0;
  ASSERT_EQ(KvCtxOpenInstancesStream(ctx_, &stream, "Item", 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(ctx_->State(), STREAMMODIFCONTEXT);
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  KvMFree(found);
  EXPECT_EQ(ctx_->State(), STREAMMODIFCONTEXT);
  EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // Version access cannot start while a transaction is open, so this one ends first.
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);

  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, key, 1, "by_tag", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  // The lookup also works in version mode and finds the ten items tagged "ten", 40 to 49.
  EXPECT_EQ(count, 10u);
  KvMFree(found);
  EXPECT_EQ(ctx_->State(), VERSIONMODE);
}

TEST_F(LookupsTest, PackedTextsAreCopiedNeverReadPastTheirLength) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  const KvOid price = indexes_.at("price");
  KvSize count = 0;
  KvOid* found = nullptr;
  // 27 characters are parsed with the criterion's precision and scale.
  const std::string fits = PackedText(kKvNumeric, "000000000000000000000003.25");
  // The leading zeros do not change the value 3.25, so the result is group 3.
  ASSERT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, fits.data(), 1, price, 0), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Sorted(found, count), Group(3));
  KvMFree(found);
  // One more is refused, rather than read as no value (which would match every key).
  const std::string longer = PackedText(kKvNumeric, "0000000000000000000000003.25");
  // The pointer still holds the freed array, so it is cleared before the check that a refusal
  // leaves it null.
  found = nullptr;
  EXPECT_TRUE(FailsWith(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, longer.data(), 1, price, 0),
                        STS_KORVANE_INVALSTRINGSIZE, "between 1 and 27"));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // Month 13 does not exist. A packed text that cannot be converted returns the error of its own
  // type, as the interval below does too.
  const std::string bad_time = PackedText(kKvTimestamp, "2020-13-45");
  EXPECT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, bad_time.data(), 1, indexes_.at("when"), 0),
            STS_KORVANE_INVALID_TIMESTAMP);
  const std::string bad_span = PackedText(kKvInterval, "soon");
  EXPECT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, bad_span.data(), 1, indexes_.at("span"), 0),
            STS_KORVANE_INVALID_TIMEINTERVAL);
  // An integer given in 2 bytes: the value's upper bytes are zero, not the next text.
  const int32_t one = 1;
  // On a little-endian host the two bytes are 01 and 00. Reading four would take in the type code
  // and part of the length of the next text, and the number would no longer be 1.
  const std::string packed = Packed(kKvInteger, &one, 2) + PackedText(kKvString, "forty");
  ASSERT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, packed.data(), 2, indexes_.at("num_tag"), 0),
            STS_KORVANE_SUCCESS)
      << KvError();
  // The same 8 items as with typed keys: num 1 and tag "forty".
  EXPECT_EQ(count, 8u);
  KvMFree(found);
  EXPECT_EQ(KvCtx_MGetObjectsFromIndexStr(ctx_, &count, &found, nullptr, 1, price, 0), STS_KORVANE_NULLPOINTER);
}

TEST_F(LookupsTest, EntryPointLookupsFindTheKeyIgnoringCase) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  // The items were stored with "Code2", so a match depends on case being ignored.
  char key[] = "CODE2";
  KvSize count = 0;
  KvOid* found = nullptr;
  ASSERT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, key, "codes", nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Sorted(found, count), Group(2));
  KvMFree(found);
  std::vector<KvOid> room(kPerGroup);
  // The capacity equals the number of matches, the smallest array that is accepted.
  count = kPerGroup;
  ASSERT_EQ(KvCtx_GetObjectsFromEntryPoint(ctx_, &count, room.data(), key, dictionary_, item_), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Sorted(room.data(), count), Group(2));

  // With room for 2 the call fails but sets the count to the 10 needed, so a caller can allocate
  // that many and try again.
  count = 2;
  EXPECT_TRUE(FailsWith(KvCtxGetObjectsFromEntryPoint(ctx_, &count, room.data(), key, "codes", "Item"),
                        STS_KORVANE_ARRAYTOOSMALL, "10 elements needed"));
  EXPECT_EQ(count, static_cast<KvSize>(kPerGroup));

  // Keys of 1 and of 256 characters are looked up; nothing is stored under them.
  for (size_t length : {size_t{1}, size_t{256}}) {
    std::string absent(length, 'k');
    // Set again for each key because the call overwrites it; reading 0 afterwards shows that it
    // did. Finding nothing is a success.
    count = 3;
    ASSERT_EQ(KvCtxGetObjectsFromEntryPoint(ctx_, &count, room.data(), absent.data(), "codes", nullptr),
              STS_KORVANE_SUCCESS)
        << length << ": " << KvError();
    EXPECT_EQ(count, 0u) << length;
  }

  EXPECT_EQ(KvCtxLockObjectsFromEntryPoint(ctx_, KVWRITE, key, "codes", "Item"), STS_KORVANE_SUCCESS) << KvError();
  // The read request covers objects that this transaction has just locked for writing, and it is
  // granted. This variant takes ids, with 0 for no class, where the one above takes names and a
  // null pointer.
  EXPECT_EQ(KvCtx_LockObjectsFromEntryPoint(ctx_, KVREAD, key, dictionary_, 0), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(LookupsTest, EntryPointArgumentsAreRefusedBeforeAnyRead) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  KvSize count = 7;
  KvOid* found = nullptr;
  KvOid room[4];
  // One character more than the 256 that the test above looks up successfully.
  const std::string too_long(257, 'k');
  // The message names the key (the message text itself is cut at its fixed size).
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, const_cast<char*>(too_long.c_str()),
                                                       "codes", nullptr),
                        STS_KORVANE_INVALSTRINGSIZE, "String kkkkkkkkkkkkkkkk"));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(found, nullptr);
  char empty[] = "";
  // Matches the size of `room`, so the empty key is the only fault in the call.
  count = 4;
  EXPECT_TRUE(FailsWith(KvCtxGetObjectsFromEntryPoint(ctx_, &count, room, empty, "codes", nullptr),
                        STS_KORVANE_INVALSTRINGSIZE, "String  should be between 1 and 256 characters long"));
  EXPECT_EQ(KvCtxLockObjectsFromEntryPoint(ctx_, KVREAD, const_cast<char*>(too_long.c_str()), "codes", nullptr),
            STS_KORVANE_INVALSTRINGSIZE);

  // A valid key, found in any case, so the refusals below come from the other arguments.
  char key[] = "code1";
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, key, "codes", "Other"),
                        STS_KORVANE_NOSUCHCLASSATT, "Invalid attribute"));
  EXPECT_TRUE(FailsWith(KvCtx_GetObjectsFromEntryPoint(ctx_, &count, room, key, dictionary_, other_),
                        STS_KORVANE_NOSUCHCLASSATT, "Invalid attribute"));
  EXPECT_TRUE(FailsWith(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, key, "nodict", nullptr),
                        STS_KORVANE_NOSUCHEPDICT, "\"nodict\""));
  EXPECT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, nullptr, key, "codes", nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, nullptr, "codes", nullptr),
            STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxMGetObjectsFromEntryPoint(nullptr, &count, &found, key, "codes", nullptr),
            STS_KORVANE_NOCURRENTCONNECTION);
  // The lock call reports a null context as NULLPOINTER, unlike the lookup just above.
  EXPECT_EQ(KvCtxLockObjectsFromEntryPoint(nullptr, KVREAD, key, "codes", nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(ctx_->State(), TRANSACTION);

  KvOid attribute = 0;
  // Resolves the dictionary to the attribute it indexes in the given class, here "code" of Item.
  ASSERT_EQ(KvCtx_GetClassAttributeFromDictionary(ctx_, &attribute, dictionary_, item_), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(attribute, code_);
  EXPECT_TRUE(FailsWith(KvCtx_GetClassAttributeFromDictionary(ctx_, &attribute, 0, item_), STS_KORVANE_NOSUCHCLASS,
                        "is undefined"));
  // The direct call says NOSUCHATT for a class without the attribute, where the lookups above say
  // NOSUCHCLASSATT.
  EXPECT_EQ(KvCtx_GetClassAttributeFromDictionary(ctx_, &attribute, dictionary_, other_), STS_KORVANE_NOSUCHATT);
}

TEST_F(LookupsTest, IndexKeyDescriptionIs38BytesOfTheIndexDescriptor) {
  // Two bytes longer than the description and filled with a marker, so that a write past its end
  // can be seen in the byte that follows it.
  unsigned char buffer[KVS_KEY_DSC_SIZE + 2];
  memset(buffer, 0xEE, sizeof buffer);
  KvSize size = 0;
  // No transaction has been started: the description can be read in the connected state alone.
  ASSERT_EQ(KvCtxGetIndexKeyDesc(ctx_, indexes_.at("num_tag"), buffer, &size), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(size, 38u);
  kvs_key_dsc dsc;
  // Copied into a struct because a byte array need not have the alignment the struct's fields
  // require.
  memcpy(&dsc, buffer, sizeof dsc);
  EXPECT_EQ(dsc.count, 2);
  // The segments follow the criteria order, num and then tag, and the key length is the sum of
  // their sizes.
  EXPECT_EQ(dsc.seg[0].type, KVS_KEY_INT32);
  EXPECT_EQ(dsc.seg[1].type, KVS_KEY_STRING);
  EXPECT_EQ(dsc.key_length, dsc.seg[0].size + dsc.seg[1].size);
  EXPECT_EQ(buffer[KVS_KEY_DSC_SIZE], 0xEE);
  EXPECT_EQ(KvCtxGetIndexKeyDesc(ctx_, indexes_.at("tag"), nullptr, &size), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetIndexKeyDesc(nullptr, indexes_.at("tag"), buffer, &size), STS_KORVANE_NOCURRENTCONNECTION);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace lookups_test
