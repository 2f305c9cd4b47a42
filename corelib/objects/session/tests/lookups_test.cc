// Tests of the object manager's lookups against a scripted server: schema names, typed
// access, entry-point lookups merged with the transaction's own changes, locks, instance
// counts and preallocated identifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/lookups.h"
#include "kvobjects/smallroutines.h"
#include "scripted_peer.h"

namespace lookups_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

// Runs the schema lookups against a scripted server that answers by call name. The fixture
// registers the handlers, connects a real context to the peer and then fills the cache by hand
// with complete objects, so only the call under test needs the server. Handlers and tests meet in
// one Server record: tests set the answers there and read back what was asked. Many expectations
// combine three sources, namely cached objects, changes noted in the transaction and the scripted
// reply.
constexpr const char* kHost = "127.0.0.1";
constexpr int32_t kTransaction = 77;
constexpr KvOid kClass = 0x100;
constexpr KvOid kAttribute = 0x300;
constexpr KvOid kDictionary = 0x700;
constexpr KvOid kEntryPointList = 0x332;

// The vectors and the key are written under the mutex by the handlers. The scalars are atomic, so
// a test can change an answer between two calls without locking.
struct Server {
  std::mutex mutex;
  std::vector<uint32_t> locked;      // identifiers of the last lock call
  std::vector<uint32_t> lock_sizes;  // objects per lock call, every call
  // A status of 1 is success, as in the other handlers' replies; a test stores another code to
  // make the next lock call fail.
  std::atomic<KvStatus> lock_result{1};
  std::atomic<uint32_t> next_oid{0x10000};
  std::atomic<int32_t> stored_instances{10};
  std::string key_asked;
};

class LookupsTest : public ::testing::Test {
 protected:
  // Handlers must be in place before SetUp connects. They capture a pointer to server_, not the
  // fixture.
  LookupsTest() : settings_(peer_) {
    Server* s = &server_;
    peer_.AnswerConnect({"kvs_tran_abort"});
    peer_.Handle("kvs_mob_allocate", [s](PeerCall& call) -> KvStatus {
      for (uint32_t i = 0; i < call.Value(2); ++i) {
        // Identifiers are handed out consecutively from 0x10000, which lets the tests work out by
        // arithmetic which one comes next.
        const uint32_t oid = s->next_oid++;
        std::memcpy(call.Bytes(1) + 4 * i, &oid, 4);
      }
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_locks", [s](PeerCall& call) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->locked.clear();
      s->lock_sizes.push_back(call.Value(2));
      for (uint32_t i = 0; i < call.Value(2); ++i) {
        uint32_t oid = 0;
        // Each lock entry is 8 bytes with the identifier in the first 4; only that part is read.
        // memcpy avoids assuming that the buffer is aligned.
        std::memcpy(&oid, call.Bytes(1) + 8 * i, 4);
        s->locked.push_back(oid);
      }
      return s->lock_result.load();
    });
    peer_.Handle("kvs_mob_class_instances", [s](PeerCall& call) -> KvStatus {
      call.SetWord(3, s->stored_instances.load());
      return KvStatus{1};
    });
    // One object, 0x501, under the key "anna".
    peer_.Handle("kvs_ep_read_objs_sl", [s](PeerCall& call) -> KvStatus {
      // The key arrives with its length in a separate argument, so it is built from both and not
      // read up to a terminator.
      const std::string key(reinterpret_cast<const char*>(call.Bytes(3)), call.Value(4));
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->key_asked = key;
      }
      const int32_t n = key == "anna" ? 1 : 0;
      const uint32_t oid = 0x501;
      if (n > 0) std::memcpy(call.Bytes(7), &oid, 4);
      call.SetCount(8, n);
      call.SetWord(9, n);
      return KvStatus{1};
    });
  }

  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    ASSERT_EQ(om_.ConnectInMode(kHost, "ShopDB", "user", "secret", kKvModeReadOnly), STS_KORVANE_SUCCESS)
        << KvError();
    // The connection is opened read-only and then switched to normal mode on the client. The
    // qualified name calls KvObjCache's own version, whatever a derived class defines.
    om_.KvObjCache::SetDataAccessMode(kKvModeNormal);
    // The transaction handle is simply put in, so no start call has to be scripted.
    om_.SetTransactionHandle(kTransaction);
    cls_ = new KvClassObj();
    cls_->SetOid(kClass);
    // Marked completely loaded, so that using the class does not call for a load, which the peer
    // has no handler for.
    cls_->SetLoadState(kKvLoadComplete);
    om_.Insert(cls_, kKvKindClass);
    // Names are stored in lower case; the lookup folds its argument to match.
    KvNameMapSet(om_.SchemaNameMap(kKvKindClass), "person", 6, kClass);
  }
  void TearDown() override { om_.KvObjMan::Disconnect(); }

  // Puts a loaded instance of the test class in the cache and returns it, so the caller can then
  // mark it as new, deleted or frozen.
  KvObjHandle* Instance(KvOid oid) {
    auto* object = new KvInstanceObj();
    object->SetOid(oid);
    object->SetClass(cls_);
    object->SetLoadState(kKvLoadComplete);
    om_.Insert(object, kKvKindInstance);
    return object;
  }

  // The attribute indexed by the dictionary kDictionary.
  void DictionaryAttribute() {
    // Tells the context which identifier stands for the entry-point list. The attribute's relation
    // below uses the same one, and that is how a lookup gets from the attribute to its dictionary.
    om_.SetPredefinedOid(kKvPdEntryPoint, kEntryPointList);
    auto* attribute = new KvAttributeObj(kAttribute, nullptr, nullptr);
    attribute->SetOid(kAttribute);
    attribute->SetLoadState(kKvLoadComplete);
    const KvOid dictionary = kDictionary;
    attribute->AddRelValue(kEntryPointList, kKvRelComplete)->InitPredefined(1, &dictionary);
    om_.Insert(attribute, kKvKindAttribute);
  }

  std::vector<uint32_t> Locked() {
    std::lock_guard<std::mutex> lock(server_.mutex);
    return server_.locked;
  }

  // Member order matters: destruction runs backwards, so the context goes first, then the settings
  // and the peer, and server_, which the handlers point to, goes last.
  Server server_;
  ScriptedPeer peer_;
  PeerSettings settings_;
  KvContext om_{kKvModeReadOnly, 65064};
  KvClassObj* cls_ = nullptr;
};

TEST_F(LookupsTest, ClassNamesAreFoundInAnyCaseAndBadNamesRefused) {
  // Two identifiers are markers in the name map: 0xFFFFFFFF makes a name undefined, and 0xFFFFFFFE
  // makes it multiply defined. Neither may be returned as a class.
  KvNameMapSet(om_.SchemaNameMap(kKvKindClass), "gone", 4, 0xFFFFFFFFu);
  KvNameMapSet(om_.SchemaNameMap(kKvKindClass), "twice", 5, 0xFFFFFFFEu);
  const std::string long_name(257, 'a');
  const struct {
    const char* name;
    KvStatus code;
    const char* text;
  } cases[] = {
      {"PERSON", STS_KORVANE_SUCCESS, nullptr},
      {"Person", STS_KORVANE_SUCCESS, nullptr},
      {long_name.c_str(), STS_KORVANE_INVALSTRINGSIZE, "KORVANE-E-INVALSTRINGSIZE, String aaaa"},
      {"", STS_KORVANE_INVALSTRINGSIZE, "should be between 1 and 256 characters long"},
      {nullptr, STS_KORVANE_NULLPOINTER, "Null pointer"},
      {"Ghost", STS_KORVANE_NOSUCHCLASS, "Class \"Ghost\" is undefined"},
      {"gone", STS_KORVANE_NOSUCHCLASS, "Class \"gone\" is undefined"},
      {"twice", STS_KORVANE_MULTIPLYDEFINEDPROP, "Multiple definitions exist for property twice"},
  };
  for (const auto& c : cases) {
    KvObjHandle* found = nullptr;
    // A std::string must not be built from null, so that case gets its own label; the long name is
    // cut to 10 characters.
    const std::string label = c.name == nullptr ? "(null)" : std::string(c.name).substr(0, 10);
    EXPECT_EQ(KvSchemaLookup::FindClassByName(om_, c.name, &found), c.code) << label;
    if (c.text == nullptr) {
      EXPECT_EQ(found, cls_) << label;
    } else {
      EXPECT_EQ(found, nullptr) << label;
      EXPECT_NE(std::string(KvError()).find(c.text), std::string::npos) << label << ": " << KvError();
    }
  }
  KvStatus status = STS_KORVANE_NOSUCHCLASS;
  EXPECT_EQ(KvSchemaLookup::LookupSchemaName(om_, "person", kKvKindClass, 0, &status), kClass);
}

TEST_F(LookupsTest, TypedAccessRefusesAnObjectOfAnotherKind) {
  DictionaryAttribute();
  KvObjHandle* out = nullptr;
  EXPECT_EQ(KvSchemaLookup::GetAttribute(om_, kAttribute, &out), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvSchemaLookup::GetClass(om_, kAttribute, &out), STS_KORVANE_CLASSEXPECTED);
  EXPECT_NE(std::string(KvError()).find("is not a class"), std::string::npos) << KvError();
  // The call before left the attribute in out, so null here shows that a refused access clears the
  // result.
  EXPECT_EQ(out, nullptr);
}

TEST_F(LookupsTest, EntryPointLookupsMergeTheTransactionsChanges) {
  DictionaryAttribute();
  int32_t count = -1;
  // With a null array the call only counts, and the incoming count of -1 is not taken as a
  // capacity.
  ASSERT_EQ(KvSchemaLookup::LookupEntryPoint(om_, "Anna", 4, kAttribute, 0, &count, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(server_.key_asked, "anna");  // the dictionary is not case-sensitive

  // Pending changes are found by the folded key and the dictionary, so "anna" matches what the
  // lookup of "Anna" asked for.
  KvEpKeyChanges* changes = om_.PendingEntryPoints().FindOrCreate("anna", 4, kDictionary);
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->NoteAdded(kClass, 0x502));
  KvOid oids[2] = {};
  // On entry count is the capacity, on return the number needed. One pending plus one stored
  // object makes 2, so a capacity of 1 is refused. The call after it succeeds because count now
  // holds 2.
  count = 1;
  EXPECT_EQ(KvSchemaLookup::LookupEntryPoint(om_, "anna", 4, kAttribute, 0, &count, oids),
            STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 2 elements needed");
  ASSERT_EQ(KvSchemaLookup::LookupEntryPoint(om_, "anna", 4, kAttribute, 0, &count, oids), STS_KORVANE_SUCCESS);
  EXPECT_EQ(oids[0], 0x502u);  // added in the transaction first
  EXPECT_EQ(oids[1], 0x501u);

  // The transaction removed the server's only object: none is left although the server
  // still holds the entry.
  om_.PendingEntryPoints().Clear();
  // Clear drops the earlier record, so the pointer is fetched again before use.
  changes = om_.PendingEntryPoints().FindOrCreate("anna", 4, kDictionary);
  ASSERT_TRUE(changes->NoteRemoved(kClass, 0x501));
  // A non-null start value, so that the null expected below must have been written by the call.
  // One stored object less one removed leaves 0, and nothing is allocated for the caller to free.
  KvOid* allocated = reinterpret_cast<KvOid*>(1);
  ASSERT_EQ(KvSchemaLookup::MLookupEntryPoint(om_, "anna", 4, kAttribute, 0, &count, &allocated),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(allocated, nullptr);
}

TEST_F(LookupsTest, LocksSkipNewObjectsAndRefuseDeletedOrFrozenOnes) {
  Instance(0x501);
  Instance(0x502)->SetStateBits(kKvStNew);
  const KvOid oids[3] = {0x501, 0x502, 0x503};
  const int32_t modes[3] = {1, 2, 2};
  ASSERT_EQ(KvSchemaLookup::LockObjects(om_, oids, modes, 3), STS_KORVANE_SUCCESS) << KvError();
  // 0x502 is new and unknown to the server, so it is left out. 0x503 is not in the cache but is
  // still sent.
  EXPECT_EQ(Locked(), (std::vector<uint32_t>{0x501, 0x503}));
  EXPECT_EQ(modes[1], 2);  // the caller's modes are left as given

  server_.lock_result = STS_KVS_DEADLOCK;
  EXPECT_EQ(KvSchemaLookup::LockObjects(om_, oids, modes, 3), STS_KORVANE_DEADLOCK);
  EXPECT_STREQ(KvError(), "KORVANE-E-DEADLOCK, Locks not acquired due to deadlock");

  server_.lock_result = KvStatus{1};
  Instance(0x504)->SetFreeze(1);
  Instance(0x505)->SetStateBits(kKvStDeleted);
  // One frozen object refuses the whole request, although 0x501 by itself could be locked.
  const KvOid frozen[2] = {0x501, 0x504};
  EXPECT_EQ(KvSchemaLookup::LockObjects(om_, frozen, modes, 2), STS_KORVANE_FROZENOBJECT);
  const KvOid deleted[1] = {0x505};
  EXPECT_EQ(KvSchemaLookup::LockObjects(om_, deleted, modes, 1), STS_KORVANE_OBJECTDELETED);
  EXPECT_EQ(KvSchemaLookup::LockObjects(om_, oids, modes, 0), STS_KORVANE_SUCCESS);
}

// More objects than one exchange carries go in several lock calls of equal size, none larger
// than an exchange holds, and none is lost or sent twice.
TEST_F(LookupsTest, LocksOverMoreObjectsThanOneExchangeGoInChunks) {
  // This gives 64592 / 8 = 8074 entries per exchange. With total = 2 * 8074 + 5 = 16153, two calls
  // cannot be enough and the third is a remainder.
  constexpr uint32_t kPerExchange = (65064 - 472) / 8;  // 8-byte entries
  const uint32_t total = 2 * kPerExchange + 5;
  std::vector<KvOid> oids;
  for (uint32_t i = 0; i < total; ++i) {
    oids.push_back(0x10000 + i);
    Instance(oids.back());
  }
  Instance(0x9000)->SetStateBits(kKvStNew);  // not on the server yet: left out
  // Placed inside the first chunk, so that skipping an entry must not shift or lose the ones
  // behind it. The modes are built afterwards to match the longer list.
  oids.insert(oids.begin() + 7, 0x9000);
  const std::vector<int32_t> modes(oids.size(), 2);
  ASSERT_EQ(KvSchemaLookup::LockObjects(om_, oids.data(), modes.data(), static_cast<int32_t>(oids.size())),
            STS_KORVANE_SUCCESS)
      << KvError();
  std::vector<uint32_t> sizes;
  {
    std::lock_guard<std::mutex> lock(server_.mutex);
    sizes = server_.lock_sizes;
    // Only the last lock call's identifiers are kept, so its final entry must be the last object
    // of the list.
    EXPECT_EQ(server_.locked.back(), 0x10000 + total - 1);
    server_.lock_sizes.clear();
  }
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_LE(sizes[0], kPerExchange);
  EXPECT_EQ(sizes[1], sizes[0]);
  EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], total);

  // A failure in the first chunk ends the walk there.
  server_.lock_result = STS_KVS_DEADLOCK;
  EXPECT_EQ(KvSchemaLookup::LockObjects(om_, oids.data(), modes.data(), static_cast<int32_t>(oids.size())),
            STS_KORVANE_DEADLOCK);
  std::lock_guard<std::mutex> lock(server_.mutex);
  // A single recorded call of the first chunk's size: the objects behind the failure were not
  // sent.
  EXPECT_EQ(server_.lock_sizes, std::vector<uint32_t>{sizes[0]});
}

TEST_F(LookupsTest, OwnInstanceCountAddsCreationsAndSubtractsDeletions) {
  for (KvOid oid : {0x601u, 0x602u, 0x603u}) cls_->CreatedInstances().Push(oid);
  cls_->DeletedInstances().Push(0x501);
  int32_t count = 0;
  ASSERT_EQ(KvSchemaLookup::OwnInstanceCount(om_, &count, kClass, 0), STS_KORVANE_SUCCESS) << KvError();
  // 10 stored, plus 3 created, minus 1 deleted.
  EXPECT_EQ(count, 12);
  EXPECT_EQ(peer_.Calls("kvs_mob_class_instances"), 1);

  // A class created in the transaction is not asked about.
  cls_->SetStateBits(kKvStNew);
  ASSERT_EQ(KvSchemaLookup::OwnInstanceCount(om_, &count, kClass, 0), STS_KORVANE_SUCCESS);
  // Without the server's share this is 3 - 1 = 2, and the call counter below stays at 1.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(peer_.Calls("kvs_mob_class_instances"), 1);
  cls_->ReleaseInstanceLists();
}

TEST_F(LookupsTest, PreallocationIsCappedByTheBufferAndHandsOutInOrder) {
  EXPECT_EQ(KvSchemaLookup::NumPreallocatedObjects(om_), 0);
  // One reply holds 4-byte identifiers, so the buffer size divided by 4 is the most one request
  // can bring. A larger wish is cut, and count is rewritten to what was obtained.
  const int32_t capacity = static_cast<int32_t>(om_.BufferSize() / 4);
  int32_t count = capacity + 100;
  ASSERT_EQ(KvSchemaLookup::PreallocateObjects(om_, &count), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, capacity);

  KvOid oid = 0;
  // Takes all but two. Counting from 0x10000, the last one taken is at offset capacity - 3,
  // leaving capacity - 2 and capacity - 1.
  for (int32_t i = 0; i < capacity - 2; ++i) ASSERT_EQ(KvSchemaLookup::NextPreallocatedOid(om_, &oid), 1);
  EXPECT_EQ(oid, 0x10000u + static_cast<uint32_t>(capacity) - 3);
  // Two remain; asking for five moves them to the front and fetches three more.
  count = 5;
  ASSERT_EQ(KvSchemaLookup::PreallocateObjects(om_, &count), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(KvSchemaLookup::NextPreallocatedOid(om_, &oid), 1);
  // The leftover comes out before the newly fetched ones, so no identifier is skipped.
  EXPECT_EQ(oid, 0x10000u + static_cast<uint32_t>(capacity) - 2);

  KvOid created[6] = {};
  // Four identifiers are left, at offsets capacity - 1 to capacity + 2. Six objects need two more,
  // so created ends at capacity + 4 and the stock is empty again.
  ASSERT_EQ(KvSchemaLookup::CreateObjects(om_, kClass, 6, created), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvSchemaLookup::NumPreallocatedObjects(om_), 0);
  EXPECT_EQ(created[0], 0x10000u + static_cast<uint32_t>(capacity) - 1);
  EXPECT_EQ(created[5], 0x10000u + static_cast<uint32_t>(capacity) + 4);
  EXPECT_NE(om_.Lookup(created[5]), nullptr);
  // An empty stock answers 0 and does not fetch more by itself.
  EXPECT_EQ(KvSchemaLookup::NextPreallocatedOid(om_, &oid), 0);
}

}  // namespace lookups_test
