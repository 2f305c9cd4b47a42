// Tests of commit and flush against a scripted server: what reaches the server and in
// which sections, the version name, check failures that send nothing, and what a failed
// write leaves for the next attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/commit.h"
#include "kvobjects/context.h"
#include "kvobjects/metaobject.h"
#include "scripted_peer.h"

namespace commit_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

constexpr const char* kHost = "127.0.0.1";
constexpr int32_t kTransaction = 77;
constexpr KvType kInteger = 46;
constexpr KvOid kAttribute = 0x300;

// An instance whose meta-schema check fails when asked to.
class CheckedObj : public KvInstanceObj {
 public:
  // The cache argument goes unused; fail_ alone decides. Setting it on one object makes the
  // commit's check phase stop there with STS_KORVANE_NONULLVALUE.
  KvStatus Check(KvObjCache*) override {
    return fail_ ? KvSetErrorArgs(STS_KORVANE_NONULLVALUE, 2, "Price", "item") : STS_KORVANE_SUCCESS;
  }
  bool fail_ = false;
};

// State shared between the peer's handlers and the test body. Tests set the result fields before a
// commit to choose the answers, then read back what the handlers recorded.
struct Server {
  std::mutex mutex;
  std::vector<std::string> calls;  // write sections and commit-side calls, in order
  std::atomic<int32_t> commit_time{0x1A2B};
  std::atomic<KvStatus> update_result{1};
  std::atomic<int> create_parts{0};
  std::atomic<int> refused_create_part{0};  // 1-based; 0 refuses none
  std::atomic<int32_t> failing_object{0};
  std::atomic<KvStatus> commit_result{1};
  std::atomic<uint32_t> aborted{0};
  std::atomic<KvStatus> declare_result{1};
  std::string declared;
  std::vector<uint8_t> created;  // the bytes of every creations part, in order
};

class CommitTest : public ::testing::Test {
 protected:
  CommitTest() : settings_(peer_) {
    Server* s = &server_;
    peer_.AnswerConnect();
    peer_.Handle("kvs_mob_write_many_start", [](PeerCall& call) -> KvStatus {
      call.SetWord(1, 5);
      return KvStatus{1};
    });
    for (const char* section : {"kvs_mob_update_many", "kvs_mob_create_many", "kvs_mob_class_write_many",
                                "kvs_ep_write_many"}) {
      // Each handler captures its own copy of the section name, so one lambda body serves all four
      // sections and can tell them apart when called.
      const std::string name = section;
      peer_.Handle(name, [s, name](PeerCall& call) -> KvStatus {
        std::lock_guard<std::mutex> lock(s->mutex);
        // An entry is the section name, a space and the byte count, the form SectionParts parses.
        // It is recorded before a refusal is decided, so a refused part is on the list too.
        s->calls.push_back(name + " " + std::to_string(call.Value(2)));
        if (name == "kvs_mob_create_many") s->created.insert(s->created.end(), call.Bytes(1), call.Bytes(1) + call.Value(2));
        // The name test comes first, so only creation parts are counted. The counter is raised
        // before the comparison: the first part is 1, and a refused number of 0 never matches.
        if (name == "kvs_mob_create_many" && ++s->create_parts == s->refused_create_part) {
          return KvStatus{STS_KVS_DEADLOCKABORT};
        }
        return name == "kvs_mob_update_many" ? s->update_result.load() : KvStatus{1};
      });
    }
    // The end call succeeds even after a refused section; word 1 is how the client learns which
    // object the server stopped at.
    peer_.Handle("kvs_mob_write_many_end", [s](PeerCall& call) -> KvStatus {
      call.SetWord(1, s->failing_object.load());
      call.SetCount(3, 0);
      return KvStatus{1};
    });
    peer_.Handle("kvs_oos_commit", [s](PeerCall& call) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->calls.push_back("commit " + std::to_string(call.Value(0)));
      call.SetWord(5, s->commit_time.load());
      return s->commit_result.load();
    });
    peer_.Handle("kvs_stime_declare", [s](PeerCall& call) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      // The name is copied by the length sent with it, so the test does not depend on a
      // terminating zero.
      s->declared.assign(reinterpret_cast<const char*>(call.Bytes(0)), call.Value(1));
      return s->declare_result.load();
    });
    peer_.Handle("kvs_tran_abort", [s](PeerCall& call) -> KvStatus {
      s->aborted = call.Value(0);
      return KvStatus{1};
    });
  }

  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    ASSERT_EQ(om_.ConnectInMode(kHost, "ShopDB", "user", "secret", kKvModeReadOnly), STS_KORVANE_SUCCESS)
        << KvError();
    // The connection is made in read-only mode and switched to normal here, and the transaction
    // handle is put in by hand rather than obtained from a transaction start. Without a handle a
    // commit would end in STS_KORVANE_NOTRANS.
    om_.KvObjCache::SetDataAccessMode(kKvModeNormal);
    om_.SetTransactionHandle(kTransaction);
    // The attribute the instances' values belong to; the commit checks look it up.
    auto* attribute = new KvAttributeObj(kAttribute, nullptr, nullptr);
    attribute->SetOid(kAttribute);
    attribute->SetLoadState(kKvLoadComplete);
    om_.Insert(attribute, kKvKindAttribute);
    // The invalid object is kept outside the fixture, so it is cleared here; otherwise a test
    // reading it could see what an earlier one left.
    KvSetInvalidObject(0);
  }
  void TearDown() override { om_.KvObjMan::Disconnect(); }

  // A changed instance with one integer value.
  CheckedObj* Changed(KvOid oid, int32_t value) {
    auto* object = new CheckedObj();
    object->SetOid(oid);
    object->SetLoadState(kKvLoadComplete);
    om_.Insert(object, kKvKindInstance);
    KvValueSlot* slot = object->AddValueSlot(kAttribute, kInteger, 0);
    EXPECT_EQ(slot->type->Assign(&slot->value, &value, 0, nullptr, om_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
    // The slot's change state and the object's mark go together: the first flags this value as
    // set, the second puts the object on the update list that the commit walks.
    slot->SetChangeState(kKvChangeSet);
    om_.MarkAttributesChanged(object);
    return object;
  }

  // Returns a copy made under the lock, so a test can examine it while handlers remain free to
  // append.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(server_.mutex);
    return server_.calls;
  }

  // The order of these members matters. The settings are built from peer_, and destruction runs in
  // reverse: om_ goes before the peer, and the peer before server_, whose address its handlers
  // hold.
  Server server_;
  ScriptedPeer peer_;
  PeerSettings settings_;
  KvContext om_{kKvModeReadOnly, 65064};
};

TEST_F(CommitTest, EmptyCommitSendsOnlyTheCommitAndNamesTheState) {
  char* name = nullptr;
  ASSERT_EQ(KvCommitter::Commit(om_, "nightly", &name, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(name, nullptr);
  // The name is the prefix followed by the commit time as eight lower-case hex digits: 0x1A2B
  // becomes 00001a2b, and 7 + 8 gives the 15 characters checked below. The caller owns the string
  // and frees it.
  EXPECT_STREQ(name, "nightly00001a2b");
  EXPECT_EQ(strlen(name), 15u);
  free(name);
  EXPECT_EQ(Calls(), std::vector<std::string>{"commit 77"});
  EXPECT_EQ(server_.declared, "nightly00001a2b");
  EXPECT_EQ(om_.TransactionHandle(), 0u);
  // The first commit cleared the handle, so a second one has no transaction to work on.
  EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_NOTRANS);
}

TEST_F(CommitTest, ANameTheDatabaseAlreadyHoldsIsReportedAfterTheCommit) {
  // The name is declared only once the commit has gone through, so this refusal cannot undo the
  // data. The caller gets a failure status and still receives the name, which it must free.
  server_.declare_result = STS_KVS_STIMEEXISTS;
  char* name = nullptr;
  const KvStatus st = KvCommitter::Commit(om_, "nightly", &name, 0);
  EXPECT_FALSE(KV_STS_SUCCESS(st));
  // The low three bits are masked off on both sides, so the returned status may differ from the
  // server's in those bits and still count as the same condition.
  EXPECT_EQ(st & ~7u, STS_KVS_STIMEEXISTS & ~7u);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "nightly00001a2b");
  EXPECT_NE(std::string(KvError()).find("STIMEEXISTS"), std::string::npos) << KvError();
  free(name);
  // The data itself is committed: the transaction is over.
  EXPECT_EQ(Calls(), std::vector<std::string>{"commit 77"});
  EXPECT_EQ(om_.TransactionHandle(), 0u);
}

TEST_F(CommitTest, VersionNamesKeepLeadingZerosAndTwentyCharacterPrefixes) {
  // Zero must still give eight digits, the largest time must be printed unsigned, and the longest
  // prefix gives 20 + 8 = 28 characters without being cut.
  const struct {
    const char* prefix;
    uint32_t time;
    const char* name;
  } cases[] = {{"v", 0, "v00000000"},
               {"release", 0xFFFFFFFFu, "releaseffffffff"},
               {"abcdefghijklmnopqrst", 0x10, "abcdefghijklmnopqrst00000010"}};
  for (const auto& c : cases) {
    char* name = KvCommitter::FormatVersionName(c.prefix, c.time);
    EXPECT_STREQ(name, c.name);
    free(name);
  }
}

TEST_F(CommitTest, ChangedObjectsTravelInTheUpdatesSectionAndLeaveTheCache) {
  Changed(0x501, 1);
  Changed(0x502, 2);
  ASSERT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<std::string> calls = Calls();
  // Both objects travel in a single updates call, so with the commit itself there are two entries
  // and not three.
  ASSERT_EQ(calls.size(), 2u);
  // Two entries of id, marker, ATT tag, block size, count, one value (4 + 1 + 9 + 4 each).
  EXPECT_EQ(calls[0].rfind("kvs_mob_update_many ", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "commit 77");
  EXPECT_TRUE(om_.UpdateList().empty());
  EXPECT_TRUE(om_.ChangedObjects().empty());
  EXPECT_EQ(om_.Lookup(0x501), nullptr);
}

TEST_F(CommitTest, CheckFailureOnTheThirdObjectSendsNothing) {
  Changed(0x501, 1);
  Changed(0x502, 2);
  Changed(0x503, 3)->fail_ = true;
  // The checks run over the changed objects before the first byte is sent, so the two good objects
  // ahead of the failing one do not reach the server either. The transaction and the full update
  // list stay for another attempt.
  EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_NONULLVALUE);
  EXPECT_EQ(KvGetInvalidObject(), 0x503u);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(om_.TransactionHandle(), static_cast<uint32_t>(kTransaction));
  EXPECT_EQ(om_.UpdateList().size(), 3u);

  // With the checks off the same changes go out.
  om_.KvObjCache::SetDataAccessMode(kKvModeNoChecks);
  // The third object's fail_ is still true; the commit succeeds because this mode does not let the
  // check stop it.
  EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(CommitTest, FailedUpdateDropsOnlyWhatTheServerAccepted) {
  Changed(0x501, 1);
  Changed(0x502, 2);
  Changed(0x503, 3);
  server_.update_result = STS_KVS_DEADLOCKABORT;
  // The list is sent in order, so naming 0x502 means 0x501 ahead of it was accepted. Only 0x501
  // leaves the update list; 0x502 and 0x503 stay on it, and the transaction handle is kept.
  server_.failing_object = 0x502;
  EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_DEADLOCKABORT);
  EXPECT_EQ(om_.TransactionHandle(), static_cast<uint32_t>(kTransaction));
  ASSERT_EQ(om_.UpdateList().size(), 2u);
  EXPECT_EQ(om_.UpdateList()[0]->Oid(), 0x502u);
  EXPECT_FALSE(om_.Lookup(0x501)->Has(kKvStInUpdateList));
  EXPECT_EQ(om_.ChangedObjects().size(), 2u);

  // A failing object the server does not place on the list drops nothing.
  server_.failing_object = 0x999;
  EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_DEADLOCKABORT);
  EXPECT_EQ(om_.UpdateList().size(), 2u);
}

TEST_F(CommitTest, FlushSendsChangesOnceAndKeepsTheTransaction) {
  Changed(0x501, 1);
  ASSERT_EQ(KvCommitter::FlushChanges(om_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(om_.TransactionHandle(), static_cast<uint32_t>(kTransaction));
  // Unlike a commit, a flush leaves the object in the cache. The second flush finds nothing
  // unsent, so the call count stays at 1.
  EXPECT_NE(om_.Lookup(0x501), nullptr);
  ASSERT_EQ(KvCommitter::FlushChanges(om_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(CommitTest, CommitFailuresAreMapped) {
  // handle_cleared tells whether the mapping also ends the transaction on the client. A wait
  // timeout keeps the handle, while an aborted transaction loses it. STS_KVS_NOSUCHCLASS in normal
  // mode becomes a schema abort, whereas STS_KVS_INVINDEX in schema mode comes back unchanged.
  const struct {
    KvStatus incoming;
    int32_t mode;
    KvStatus result;
    bool handle_cleared;
  } cases[] = {
      {STS_KORVANE_TRANABORTED, kKvModeNormal, STS_KORVANE_TRANABORTED, true},
      {STS_KORVANE_WAITTIME, kKvModeNormal, STS_KORVANE_WRITEWAITTIME, false},
      {STS_KVS_NOSUCHCLASS, kKvModeNormal, STS_KORVANE_SCHEMATRANABORTED, true},
      {STS_KVS_INVINDEX, kKvModeSchema, STS_KVS_INVINDEX, false},
      {STS_KORVANE_MEMORYFAULT, kKvModeNormal, STS_KORVANE_MEMORYFAULT, false},
  };
  for (const auto& c : cases) {
    // The handle is set again for every case because an earlier one may have cleared it.
    om_.SetTransactionHandle(kTransaction);
    om_.KvObjCache::SetDataAccessMode(c.mode);
    EXPECT_EQ(KvCommitter::MapCommitStatus(om_, c.incoming), c.result) << std::hex << c.incoming;
    EXPECT_EQ(om_.TransactionHandle() == 0, c.handle_cleared) << std::hex << c.incoming;
  }
  // At least one of the cases must have sent an abort to the server, and with the handle that was
  // in force before it was cleared.
  EXPECT_EQ(server_.aborted.load(), static_cast<uint32_t>(kTransaction));
}


// The byte counts of the calls of one section, in order.
std::vector<uint32_t> SectionParts(const std::vector<std::string>& calls, const std::string& section) {
  std::vector<uint32_t> parts;
  for (const std::string& call : calls) {
    // The space in the prefix keeps a section from matching a longer name that begins the same
    // way. The number starts one past the name: kvs_mob_create_many 8192 yields 8192.
    if (call.rfind(section + " ", 0) == 0) parts.push_back(static_cast<uint32_t>(std::stoul(call.substr(section.size() + 1))));
  }
  return parts;
}

// Creation entries of varied sizes, so that entries end anywhere in a part and some span
// two: the section carries exactly the encoding of each object in turn, and every part
// but the last is full.
TEST_F(CommitTest, CreationsCarryEachObjectsEncodingAcrossFullParts) {
  constexpr KvOid kText = 0x301;
  constexpr KvOid kLinks = 0x302;
  std::vector<uint8_t> expected;
  // Appends the four bytes of a word as they lie in memory, in the host's byte order.
  auto word = [&expected](uint32_t w) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&w);
    expected.insert(expected.end(), p, p + 4);
  };
  auto* cls = new KvClassObj();
  cls->SetOid(0x1000);
  cls->SetLoadState(kKvLoadComplete);
  om_.Insert(cls, kKvKindClass);
  const std::string letters(40, 'q');
  for (int32_t i = 0; i < 4000; ++i) {
    const KvOid oid = 0x10000 + static_cast<KvOid>(i);
    auto* object = new CheckedObj();
    object->SetOid(oid);
    object->SetClass(cls);
    object->SetStateBits(kKvStNew);
    om_.Insert(object, kKvKindInstance);
    KvValueSlot* number = object->AddValueSlot(kAttribute, kInteger, 0);
    ASSERT_EQ(number->type->Assign(&number->value, &i, 0, nullptr, om_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
    // Text lengths run from 0 to 40 and link counts from 0 to 2. As 41 and 3 share no factor, the
    // pairs repeat only after 123 objects, and object 0 covers empty text with no links.
    const std::string text = letters.substr(0, static_cast<size_t>(i % 41));
    KvValueSlot* chars = object->AddValueSlot(kText, kKvString, 0);
    ASSERT_EQ(chars->type->Assign(&chars->value, text.c_str(), 0, nullptr, om_.ObjectStream(), 0),
              STS_KORVANE_SUCCESS);
    const uint32_t links = static_cast<uint32_t>(i % 3);
    std::vector<KvOid> successors;
    for (uint32_t k = 0; k < links; ++k) successors.push_back(0x9000 + k);
    // An object without links gets no relation value at all, yet its entry below still carries a
    // relation block with a count of 0.
    if (links > 0) ASSERT_TRUE(object->AddRelValue(kLinks, kKvRelComplete)->InitPredefined(links, successors.data()));
    cls->CreatedInstances().Push(oid);

    word(oid);
    word(0x1000);
    // Length of the attribute block: 8 for tag and count, then for each value 9 for id, type byte
    // and length, plus its data. A five-character text gives 8 + 13 + 14 = 35.
    word(8 + (9 + 4) + (9 + static_cast<uint32_t>(text.size())));
    word(0x41545400);
    word(2);
    word(kAttribute);
    expected.push_back(static_cast<uint8_t>(kInteger));
    word(4);
    word(static_cast<uint32_t>(i));
    word(kText);
    expected.push_back(static_cast<uint8_t>(kKvString));
    word(static_cast<uint32_t>(text.size()));
    expected.insert(expected.end(), text.begin(), text.end());
    // Length of the relation block: 8 for tag and count, and if there are links another 8 for id
    // and link count plus 4 for each. Two links give 24, none gives 8.
    word(8 + (links > 0 ? 8 + 4 * links : 0));
    word(0x52454C00);
    word(links > 0 ? 1 : 0);
    if (links > 0) {
      word(kLinks);
      word(links);
      for (KvOid successor : successors) word(successor);
    }
  }
  om_.NoteClassWithChanges(cls);
  // kText and kLinks have no attribute object in the cache, and the commit checks look attributes
  // up, so the checks are turned off.
  om_.KvObjCache::SetDataAccessMode(kKvModeNoChecks);

  ASSERT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<uint32_t> parts = SectionParts(Calls(), "kvs_mob_create_many");
  // Three parts or more guarantee one in the middle, with entries running in from the part before
  // and out into the next.
  ASSERT_GE(parts.size(), 3u);
  for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], om_.BufferSize()) << i;
  ASSERT_EQ(server_.created.size(), expected.size());
  EXPECT_TRUE(server_.created == expected);
}

TEST_F(CommitTest, RefusedCreationPartStopsTheSectionAndLeavesLaterObjectsNew) {
  // Parts go out while the next one is filled. The refusal of part N is noticed while
  // part N+1 is filled (a full one, or the last), and N+1 must never be sent.
  const struct {
    int objects;
    int refused_part;
  } cases[] = {{6000, 1}, {3000, 2}};
  // Runs on across both cases so that no id is used twice: the first takes 6001 ids, one of them
  // for the class, and the second starts at 0x11771.
  KvOid next = 0x10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused_part);
    om_.SetTransactionHandle(kTransaction);
    auto* cls = new KvClassObj();
    cls->SetOid(next++);
    cls->SetLoadState(kKvLoadComplete);
    om_.Insert(cls, kKvKindClass);
    std::vector<KvObjHandle*> objects;
    for (int i = 0; i < c.objects; ++i) {
      auto* object = new CheckedObj();
      object->SetOid(next++);
      object->SetStateBits(kKvStNew);
      om_.Insert(object, kKvKindInstance);
      KvValueSlot* slot = object->AddValueSlot(kAttribute, kInteger, 0);
      ASSERT_EQ(slot->type->Assign(&slot->value, &i, 0, nullptr, om_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
      cls->CreatedInstances().Push(object->Oid());
      objects.push_back(object);
    }
    om_.NoteClassWithChanges(cls);
    om_.KvObjCache::SetDataAccessMode(kKvModeNoChecks);
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      server_.calls.clear();
    }
    // The refused number is compared with this running count, so it must start from zero in each
    // case; parts left over from the previous case would shift the refusal.
    server_.create_parts = 0;
    server_.refused_create_part = c.refused_part;
    server_.failing_object = static_cast<int32_t>(objects[0]->Oid());

    EXPECT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_DEADLOCKABORT);
    EXPECT_EQ(KvGetInvalidObject(), objects[0]->Oid());
    const std::vector<uint32_t> sent = SectionParts(Calls(), "kvs_mob_create_many");
    // The refused part is recorded as well, so exactly N entries prove that part N+1 stayed
    // behind.
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.refused_part));
    EXPECT_TRUE(SectionParts(Calls(), "kvs_mob_class_write_many").empty());
    EXPECT_EQ(om_.TransactionHandle(), static_cast<uint32_t>(kTransaction));
    // The flags are copied now because the commit further down takes objects out of the cache.
    // After it only these copies and the number of objects are used, not the pointers.
    std::vector<bool> is_new, is_written;
    for (KvObjHandle* object : objects) {
      is_new.push_back(object->Has(kKvStNew));
      is_written.push_back(object->Has(kKvStCreationWritten));
    }
    const size_t changed = om_.ChangedObjects().size();

    // Mended, the commit goes through; the class never finished its section, so all of
    // its objects go again.
    server_.refused_create_part = 0;
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      server_.calls.clear();
    }
    ASSERT_EQ(KvCommitter::Commit(om_, nullptr, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
    uint64_t resent = 0;
    for (uint32_t length : SectionParts(Calls(), "kvs_mob_create_many")) resent += length;
    EXPECT_EQ(SectionParts(Calls(), "kvs_mob_class_write_many").size(), 1u);
    EXPECT_EQ(Calls().back(), "commit " + std::to_string(kTransaction));
    // Every object has a creation of the same size.
    ASSERT_EQ(resent % objects.size(), 0u);
    // The entry size is worked out from the second commit, which sent every object, so the test
    // needs no knowledge of the encoding here.
    const uint64_t size = resent / objects.size();

    // What ended within the parts up to the refused one counted as written, as when each
    // part was awaited; what ended later was left as it was before the section.
    uint64_t reached = 0;
    for (uint32_t length : sent) reached += length;
    size_t written = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
      // Object i ends at byte size * (i + 1). With a size of 40 and 100 bytes sent, object 1 ends
      // at 80 and counts as written; object 2 ends at 120, partly in the unsent part, and stays
      // new.
      const bool ended_in_sent_part = size * (i + 1) <= reached;
      written += ended_in_sent_part ? 1 : 0;
      ASSERT_EQ(is_new[i], !ended_in_sent_part) << i;
      ASSERT_EQ(is_written[i], ended_in_sent_part) << i;
    }
    EXPECT_LT(written, objects.size());  // part N+1 held objects
    // Each object that counted as written was put on the changed list, which was empty before the
    // commit, so the two numbers agree.
    EXPECT_EQ(changed, written);
  }
}

}  // namespace commit_test
