// The KvObject link of new classes against a development server: a class without a
// superclass of its own is stored under KvObject, and one given a superclass is stored
// without it, on both sides of the superclass relationship, as a new connection reads them.
#include <algorithm>
#include <vector>

#include "live_api_fixture.h"

namespace class_link_test {

#ifdef KVS_PROGRAM_PATH

class ClassLinkTest : public kvtest::LiveApiTest {
 protected:
  // The successors of `object` by `relationship` as the server holds them: read through a
  // connection of its own, so nothing cached by the connection that made them answers.
  std::vector<KvOid> Stored(KvOid object, const char* relationship) {
    KvContext* reader = NewConnectedContext();
    if (reader == nullptr) return {};
    EXPECT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS) << KvError();
    KvSize count = 0;
    KvOid* oids = nullptr;
    EXPECT_EQ(KvCtxMGetSuccessors(reader, &count, &oids, object, relationship), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> list(oids, oids + count);
    KvMFree(oids);
    EXPECT_EQ(KvCtxAbortTransaction(reader), STS_KORVANE_SUCCESS) << KvError();
    return list;
  }

  KvOid KvObjectClass() {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxGetClass(ctx_, &oid, "KvObject"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    return oid;
  }

  static bool Holds(const std::vector<KvOid>& list, KvOid oid) {
    return std::find(list.begin(), list.end(), oid) != list.end();
  }
};

TEST_F(ClassLinkTest, ClassWithoutSuperclassIsStoredUnderKvObject) {
  const KvOid object_class = KvObjectClass();
  ASSERT_NE(object_class, 0u);
  KvOid part = 0;
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] { part = NewNamed("KvClass", "Part"); }));

  EXPECT_EQ(Stored(part, "KvSuperclasses"), std::vector<KvOid>{object_class});
  EXPECT_TRUE(Holds(Stored(object_class, "KvSubclasses"), part));
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS) << KvError();
  KvSize count = 0;
  KvOid* all = nullptr;
  ASSERT_EQ(KvCtxMGetAllSuperclasses(reader, &count, &all, "Part"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(std::vector<KvOid>(all, all + count), std::vector<KvOid>{object_class});
  KvMFree(all);
}

// A superclass given in the transaction that made the class, and one given to a class
// that was already stored under KvObject: either way KvObject leaves both lists.
TEST_F(ClassLinkTest, SecondSuperclassTakesKvObjectsPlace) {
  const KvOid object_class = KvObjectClass();
  ASSERT_NE(object_class, 0u);
  KvOid base = 0, made_under = 0, moved_under = 0;
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
    base = NewNamed("KvClass", "Base");
    made_under = NewNamed("KvClass", "MadeUnder");
    moved_under = NewNamed("KvClass", "MovedUnder");
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, made_under, "KvSuperclasses", base, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
  }));
  ASSERT_EQ(Stored(moved_under, "KvSuperclasses"), std::vector<KvOid>{object_class});
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, moved_under, "KvSuperclasses", base, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
  }));

  for (const KvOid cls : {made_under, moved_under}) {
    EXPECT_EQ(Stored(cls, "KvSuperclasses"), std::vector<KvOid>{base}) << "class " << cls;
  }
  const std::vector<KvOid> under_object = Stored(object_class, "KvSubclasses");
  EXPECT_TRUE(Holds(under_object, base));
  EXPECT_FALSE(Holds(under_object, made_under));
  EXPECT_FALSE(Holds(under_object, moved_under));
  std::vector<KvOid> under_base = Stored(base, "KvSubclasses");
  std::sort(under_base.begin(), under_base.end());
  std::vector<KvOid> expected{made_under, moved_under};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(under_base, expected);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace class_link_test
