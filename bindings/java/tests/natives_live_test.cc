// The client natives other than values: context numbers, lookups that answer 0, lookups of
// at most one object, relationships, streams, loading in slices and named versions.
#include <string>
#include <vector>

#include "java_fixture.h"

namespace kvjtest {
namespace {

// Calls the KvNative natives through JNI on the context that the fixture allocates and connects
// for each test, and checks what they return and what they throw. Tests write in a transaction
// opened by Begin; CommitAndRead commits it and opens a version access, in which the lookups and
// streams then run. The array helpers carry object ids and keys between C++ vectors and Java
// arrays. The server is shared by the whole suite, so committed objects outlive the test that made
// them. A test may end with a transaction or version access open, because the fixture's TearDown
// ends it.
class NativesTest : public JavaTest {
 protected:
  // Null gives an empty vector, so a native that returned null looks like one that returned an
  // empty array. Tests that expect no elements check separately that nothing was thrown.
  std::vector<jint> Ints(jobject array) {
    if (array == nullptr) return {};
    std::vector<jint> out(static_cast<size_t>(env()->GetArrayLength(static_cast<jarray>(array))));
    env()->GetIntArrayRegion(static_cast<jintArray>(array), 0, static_cast<jsize>(out.size()), out.data());
    return kv().Checked(out);
  }
  // An empty vector gives a Java array of length zero, not null. The tests rely on this to pass
  // "no successors" and "nothing to load".
  jintArray IntArray(const std::vector<jint>& values) {
    jintArray array = kv().Checked(env()->NewIntArray(static_cast<jsize>(values.size())));
    env()->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return kv().Checked(array);
  }
  // Boxes each number as a java.lang.Integer, because the index natives take their keys as
  // objects. The array holds one element per key, and byNumber is built on one attribute, so its
  // lookups pass one key.
  jobjectArray Keys(std::initializer_list<jint> numbers) {
    jclass integer = kv().Checked(env()->FindClass("java/lang/Integer"));
    jmethodID ctor = kv().Checked(env()->GetMethodID(integer, "<init>", "(I)V"));
    jobjectArray keys = kv().Checked(env()->NewObjectArray(static_cast<jsize>(numbers.size()), integer, nullptr));
    jsize i = 0;
    for (jint n : numbers) env()->SetObjectArrayElement(keys, i++, kv().Checked(env()->NewObject(integer, ctor, n)));
    return kv().Checked(keys);
  }

  // Commits the natives' transaction, then reads in a version access.
  void CommitAndRead() {
    // The null argument is the version name prefix: without one the commit makes no named version,
    // which NamedVersionsFromTheLongestPrefix depends on when it lists the names.
    kv().Call<jobject>("commitTransaction", c_, nullptr);
    // A failed ASSERT returns from this helper only. The calling test continues, so later failures
    // in it may just follow from this one.
    ASSERT_FALSE(kv().thrown()) << ThrownMessage();
    kv().Call<void>("startVersionAccess", c_, nullptr);
    ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  }

  // Boxes with the numbers, committed.
  std::vector<jint> CommittedBoxes(std::initializer_list<int32_t> numbers) {
    std::vector<jint> boxes;
    Begin();
    for (int32_t n : numbers) {
      const jint box = kv().Call<jint>("createObject", c_, static_cast<jint>(schema().box));
      // The schema makes n required, so every Box gets its number before the commit.
      kv().Call<void>("setIntegerValue", c_, box, static_cast<jint>(schema().att("n")), KV_INTEGER, n);
      boxes.push_back(box);
    }
    // The ids are returned in the order of the numbers, and the context is left in a version
    // access, ready for lookups.
    CommitAndRead();
    return boxes;
  }
};

TEST_F(NativesTest, ContextIsItsConnectionNumber) {
  KvConnection number = 0;
  ASSERT_EQ(KvCtxGetContextOffset(ctx_, &number), kSuccess);
  EXPECT_EQ(c_, number);
  EXPECT_EQ(kv().Call<jint>("getContextOffset", c_), c_);
  EXPECT_EQ(kv().Call<jint>("getContextFromOffset", c_), c_);
  EXPECT_EQ(kv().Call<jint>("getConnectionState", c_), CONNECTED);

  // A number that names no context, and a freed one, are refused: no call reaches a context.
  const jint other = kv().Call<jint>("allocateContext");
  // The number is kept after the free on purpose: it once named a context, which makes it the
  // hardest of the refused numbers to tell from a valid one.
  kv().Call<void>("freeContext", other);
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  for (jint forged : {other, 0, -1, 0x7FFF0000}) {
    SCOPED_TRACE(forged);
    kv().Call<jint>("getConnectionState", forged);
    EXPECT_EQ(ThrownClass(), "com.korvane.KvException");
    EXPECT_EQ(ThrownStatus(), 0x085A821Au);
    // The refusal is both an answer of 0 and an exception; 0 alone would not tell it from other
    // answers.
    EXPECT_EQ(kv().Call<jint>("getContextFromOffset", forged), 0);
    EXPECT_EQ(ThrownStatus(), 0x085A821Au);
  }
  // Answers that need no context never throw.
  EXPECT_EQ(kv().Call<jint>("getConfigurationInfo", c_, 1), 4);
  // The freed number gets 0 here without an exception, unlike getConnectionState above, which
  // throws for the same number.
  EXPECT_EQ(kv().Call<jint>("getConfigurationInfo", other, 1), 0);
  EXPECT_FALSE(kv().thrown());
  EXPECT_EQ(kv().Text(kv().Call<jobject>("typeToString", KV_INTEGER)), "KV_INTEGER");
  // The two conversions mark an unknown input differently: null for a type number without a name,
  // 0 for a name without a type.
  EXPECT_EQ(kv().Call<jobject>("typeToString", 2), nullptr);
  EXPECT_EQ(kv().Call<jint>("stringToType", S("KV_ANY")), 3);
  EXPECT_EQ(kv().Call<jint>("stringToType", S("KV_NOPE")), 0);
  EXPECT_TRUE(kv().Call<jboolean>("checkErrorP", static_cast<jint>(STS_KORVANE_INVALATTMODIF2)));
  EXPECT_FALSE(kv().Call<jboolean>("checkErrorP", static_cast<jint>(STS_KORVANE_SUCCESS)));
}

TEST_F(NativesTest, SchemaLookupsAnswerZeroForNoSuchName) {
  kv().Call<void>("startVersionAccess", c_, nullptr);
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  const jint item = static_cast<jint>(schema().item);
  // Rows that expect 0 must also throw nothing. The attribute n and the relationship items do
  // exist, but on Box, so the lookups limited to Item must answer 0 for them.
  const struct {
    const char* native;
    jint cls;  // -1: a lookup without a class
    const char* name;
    KvOid found;
  } cases[] = {
      {"getClass", -1, "Item", schema().item},
      {"getClass", -1, "Nope", 0},
      {"getAttribute", -1, "price", schema().att("price")},
      {"getAttribute", -1, "nope", 0},
      {"getRelationship", -1, "nope", 0},
      {"getIndex", -1, "byNumber", schema().by_number},
      {"getIndex", -1, "nope", 0},
      {"getEntryPointDictionary", -1, "itemNames", schema().item_names},
      {"getEntryPointDictionary", -1, "nope", 0},
      {"getClassAttribute", item, "name", schema().att("name")},
      {"getClassAttribute", item, "n", 0},
      {"getClassRelationship", item, "links", schema().links},
      {"getClassRelationship", item, "owner", schema().owner},  // an inverse relationship of Item
      {"getClassRelationship", item, "items", 0},
      {"getClassMethod", item, "nope", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.native) + " " + c.name);
    // A negative cls selects the call without a class argument; the getClass... natives take the
    // class between the context and the name.
    const jint got = c.cls < 0 ? kv().Call<jint>(c.native, c_, S(c.name)) : kv().Call<jint>(c.native, c_, c.cls, S(c.name));
    EXPECT_FALSE(kv().thrown()) << ThrownMessage();
    EXPECT_EQ(static_cast<KvOid>(got), c.found);
  }
  // A name longer than any the client keeps is refused, not cut to one that matches.
  EXPECT_EQ(kv().Call<jint>("getClass", c_, S(std::string(300, 'x').c_str())), 0);
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_INVALSTRINGSIZE);
  // A failure that is no "no such" answer still throws.
  kv().Call<void>("endVersionAccess", c_);
  // The same lookup succeeds in the table above. With neither a transaction nor a version access
  // open it must throw, so that 0 keeps meaning "no such name".
  kv().Call<jint>("getClass", c_, S("Item"));
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_NOTRANORVERSION);
}

// Error texts: the thread's, printed after a prefix cut to 1025 characters (never inside a
// surrogate pair).
TEST_F(NativesTest, ErrorTextAndItsPrefix) {
  kv().Call<jint>("getClass", c_, S("Item"));  // no transaction: NOTRANORVERSION
  // Taken before the next native call, since the fixture's ThrownMessage speaks of the last call
  // only.
  const std::string thrown = ThrownMessage();
  const std::string text = kv().Text(kv().Call<jobject>("error", c_));
  EXPECT_EQ(text, thrown);
  EXPECT_NE(text.find("NOTRANORVERSION"), std::string::npos) << text;
  // 1100 units are cut to 1025. In the second case 1024 letters and a surrogate pair make 1026
  // units; a cut at 1025 would keep half the pair, so the whole pair goes and 1024 remain. The
  // short accented prefix passes uncut.
  const struct {
    std::u16string prefix;
    std::string printed;
  } cases[] = {
      {std::u16string(1100, u'p'), std::string(1025, 'p')},
      {std::u16string(1024, u'p') + u"\U0001F600", std::string(1024, 'p')},  // the pair would be split
      {u"\u00E9t\u00E9", "\u00E9t\u00E9"},
  };
  for (const auto& c : cases) {
    const std::string printed = kvtest::CaptureStderr([&] { kv().Call<void>("pError", c_, S(c.prefix)); });
    EXPECT_EQ(printed, c.printed + ": " + text + "\n");
  }
}

TEST_F(NativesTest, RelationshipsAndSuccessors) {
  Begin();
  const jint a = NewItem(), b = NewItem(), c = NewItem();
  const jint links = static_cast<jint>(schema().links);
  // No successor is an ordinary answer, 0 without an exception. Below, two successors also give 0,
  // but with a status and a message.
  EXPECT_EQ(kv().Call<jint>("getSuccessor", c_, a, links), 0);
  EXPECT_FALSE(kv().thrown());
  kv().Call<void>("setSuccessors", c_, a, links, IntArray({b, c}));
  EXPECT_EQ(Ints(kv().Call<jobject>("getSuccessors", c_, a, links)), (std::vector<jint>{b, c}));
  EXPECT_EQ(kv().Call<jint>("getSuccessorNumber", c_, a, links), 2);
  EXPECT_EQ(kv().Call<jint>("getSuccessor", c_, a, links), 0);
  EXPECT_EQ(ThrownStatus(), 0x085A88BAu);
  EXPECT_EQ(ThrownMessage(), "More than one successor");
  // The link was set from a's side and is read here from c's side.
  EXPECT_EQ(Ints(kv().Call<jobject>("getPredecessors", c_, c, links)), (std::vector<jint>{a}));
  // Replaces the whole list {b, c} by {c}. The next step shows it: adding b at KVFIRST gives
  // exactly {b, c}, where an appended c would have left more elements.
  kv().Call<void>("setSuccessor", c_, a, links, c);
  EXPECT_EQ(kv().Call<jint>("getSuccessor", c_, a, links), c);
  kv().Call<void>("addSuccessor", c_, a, links, b, KVFIRST, 0);
  EXPECT_EQ(Ints(kv().Call<jobject>("getSuccessors", c_, a, links)), (std::vector<jint>{b, c}));
  kv().Call<void>("removeSuccessors", c_, a, links, IntArray({b}));
  EXPECT_EQ(Ints(kv().Call<jobject>("getSuccessors", c_, a, links)), (std::vector<jint>{c}));
  kv().Call<void>("setSuccessors", c_, a, links, IntArray({}));
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_EQ(kv().Call<jint>("getSuccessorNumber", c_, a, links), 0);
  kv().Call<void>("removeAllSuccessors", c_, a, links);  // none left: no failure
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  // The two are links and linkedFrom, the relationships the schema defines on Item itself.
  EXPECT_EQ(Ints(kv().Call<jobject>("getAllRelationships", c_, static_cast<jint>(schema().item))).size(), 2u);
  // owner is defined on no class. It counts for Item because it is the inverse of Box's items,
  // whose objects are Items.
  EXPECT_EQ(Ints(kv().Call<jobject>("getAllInverseRelationships", c_, static_cast<jint>(schema().item))),
            (std::vector<jint>{static_cast<jint>(schema().owner)}));
}

TEST_F(NativesTest, AtMostOneObjectFromIndexAndEntryPoint) {
  // One box has 5, two have 7 and none has 6, which gives the three cases of an at-most-one
  // lookup: found, none, and too many. No other test here commits boxes, so the counts are exact.
  CommittedBoxes({5, 7, 7});
  const jint index = static_cast<jint>(schema().by_number);
  const jint box = static_cast<jint>(schema().box);
  EXPECT_NE(kv().Call<jint>("getObjectFromIndex", c_, Keys({5}), index, box), 0);
  EXPECT_EQ(kv().Call<jint>("getObjectFromIndex", c_, Keys({6}), index, box), 0);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_EQ(kv().Call<jint>("getObjectFromIndex", c_, Keys({7}), index, box), 0);
  EXPECT_EQ(ThrownStatus(), 0x085A88BAu);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(index));
  EXPECT_EQ(ThrownMessage(), std::string("Korvane Java binding error: More than one object found with index 0x") + hex);
  // The binding's own message is also left as the current error text, so error returns the same
  // words as the exception.
  EXPECT_EQ(kv().Text(kv().Call<jobject>("error", c_)), ThrownMessage());
  EXPECT_EQ(Ints(kv().Call<jobject>("getObjectsFromIndex", c_, Keys({7}), index, box)).size(), 2u);
  // A key of the wrong class is refused.
  jclass object_class = kv().Checked(env()->FindClass("java/lang/Object"));
  // The array is of Object because an Integer array could not hold the string.
  jobjectArray text_key = kv().Checked(env()->NewObjectArray(1, object_class, S("7")));
  kv().Call<jint>("getObjectFromIndex", c_, text_key, index, box);
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_INCOMPTYPE);

  // An index range open at its end: the shorter side's keys are open.
  const jint stream = kv().Call<jint>("openIndexObjectsStream", c_, index, box, KVDIRECT, Keys({6}), nullptr, 0);
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_EQ(Ints(kv().Call<jobject>("nextObjects", c_, stream, 10)).size(), 2u);
  EXPECT_EQ(kv().Call<jint>("nextIndexEntry", c_, stream), 0) << "at the end";
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  kv().Call<void>("closeStream", c_, stream);
}

TEST_F(NativesTest, EntryPointLookups) {
  Begin();
  const jint name = static_cast<jint>(schema().att("name"));
  const jint dict = static_cast<jint>(schema().item_names);
  // One Item is named solo and two are named twin, so the lookups below meet one match, none and
  // several.
  for (const char* n : {"solo", "twin", "twin"}) {
    kv().Call<void>("setValue", c_, NewItem(), name, KV_STRING, S(n));
  }
  CommitAndRead();
  const jint item = static_cast<jint>(schema().item);
  EXPECT_NE(kv().Call<jint>("getObjectFromEntryPoint", c_, S("solo"), dict, item), 0);
  EXPECT_EQ(kv().Call<jint>("getObjectFromEntryPoint", c_, S("none"), dict, item), 0);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  kv().Call<jint>("getObjectFromEntryPoint", c_, S("twin"), dict, item);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(dict));
  EXPECT_EQ(ThrownMessage(),
            std::string("Korvane Java binding error: More than one object found with entry point dict 0x") + hex);
  EXPECT_EQ(Ints(kv().Call<jobject>("getObjectsFromEntryPoint", c_, S("twin"), dict, item)).size(), 2u);
  const jint stream = kv().Call<jint>("openEntryPointStream", c_, S("twin"), dict, item, 0);
  // The answer is how many were really skipped: 5 asked and 2 there gives 2, then 0 at the end,
  // without an exception.
  EXPECT_EQ(kv().Call<jint>("skipObjects", c_, stream, 5), 2);
  EXPECT_EQ(kv().Call<jint>("skipObjects", c_, stream, 5), 0);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
}

TEST_F(NativesTest, StreamsEndWithZeroAndCountsAreChecked) {
  Begin();
  const jint oids_wanted = 3;
  jobject made = kv().Call<jobject>("createObjects", c_, oids_wanted, static_cast<jint>(schema().item));
  const std::vector<jint> oids = Ints(made);
  ASSERT_EQ(oids.size(), 3u);
  CommitAndRead();
  const jlong total = kv().Call<jlong>("getInstancesNumber", c_, static_cast<jint>(schema().item));
  // Items committed by other tests in the suite count too, so the test works from total and not
  // from the three it made.
  ASSERT_GE(total, 3);
  const jint stream = kv().Call<jint>("openInstancesStream", c_, static_cast<jint>(schema().item), 0);
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_NE(kv().Call<jint>("nextObject", c_, stream), 0);
  EXPECT_EQ(Ints(kv().Call<jobject>("nextObjects", c_, stream, 1)).size(), 1u);
  // Asks for more than remains. Two were taken already, so with a total of 3 this returns 1, and
  // the stream is then at its end.
  EXPECT_EQ(static_cast<jlong>(Ints(kv().Call<jobject>("nextObjects", c_, stream, static_cast<jint>(total))).size()),
            total - 2);
  EXPECT_EQ(kv().Call<jint>("nextObject", c_, stream), 0);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_EQ(Ints(kv().Call<jobject>("nextObjects", c_, stream, 10)).size(), 0u);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  kv().Call<void>("closeStream", c_, stream);

  // Properties of an object: its attributes.
  const jint properties = kv().Call<jint>("openAttributesStream", c_, oids[0]);
  int count = 0;
  while (kv().Call<jint>("nextProperty", c_, properties) != 0) ++count;
  // The loop stops on 0, which an exception could also have caused; this check tells the two
  // apart.
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  // The new objects were given no values, yet the stream passes as many attributes as the class
  // has.
  EXPECT_EQ(static_cast<size_t>(count), Ints(kv().Call<jobject>("getAllAttributes", c_, static_cast<jint>(schema().item))).size());

  // Negative counts size no buffer.
  for (const char* native : {"nextObjects", "skipObjects"}) {
    SCOPED_TRACE(native);
    kv().Call<jobject>(native, c_, properties, -1);
    EXPECT_EQ(ThrownStatus(), STS_KORVANE_INVALNB);
  }
  // Creating objects needs a transaction, and the version access must end before one can start.
  kv().Call<void>("endVersionAccess", c_);
  Begin();
  EXPECT_EQ(kv().Call<jobject>("createObjects", c_, -1, static_cast<jint>(schema().item)), nullptr);
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_INVALNB);
}

TEST_F(NativesTest, LoadObjectsInSlicesOfThePerCallLimit) {
  const KvSize limit = KvCtxGetConfigurationInfo(ctx_, KV_CONFIG_MAX_OIDS_PER_CALL);
  ASSERT_GT(limit, 0u);
  // Three over the limit forces two slices, a full one and a short one. With a limit of 1000, n
  // would be 1003 and the slices 1000 and 3.
  const KvSize n = limit + 3;
  std::vector<KvOid> oids(n);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), kSuccess);
  for (KvSize done = 0; done < n; done += limit) {
    ASSERT_EQ(KvCtx_CreateNumObjects(ctx_, std::min(limit, n - done), oids.data() + done, schema().item), kSuccess)
        << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), kSuccess) << KvError();
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), kSuccess);
  // The client takes no more than its limit in one call.
  EXPECT_EQ(KvCtxLoadNumObjects(ctx_, n, oids.data()), STS_KORVANE_EXCEEDSLIMIT);

  std::vector<jint> ids(oids.begin(), oids.end());
  kv().Call<void>("loadObjects", c_, IntArray(ids));
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  // Every object is in the cache now: reading them asks nothing of the server.
  KvSize sent = 0;
  // Read after loadObjects, so the load's own traffic is not counted. An id left out of a slice
  // would have to be fetched in the loop and would raise the second figure.
  ASSERT_EQ(KvCtxGetNumDataBytesSent(ctx_, &sent), kSuccess);
  for (KvOid oid : oids) {
    KvType type = 0;
    ASSERT_EQ(KvCtx_GetValue(ctx_, oid, schema().att("i"), &type, nullptr, nullptr, nullptr, nullptr), kSuccess);
  }
  KvSize after = 0;
  KvCtxGetNumDataBytesSent(ctx_, &after);
  EXPECT_EQ(after, sent);
  kv().Call<void>("freeObjects", c_, IntArray(ids));
  kv().Call<void>("loadObjects", c_, IntArray({}));  // nothing to load
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
}

TEST_F(NativesTest, NamedVersionsFromTheLongestPrefix) {
  Begin();
  NewItem();
  const std::string prefix(20, 'v');
  jobject name = kv().Call<jobject>("commitTransaction", c_, S(prefix.c_str()));
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();
  const std::string made = kv().Text(name);
  // The commit adds 8 characters to the prefix of 20, which makes 28.
  ASSERT_EQ(made.size(), 28u) << made;
  EXPECT_EQ(made.substr(0, 20), prefix);

  const jint stream = kv().Call<jint>("openVersionStream", c_);
  std::vector<std::string> names;
  for (jobject next; (next = kv().Call<jobject>("nextVersion", c_, stream)) != nullptr;) names.push_back(kv().Text(next));
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  // Exactly one name is expected, because the other commits in this suite pass no prefix.
  EXPECT_EQ(names, (std::vector<std::string>{made}));
  kv().Call<void>("closeStream", c_, stream);

  kv().Call<void>("startVersionAccess", c_, S(made.c_str()));
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  EXPECT_EQ(kv().Call<jint>("getConnectionState", c_), VERSIONMODE);
  kv().Call<void>("endVersionAccess", c_);
  // Without a prefix no name is made.
  Begin();
  // Null is the normal answer here, so the check for an exception after it is what shows that the
  // commit succeeded.
  EXPECT_EQ(kv().Call<jobject>("commitTransaction", c_, nullptr), nullptr);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
}

}  // namespace
}  // namespace kvjtest
