// Entry-point keys of list values: every element of a list keys the attribute's
// dictionary, as the server keys it, so that a removal sends the keys of every element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/makeentry.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/serviceregistry.h"
#include "kvobjects/valuetype.h"

// Schema-building helpers defined in classmeta_test.cc.
namespace schematest {
std::unique_ptr<KvObjCache> NewSchemaCache();
void SetString(KvObjCache* cache, KvObjHandle* object, int property, const char* text, int changed);
void Link(KvObjHandle* object, int property, std::initializer_list<KvOid> successors);
KvObjHandle* MakeObject(KvObjCache* cache, int meta_class, KvOid oid, const char* name);
KvObjHandle* MakeType(KvObjCache* cache, KvOid oid, KvType basic, int32_t max_size, int32_t encoding);
KvAttributeObj* MakeAttribute(KvObjCache* cache, KvOid oid, const char* name, KvOid type);
void RestoreFactories();
}  // namespace schematest

namespace entrykeys_list_test {

std::vector<std::string> Sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

class ListEntryKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    // The built-in maker under a name of the test's own, whatever this process started.
    ASSERT_EQ(
        KvServiceRegistry::Register("test-list-make-entry", reinterpret_cast<KvServiceFunction>(KvMakeEntry),
                                    0, 1, KvServiceKind::kMakeEntry),
        STS_KORVANE_SUCCESS);
    cache_ = schematest::NewSchemaCache();
    c_ = cache_.get();
    schematest::MakeType(c_, 0x906, kKvIntegerList, -1, 1);
    counts_ = schematest::MakeAttribute(c_, 0x1020, "counts", 0x906);
    KvObjHandle* dictionary = schematest::MakeObject(c_, kKvPdEntryPointDictionary, 0x4020, "countsDict");
    schematest::SetString(c_, dictionary, kKvPdMakeEntryFunction, "test-list-make-entry", 0);
    schematest::Link(counts_, kKvPdEntryPoint, {0x4020});
  }
  void TearDown() override {
    cache_.reset();
    schematest::RestoreFactories();
  }

  std::vector<std::string> KeysOf(const std::vector<int32_t>& elements) {
    KvValueSlot slot;
    slot.Init(0, kKvIntegerList, 0);
    const uint32_t dims[] = {static_cast<uint32_t>(elements.size())};
    EXPECT_EQ(slot.type->Assign(&slot.value, elements.data(), 1, dims, c_->ObjectStream(), 0),
              STS_KORVANE_SUCCESS);
    std::vector<std::string> keys;
    EXPECT_EQ(counts_->MakeEntryKeys(c_, &slot, 0, &keys), STS_KORVANE_SUCCESS) << KvError();
    slot.Release();
    return keys;
  }

  std::unique_ptr<KvObjCache> cache_;
  KvObjCache* c_ = nullptr;
  KvAttributeObj* counts_ = nullptr;
};

TEST_F(ListEntryKeysTest, EveryElementOfAListIsAKey) {
  EXPECT_EQ(Sorted(KeysOf({10, 20, 30, 40, 50})), (std::vector<std::string>{"10", "20", "30", "40", "50"}));
  // Equal elements give one key; a single element its own.
  EXPECT_EQ(Sorted(KeysOf({7, 8, 7, 8, 9})), (std::vector<std::string>{"7", "8", "9"}));
  EXPECT_EQ(KeysOf({42}), std::vector<std::string>{"42"});
}

}  // namespace entrykeys_list_test
