// Tests that a service function is found only under the kind it was registered as, so a
// name stored in the database cannot have a function called with another kind's arguments.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/objects_start.h"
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
}  // namespace schematest

namespace servicekinds_test {

int calls = 0;
void Counted() { ++calls; }

constexpr KvServiceKind kKinds[] = {KvServiceKind::kCheck, KvServiceKind::kDaemon, KvServiceKind::kMakeEntry,
                                    KvServiceKind::kPrint};

TEST(ServiceKinds, ANameIsFoundOnlyUnderTheKindItWasRegisteredAs) {
  for (KvServiceKind registered : kKinds) {
    const std::string name = "kind-test-" + std::to_string(static_cast<int>(registered));
    ASSERT_EQ(KvServiceRegistry::Register(name.c_str(), Counted, 0, 1, registered), STS_KORVANE_SUCCESS);
    for (KvServiceKind wanted : kKinds) {
      SCOPED_TRACE(name + " asked as " + std::to_string(static_cast<int>(wanted)));
      const KvServiceFunction found = KvServiceRegistry::Find(name.c_str(), 0, wanted);
      if (wanted == registered) {
        EXPECT_EQ(found, Counted);
      } else {
        EXPECT_EQ(found, nullptr);
      }
    }
    // Case-insensitive names keep their kind.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(KvServiceRegistry::Find(upper.c_str(), 0, registered), Counted);
  }
}

TEST(ServiceKinds, AReplacementWithoutAKindKeepsTheEntrysKind) {
  ASSERT_EQ(KvServiceRegistry::Register("kind-test-keep", Counted, 0, 1, KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvServiceRegistry::Register("kind-test-keep", Counted, 0, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-keep", 0, KvServiceKind::kCheck), nullptr);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-keep", 0, KvServiceKind::kDaemon), Counted);
  // A replacement that gives a kind takes it.
  ASSERT_EQ(KvServiceRegistry::Register("kind-test-keep", Counted, 0, 1, KvServiceKind::kCheck),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-keep", 0, KvServiceKind::kCheck), Counted);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-keep", 0, KvServiceKind::kDaemon), nullptr);
}

TEST(ServiceKinds, ARowMayServeSeveralKinds) {
  const KvServiceRow rows[] = {{"kind-test-row-plain", Counted},
                               {"kind-test-row-both", Counted, KvServiceKind::kCheck | KvServiceKind::kDaemon}};
  ASSERT_EQ(KvServiceRegistry::RegisterTable(2, rows, 0, 1, KvServiceKind::kPrint), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-plain", 0, KvServiceKind::kPrint), Counted);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-plain", 0, KvServiceKind::kCheck), nullptr);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-both", 0, KvServiceKind::kCheck), Counted);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-both", 0, KvServiceKind::kDaemon), Counted);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-both", 0, KvServiceKind::kPrint), nullptr);
  EXPECT_EQ(KvServiceRegistry::Find("kind-test-row-both", 0, KvServiceKind::kMakeEntry), nullptr);
}

// An application's rows keep the kind they give; a row without one has no known argument
// list and is found under no kind, so no meta-schema property or dictionary can call it.
TEST(ServiceKinds, RowsGivenAtTheStartAreFoundOnlyUnderTheirOwnKind) {
  const KvServiceRow rows[] = {{"kind-test-app-maker", Counted, KvServiceKind::kMakeEntry},
                               {"kind-test-app-check", Counted, KvServiceKind::kCheck},
                               {"kind-test-app-plain", Counted}};
  KvInstallObjectModelStart();  // as a connection would, before the first start
  ASSERT_EQ(KvEnsureValueTypes(rows, 3, 1), STS_KORVANE_SUCCESS);
  struct Case {
    const char* name;
    KvServiceKind found_as;  // kUnspecified: under no kind
  } cases[] = {{"kind-test-app-maker", KvServiceKind::kMakeEntry},
               {"kind-test-app-check", KvServiceKind::kCheck},
               {"kind-test-app-plain", KvServiceKind::kUnspecified}};
  for (const Case& c : cases) {
    for (KvServiceKind wanted : kKinds) {
      SCOPED_TRACE(std::string(c.name) + " asked as " + std::to_string(static_cast<int>(wanted)));
      EXPECT_EQ(KvServiceRegistry::Find(c.name, 0, wanted), wanted == c.found_as ? Counted : nullptr);
    }
    // A lookup that names no kind still sees every row.
    EXPECT_EQ(KvServiceRegistry::Find(c.name, 0), Counted);
  }
}

// A dictionary whose make-entry name is a function of each other kind: refused as an
// unknown function, and the function is never called.
TEST(ServiceKinds, ADictionaryNamingAnotherKindIsAnUnknownMakeEntryFunction) {
  std::unique_ptr<KvObjCache> cache = schematest::NewSchemaCache();
  KvObjCache* c = cache.get();
  schematest::MakeType(c, 0x905, kKvString, 0, 1);
  KvOid oid = 0x1010;
  KvOid dictionary = 0x4010;
  for (KvServiceKind other : {KvServiceKind::kCheck, KvServiceKind::kDaemon, KvServiceKind::kPrint}) {
    const std::string name = "kind-test-maker-" + std::to_string(static_cast<int>(other));
    SCOPED_TRACE(name);
    ASSERT_EQ(KvServiceRegistry::Register(name.c_str(), Counted, 0, 1, other), STS_KORVANE_SUCCESS);
    KvAttributeObj* attribute = schematest::MakeAttribute(c, oid++, "words", 0x905);
    KvObjHandle* d = schematest::MakeObject(c, kKvPdEntryPointDictionary, dictionary, "dict");
    schematest::SetString(c, d, kKvPdMakeEntryFunction, name.c_str(), 0);
    schematest::Link(attribute, kKvPdEntryPoint, {dictionary++});

    KvValueSlot slot;
    slot.Init(0, kKvString, 0);
    ASSERT_EQ(slot.type->Assign(&slot.value, "Alpha", 0, nullptr, c->ObjectStream(), 0), STS_KORVANE_SUCCESS);
    std::vector<std::string> keys;
    calls = 0;
    EXPECT_EQ(attribute->MakeEntryKeys(c, &slot, 0, &keys), STS_KORVANE_NOSUCHFUNC);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(keys.empty());
    EXPECT_NE(std::string(KvError()).find("No function assigned to \"" + name + "\""), std::string::npos);
    slot.Release();
  }
}

}  // namespace servicekinds_test
