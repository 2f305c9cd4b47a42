// The object model's one-time start: installed once, it fills the kind factories and the
// service registry before the first use of the value types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "kvobjects/attrmeta.h"
#include "kvobjects/checks.h"
#include "kvobjects/context.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objects_start.h"
#include "kvobjects/serviceregistry.h"
#include "kvobjects/valuetype.h"

namespace objects_start_test {

// The start runs once per process, so each case runs in a child.
TEST(ObjectModelStart, InstalledTwiceStartsOnceWithFactoriesAndServices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new copy of the program: nothing started yet
  EXPECT_EXIT(
      {
        KvInstallObjectModelStart();
        KvInstallObjectModelStart();
        bool ok = KvEnsureValueTypes(nullptr, 0, 0) == STS_KORVANE_SUCCESS;
        // Checks and daemons are registered, once: a second registration clashes.
        ok = ok && KvServiceRegistry::Find("type-check", 1) != nullptr &&
             KvServiceRegistry::Find("after-rm-dictionary", 0) != nullptr &&
             KvRegisterServiceFunctions() == STS_KORVANE_SFUNCREDEFINED;
        // Schema objects are made by their own kinds.
        KvContext context(kKvModeNormal, 65064);
        std::unique_ptr<KvObjHandle> attribute(KvMakeKindObject(kKvKindAttribute, &context, nullptr, 0x300));
        std::unique_ptr<KvObjHandle> class_object(KvMakeKindObject(kKvKindClass, &context, nullptr, 0x301));
        ok = ok && dynamic_cast<KvAttributeObj*>(attribute.get()) != nullptr && class_object != nullptr &&
             class_object->AsClass() != nullptr;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace objects_start_test
