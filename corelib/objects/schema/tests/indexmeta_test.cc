// Tests of the index and entry-point dictionary meta-objects on a cache that holds the
// predefined meta-schema and a small schema built in memory: criteria and key
// descriptor, key makers, pending entries, search keys, the index rules and the
// description record.
#include "kvobjects/indexmeta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kvbase/kvtime.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "offline_schema_cache.h"

namespace indexmeta_test {

using kvtest::Pd;
using SchemaCache = kvtest::OfflineSchemaCache;

// Each test builds a small schema in its own cache: Attribute for every criterion, then Index,
// then the index's OnLoad or Check, which the helpers leave to the test. gtest makes a new fixture
// per test, so tests can reuse oids such as 0x1100 and 0x5000. An ASSERT inside a helper ends that
// helper alone; the test body runs on after it.
class IndexTest : public testing::Test {
 protected:
  // Links name their targets by oid, so Attribute can point at kPerson before Index has made the
  // Person object.
  static constexpr KvOid kPerson = 0x1000;
  static constexpr KvOid kIndex = 0x3000;

  // A schema object of kind made by the kind's maker, cached complete.
  KvObjHandle* Make(int32_t kind, KvOid oid, int class_index) {
    // The kind decides the C++ class of the result. Callers static_cast it to KvIndexObj or
    // KvEntryPointDictObj, so the kind passed has to match that cast.
    KvObjHandle* object = KvMakeKindObject(kind, &cache_, nullptr, oid);
    object->SetOid(oid);
    object->SetClass(cache_.Predefined(class_index));
    cache_.Insert(object, kind);
    object->SetLoadState(kKvLoadComplete);
    return object;
  }
  static void SetString(KvObjCache* cache, KvObjHandle* object, KvOid attribute, const std::string& text) {
    KvValueSlot* slot = object->AddValueSlot(attribute, kKvString, kKvSlotFromServer);
    ASSERT_EQ(slot->type->Assign(&slot->value, text.c_str(), 0, nullptr, cache->ObjectStream(), 0),
              STS_KORVANE_SUCCESS);
  }
  // The value handed to Assign is a four-byte int32_t, so a type passed here has to be one that
  // takes its value in that form, as kKvInteger and kKvBoolean do.
  void SetInt(KvObjHandle* object, KvOid attribute, int32_t v, KvType type = kKvInteger) {
    KvValueSlot* slot = object->AddValueSlot(attribute, type, kKvSlotFromServer);
    ASSERT_EQ(slot->type->Assign(&slot->value, &v, 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  }
  // The arguments after the data are the rank and the dimensions: rank 1 with the element count
  // here, rank 0 with no dimensions for the scalars above. Duplicates are stored as given, which
  // the multiple-key test relies on.
  void SetList(KvObjHandle* object, KvOid attribute, std::vector<int32_t> values) {
    KvValueSlot* slot = object->AddValueSlot(attribute, kKvIntegerList, kKvSlotFromServer);
    const uint32_t dims[1] = {static_cast<uint32_t>(values.size())};
    ASSERT_EQ(slot->type->Assign(&slot->value, values.data(), 1, dims, cache_.ObjectStream(), 0),
              STS_KORVANE_SUCCESS);
  }
  // Writes the relationship on the given object. The fixture sets the two ends of the
  // class-attribute relationship separately: Attribute links KvPdAttributeOf and Index links
  // KvPdAttributes.
  static void Link(KvObjHandle* object, KvOid relationship, std::initializer_list<KvOid> successors) {
    KvRelValue* value = object->AddRelValue(relationship, kKvRelComplete);
    std::vector<KvOid> list(successors);
    ASSERT_TRUE(value->InitPredefined(static_cast<int32_t>(list.size()), list.data()));
  }

  // An attribute of Person whose type object has basic type `type` (and max_size for
  // sized types).
  KvObjHandle* Attribute(KvOid oid, const std::string& name, int32_t type, int32_t max_size = 0,
                         int nullable = 0) {
    // The type object lives 0x800 above its attribute, so 0x1100 gets its type at 0x1900. Two
    // attributes exactly 0x800 apart would collide with each other's type objects.
    KvObjHandle* type_object = Make(kKvKindType, oid + 0x800, kKvPdType);
    SetInt(type_object, Pd(kKvPdBasicType), type);
    // A max_size of 0 leaves the property without any value, which differs from storing a 0.
    if (max_size != 0) SetInt(type_object, Pd(kKvPdMaxSize), max_size);
    KvObjHandle* attribute = Make(kKvKindAttribute, oid, kKvPdAttribute);
    SetString(&cache_, attribute, Pd(kKvPdName), name);
    SetInt(attribute, Pd(kKvPdNullable), nullable, kKvBoolean);
    Link(attribute, Pd(kKvPdAttributeType), {type_object->Oid()});
    Link(attribute, Pd(kKvPdAttributeOf), {kPerson});
    return attribute;
  }

  // Person with the given attributes, and an index on criteria with order flags.
  KvIndexObj* Index(std::initializer_list<KvOid> person_attributes, std::initializer_list<KvOid> criteria,
                    std::vector<int32_t> order) {
    // Person's attributes and the index's criteria are separate lists so that they can differ. The
    // order list holds one flag per criterion, 1 for ascending and 0 for descending. Attributes
    // have to be made by the caller beforehand.
    KvObjHandle* person = Make(kKvKindClass, kPerson, kKvPdClass);
    SetString(&cache_, person, Pd(kKvPdName), "Person");
    Link(person, Pd(kKvPdAttributes), person_attributes);
    auto* index = static_cast<KvIndexObj*>(Make(kKvKindIndex, kIndex, kKvPdIndex));
    SetString(&cache_, index, Pd(kKvPdName), "ByKey");
    Link(index, Pd(kKvPdCriteria), criteria);
    SetList(index, Pd(kKvPdCriteriaOrder), std::move(order));
    Link(index, Pd(kKvPdClasses), {kPerson});
    return index;
  }

  SchemaCache cache_;
};

// Runs Check without OnLoad on one valid definition and seven broken ones. Each broken case
// violates a single rule, so the expected status and text show which rule fired and which
// criterion it blames. With sizes 200 and 100 each string fits alone, but the sum reaches 300 at
// the second, so c1 is named; a lone string of 300 names c0.
TEST_F(IndexTest, IndexRulesRefuseDefinitionsThatCannotWork) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> criteria;  // basic type, max size
    std::vector<int32_t> order;
    // Applies to the first criterion; the others are made non-nullable.
    int nullable_first;
    bool in_class;
    KvStatus expected;
    // The full KvError text, compared when the case expects a refusal. The valid case leaves it
    // empty and its text unchecked.
    const char* text;
  } cases[] = {
      {"valid", {{kKvInteger, 0}, {kKvString, 20}}, {1, 0}, 0, true, STS_KORVANE_SUCCESS, ""},
      {"string of 300", {{kKvString, 300}}, {1}, 0, true, STS_KORVANE_INVALCRITERIASIZE,
       "KORVANE-E-INVALCRITERIASIZE, <KvAttribute \"c0\">'s value of index <KvIndex \"ByKey\"> is invalid"},
      {"sum above 256", {{kKvString, 200}, {kKvString, 100}}, {1, 1}, 0, true, STS_KORVANE_INVALCRITERIASIZE,
       "KORVANE-E-INVALCRITERIASIZE, <KvAttribute \"c1\">'s value of index <KvIndex \"ByKey\"> is invalid"},
      {"order of one for two", {{kKvInteger, 0}, {kKvInteger, 0}}, {1}, 0, true, STS_KORVANE_INCOMPCRITERIANUMBER,
       "KORVANE-E-INCOMPCRITERIANUMBER, Criteria number 2, is not compatible with <KvAttribute "
       "\"KvCriteriaOrder\">' value or <KvAttribute \"KvCriteriaOrder\">'s value"},
      {"nullable", {{kKvInteger, 0}}, {1}, 1, true, STS_KORVANE_NULLABLECRITERION,
       "KORVANE-E-NULLABLECRITERION, Nullable attribute <KvAttribute \"c0\"> cannot be a criterion"},
      {"text has no key", {{kKvText, 10}}, {1}, 0, true, STS_KORVANE_INVALCRITERION,
       "KORVANE-E-INVALCRITERION, Attribute <KvAttribute \"c0\"> cannot be a criterion. It is not of the right type"},
      {"not in the class", {{kKvInteger, 0}}, {1}, 0, false, STS_KORVANE_INVALCRITERIACLASS,
       "KORVANE-E-INVALCRITERIACLASS, Class <KvClass \"Person\"> does not have criteria <KvIndex \"ByKey\"> in "
       "its definition"},
      {"five criteria", {{46, 0}, {46, 0}, {46, 0}, {46, 0}, {46, 0}}, {1, 1, 1, 1, 1}, 0, true,
       STS_KORVANE_ARRAYTOOSMALL, "KORVANE-E-ARRAYTOOSMALL, Array too small - 5 elements needed"},
  };
  KvOid base = 0x10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case starts at 0x20000: Person there, the index at 0x20001, attributes from
    // 0x20100 and their types from 0x20900. The step of 0x10000 keeps these ranges apart, which
    // matters because all cases share one cache.
    base += 0x10000;  // each case has its own objects
    std::vector<KvOid> oids;
    for (size_t i = 0; i < c.criteria.size(); ++i) {
      const KvOid oid = base + 0x100 + static_cast<KvOid>(i);
      KvObjHandle* attribute = Attribute(oid, "c" + std::to_string(i), c.criteria[i].first,
                                         c.criteria[i].second, i == 0 ? c.nullable_first : 0);
      // Attribute has linked the owner to kPerson, which this test does not create. Emptying the
      // successors leaves membership to be expressed by the attribute list of the case's own
      // Person.
      attribute->RelValue(Pd(kKvPdAttributeOf))->MutableSuccessors().Clear();
      oids.push_back(oid);
    }
    KvObjHandle* person = Make(kKvKindClass, base, kKvPdClass);
    SetString(&cache_, person, Pd(kKvPdName), "Person");
    // Added before the in_class test so that a class without the criteria still has a complete
    // relationship value, just with no successors.
    KvRelValue* attributes = person->AddRelValue(Pd(kKvPdAttributes), kKvRelComplete);
    if (c.in_class) {
      ASSERT_TRUE(attributes->InitPredefined(static_cast<int32_t>(oids.size()), oids.data()));
    }
    auto* index = static_cast<KvIndexObj*>(Make(kKvKindIndex, base + 1, kKvPdIndex));
    SetString(&cache_, index, Pd(kKvPdName), "ByKey");
    // The successors are gathered in a vector at run time, while Link takes an initializer_list,
    // so the relationship is filled directly.
    ASSERT_TRUE(index->AddRelValue(Pd(kKvPdCriteria), kKvRelComplete)
                    ->InitPredefined(static_cast<int32_t>(oids.size()), oids.data()));
    SetList(index, Pd(kKvPdCriteriaOrder), c.order);
    Link(index, Pd(kKvPdClasses), {base});
    EXPECT_EQ(index->Check(&cache_), c.expected) << KvError();
    if (c.expected != STS_KORVANE_SUCCESS) {
      // KvError holds the text of the latest failure, so it has to be read before another library
      // call can replace it.
      EXPECT_STREQ(KvError(), c.text);
    }
  }
}

TEST_F(IndexTest, LoadBuildsTheDescriptorFromTheCriteria) {
  Attribute(0x1100, "age", kKvInteger);
  Attribute(0x1101, "name", kKvString, 20);
  KvIndexObj* index = Index({0x1100, 0x1101}, {0x1100, 0x1101}, {1, 0});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  const kvs_key_dsc& dsc = index->KeyDescriptor();
  EXPECT_EQ(dsc.count, 2);
  // Four bytes for the integer plus the string's maximum of 20.
  EXPECT_EQ(index->KeySize(), 24);
  EXPECT_EQ(index->SegmentSize(0), 4);
  EXPECT_EQ(index->SegmentSize(1), 20);
  // A position past the last criterion yields 0 instead of an error, and so does an oid that is no
  // criterion, as the 0x9999 lookup below shows.
  EXPECT_EQ(index->SegmentSize(2), 0);
  EXPECT_EQ(dsc.seg[0].type, KVS_KEY_INT32);
  EXPECT_EQ(dsc.seg[1].type, KVS_KEY_STRING);
  EXPECT_EQ(dsc.seg[0].ascending, 1);
  EXPECT_EQ(dsc.seg[1].ascending, 0);
  EXPECT_EQ(index->CriterionSegmentSize(&cache_, 0x1101), 20);
  EXPECT_EQ(index->CriterionSegmentSize(&cache_, 0x9999), 0);
  EXPECT_EQ(index->IsSingleStringIndex(&cache_), 0);
  EXPECT_FALSE(index->UsesMultipleKeys());
  EXPECT_FALSE(index->HasDefaultKeys());
  // The name is known to the cache under its lower-cased form.
  const Pix pos = cache_.SchemaNameMap(kKvKindIndex)->Seek("bykey", 5);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(*cache_.SchemaNameMap(kKvKindIndex)->Contents(pos), kIndex);
}

TEST_F(IndexTest, DefaultsOfTheCriteriaTypeMakeDefaultKeys) {
  KvObjHandle* age = Attribute(0x1100, "age", kKvInteger);
  // The default has to be in place before OnLoad, since the default keys are expected to be ready
  // once the index is loaded.
  SetInt(age, Pd(kKvPdDefaultValue), 7);
  KvIndexObj* index = Index({0x1100}, {0x1100}, {1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(index->HasDefaultKeys());
  int32_t count = 0;
  KvKeyRecord** keys = nullptr;
  ASSERT_EQ(index->DefaultKeys(&count, &keys), STS_KORVANE_SUCCESS);
  ASSERT_EQ(count, 1);
  int32_t key = 0;
  // The key is a raw byte array, so memcpy reads the integer without any demand on alignment.
  std::memcpy(&key, keys[0]->bytes, 4);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(keys[0]->segment_length[0], 4);
  // The caller owns the result and releases it with one free of the pointer array; the records are
  // not freed one by one.
  std::free(keys);
}

// Repeated elements are dropped before the lists are combined: {5, 5, 9} gives 5 and 9, {1, 2, 1,
// 3} gives 1, 2 and 3, so 2 x 3 = 6 keys. The last criterion runs through its elements before the
// first one advances: (5,1), (5,2), (5,3), then (9,1).
TEST_F(IndexTest, ListCriteriaYieldEveryCombinationLastCriterionFastest) {
  Attribute(0x1100, "a", kKvIntegerList);
  Attribute(0x1101, "b", kKvIntegerList);
  KvIndexObj* index = Index({0x1100, 0x1101}, {0x1100, 0x1101}, {1, 1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(index->UsesMultipleKeys());
  KvObjHandle* object = Make(kKvKindInstance, 0x5000, kKvPdObject);
  // Make gave the object the predefined object class; it has to be a Person, the class the index
  // covers.
  object->SetClass(cache_.Lookup(kPerson));
  SetList(object, 0x1100, {5, 5, 9});      // two distinct elements
  SetList(object, 0x1101, {1, 2, 1, 3});   // three distinct elements
  int usable = 0;
  int32_t n = 0;
  int32_t sizes[kKvMaxCriteria];
  const KvValueSlot* values[kKvMaxCriteria];
  // ObjectKeyValues gathers one size and one value slot per criterion, and MakeKeys takes these
  // arrays with the count n. The usable flag has to be checked in between, because the status is
  // success even for an object without a key.
  ASSERT_EQ(index->ObjectKeyValues(&cache_, object, &usable, &n, sizes, values), STS_KORVANE_SUCCESS);
  ASSERT_EQ(usable, 1);
  int32_t count = 0;
  KvKeyRecord** keys = nullptr;
  ASSERT_EQ(index->MakeKeys(&count, &keys, n, sizes, values), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(count, 6);
  const int32_t expected[6][2] = {{5, 1}, {5, 2}, {5, 3}, {9, 1}, {9, 2}, {9, 3}};
  for (int i = 0; i < 6; ++i) {
    int32_t a = 0;
    int32_t b = 0;
    std::memcpy(&a, keys[i]->bytes, 4);
    // The second segment starts right after the four bytes of the first.
    std::memcpy(&b, keys[i]->bytes + 4, 4);
    EXPECT_EQ(a, expected[i][0]) << i;
    EXPECT_EQ(b, expected[i][1]) << i;
    EXPECT_EQ(keys[i]->segment_length[1], 4);
  }
  std::free(keys);
}

TEST_F(IndexTest, ObjectWithANullCriterionHasNoKey) {
  Attribute(0x1100, "age", kKvInteger);
  KvIndexObj* index = Index({0x1100}, {0x1100}, {1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  KvObjHandle* object = Make(kKvKindInstance, 0x5000, kKvPdObject);
  object->SetClass(cache_.Lookup(kPerson));
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int usable = 1;
  int32_t n = 0;
  int32_t sizes[kKvMaxCriteria];
  const KvValueSlot* values[kKvMaxCriteria];
  ASSERT_EQ(index->ObjectKeyValues(&cache_, object, &usable, &n, sizes, values), STS_KORVANE_SUCCESS);
  EXPECT_EQ(usable, 0);
  // A value of another key type has no key either.
  SetString(&cache_, object, 0x1100, "seven");
  // The slot now holds a string where the index expects an integer. The mismatch is reported
  // through usable, not through the status.
  ASSERT_EQ(index->ObjectKeyValues(&cache_, object, &usable, &n, sizes, values), STS_KORVANE_SUCCESS);
  EXPECT_EQ(usable, 0);
}

// The end argument picks the side of the range in index order: 0 the start, 1 the finish. A
// descending segment begins with its largest value, so end 0 gives INT32_MIN for "up" and
// INT32_MAX for "down", and end 1 swaps them.
TEST_F(IndexTest, OpenBoundsTakeTheKeyTypeLimitsByDirection) {
  Attribute(0x1100, "up", kKvInteger);
  Attribute(0x1101, "down", kKvInteger);
  KvIndexObj* index = Index({0x1100, 0x1101}, {0x1100, 0x1101}, {1, 0});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  const int32_t min = INT32_MIN;
  const int32_t max = INT32_MAX;
  for (int end = 0; end <= 1; ++end) {
    KvKeyRecord key;
    // No values and a count of 0 leave every criterion open, so both segments are filled from the
    // limits.
    ASSERT_EQ(index->BuildKey(&cache_, &key, nullptr, 0, end), STS_KORVANE_SUCCESS) << KvError();
    int32_t up = 0;
    int32_t down = 0;
    std::memcpy(&up, key.bytes, 4);
    std::memcpy(&down, key.bytes + 4, 4);
    EXPECT_EQ(up, end ? max : min) << "end " << end;
    EXPECT_EQ(down, end ? min : max) << "end " << end;
  }
}

TEST_F(IndexTest, SearchKeySegmentsSitAtFixedOffsets) {
  Attribute(0x1100, "name", kKvString, 8);
  Attribute(0x1101, "flag", kKvBoolean);
  KvIndexObj* index = Index({0x1100, 0x1101}, {0x1100, 0x1101}, {1, 1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  const int32_t flag = 1;
  const void* values[2] = {"abc", &flag};
  KvKeyRecord key;
  // The 0xAA fill makes stale bytes visible: the zeros after "abc" pass only if BuildKey writes
  // the padding itself.
  std::memset(&key, 0xAA, sizeof key);
  ASSERT_EQ(index->BuildKey(&cache_, &key, values, 2, 0), STS_KORVANE_SUCCESS) << KvError();
  // The name takes its full eight bytes, "abc" and five zeros, so the flag sits at offset 8
  // whatever the text's length. The caller passes the flag as an int32_t, but the key stores it in
  // one byte.
  const uint8_t expected[9] = {'a', 'b', 'c', 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(key.bytes, expected, sizeof expected), 0);
  // The length recorded is that of the text, 3, not the segment's width of 8.
  EXPECT_EQ(key.segment_length[0], 3);
  // A text as long as the segment fills it.
  const void* full_values[2] = {"abcdefgh", &flag};
  ASSERT_EQ(index->BuildKey(&cache_, &key, full_values, 2, 0), STS_KORVANE_SUCCESS);
  // At full width there is no terminator: the flag byte follows the "h" directly.
  EXPECT_EQ(std::memcmp(key.bytes, "abcdefgh\x01", 9), 0);
  EXPECT_EQ(key.segment_length[0], 8);
  // A longer one is no value of the criterion: cut, it would look up "abcdefgh".
  const void* long_values[2] = {"abcdefghij", &flag};
  EXPECT_EQ(index->BuildKey(&cache_, &key, long_values, 2, 0), STS_KORVANE_INVALATTSIZE);
  EXPECT_NE(std::string(KvError()).find("Invalid size 10 for attribute <KvAttribute \"name\"> in <KvIndex \"ByKey\">"),
            std::string::npos)
      << KvError();
}

// A round trip through BuildKey and DecodeKey. Both take one pointer per criterion, in criterion
// order, each to the caller's form of that type: a KvTimestamp, a KvInterval and a char buffer.
TEST_F(IndexTest, DecodedKeysGiveBackTheCallersValues) {
  Attribute(0x1100, "when", kKvTimestamp);
  Attribute(0x1101, "span", kKvInterval);
  Attribute(0x1102, "name", kKvString, 6);
  KvIndexObj* index = Index({0x1100, 0x1101, 0x1102}, {0x1100, 0x1101, 0x1102}, {1, 1, 1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  KvTimestamp when{2024, 2, 29, 13, 45, 10, 123456};
  KvInterval span{-1, 3, 4, 5, 6, 7};
  const void* values[3] = {&when, &span, "abc"};
  KvKeyRecord key;
  ASSERT_EQ(index->BuildKey(&cache_, &key, values, 3, 0), STS_KORVANE_SUCCESS) << KvError();
  KvTimestamp when_out{};
  KvInterval span_out{};
  char name_out[8];
  // Filled with 'x' so that the string comparison holds only if DecodeKey writes the terminator.
  // The buffer has room for the six characters of the criterion and that extra byte.
  std::memset(name_out, 'x', sizeof name_out);
  void* outputs[3] = {&when_out, &span_out, name_out};
  ASSERT_EQ(index->DecodeKey(&cache_, key.bytes, outputs), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(std::memcmp(&when_out, &when, sizeof when), 0);
  // The sign is held apart from the fields, so a negative span still has a positive day count.
  EXPECT_EQ(span_out.sign, -1);
  EXPECT_EQ(span_out.days, 3);
  EXPECT_EQ(span_out.microseconds, 7);
  EXPECT_STREQ(name_out, "abc");
}

// Pending entries are matched by key and object oid together. An add followed by a remove of the
// same pair leaves neither list with a live entry, while the same key under another oid is a
// separate entry.
TEST_F(IndexTest, AddingAndRemovingTheSameEntryCancelOut) {
  Attribute(0x1100, "age", kKvInteger);
  KvIndexObj* index = Index({0x1100}, {0x1100}, {1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  // Zeroed first, so the bytes after the one set below are defined; the record is built by hand
  // without BuildKey.
  KvKeyRecord key{};
  key.segment_length[0] = 4;
  key.bytes[0] = 9;
  KvKeyRecord* keys[1] = {&key};
  index->NoteAddedKeys(1, keys, 0x5000);
  index->NoteRemovedKeys(1, keys, 0x5000);
  EXPECT_EQ(index->AddedKeys().LiveCount(), 0);
  EXPECT_EQ(index->RemovedKeys().LiveCount(), 0);
  index->NoteRemovedKeys(1, keys, 0x5000);
  index->NoteAddedKeys(1, keys, 0x5001);  // another object: both stay
  EXPECT_EQ(index->AddedKeys().LiveCount(), 1);
  EXPECT_EQ(index->RemovedKeys().LiveCount(), 1);
  index->ReleaseCaches();
  // Checks EntryCount where the lines above use LiveCount: after ReleaseCaches the lists have to
  // be empty, not merely without live entries.
  EXPECT_EQ(index->AddedKeys().EntryCount() + index->RemovedKeys().EntryCount(), 0);
}

TEST_F(IndexTest, DescriptionRecordAndClassArray) {
  Attribute(0x1100, "name", kKvString, 30);
  Attribute(0x1101, "when", kKvDate);
  KvIndexObj* index = Index({0x1100, 0x1101}, {0x1100, 0x1101}, {0, 1});
  ASSERT_EQ(index->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  KvIndexInfo info{};
  // Capacity on the way in, number of classes on the way out. With 0 the first call fails but sets
  // it to 1, so the second call can pass the same variable and succeed.
  int32_t class_count = 0;
  KvOid classes[1] = {0};
  EXPECT_EQ(index->GetIndexInfo(&cache_, nullptr, 0, &info, &class_count, classes), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_EQ(class_count, 1);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 1 elements needed");
  ASSERT_EQ(index->GetIndexInfo(&cache_, nullptr, 0, &info, &class_count, classes), STS_KORVANE_SUCCESS);
  EXPECT_EQ(classes[0], kPerson);
  EXPECT_EQ(info.index, static_cast<int32_t>(kIndex));
  EXPECT_EQ(info.criterion_count, 2);
  EXPECT_EQ(info.criteria[0].attribute, 0x1100);
  // For a string this is the type's maximum size, 30.
  EXPECT_EQ(info.criteria[0].value_size, 30);
  EXPECT_EQ(info.criteria[0].ascending, 0);
  EXPECT_EQ(info.criteria[1].basic_type, kKvDate);
  EXPECT_EQ(info.criteria[1].value_size, 16);

  KvIndexInfo* allocated = nullptr;
  KvOid* class_array = nullptr;
  ASSERT_EQ(index->MGetIndexInfo(&cache_, nullptr, 0, &allocated, &class_count, &class_array), STS_KORVANE_SUCCESS);
  // Compares the whole record byte by byte, so the entries of unused criteria have to agree as
  // well as the two in use.
  EXPECT_EQ(std::memcmp(allocated, &info, sizeof info), 0);
  ASSERT_NE(class_array, nullptr);
  EXPECT_EQ(class_array[0], kPerson);
  // Both results belong to the caller and are released separately with free.
  std::free(allocated);
  std::free(class_array);

  // An index made in this transaction cannot describe itself yet.
  index->SetStateBits(kKvStNew);
  EXPECT_EQ(index->GetIndexInfo(&cache_, nullptr, 0, &info, nullptr, nullptr), STS_KORVANE_INDEXINCREATION);
  EXPECT_STREQ(KvError(), "KORVANE-E-INDEXINCREATION, Index \"ByKey\" is being created");
  EXPECT_EQ(index->MGetIndexInfo(&cache_, nullptr, 0, &allocated, nullptr, nullptr), STS_KORVANE_INDEXINCREATION);
  // The pointer still held the address freed above, so the failing call must have reset it. A
  // caller can then free it unconditionally without a double free.
  EXPECT_EQ(allocated, nullptr);
}

// InitNew refuses both kinds of object until the cache's data access mode is set to 2. The refused
// index is used again afterwards, so a refusal must leave it fit for another attempt.
TEST_F(IndexTest, CreationOnlyInSchemaMode) {
  KvIndexObj index;
  EXPECT_EQ(index.InitNew(&cache_, cache_.Predefined(kKvPdIndex)), STS_KORVANE_INVALCREATION);
  KvEntryPointDictObj dictionary;
  EXPECT_EQ(dictionary.InitNew(&cache_, cache_.Predefined(kKvPdEntryPointDictionary)), STS_KORVANE_INVALCREATION);
  cache_.SetDataAccessMode(2);
  EXPECT_EQ(index.InitNew(&cache_, cache_.Predefined(kKvPdIndex)), STS_KORVANE_SUCCESS);
}

TEST_F(IndexTest, DictionaryNamesItselfAndItsAttribute) {
  auto* dictionary = static_cast<KvEntryPointDictObj*>(Make(kKvKindEntryPointDictionary, 0x4000,
                                                            kKvPdEntryPointDictionary));
  SetString(&cache_, dictionary, Pd(kKvPdName), "ByName");
  KvOid attribute = 1;
  // With no KvPdEntryPointOf link there is no attribute to report, and the answer is an error
  // status rather than an oid of 0.
  EXPECT_EQ(dictionary->IndexedAttribute(&cache_, &attribute), STS_KORVANE_NOSUCHATT);
  Link(dictionary, Pd(kKvPdEntryPointOf), {0x1100});
  ASSERT_EQ(dictionary->IndexedAttribute(&cache_, &attribute), STS_KORVANE_SUCCESS);
  EXPECT_EQ(attribute, 0x1100u);
  // OnLoad enters the name in the map, lower-cased, so "ByName" is found below as "byname" with
  // its length of 6 and leads to the dictionary's own oid.
  ASSERT_EQ(dictionary->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  CharPtrU32HashMap* map = dictionary->NameMap(&cache_);
  const Pix pos = map->Seek("byname", 6);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(*map->Contents(pos), 0x4000u);
}

}  // namespace indexmeta_test
