// A cache that holds the predefined meta-schema without a server, for tests of the
// meta-objects: predefined object i has the identifier Pd(i), and every object the tests
// use is made in memory (a read of any other object finds nothing).
#ifndef KVOBJECTS_TESTS_OFFLINE_SCHEMA_CACHE_H
#define KVOBJECTS_TESTS_OFFLINE_SCHEMA_CACHE_H

#include <gtest/gtest.h>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"

namespace kvtest {

constexpr KvOid kPdBase = 0x100;
inline KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

class OfflineSchemaCache : public KvObjCache {
 public:
  OfflineSchemaCache() {
    KvInstallClassFactory();
    KvInstallAttributeFactory(nullptr);
    KvInstallIndexFactories();
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
  }

 protected:
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }
  KvStatus ReadObjectClass(KvOid oid, KvOid*) override { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid); }
};

}  // namespace kvtest

#endif  // KVOBJECTS_TESTS_OFFLINE_SCHEMA_CACHE_H
