// Tests of the object cache against an in-memory server: fetch forms, installation of
// blocks, the object encoding in both byte orders, refusal of damaged blocks, change
// marking, the end-of-transaction drop and display names.
#include "kvobjects/objcache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "valuetype_testbuffer.h"

namespace objcache_test {

using testing::HasSubstr;

constexpr KvOid kPdBase = 0x100;
// Maps a predefined index to the identifier this server gives it: index 10 becomes 0x10a and index
// 60 becomes 0x13c, the numbers that the display name tests expect.
KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

constexpr KvOid kPerson = 0x1000;   // a user class
constexpr KvOid kAge = 0x1100;      // an attribute of it (never cached)
constexpr KvOid kFriends = 0x1200;  // a relationship of it (never cached)
constexpr KvOid kAlice = 0x2000;    // instances
constexpr KvOid kBob = 0x2001;

// Blocks as the server lays them out, in our byte order.
class Wire {
 public:
  // The writers return the object itself, so a block is built as one chained expression in the
  // order in which its bytes go out.
  Wire& Word(uint32_t v) {
    out_.PutUInt32(v);
    return *this;
  }
  Wire& Byte(uint8_t v) {
    out_.PutByte(v);
    return *this;
  }
  Wire& Att(uint32_t count) { return Word(0x41545400).Word(count); }
  Wire& Rel(uint32_t count) { return Word(0x52454C00).Word(count); }
  // An integer entry takes 13 bytes: attribute identifier (4), type code 46 (1), length 4 (4) and
  // the value (4).
  Wire& Int(KvOid attribute, int32_t v) {
    return Word(attribute).Byte(46).Word(4).Word(static_cast<uint32_t>(v));
  }
  // The length is the bare character count and no terminating zero is sent, so whoever reads the
  // text as a C string has to add one.
  Wire& Str(KvOid attribute, const std::string& text) {
    Word(attribute).Byte(14).Word(static_cast<uint32_t>(text.size()));
    out_.PutChars(text.data(), static_cast<uint32_t>(text.size()));
    return *this;
  }
  // Unlike a value entry, a relationship entry has no type byte: identifier, successor count, then
  // the successors. One successor makes 12 bytes, none makes 8.
  Wire& Links(KvOid relationship, std::initializer_list<KvOid> successors) {
    Word(relationship).Word(static_cast<uint32_t>(successors.size()));
    for (KvOid s : successors) Word(s);
    return *this;
  }
  // The reference points into this object, which is mostly a temporary here. It has to be copied
  // within the same full expression, as the initialisers below do.
  const std::vector<uint8_t>& Bytes() const { return out_.bytes; }

 private:
  TestValueBuffer out_{0};
};

// A cache whose server is a map of stored objects, holding the predefined meta-schema
// as the bootstrap builds it and a class Person with instances Alice and Bob.
class FakeServerCache : public KvObjCache {
 public:
  // The two blocks are kept apart so that a read can serve one of them without the other.
  struct Stored {
    KvOid class_oid;
    std::vector<uint8_t> attributes;
    std::vector<uint8_t> relationships;
  };

  // The steps build on each other: identifiers are assigned first, then the handles are made, then
  // the bootstrap fills in their values. The failure checks are EXPECT because gtest's ASSERT
  // macros cannot be used in a constructor.
  FakeServerCache() {
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
    // Person names KvClass as its class and KvObject as its superclass, both predefined and
    // already cached. Its properties kAge and kFriends are left off the server on purpose; a test
    // that needs them as objects adds them itself.
    server[kPerson] = {Pd(kKvPdClass), Wire().Att(1).Str(Pd(kKvPdName), "Person").Bytes(),
                       Wire().Rel(1).Links(Pd(kKvPdSuperclasses), {Pd(kKvPdObject)}).Bytes()};
    server[kAlice] = {kPerson, Wire().Att(1).Int(kAge, 31).Bytes(),
                      Wire().Rel(1).Links(kFriends, {kBob}).Bytes()};
    // An object without links still has a relationship block, with a count of 0.
    server[kBob] = {kPerson, Wire().Att(1).Int(kAge, 42).Bytes(), Wire().Rel(0).Bytes()};
  }

  KvValueBuffer* ObjectStream() override { return stream.get(); }
  // Replaces the stream with an empty one, so a pointer taken earlier from ObjectStream is dead
  // after this call.
  void UseByteOrder(int swap) { stream = std::make_unique<TestValueBuffer>(swap); }

  std::map<KvOid, Stored> server;
  std::map<KvOid, std::vector<KvOid>> extents;  // enumerated one identifier per batch
  // Goes up when an enumeration starts and down when it reports its end or is broken off. Zero
  // after a load means that each one was closed once; closing one that has already ended would
  // show as -1.
  int enumerations_open = 0;
  std::unique_ptr<TestValueBuffer> stream = std::make_unique<TestValueBuffer>(0);
  // Raised before the lookup, so a read of an unknown identifier counts too.
  int reads = 0;  // single-object reads, class reads included
  int bulk_reads = 0;

 protected:
  // Refills the stream with the wanted blocks, attributes before relationships, and reports their
  // total size. The stream is emptied first, so that size covers this object alone. An unknown
  // identifier fails before the stream is touched.
  KvStatus BeginObjectRead(KvOid oid, KvReadPart part, KvOid* class_oid, uint64_t* size) override {
    ++reads;
    auto it = server.find(oid);
    if (it == server.end()) return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
    Reset();
    // Each condition excludes the opposite part, so a request that names neither of the two gets
    // both blocks.
    if (part != KvReadPart::kRelationships) Append(it->second.attributes);
    if (part != KvReadPart::kAttributes) Append(it->second.relationships);
    *class_oid = it->second.class_oid;
    *size = stream->bytes.size();
    return STS_KORVANE_SUCCESS;
  }
  // Answers from the map and leaves the stream as it is, unlike the full read.
  KvStatus ReadObjectClass(KvOid oid, KvOid* class_oid) override {
    ++reads;
    auto it = server.find(oid);
    if (it == server.end()) return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
    *class_oid = it->second.class_oid;
    return STS_KORVANE_SUCCESS;
  }
  // Lays the objects end to end, each as identifier, class identifier, attribute block and
  // relationship block, with no size in between. The reader finds where the next object begins
  // only by decoding both blocks.
  KvStatus BeginObjectsRead(KvOid* oids, uint32_t count, uint32_t) override {
    ++bulk_reads;
    Reset();
    for (uint32_t i = 0; i < count; ++i) {
      auto it = server.find(oids[i]);
      // An unknown identifier is left out without an error, so the caller can notice it only by
      // its absence from the stream.
      if (it == server.end()) continue;
      stream->PutOid(oids[i]);
      stream->PutOid(it->second.class_oid);
      Append(it->second.attributes);
      Append(it->second.relationships);
    }
    return STS_KORVANE_SUCCESS;
  }
  // Start delivers the first batch itself by calling Next. The class identifier doubles as the
  // handle, but there is a single position for the whole cache, so only one enumeration can run at
  // a time.
  KvStatus ClassEnumerationStart(KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle,
                                 int* ended) override {
    *handle = static_cast<int32_t>(class_oid);
    enum_position_ = 0;
    ++enumerations_open;
    return ClassEnumerationNext(*handle, oids, count, ended);
  }
  // The end is reported together with the last identifier, not by a further call. An extent of
  // three gives three batches of one and sets ended on the third; an empty or unknown extent gives
  // count 0 and ended at once.
  KvStatus ClassEnumerationNext(int32_t handle, KvOid* oids, int32_t* count, int* ended) override {
    const std::vector<KvOid>& extent = extents[static_cast<KvOid>(handle)];
    *count = enum_position_ < extent.size() ? 1 : 0;
    if (*count == 1) oids[0] = extent[enum_position_++];
    *ended = enum_position_ == extent.size() ? 1 : 0;
    if (*ended) --enumerations_open;
    return STS_KORVANE_SUCCESS;
  }
  // Meant for an enumeration that is given up early. One that has run to its end was already
  // counted as closed by Next.
  void ClassEnumerationEnd(int32_t) override { --enumerations_open; }
  // Takes any unread byte as a sign of another object. The caller must have consumed both blocks
  // of the previous one, or block data would be read as an identifier.
  KvStatus NextObject(KvOid* oid, KvOid* class_oid, int* more) override {
    *more = stream->read_pos < stream->bytes.size() ? 1 : 0;
    if (!*more) return STS_KORVANE_SUCCESS;
    KvStatus st = stream->GetOid(oid);
    return KV_STS_SUCCESS(st) ? stream->GetOid(class_oid) : st;
  }

 private:
  // Position and bytes go together: clearing the bytes alone would leave the reader beyond the
  // start of the next answer.
  void Reset() {
    stream->bytes.clear();
    stream->read_pos = 0;
  }
  size_t enum_position_ = 0;
  void Append(const std::vector<uint8_t>& bytes) {
    stream->bytes.insert(stream->bytes.end(), bytes.begin(), bytes.end());
  }
};

// Counts OnLoad of ordinary instances.
int on_load_calls = 0;
// The count is a global because the cache creates these objects through the factory, out of the
// test's hands. SetUp sets it back to 0 before each test of the fixture.
class CountingInstance : public KvInstanceObj {
 public:
  KvStatus OnLoad(KvObjCache*) override {
    ++on_load_calls;
    return STS_KORVANE_SUCCESS;
  }
};

class ObjCacheTest : public testing::Test {
 protected:
  void SetUp() override { on_load_calls = 0; }
  // Factories are set by kind and not on a cache, so one replaced by a test would outlive it.
  // Putting the plain instance factory back here works even when a failed ASSERT has left the test
  // early.
  void TearDown() override {
    KvSetKindFactory(kKvKindInstance, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
      return new (std::nothrow) KvInstanceObj();
    });
  }
  FakeServerCache cache_;
};

// Follows one fetch from an empty instance table to a complete object, then shows what the end of
// the transaction takes away.
TEST_F(ObjCacheTest, FetchingAnInstanceLoadsItsClassFirstAndKeepsIt) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS) << KvError();
  KvObjHandle* person = cache_.LookupKind(kPerson, kKvKindClass);
  ASSERT_NE(person, nullptr);
  EXPECT_EQ(person->LoadState(), kKvLoadComplete);
  EXPECT_EQ(person->AsClass()->InstanceKind(), kKvKindInstance);
  EXPECT_EQ(alice->Class(), person);
  EXPECT_EQ(alice->Kind(), kKvKindInstance);
  EXPECT_EQ(alice->LoadState(), kKvLoadComplete);
  // The attribute kAge exists on no server, yet its value decodes: the type code comes from the
  // block itself and not from the attribute object.
  const KvValueSlot* age = alice->ValueSlot(kAge);
  ASSERT_EQ(age->TypeCode(), kKvInteger);
  EXPECT_EQ(*static_cast<int32_t*>(age->ValueData()), 31);
  ASSERT_NE(alice->RelValue(kFriends), nullptr);
  EXPECT_TRUE(alice->RelValue(kFriends)->Contains(kBob));
  // One read for Alice and one for Person. The superclass KvObject is predefined and costs none.
  EXPECT_EQ(cache_.reads, 2);

  // The end of the transaction drops the instance; the class stays.
  cache_.DropTransactionObjects(0);
  EXPECT_EQ(cache_.Lookup(kAlice), nullptr);
  EXPECT_EQ(cache_.Lookup(kPerson), person);
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS) << KvError();
  // Only Alice is read again, since her class is still cached.
  EXPECT_EQ(cache_.reads, 3);
}

TEST_F(ObjCacheTest, SecondBlockCompletesTheObjectAndRunsOnLoadOnce) {
  KvSetKindFactory(kKvKindInstance,
                   [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* { return new CountingInstance(); });
  KvObjHandle* alice = nullptr;
  // Relationships come first here, to show that the halves may arrive in either order. The object
  // has no value table at all until its attribute block is in, and OnLoad waits for the second
  // half.
  ASSERT_EQ(cache_.FetchWithRelationships(kAlice, &alice, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(alice->LoadState(), kKvLoadRelationships);
  EXPECT_EQ(alice->Values(), nullptr);
  EXPECT_EQ(on_load_calls, 0);
  ASSERT_EQ(cache_.FetchWithAttributes(kAlice, &alice, 1), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(alice->LoadState(), kKvLoadComplete);
  // The first fetch passed 0 as its last argument and the second passed 1, which now shows as the
  // freeze value.
  EXPECT_EQ(alice->Freeze(), 1u);
  EXPECT_EQ(on_load_calls, 1);
  const int reads = cache_.reads;
  // A complete object is served from the cache: neither the read count nor the OnLoad count moves.
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(cache_.reads, reads);
  EXPECT_EQ(on_load_calls, 1);
}

// OnLoad refuses at the very end, when the class and both blocks have been read. The half-made
// instance must then be gone from the table and from the count, and the out pointer must be null,
// while Person stays because it was loaded completely in its own right.
TEST_F(ObjCacheTest, FailedFetchLeavesOnlyTheClassesItLoaded) {
  KvSetKindFactory(kKvKindInstance, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    struct RefusingInstance : KvInstanceObj {
      KvStatus OnLoad(KvObjCache*) override { return KvSetError(STS_KORVANE_MEMORYFAULT); }
    };
    return new RefusingInstance();
  });
  KvObjHandle* alice = nullptr;
  EXPECT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_MEMORYFAULT);
  EXPECT_EQ(alice, nullptr);
  EXPECT_EQ(cache_.Lookup(kAlice), nullptr);
  EXPECT_EQ(cache_.InstanceCount(), 0);
  EXPECT_NE(cache_.Lookup(kPerson), nullptr);
  // For an identifier the server does not know, the status of the read is passed on unchanged.
  EXPECT_EQ(cache_.FetchObject(0x7777, &alice, 0), STS_KORVANE_OBJECTNOTFOUND);
}

// Both forms give a handle without values and differ in the load state they leave: nothing for the
// unloaded form, class for the header form. A later full fetch completes such a handle.
TEST_F(ObjCacheTest, HeaderAndUnloadedFormsReadOnlyTheClass) {
  KvObjHandle* bob = nullptr;
  ASSERT_EQ(cache_.FetchUnloaded(kBob, &bob, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(bob->LoadState(), kKvLoadNothing);
  EXPECT_EQ(bob->Values(), nullptr);
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchHeader(kAlice, &alice, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(alice->LoadState(), kKvLoadClass);
  KvOid class_oid = 0;
  alice->GetClassOid(&class_oid);
  EXPECT_EQ(class_oid, kPerson);
  ASSERT_EQ(cache_.FetchObject(kBob, &bob, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(bob->LoadState(), kKvLoadComplete);
}

TEST_F(ObjCacheTest, ObjectDeletedInTheTransactionIsRefusedByEveryForm) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  // Setting the bit by hand stands for a deletion in this transaction; the server still has Alice,
  // so the refusal has to come from the cached handle.
  alice->SetStateBits(kKvStDeleted);
  using Form = KvStatus (KvObjCache::*)(KvOid, KvObjHandle**, int);
  for (Form form :
       {&KvObjCache::FetchObject, &KvObjCache::FetchWithAttributes, &KvObjCache::FetchWithRelationships,
        &KvObjCache::FetchHeader, &KvObjCache::FetchUnloaded}) {
    // The pointer starts out non-null, so finding null afterwards proves that the refusal cleared
    // it.
    KvObjHandle* out = alice;
    EXPECT_EQ((cache_.*form)(kAlice, &out, 0), STS_KORVANE_OBJECTDELETED);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(KvError(), "KORVANE-E-OBJECTDELETED, 0x2000 has been deleted");
  }
}

TEST_F(ObjCacheTest, LoadObjectsKeepsOnlyWhatWasNotCachedAndReadsItInOneExchange) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchHeader(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  KvOid oids[] = {kAlice, kBob};
  int32_t count = 2;
  // Array and count go both ways. Alice, known by her header, is struck from the list but
  // completed all the same, so {Alice, Bob} comes back as {Bob} with count 1. A single bulk read
  // serves both.
  ASSERT_EQ(cache_.LoadObjects(oids, &count), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(oids[0], kBob);
  EXPECT_EQ(cache_.bulk_reads, 1);
  EXPECT_EQ(alice->LoadState(), kKvLoadComplete);
  ASSERT_NE(cache_.Lookup(kBob), nullptr);
  EXPECT_EQ(cache_.Lookup(kBob)->LoadState(), kKvLoadComplete);

  // In the second call Alice is complete and is struck out. Bob, cached but deleted, stays in the
  // list and decides the status, and the unknown 0x9999 stays behind him.
  cache_.Lookup(kBob)->SetStateBits(kKvStDeleted);
  KvOid again[] = {kAlice, kBob, 0x9999};
  count = 3;
  EXPECT_EQ(cache_.LoadObjects(again, &count), STS_KORVANE_OBJECTDELETED);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(again[0], kBob);
  EXPECT_EQ(again[1], 0x9999u);
}

// Covers three states in one extent: Alice known by her header, Bob complete and altered locally,
// and RoboCop not cached, with a class that is not cached either.
TEST_F(ObjCacheTest, ClassInstancesArePlacedWithoutLosingLocalState) {
  constexpr KvOid kRobot = 0x1006;
  constexpr KvOid kRoboCop = 0x2600;
  cache_.server[kRobot] = {Pd(kKvPdClass), Wire().Att(1).Str(Pd(kKvPdName), "Robot").Bytes(),
                           Wire().Rel(1).Links(Pd(kKvPdSuperclasses), {Pd(kKvPdObject)}).Bytes()};
  cache_.server[kRoboCop] = {kRobot, Wire().Att(0).Bytes(), Wire().Rel(0).Bytes()};
  // One extent holding objects of two classes, one of which is not cached yet.
  cache_.extents[kPerson] = {kAlice, kBob, kRoboCop};
  KvObjHandle* alice = nullptr;
  KvObjHandle* bob = nullptr;
  ASSERT_EQ(cache_.FetchHeader(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(cache_.FetchObject(kBob, &bob, 0), STS_KORVANE_SUCCESS);
  // The server holds 42 for Bob, so a 99 that survives the load proves that his values were not
  // overwritten by the incoming copy.
  const int32_t changed = 99;
  KvValueSlot* age = bob->MutableValueSlot(kAge);
  // The old value is released before the slot is assigned again, the same order that SetInt uses
  // further down.
  age->Release();
  ASSERT_EQ(age->type->Assign(&age->value, &changed, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);

  ASSERT_EQ(cache_.LoadClassInstances(kPerson, 1), STS_KORVANE_SUCCESS) << KvError();
  // The fake server hands out one identifier per batch, and each of the three batches leads to a
  // bulk read of its own.
  EXPECT_EQ(cache_.bulk_reads, 3);
  EXPECT_EQ(cache_.enumerations_open, 0);
  EXPECT_EQ(alice->LoadState(), kKvLoadComplete);
  EXPECT_EQ(alice->Freeze(), 1u);
  EXPECT_EQ(*static_cast<int32_t*>(alice->ValueSlot(kAge)->ValueData()), 31);
  EXPECT_EQ(*static_cast<int32_t*>(bob->ValueSlot(kAge)->ValueData()), 99);
  // The load asked for freezing, which Alice received on being completed. Bob was complete
  // beforehand and keeps his 0.
  EXPECT_EQ(bob->Freeze(), 0u);
  KvObjHandle* robocop = cache_.Lookup(kRoboCop);
  ASSERT_NE(robocop, nullptr);
  EXPECT_EQ(robocop->LoadState(), kKvLoadComplete);
  // The class comes from the object's own record, not from the class whose extent listed it.
  EXPECT_EQ(robocop->Class(), cache_.Lookup(kRobot));
}

TEST(PredefinedLoad, PredefinedObjectsArriveInOneExchange) {
  // Used only to fill a server map in the stored layout; the cache under test is the one declared
  // below.
  FakeServerCache stored;  // serves the predefined objects of another connection
  for (int i = 0; i < kKvPredefinedCount; ++i) {
    const KvPredefinedObjectRow& row = KvPredefinedObjects[i];
    const std::string name = row.name != nullptr ? row.name : "";
    // The kind number also serves as the index of the object's class: kind 0 rows belong to
    // predefined object 0, KvClass, and so on.
    stored.server[Pd(row.index)] = {Pd(row.kind), Wire().Att(1).Str(Pd(kKvPdName), name).Bytes(),
                                    Wire().Rel(0).Bytes()};
  }
  struct FreshCache : FakeServerCache {
    // The base constructor has already built the whole meta-schema, so it is thrown away first.
    // Then the first kKvSchemaKinds handles are made again and turned from new objects into stored
    // ones that have not been read: nothing loaded, and the new bit cleared.
    FreshCache() {
      EmptyAll();
      for (int i = 0; i < kKvSchemaKinds; ++i) {
        EXPECT_EQ(KvMakePredefinedHandle(this, KvPredefinedObjects[i]), STS_KORVANE_SUCCESS);
        Predefined(i)->SetLoadState(kKvLoadNothing);
        Predefined(i)->ClearStateBits(kKvStNew);
      }
    }
  } cache;
  cache.server = stored.server;
  ASSERT_EQ(cache.LoadPredefinedObjects(1), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(cache.bulk_reads, 1);
  // The handles made in the constructor are filled in and not doubled, so the count matches the
  // table exactly.
  EXPECT_EQ(cache.SchemaCount(), kKvPredefinedCount);
  KvObjHandle* class_class = cache.Predefined(kKvPdClass);
  EXPECT_EQ(class_class->LoadState(), kKvLoadComplete);
  EXPECT_STREQ(class_class->OwnName(&cache), "KvClass");
  KvObjHandle* is_static = cache.Predefined(kKvPdStatic);
  ASSERT_NE(is_static, nullptr);
  EXPECT_EQ(is_static->Kind(), kKvKindAttribute);
  EXPECT_EQ(is_static->PredefinedIndex(), kKvPdStatic);
  EXPECT_TRUE(is_static->Has(kKvStPredefined));
  EXPECT_EQ(is_static->Freeze(), 1u);
  EXPECT_EQ(cache.Predefined(kKvPdTypeText)->Kind(), kKvKindType);
}

// The block announces two relationships and one value comes out: 0x20 has no successors and is
// dropped. The relationship block also stands before the attribute block here, so the decoder
// accepts either order.
TEST_F(ObjCacheTest, RelationshipWithoutSuccessorsMakesNoValue) {
  std::vector<uint8_t> bytes =
      Wire().Rel(2).Links(0x20, {}).Links(0x21, {0x30}).Att(1).Str(0x10, "x").Bytes();
  TestValueBuffer in(0);
  in.bytes = bytes;
  KvDecodedBlocks blocks;
  ASSERT_EQ(KvDecodeObjectBlocks(&in, bytes.size(), &blocks), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(blocks.relationships, nullptr);
  EXPECT_EQ(blocks.relationships->Count(), 1);
  EXPECT_EQ(blocks.relationships->Find(0x20), nullptr);
  ASSERT_NE(blocks.relationships->Find(0x21), nullptr);
  EXPECT_TRUE(blocks.relationships->Find(0x21)->IsComplete());
  ASSERT_NE(blocks.values, nullptr);
  EXPECT_STREQ(static_cast<const char*>(blocks.values->Find(0x10)->ValueData()), "x");
  // Everything is consumed, the entry that made no value included; otherwise the next object in a
  // stream would be read from the wrong place.
  EXPECT_EQ(in.read_pos, bytes.size());
  blocks.Free();
}

// A damaged object is refused with the client's code and never read beyond its own
// size, even when more bytes (the next object's) follow in the stream.
TEST_F(ObjCacheTest, DamagedBlocksAreRefusedWithinTheObject) {
  struct Case {
    const char* name;
    std::vector<uint8_t> object;
    const char* text;
  };
  const char* kShort = "Object data is shorter than its block counts";
  // The first four cases announce more entries than the bytes can hold, and 0xFFFFFFFF is -1 as a
  // signed count. The string claims 40 bytes with 4 left, and the cut value claims 4 with none
  // left. In the tag case the message shows decimal numbers: 305419896 is 0x12345678, and the pair
  // in brackets is the two tags that Wire writes.
  const Case cases[] = {
      {"value count past the end", Wire().Att(0x7FFFFFFF).Int(1, 1).Bytes(), kShort},
      {"negative value count", Wire().Att(0xFFFFFFFF).Bytes(), kShort},
      {"relationship count past the end", Wire().Rel(1000).Links(1, {2}).Bytes(), kShort},
      {"successor count past the end", Wire().Rel(1).Word(0x20).Word(50).Word(1).Bytes(), kShort},
      {"string longer than the object", Wire().Att(1).Word(0x10).Byte(14).Word(40).Word(0).Bytes(), kShort},
      {"value cut short", Wire().Att(1).Word(0x10).Byte(46).Word(4).Bytes(), kShort},
      {"unknown tag", Wire().Word(0x12345678).Word(0).Bytes(),
       "KORVANE-E-INTERNALERROR, Wrong data tag read (1096045568, 1380273152): 305419896"},
      {"type the client cannot hold", Wire().Att(1).Word(0x10).Byte(2).Word(0).Bytes(),
       "KORVANE-E-INTERNALERROR, Objects stored on the database are notcompatible \t\t\twith constraints"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestValueBuffer in(0);
    in.bytes = c.object;
    // With these bytes present, a decoder that ignored the given size would read on without
    // reaching the end of the stream. The check of the read position below would then catch it.
    in.bytes.insert(in.bytes.end(), 64, 0x01);  // what follows the object
    KvDecodedBlocks blocks;
    EXPECT_EQ(KvDecodeObjectBlocks(&in, c.object.size(), &blocks), STS_KORVANE_INTERNALERROR);
    EXPECT_THAT(std::string(KvError()), HasSubstr(c.text));
    EXPECT_LE(in.read_pos, c.object.size());
    // A refusal hands out nothing, not even the entries that had decoded before the damage.
    EXPECT_EQ(blocks.values, nullptr);
    EXPECT_EQ(blocks.relationships, nullptr);
  }
}

TEST_F(ObjCacheTest, ListedObjectsHaveAnOptionalAttributeBlockThenARelationshipBlock) {
  TestValueBuffer in(0);
  in.bytes = Wire().Rel(1).Links(0x20, {0x30, 0x31}).Bytes();
  KvDecodedBlocks blocks;
  // UINT64_MAX stands for a size that is not known, so only the form of the blocks limits the
  // reading. With no attribute block in front, the values stay null and the relationships are
  // still read.
  ASSERT_EQ(KvDecodeListedObjectBlocks(&in, UINT64_MAX, &blocks), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(blocks.values, nullptr);
  ASSERT_NE(blocks.relationships, nullptr);
  EXPECT_EQ(blocks.relationships->Find(0x20)->Successors().Count(), 2);
  blocks.Free();

  // After an attribute block only a relationship block may follow, so a second attribute block is
  // refused.
  in.bytes = Wire().Att(0).Att(0).Bytes();
  // Assigning new bytes does not move the read position, which still stands at the end of the
  // first input.
  in.read_pos = 0;
  EXPECT_EQ(KvDecodeListedObjectBlocks(&in, UINT64_MAX, &blocks), STS_KORVANE_INTERNALERROR);
  blocks.Free();
}

// A new object as the creations section carries it.
class CreationEntryTest : public ObjCacheTest {
 protected:
  // Makes an uncommitted instance directly, without the server. The identifier is set before
  // Insert, since the cache finds objects by it, and the object then belongs to the cache: no test
  // deletes it. Its class is KvObject, 0x101, which is the second word of the expected entries.
  KvObjHandle* MakeNew(KvOid oid) {
    auto* object = new KvInstanceObj();
    object->SetOid(oid);
    EXPECT_EQ(object->InitNew(&cache_, cache_.Predefined(kKvPdObject)), STS_KORVANE_SUCCESS);
    cache_.Insert(object, kKvKindInstance);
    return object;
  }
};

TEST_F(CreationEntryTest, CreationEntryBytesInBothByteOrders) {
  // An entry is identifier, class, then each block behind its size. The attribute block has 0x15 =
  // 21 bytes: tag, count, attribute, type byte, length and value (4+4+4+1+4+4). The relationship
  // block has 0x18 = 24: tag, count, relationship, successor count and two successors. Swapping
  // reverses each word but not the single type byte 2e. The swap 0 text is the little-endian form.
  const struct {
    int swap;
    const char* hex;
  } orders[] = {
      {0,
       "00200000"
       "01010000"
       "15000000"
       "00545441"
       "01000000"
       "10000000"
       "2e"
       "04000000"
       "07000000"
       "18000000"
       "004c4552"
       "01000000"
       "20000000"
       "02000000"
       "30000000"
       "31000000"},
      {1,
       "00002000"
       "00000101"
       "00000015"
       "41545400"
       "00000001"
       "00000010"
       "2e"
       "00000004"
       "00000007"
       "00000018"
       "52454c00"
       "00000001"
       "00000020"
       "00000002"
       "00000030"
       "00000031"},
  };
  KvObjHandle* object = MakeNew(0x2000);
  KvValueSlot* slot = object->AddValueSlot(0x10, kKvInteger, 0);
  const int32_t seven = 7;
  ASSERT_EQ(slot->type->Assign(&slot->value, &seven, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  object->AddValueSlot(0x11, kKvNull, 0)->SetNull(nullptr);  // a null value is left out
  const KvOid successors[] = {0x30, 0x31};
  ASSERT_TRUE(object->AddRelValue(0x20, kKvRelComplete)->InitPredefined(2, successors));
  object->AddRelValue(0x21, kKvRelComplete)->SetChangeState(kKvChangeModified);  // emptied: left out
  for (const auto& order : orders) {
    SCOPED_TRACE(order.swap);
    cache_.UseByteOrder(order.swap);
    ASSERT_EQ(object->WriteCreation(&cache_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(cache_.stream->Hex(), order.hex);
    // Of the two relationships, 0x20 has the most successors, namely 2; the emptied 0x21 does not
    // count.
    EXPECT_EQ(object->Relationships()->LargestRelationship(), 0x20u);
    EXPECT_EQ(object->Relationships()->LargestCount(), 2);
  }

  // The attribute block reads back through the decoder once its size word is dropped.
  cache_.UseByteOrder(1);
  ASSERT_EQ(object->WriteAttributeBlock(&cache_), STS_KORVANE_SUCCESS);
  TestValueBuffer in(1);
  // The writer puts a 4-byte size in front of the block. The decoder takes its size as an argument
  // and expects the tag first, so those bytes are skipped.
  in.bytes.assign(cache_.stream->bytes.begin() + 4, cache_.stream->bytes.end());
  KvDecodedBlocks blocks;
  ASSERT_EQ(KvDecodeObjectBlocks(&in, in.bytes.size(), &blocks), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(*static_cast<int32_t*>(blocks.values->Find(0x10)->ValueData()), 7);
  // Slot 0x11 was null and left out, so one value comes back where the object had two slots.
  EXPECT_EQ(blocks.values->Count(), 1);
  blocks.Free();
}

TEST_F(CreationEntryTest, ObjectWithoutValuesWritesEmptyBlocks) {
  KvObjHandle* object = MakeNew(0x2000);
  // This size is not the length of the whole entry: the eight words written below make 32 bytes.
  // An empty block has size 8, its tag and its count.
  EXPECT_EQ(object->EncodedSize(), 20u);
  ASSERT_EQ(object->WriteCreation(&cache_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(cache_.stream->Hex(),
            "00200000"
            "01010000"
            "08000000"
            "00545441"
            "00000000"
            "08000000"
            "004c4552"
            "00000000");
}

TEST_F(CreationEntryTest, UpdateEntryCarriesRelationshipOperations) {
  KvObjHandle* object = MakeNew(0x2000);
  // Without the new bit the object counts as one the server already has, which is the situation an
  // update entry is for.
  object->ClearStateBits(kKvStNew);
  KvRelValue* unordered = object->AddRelValue(0x20, kKvRelComplete);
  // The first option says whether order is kept, and it decides how a change travels. Without
  // order only the differences go out: 0x30 as an addition and 0x40 as a removal. With order the
  // whole list is sent.
  unordered->SetOptions(0, 0, -1);
  unordered->AddSuccessor(0x30);
  unordered->RemoveSuccessor(0x40);
  unordered->SetChangeState(kKvChangeSet);
  KvRelValue* ordered = object->AddRelValue(0x21, kKvRelComplete);
  ordered->SetOptions(1, 0, -1);
  const KvOid two[] = {0x50, 0x51};
  ordered->InitPredefined(2, two);
  // Only 0x52 is new, yet the entry must carry 0x50, 0x51 and 0x52, because an added successor
  // alone would not tell its place.
  ordered->AddSuccessor(0x52);
  ordered->SetChangeState(kKvChangeSet);
  KvRelValue* emptied = object->AddRelValue(0x22, kKvRelComplete);
  emptied->SetOptions(0, 0, -1);
  // The count of 1 takes only 0x50 from the array. Removing everything is then sent as a removal
  // with count 0, not as a list of the successors that were there.
  emptied->InitPredefined(1, two);
  emptied->RemoveSuccessorsFrom();
  object->SetStateBits(kKvStRelationshipsChanged);

  ASSERT_EQ(object->WriteUpdate(&cache_), STS_KORVANE_SUCCESS) << KvError();
  // After the identifier come the operations, each an operation byte, a relationship, a count and
  // the successors: 07 adds, 08 removes and 06 gives the whole list. A 00 byte closes the entry.
  EXPECT_EQ(cache_.stream->Hex(),
            "00200000"
            "07"
            "20000000"
            "01000000"
            "30000000"  // added, order not kept
            "08"
            "20000000"
            "01000000"
            "40000000"  // removed
            "06"
            "21000000"
            "03000000"
            "50000000"
            "51000000"
            "52000000"  // whole ordered list
            "08"
            "22000000"
            "00000000"  // all removed
            "00");
  cache_.UseByteOrder(1);
  ASSERT_EQ(object->WriteUpdate(&cache_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(cache_.stream->Hex(),
            "00002000"
            "07"
            "00000020"
            "00000001"
            "00000030"
            "08"
            "00000020"
            "00000001"
            "00000040"
            "06"
            "00000021"
            "00000003"
            "00000050"
            "00000051"
            "00000052"
            "08"
            "00000022"
            "00000000"
            "00");

  // Once sent, the change lists go and an emptied value is not sent again.
  object->AfterWrite();
  // The test resets the states of these two itself. The emptied value is left alone on purpose:
  // its cleared-on-server mark has to keep it out of the next update.
  unordered->SetChangeState(kKvUnchanged);
  ordered->SetChangeState(kKvUnchanged);
  cache_.UseByteOrder(0);
  ASSERT_EQ(object->WriteUpdate(&cache_), STS_KORVANE_SUCCESS);
  // With nothing to send, not even the identifier and the closing byte are written.
  EXPECT_EQ(cache_.stream->Hex(), "");
  EXPECT_EQ(emptied->Successors().Count(), 0);
  EXPECT_EQ(emptied->ClearedOnServer(), 1);

  // A value the server emptied with the object's creation never had its options read, and a
  // later update has nothing to send for it.
  KvRelValue* untouched = object->AddRelValue(0x24, kKvRelComplete);
  // No SetOptions call precedes this, so the write below succeeds only if the value is passed over
  // before its options are needed.
  untouched->RemoveSuccessorsFrom();
  object->AfterWrite();
  ASSERT_EQ(object->WriteUpdate(&cache_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(cache_.stream->Hex(), "");

  // Here there is a real addition to send. Without the options the writer cannot choose between
  // the difference form and the whole list, so it fails rather than guess.
  KvRelValue* uncached = object->AddRelValue(0x23, kKvRelComplete);
  uncached->AddSuccessor(0x60);
  uncached->SetChangeState(kKvChangeSet);
  EXPECT_EQ(object->WriteUpdate(&cache_), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, RS PropVal opts not cached");
}

// A commit tried again after a refused part writes its schema objects again; each is
// still listed once for the server structures the commit makes or updates.
TEST_F(CreationEntryTest, SchemaObjectsWrittenAgainAreListedOnceForTheirStructures) {
  cache_.SetDataAccessMode(2);
  auto* first = new KvAttributeObj(0x3000, nullptr, nullptr);
  auto* second = new KvAttributeObj(0x3001, nullptr, nullptr);
  for (KvAttributeObj* attribute : {first, second}) {
    // The attributes are made by hand and were not read from the server, so they are declared
    // complete before they enter the cache.
    attribute->SetLoadState(kKvLoadComplete);
    cache_.Insert(attribute, kKvKindAttribute);
  }
  // The second round repeats both writes on the same objects, as a repeated commit would.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (KvAttributeObj* attribute : {first, second}) {
      ASSERT_EQ(attribute->WriteCreation(&cache_), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(attribute->WriteUpdate(&cache_), STS_KORVANE_SUCCESS) << KvError();
    }
  }
  // The later object comes first: both lists run from the newest entry to the oldest. The creation
  // list and the change list are kept separately, and each holds an object once.
  const std::vector<KvObjHandle*> listed = {second, first};
  EXPECT_EQ(cache_.CreatedSchemaList(), listed);
  EXPECT_EQ(cache_.ChangedSchemaList(), listed);
  cache_.SetDataAccessMode(0);
}

TEST_F(CreationEntryTest, ClassEntryListsCreatedThenDeletedInstances) {
  // KvType serves as a convenient class; its identifier 0x104 opens the entry. The instance lists
  // hold plain identifiers, so none of these instances has to exist in the cache.
  KvClassBase* person = static_cast<KvClassBase*>(cache_.Predefined(kKvPdType));
  person->CreatedInstances().Push(0x2000);
  person->CreatedInstances().Push(0x2001);
  person->DeletedInstances().Push(0x2002);
  ASSERT_EQ(KvWriteClassEntry(&cache_, person), STS_KORVANE_SUCCESS);
  // Operation 04 lists the two created instances, 05 the deleted one, each with its count in
  // front, and 00 closes the entry.
  EXPECT_EQ(cache_.stream->Hex(),
            "04010000"
            "04"
            "02000000"
            "00200000"
            "01200000"
            "05"
            "01000000"
            "02200000"
            "00");
  cache_.NoteClassWithChanges(person);
  cache_.DropTransactionObjects(0);
  // The class itself outlives the transaction, but its list of created instances is emptied.
  // Otherwise the next commit would announce the same instances again.
  EXPECT_EQ(person->CreatedInstances().Count(), 0);
  EXPECT_TRUE(cache_.ClassesWithChanges().empty());
}

TEST_F(CreationEntryTest, ChangeMarkingPutsEachObjectOnItsLists) {
  KvObjHandle* fresh = MakeNew(0x3000);
  // A new object goes out whole with its creation, so marking it changed puts it on neither list.
  cache_.MarkAttributesChanged(fresh);
  EXPECT_TRUE(cache_.UpdateList().empty());
  EXPECT_TRUE(cache_.ChangedObjects().empty());

  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  cache_.MarkAttributesChanged(alice);
  cache_.MarkRelationshipsChanged(alice);
  // Two marks of different sorts still leave Alice once on each list.
  EXPECT_EQ(cache_.UpdateList(), std::vector<KvObjHandle*>{alice});
  EXPECT_EQ(cache_.ChangedObjects(), std::vector<KvObjHandle*>{alice});
  EXPECT_TRUE(alice->Has(kKvStAttributesChanged | kKvStRelationshipsChanged | kKvStInUpdateList));

  KvObjHandle* written = MakeNew(0x3001);
  // Once the creation has been sent, a further change can only travel as an update. Marking
  // therefore clears both the new bit and the written bit and appends the object to both lists.
  written->SetStateBits(kKvStCreationWritten);
  cache_.MarkRelationshipsChanged(written);
  EXPECT_FALSE(written->Has(kKvStNew));
  EXPECT_FALSE(written->Has(kKvStCreationWritten));
  EXPECT_EQ(cache_.UpdateList().back(), written);
  EXPECT_EQ(cache_.ChangedObjects().back(), written);
}

TEST_F(CreationEntryTest, OnlyInstancesWithoutPendingWorkAreFreedEarly) {
  KvObjHandle* fresh = MakeNew(0x3000);
  // A creation already sent without values: the changed-objects list holds it.
  KvObjHandle* written = MakeNew(0x3001);
  // The new bit is removed so that the written bit alone has to protect this object from being
  // freed.
  written->ClearStateBits(kKvStNew);
  written->SetStateBits(kKvStCreationWritten);
  KvObjHandle* alice = nullptr;
  KvObjHandle* bob = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(cache_.FetchObject(kBob, &bob, 0), STS_KORVANE_SUCCESS);
  alice->SetStateBits(kKvStDeleted);
  // Bob is the one freed. The other three are kept for different reasons: one is new, one has had
  // its creation sent, and Alice is deleted but not yet committed. Person is a schema object and
  // not an instance.
  EXPECT_EQ(cache_.FreeUnchangedInstances(), 1);
  EXPECT_EQ(cache_.Lookup(kBob), nullptr);
  EXPECT_EQ(cache_.Lookup(0x3000), fresh);
  EXPECT_EQ(cache_.Lookup(0x3001), written);
  EXPECT_EQ(cache_.Lookup(kAlice), alice);
  EXPECT_NE(cache_.Lookup(kPerson), nullptr);
}

// The instance table grows past its first size while objects keep arriving and is made
// small again when the transaction's objects go: every object stays reachable throughout.
TEST_F(CreationEntryTest, ManyInstancesStayReachableAcrossTableGrowthAndDrop) {
  constexpr KvOid kFirst = 0x10000;
  constexpr KvOid kCount = 3 * KvObjCache::kTableBuckets;  // past two growths' thresholds
  std::vector<KvObjHandle*> made;
  // Identifiers run without gaps, so made[i] is the object with identifier kFirst + i throughout.
  for (KvOid i = 0; i < kCount; ++i) made.push_back(MakeNew(kFirst + i));
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  size_t missing = 0;
  // Mismatches are summed up instead of checked one by one, which gives a single failure line
  // rather than thousands when the table is broken.
  for (KvOid i = 0; i < kCount; ++i) missing += cache_.Lookup(kFirst + i) != made[i] ? 1 : 0;
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(cache_.Lookup(kAlice), alice);
  EXPECT_EQ(cache_.LookupKind(kFirst + kCount - 1, kKvKindInstance), made.back());
  EXPECT_NE(cache_.Lookup(kPerson), nullptr);

  cache_.Remove(kFirst + 7);
  EXPECT_EQ(cache_.Lookup(kFirst + 7), nullptr);
  // The neighbour of the removed object must still be found: removal may not cut off other entries
  // of the table.
  EXPECT_EQ(cache_.Lookup(kFirst + 8), made[8]);
  EXPECT_EQ(cache_.InstanceCount(), static_cast<int32_t>(kCount));  // kCount + alice - removed

  cache_.DropTransactionObjects(0);
  EXPECT_EQ(cache_.InstanceCount(), 0);
  EXPECT_EQ(cache_.Lookup(kFirst + 8), nullptr);
  // The pointers in made are not used after the drop. The same identifier can be taken again and
  // leads to the new object.
  KvObjHandle* again = MakeNew(kFirst + 8);
  EXPECT_EQ(cache_.Lookup(kFirst + 8), again);
}

TEST_F(ObjCacheTest, SchemaModeDropsSchemaObjectsAtTransactionEnd) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  cache_.SetDataAccessMode(2);
  // The argument 1 leaves Person in place, whereas 0, the real end, clears the schema objects
  // along with the instances. In mode 2 this includes the predefined ones, so their handles must
  // not be used afterwards.
  cache_.DropTransactionObjects(1);
  EXPECT_NE(cache_.Lookup(kPerson), nullptr);
  cache_.DropTransactionObjects(0);
  EXPECT_EQ(cache_.Lookup(kPerson), nullptr);
  EXPECT_EQ(cache_.SchemaCount(), 0);
  EXPECT_EQ(cache_.InstanceCount(), 0);
}

// Index keys an object recorded belong to the transaction: a schema object that stays
// cached past its end keeps them through a flush of the cache, not past the end.
TEST_F(ObjCacheTest, SchemaObjectsLoseTheirRecordedIndexKeysAtTransactionEnd) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  KvObjHandle* person = cache_.Lookup(kPerson);
  ASSERT_NE(person, nullptr);
  // The table is obtained through one accessor and checked through the other: IndexKeys gives null
  // once the transaction has ended.
  KvIndexKeySets* keys = person->RecordedIndexKeys();
  ASSERT_NE(keys, nullptr);
  // The set has a count of 0 but an allocated array. The test does not free that array, so its
  // ownership passes to the table with Put.
  keys->Put(0x900, KvIndexKeySets::Set{0, static_cast<KvKeyRecord**>(std::malloc(sizeof(KvKeyRecord*)))});
  cache_.DropTransactionObjects(1);
  ASSERT_EQ(cache_.Lookup(kPerson), person);
  EXPECT_NE(person->IndexKeys(), nullptr);
  cache_.DropTransactionObjects(0);
  ASSERT_EQ(cache_.Lookup(kPerson), person);
  EXPECT_EQ(person->IndexKeys(), nullptr);
}

TEST_F(ObjCacheTest, ModeSwitchKeepsItsTablesAndCheckFlagToTheModeAskedFor) {
  // A mode that does not exist falls back to 0 but leaves the commit checks off. Asking for a real
  // mode turns them on again.
  cache_.SetDataAccessMode(99);
  EXPECT_EQ(cache_.DataAccessMode(), 0);
  EXPECT_EQ(cache_.CommitChecksOff(), 1);
  cache_.SetDataAccessMode(2);
  EXPECT_EQ(cache_.CommitChecksOff(), 0);
  // The owner lists belong to mode 2: both are there after the switch to it and gone after the
  // switch back to 0.
  EXPECT_NE(cache_.OwnerLists(kKvKindAttribute), nullptr);
  EXPECT_NE(cache_.OwnerLists(kKvKindRelationship), nullptr);
  cache_.SetDataAccessMode(0);
  EXPECT_EQ(cache_.OwnerLists(kKvKindAttribute), nullptr);
  EXPECT_EQ(cache_.OwnerLists(kKvKindRelationship), nullptr);
}

TEST_F(ObjCacheTest, DisplayNameRingWrapsBeforeItsEnd) {
  // Three areas of 518 bytes fill 0 to 1554. A fourth would end at 2072, beyond the 2048 bytes of
  // the ring, so it starts again at 0 and overwrites the oldest name.
  char* first = cache_.DisplayNameArea(518);
  EXPECT_EQ(cache_.DisplayNameArea(518), first + 518);
  EXPECT_EQ(cache_.DisplayNameArea(518), first + 1036);
  EXPECT_EQ(cache_.DisplayNameArea(518), first);
  EXPECT_EQ(cache_.DisplayNameArea(1529), first + 518);  // ends at byte 2047
  EXPECT_EQ(cache_.DisplayNameArea(1), first);           // would end at 2048
}

TEST_F(ObjCacheTest, ObjectsNameThemselvesInMessages) {
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  // The three pointers are compared only after the last call. If the names shared one buffer, the
  // later calls would overwrite the earlier results.
  const char* a = alice->DisplayName(&cache_, nullptr);
  const char* b = cache_.Predefined(kKvPdAttribute)->DisplayName(&cache_, nullptr);
  const char* c = cache_.Predefined(kKvPdTypeString)->DisplayName(&cache_, nullptr);
  // Three names taken in a row stay valid together.
  EXPECT_STREQ(a, "<Person 0x2000>");
  // An object with a name of its own is shown by it, in quotes. Alice and the string type have
  // none and are shown by identifier, with the name of their class in front.
  EXPECT_STREQ(b, "<KvClass \"KvAttribute\">");
  EXPECT_STREQ(c, "<KvType 0x13c>");

  KvObjHandle* name = cache_.Predefined(kKvPdName);
  // KvName is itself an attribute, so its own name is stored under its own identifier. The 257
  // characters put there are too long to be displayed, and the identifier takes their place.
  KvValueSlot* slot = name->MutableValueSlot(Pd(kKvPdName));
  slot->Release();
  const std::string long_name(257, 'n');
  ASSERT_EQ(slot->type->Assign(&slot->value, long_name.c_str(), 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(name->DisplayName(&cache_, nullptr), "<KvAttribute 0x10a>");
}

TEST_F(ObjCacheTest, PrintShowsValuesAndSuccessorsByName) {
  // Printing shows properties by name, so both have to be loadable as objects here.
  cache_.server[kAge] = {Pd(kKvPdAttribute), Wire().Att(1).Str(Pd(kKvPdName), "age").Bytes(),
                         Wire().Rel(0).Bytes()};
  cache_.server[kFriends] = {Pd(kKvPdRelationship), Wire().Att(1).Str(Pd(kKvPdName), "friends").Bytes(),
                             Wire().Rel(0).Bytes()};
  KvObjHandle* alice = nullptr;
  ASSERT_EQ(cache_.FetchObject(kAlice, &alice, 0), STS_KORVANE_SUCCESS);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_EQ(alice->Print(&cache_, out), STS_KORVANE_SUCCESS) << KvError();
  // With open_memstream, text and size are settled only once the stream is flushed or closed, and
  // the buffer must then be released with free.
  std::fclose(out);
  EXPECT_STREQ(text, "( \"age\" 31\n\"friends\" ( <Person 0x2001> )\n)\n");
  std::free(text);

  // A property that no longer exists ends the print with the load failure.
  alice->AddValueSlot(0x1101, kKvNull, 0);
  out = open_memstream(&text, &size);
  // The slot holds a null value, yet its attribute 0x1101 is still looked up for its name, and the
  // status of that failed load comes back.
  EXPECT_EQ(alice->Print(&cache_, out), STS_KORVANE_OBJECTNOTFOUND);
  std::fclose(out);
  std::free(text);
}

TEST_F(ObjCacheTest, BootstrapBuildsThePredefinedValues) {
  KvObjHandle* type = cache_.Predefined(kKvPdType);
  const KvRelValue* subclasses = type->RelValue(Pd(kKvPdSubclasses));
  ASSERT_NE(subclasses, nullptr);
  ASSERT_EQ(subclasses->Successors().Count(), 1);
  EXPECT_EQ(subclasses->Successors().At(0), Pd(kKvPdDomain));
  EXPECT_TRUE(subclasses->IsComplete());

  const KvValueSlot* card = cache_.Predefined(kKvPdCardinality)->ValueSlot(Pd(kKvPdDefaultValue));
  ASSERT_EQ(card->TypeCode(), kKvIntegerList);
  // Starting with 9 and 9 makes an untouched output visible. The size is given in bytes, 8 for the
  // pair.
  int32_t pair[2] = {9, 9};
  uint32_t size = sizeof(pair);
  ASSERT_EQ(card->type->CopyOut(&card->value, pair, &size, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], -1);

  const KvRelValue* relationships = cache_.Predefined(kKvPdClass)->RelValue(Pd(kKvPdRelationships));
  ASSERT_NE(relationships, nullptr);
  // Count and last position are checked together, which shows that successors keep the order of
  // the bootstrap rows.
  EXPECT_EQ(relationships->Successors().Count(), 3);
  EXPECT_EQ(relationships->Successors().At(2), Pd(kKvPdSuperclasses));

  // New objects not written yet are on no list; their creation goes through their class.
  EXPECT_TRUE(cache_.UpdateList().empty());
  EXPECT_TRUE(cache_.ChangedObjects().empty());
  EXPECT_EQ(cache_.SchemaCount(), kKvPredefinedCount);
  for (int i = 0; i < kKvPredefinedCount; ++i) {
    KvObjHandle* object = cache_.Predefined(i);
    ASSERT_NE(object, nullptr) << i;
    EXPECT_EQ(object->PredefinedIndex(), i);
    EXPECT_TRUE(object->Has(kKvStNew));
  }
  // KvClass is an instance of itself, so a walk from an object to its class, repeated, must stop
  // here or it would not end.
  EXPECT_EQ(cache_.Predefined(kKvPdClass)->Class(), cache_.Predefined(kKvPdClass));
  EXPECT_EQ(cache_.Predefined(kKvPdTypeText)->Class(), cache_.Predefined(kKvPdType));
  EXPECT_EQ(cache_.Predefined(kKvPdNameDictionary)->Kind(), kKvKindEntryPointDictionary);

  // Names are found ignoring case in the map of their kind; types and KvObject have none.
  CharPtrU32HashMap* attributes = cache_.SchemaNameMap(kKvKindAttribute);
  Pix pos = attributes->Seek("KVBASICTYPE", 11);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(*attributes->Contents(pos), Pd(kKvPdBasicType));
  // KvObject is itself a class, so its name is found among the classes and not in the map that
  // goes by its own kind.
  EXPECT_EQ(cache_.SchemaNameMap(kKvKindObject)->Seek("kvobject", 8), nullptr);
  EXPECT_NE(cache_.SchemaNameMap(kKvKindClass)->Seek("kvobject", 8), nullptr);
}

TEST_F(ObjCacheTest, PredefinedHandleOfAnUnknownKindIsRefused) {
  // The row is made by hand because the shared table has none with an unknown kind.
  const KvPredefinedObjectRow row = {"KvBogus", 10, 3};
  EXPECT_EQ(KvMakePredefinedHandle(&cache_, row), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, unknown object type given to KvObjMan::ObjMakeHandle");
}

// A cache whose before-update daemon can be told to fail, and counts its runs.
class DaemonCache : public FakeServerCache {
 public:
  bool DaemonsSuppressed() const override { return suppressed; }
  // Counts the run, then adds the extra slots, then reports the result, so even a failing daemon
  // has been counted and may have changed the object.
  KvStatus RunBeforeUpdateDaemon(KvObjHandle* object, KvOid) override {
    ++daemon_runs;
    for (KvOid a = 0; a < grow; ++a) object->AddValueSlot(0x5000 + a, kKvNull, 0);
    return fail ? KvSetError(STS_KORVANE_CHECKERRORABORT) : STS_KORVANE_SUCCESS;
  }
  bool suppressed = false;
  bool fail = false;
  KvOid grow = 0;  // values the daemon adds to the object it reacts to
  int daemon_runs = 0;
};

// The cast is valid only for a slot that holds an integer; neither the type nor a missing value is
// checked here.
int32_t IntOf(const KvValueSlot* slot) { return *static_cast<const int32_t*>(slot->ValueData()); }

// The old value is released while the slot still has the type it was stored under. Only then is
// the type changed and the number assigned.
void SetInt(KvValueSlot* slot, int32_t v) {
  slot->Release();
  slot->type = KvValueTypeOf(kKvInteger);
  ASSERT_EQ(slot->type->Assign(&slot->value, &v, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
}

class ValueUpkeepTest : public testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT failing in SetUp makes gtest skip the test body, so alice_ is set whenever a test
    // runs.
    ASSERT_EQ(cache_.FetchObject(kAlice, &alice_, 0), STS_KORVANE_SUCCESS) << KvError();
    age_ = MakeAttribute(kAge);
    SetInt(age_->AddValueSlot(Pd(kKvPdDefaultValue), kKvInteger, 1), 18);
  }
  KvObjHandle* MakeAttribute(KvOid oid) {
    // The server has no object for these identifiers, and a fetch of an incomplete handle would
    // end in object-not-found. Declaring the handle complete makes the cache answer by itself.
    KvObjHandle* attribute = cache_.Predefined(kKvPdAttribute)->AsClass()->MakeClientObject(&cache_, oid);
    attribute->SetLoadState(kKvLoadComplete);
    return attribute;
  }
  DaemonCache cache_;
  KvObjHandle* alice_ = nullptr;
  KvObjHandle* age_ = nullptr;
};

// Walks down the chain of fallbacks: the object's own value, then the default of the attribute,
// then the default of KvDefaultValue. Alice's 31 gives way to 18 both when it is marked gone and
// when it is null.
TEST_F(ValueUpkeepTest, UnsetNullOrGoneValuesReadTheAttributeDefault) {
  EXPECT_EQ(IntOf(alice_->EffectiveValue(&cache_, kAge)), 31);
  KvValueSlot* own = alice_->MutableValueSlot(kAge);
  own->MarkGone();
  EXPECT_EQ(IntOf(alice_->EffectiveValue(&cache_, kAge)), 18);
  // The gone mark is taken back first, so that the null value alone is what leads to the default.
  own->SetChangeState(kKvUnchanged);
  own->SetNull(cache_.ObjectStream());
  EXPECT_EQ(IntOf(alice_->EffectiveValue(&cache_, kAge)), 18);

  // An attribute without a default reads the default of KvDefaultValue itself: null.
  KvObjHandle* nickname = MakeAttribute(0x1101);
  const KvValueSlot* fallback = alice_->EffectiveValue(&cache_, 0x1101);
  // The comparison is by address: the slot of KvDefaultValue itself is returned, not a copy of it.
  EXPECT_EQ(fallback, cache_.Predefined(kKvPdDefaultValue)->ValueSlot(Pd(kKvPdDefaultValue)));
  EXPECT_EQ(fallback->TypeCode(), kKvNull);
  // A default that exists but is null counts as no default, and the search goes on to the same
  // final slot.
  nickname->AddValueSlot(Pd(kKvPdDefaultValue), kKvInteger, 1)->SetNull(nullptr);
  EXPECT_EQ(alice_->EffectiveValue(&cache_, 0x1101), fallback);
}

TEST_F(ValueUpkeepTest, UpdateRunsTheDaemonOnceAndRefusesReentry) {
  KvValueSlot new_value;
  new_value.Init(kAge, kKvInteger, 0);
  SetInt(&new_value, 50);

  cache_.fail = true;
  EXPECT_EQ(alice_->UpdateValue(&cache_, &new_value, kAge), STS_KORVANE_CHECKERRORABORT);
  // A failed daemon leaves the value as it was but the slot still marked as updating. The next
  // call meets that mark and is refused before the daemon runs, which is why the count stays at 1.
  EXPECT_EQ(alice_->ValueSlot(kAge)->ChangeState(), kKvChangeUpdating);
  EXPECT_EQ(IntOf(alice_->ValueSlot(kAge)), 31);
  // A daemon reacting to the value may not change it again.
  cache_.fail = false;
  EXPECT_EQ(alice_->UpdateValue(&cache_, &new_value, kAge), STS_KORVANE_INVALMODIF);
  EXPECT_EQ(cache_.daemon_runs, 1);

  // The updating mark does not go away by itself here; the test clears it before trying again.
  alice_->MutableValueSlot(kAge)->SetChangeState(kKvUnchanged);
  ASSERT_EQ(alice_->UpdateValue(&cache_, &new_value, kAge), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(IntOf(alice_->ValueSlot(kAge)), 50);
  EXPECT_EQ(alice_->ValueSlot(kAge)->ChangeState(), kKvChangeModified);
  EXPECT_EQ(cache_.daemon_runs, 2);

  // A daemon that adds values to the object moves its table; the update still lands.
  cache_.grow = 64;
  alice_->MutableValueSlot(kAge)->SetChangeState(kKvUnchanged);
  // The daemon adds 64 slots while the update is under way. A slot pointer taken before it ran may
  // then be stale, so the slot has to be looked up again before the new value is stored.
  ASSERT_EQ(alice_->UpdateValue(&cache_, &new_value, kAge), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(IntOf(alice_->ValueSlot(kAge)), 50);
  EXPECT_EQ(alice_->ValueSlot(kAge)->ChangeState(), kKvChangeModified);
  EXPECT_EQ(cache_.daemon_runs, 3);

  cache_.grow = 0;
  cache_.suppressed = true;
  alice_->MutableValueSlot(kAge)->SetChangeState(kKvUnchanged);
  // With daemons suppressed the value is still updated, but the run count stays at 3.
  ASSERT_EQ(alice_->UpdateValue(&cache_, &new_value, kAge), STS_KORVANE_SUCCESS);
  EXPECT_EQ(cache_.daemon_runs, 3);
  // The same slot has fed several updates and still belongs to the test, so its value is released
  // here.
  new_value.Release();
}

TEST_F(ValueUpkeepTest, PropertiesThatNoLongerExistAreMarkedGone) {
  KvObjHandle* bob = nullptr;
  ASSERT_EQ(cache_.FetchObject(kBob, &bob, 0), STS_KORVANE_SUCCESS);
  // kAge is cached; kFriends is on no server.
  ASSERT_EQ(alice_->PruneMissingProperties(&cache_), STS_KORVANE_SUCCESS) << KvError();
  // A missing property is no error for the call as a whole: it succeeds, leaves kAge alone and
  // marks only kFriends as gone. The entry stays in its table, so its state can still be read.
  EXPECT_EQ(alice_->ValueSlot(kAge)->ChangeState(), kKvUnchanged);
  EXPECT_EQ(alice_->RelValue(kFriends)->ChangeState(), kKvChangeGone);
  // An attribute that is cached but deleted is treated like one that cannot be found, so now the
  // value of kAge is marked as well.
  age_->SetStateBits(kKvStDeleted);
  ASSERT_EQ(alice_->PruneMissingProperties(&cache_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(alice_->ValueSlot(kAge)->ChangeState(), kKvChangeGone);
}

}  // namespace objcache_test
