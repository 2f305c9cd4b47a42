// Tests of change pairs, the pending entry-point changes with the section they write, and
// index-entry lists.
#include "kvobjects/changepairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvobjects/epchangemap.h"
#include "kvobjects/indexentrylist.h"
#include "kvobjects/transferbuffer.h"
#include "scripted_peer.h"

namespace changepairs_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;
using Bytes = std::vector<uint8_t>;

// Copies in array order, so comparisons with the result check the order of the objects as well as
// their presence.
std::vector<KvOid> Items(const KvPtrArray& array) {
  std::vector<KvOid> items;
  for (int32_t i = 0; i < array.Count(); ++i) items.push_back(static_cast<KvOid>(array.At(i)));
  return items;
}

// An addition and a removal of the same object cancel in either order, while repeated additions
// are kept. In -1, -2, -3, +2 the addition finds 2 among the removals and takes it out, leaving
// removals 1 and 3 and no addition. In +5, +5, -5 the removal takes away one of the two additions.
TEST(ArrayPairTest, ChangesCancelOut) {
  // Each step: +id notes an addition, -id a removal.
  struct Case {
    std::vector<int> steps;
    std::vector<KvOid> added;
    std::vector<KvOid> removed;
  } cases[] = {
      {{+5, -5}, {}, {}},
      {{-5, +5}, {}, {}},
      {{-7}, {}, {7}},
      {{+5, +5}, {5, 5}, {}},
      {{+5, +5, -5}, {5}, {}},
      {{-1, -2, -3, +2}, {}, {1, 3}},
      {{+1, +2, +3, -2, -9}, {1, 3}, {9}},
  };
  for (const Case& c : cases) {
    KvArrayPair pair;
    for (int step : c.steps) {
      // The sign only picks the method; the object passed is the positive number, so -7 becomes
      // NoteRemoved(7).
      ASSERT_TRUE(step > 0 ? pair.NoteAdded(step) : pair.NoteRemoved(-step));
    }
    EXPECT_EQ(Items(pair.Added()), c.added);
    EXPECT_EQ(Items(pair.Removed()), c.removed);
    // Changes that cancelled out must leave the pair looking untouched, hence the check against
    // both expected lists.
    EXPECT_EQ(pair.HasChanges(), !c.added.empty() || !c.removed.empty());
  }
}

// Answers each object with its own number as the class, so the buffer needs no server for that
// question.
class TestBuffer : public KvTransferBuffer {
 protected:
  KvStatus FetchEntryClass(KvOid oid, KvOid* class_oid) override {
    *class_oid = oid;
    return STS_KORVANE_SUCCESS;
  }
};

class TestDictionaries : public KvEpDictionaryInfo {
 public:
  // Dictionaries without an entry count as not unique, since looking one up with [] creates it
  // with the value 0.
  std::map<KvOid, int> unique;
  std::function<void(KvOid)> asked;  // told of each dictionary the writer is about to write
  int IsUniqueDictionary(KvOid dictionary) override {
    // The hook runs before the answer is given, so a test can observe the moment the writer turns
    // to a dictionary.
    if (asked) asked(dictionary);
    return unique[dictionary];
  }
  const char* DictionaryDisplayName(KvOid dictionary) override {
    // The text is stored in the map so that the returned pointer outlives the call. The number is
    // decimal: dictionary 0x50 is shown as Name80.
    names_[dictionary] = "Name" + std::to_string(dictionary);
    return names_[dictionary].c_str();
  }

 private:
  std::map<KvOid, std::string> names_;
};

// Appends the four bytes in the machine's own order, as ReadSectionKeys reads them back with
// memcpy.
void AppendWord(Bytes* out, uint32_t value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  out->insert(out->end(), raw, raw + 4);
}

// A connected transfer buffer whose entry-point sections a scripted server records.
class EpSectionTest : public ::testing::Test {
 protected:
  // The scripted answers are registered before Open connects to the peer. Handlers return
  // KvStatus{1} for success. A test may replace a handler later by registering the same call name
  // again.
  EpSectionTest() : settings_(peer_) {
    peer_.Handle("kvs_rpc_get_user_info", [](PeerCall& call) {
      call.SetWord(2, 1);
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_write_many_start", [](PeerCall& call) {
      call.SetWord(1, 3);
      return KvStatus{1};
    });
    peer_.Handle("kvs_ep_write_many", [this](PeerCall& call) {
      // Argument 1 holds the bytes and argument 2 their length. Appending joins the parts of a
      // section in the order they arrive, so tests compare one byte string however it was split.
      sent_.insert(sent_.end(), call.Bytes(1), call.Bytes(1) + call.Value(2));
      return KvStatus{1};
    });
    // Kept small so that a few hundred keys already fill more than one part. A seven-character key
    // with one added object takes 24 bytes: 3 for the tag and length, 7 for the key, 13 for the
    // change and 1 for the end mark.
    buffer_.SetBufferSize(4096);
    EXPECT_EQ(buffer_.Open("127.0.0.1", "DB", "u", "p", 0, nullptr), STS_KORVANE_SUCCESS);
    EXPECT_EQ(buffer_.AllocateBuffer(), STS_KORVANE_SUCCESS);
  }
  // Runs before the members are destroyed, so the buffer is closed while the scripted peer still
  // exists.
  ~EpSectionTest() override { buffer_.Close(); }

  // Finds the key's pending changes or starts them, so repeated calls add to the same key. The
  // length comes from strlen; keys with embedded zero bytes must call FindOrCreate directly.
  KvEpKeyChanges* Key(const char* key, KvOid dictionary) {
    return changes_.FindOrCreate(key, static_cast<uint32_t>(std::strlen(key)), dictionary);
  }

  // The order of these members matters: settings_ is constructed from peer_, so peer_ has to come
  // first.
  ScriptedPeer peer_;
  PeerSettings settings_;
  TestBuffer buffer_;
  TestDictionaries dictionaries_;
  KvEpChangeList changes_;
  Bytes sent_;
};

// Pins the exact bytes of a section. The changes are noted out of order on purpose: dictionary
// 0x40 goes before 0x50, class 0x10 before 0x20, and within a class the removals before the
// additions.
TEST_F(EpSectionTest, SectionBytes) {
  Key("abc", 0x50)->NoteAdded(0x20, 0x201);
  Key("abc", 0x50)->NoteAdded(0x10, 0x101);
  Key("abc", 0x50)->NoteRemoved(0x10, 0x102);
  Key("b", 0x40)->NoteRemoved(0x10, 0x103);
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();

  // Layout: the dictionary word and its unique flag, then for each key 'c', a two-byte length with
  // the low byte first, and the key. Each change list is a tag (5 removed, 4 added), the class, a
  // count and the objects. One 0 ends the key and another ends the dictionary.
  Bytes expected;
  AppendWord(&expected, 0x40);
  expected.insert(expected.end(), {0, 'c', 1, 0, 'b', 5});
  for (uint32_t word : {0x10u, 1u, 0x103u}) AppendWord(&expected, word);
  expected.insert(expected.end(), {0, 0});
  AppendWord(&expected, 0x50);
  expected.insert(expected.end(), {0, 'c', 3, 0, 'a', 'b', 'c', 5});
  for (uint32_t word : {0x10u, 1u, 0x102u}) AppendWord(&expected, word);
  expected.push_back(4);
  for (uint32_t word : {0x10u, 1u, 0x101u}) AppendWord(&expected, word);
  expected.push_back(4);
  for (uint32_t word : {0x20u, 1u, 0x201u}) AppendWord(&expected, word);
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(sent_, expected);
  // A successful write leaves nothing pending.
  EXPECT_TRUE(changes_.Empty());
}

// Runs the same changes with the order computed at three different moments; the bytes sent must
// not depend on which. A key removed after the order was prepared must not be written, and one
// created afterwards must still find its place.
TEST_F(EpSectionTest, KeysGoInKeyOrderWhateverTheirArrival) {
  // The keys may be ordered ahead of the section; keys that come or go later still count.
  enum Ordering { kAtWrite, kBeforeLaterChanges, kJustBeforeWrite };
  for (const Ordering ordering : {kAtWrite, kBeforeLaterChanges, kJustBeforeWrite}) {
    SCOPED_TRACE(ordering);
    changes_.Clear();
    sent_.clear();
    // The object is derived from the key so that a mix-up between keys would show: "ab" gets 0x100
    // + 0x61 + 2 = 0x163.
    for (const char* key : {"b", "abc", "aa", "a", "ab"}) Key(key, 0x50)->NoteAdded(0x10, 0x100 + key[0] + std::strlen(key));
    if (ordering == kBeforeLaterChanges) changes_.PrepareOrder();
    // When the order was prepared just above, "aa" is already part of it and has to leave it
    // again.
    changes_.Remove("aa", 2, 0x50);
    EXPECT_EQ(changes_.Find("aa", 2, 0x50), nullptr);
    // A key that comes back after leaving starts without the changes it had.
    Key("q", 0x50)->NoteAdded(0x10, 0x999);
    changes_.Remove("q", 1, 0x50);
    if (ordering == kBeforeLaterChanges) changes_.PrepareOrder();
    // In the kBeforeLaterChanges run this key arrives after the second PrepareOrder, so the
    // prepared order must take it in.
    KvEpKeyChanges* q = Key("q", 0x50);
    EXPECT_EQ(q->Size(), 0);
    // 0x171 is 0x100 plus the character 'q', 0x71. It differs from the 0x999 noted before the
    // removal, so a leftover change would be seen in the bytes.
    q->NoteRemoved(0x10, 0x171);
    if (ordering == kJustBeforeWrite) changes_.PrepareOrder();
    ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();

    Bytes expected;
    AppendWord(&expected, 0x50);
    expected.push_back(0);
    // The keys in byte order, a shorter key before a longer one that begins with it; "aa" is gone
    // and "q" carries a removal.
    for (const char* key : {"a", "ab", "abc", "b", "q"}) {
      const uint8_t length = static_cast<uint8_t>(std::strlen(key));
      expected.insert(expected.end(), {'c', length, 0});
      expected.insert(expected.end(), key, key + length);
      expected.push_back(key[0] == 'q' ? 5 : 4);
      for (uint32_t word : {0x10u, 1u, key[0] == 'q' ? 0x171u : 0x100u + key[0] + length}) AppendWord(&expected, word);
      expected.push_back(0);
    }
    expected.push_back(0);
    EXPECT_EQ(sent_, expected);
    EXPECT_TRUE(changes_.Empty());
  }
}

// A key whose changes cancelled remains in the list with no class entries. Writing must then not
// even open a section on the server, yet still empties the list.
TEST_F(EpSectionTest, CancelledChangesWriteNothing) {
  KvEpKeyChanges* key = Key("k", 0x50);
  key->NoteAdded(0x10, 0x101);
  key->NoteRemoved(0x10, 0x101);
  // Compares addresses: a class without changes is answered with the one shared default entry, not
  // with a new empty one.
  EXPECT_EQ(&key->Lookup(0x10), &KvEpDefaultEntry::Instance());
  EXPECT_EQ(changes_.Find("k", 1, 0x50), key);  // the key itself stays
  EXPECT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS);
  // The sum is 0 only if neither call was made.
  EXPECT_EQ(peer_.Calls("kvs_mob_write_many_start") + peer_.Calls("kvs_ep_write_many"), 0);
  EXPECT_TRUE(changes_.Empty());
}

// Sends one set of changes twice, first through NoteAdded and NoteRemoved and then through Log,
// and compares the bytes.
TEST_F(EpSectionTest, LoggedChangesWriteWhatNotedOnesWrite) {
  // Changes that cancel, keys that come again, two dictionaries taking turns, and keys
  // enough to grow an index: logged and settled in slices (a query settling the rest),
  // they send the bytes of the same changes noted one by one.
  struct Change {
    std::string key;
    KvOid dictionary;
    KvOid class_oid;
    KvOid oid;
    bool added;
  };
  // Under "k" and class 0x10, object 0x101 is added and removed, so 0x102 and 0x105 remain. The
  // removal and later addition of 0x103 under "j" cancel too, so "j" must not appear in the
  // section.
  std::vector<Change> changes = {{"k", 0x50, 0x10, 0x101, true}, {"k", 0x50, 0x10, 0x101, false},
                                 {"k", 0x50, 0x10, 0x102, true}, {"j", 0x40, 0x20, 0x103, false},
                                 {"k", 0x50, 0x20, 0x104, true}, {"j", 0x40, 0x20, 0x103, true},
                                 {"k", 0x50, 0x10, 0x105, true}};
  // Of these 300 keys, every third goes to dictionary 0x40 and the rest to 0x50: 100 and 200 keys.
  for (KvOid i = 0; i < 300; ++i)
    changes.push_back({"n" + std::to_string(i), i % 3 == 0 ? 0x40u : 0x50u, 0x10, 0x200 + i, true});
  for (const Change& c : changes) {
    KvEpKeyChanges* key = Key(c.key.c_str(), c.dictionary);
    ASSERT_TRUE(c.added ? key->NoteAdded(c.class_oid, c.oid) : key->NoteRemoved(c.class_oid, c.oid));
  }
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();
  // The first write emptied changes_, so the same list can take the logged run. Its bytes are kept
  // here and sent_ is cleared for the second write.
  const Bytes noted = sent_;
  sent_.clear();

  for (const Change& c : changes) {
    ASSERT_TRUE(changes_.Log(c.key.data(), static_cast<uint32_t>(c.key.size()), c.dictionary, c.class_oid,
                             c.oid, c.added));
  }
  EXPECT_FALSE(changes_.Empty());
  ASSERT_TRUE(changes_.Settle(4));
  // 307 changes are logged by now, far more than the first slice takes, so some must still be
  // waiting.
  EXPECT_FALSE(changes_.Settled());
  // A change logged between slices comes after the ones logged before it.
  ASSERT_TRUE(changes_.Log("z", 1, 0x50, 0x10, 0x999, true));
  ASSERT_TRUE(changes_.Settle(100));
  // The addition of 0x999 and its removal are logged on either side of a slice. They cancel only
  // if the log is applied in order.
  ASSERT_TRUE(changes_.Log("z", 1, 0x50, 0x10, 0x999, false));
  // This query has to settle what the slices left, otherwise the answer would miss later changes
  // such as 0x105.
  KvEpKeyChanges* k = changes_.Find("k", 1, 0x50);
  EXPECT_TRUE(changes_.Settled());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(Items(k->Lookup(0x10).Pair().Added()), (std::vector<KvOid>{0x102, 0x105}));
  // The key "z" exists but its changes cancelled. It therefore adds nothing to the section, and
  // the bytes can still equal those of the first run.
  EXPECT_EQ(changes_.Find("z", 1, 0x50)->Size(), 0);
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(sent_, noted);
  EXPECT_TRUE(changes_.Empty());
}

// The client itself refuses a unique key that gains a second object, counting additions over all
// of the key's classes. Removals do not count against it. With two classes the refused object
// follows class order, not arrival: 0x201 is noted first, but class 0x10 is written first, so
// 0x101 is the accepted one.
TEST_F(EpSectionTest, UniqueKeyAcceptsOneNewObjectAcrossClasses) {
  struct Case {
    const char* name;
    std::vector<std::tuple<KvOid, KvOid, bool>> changes;  // class, object, added
    KvOid refused;                                        // 0: accepted
  } cases[] = {
      {"one addition", {{0x10, 0x101, true}}, 0},
      {"two additions, one class", {{0x10, 0x101, true}, {0x10, 0x102, true}}, 0x102},
      {"two additions, two classes", {{0x20, 0x201, true}, {0x10, 0x101, true}}, 0x201},
      {"moves between classes", {{0x10, 0x101, false}, {0x20, 0x201, true}}, 0},
      {"one class removes, another adds two",
       {{0x10, 0x101, false}, {0x20, 0x201, true}, {0x20, 0x202, true}},
       0x202},
  };
  // Dictionary 0x50 is unique for each case in this test.
  dictionaries_.unique[0x50] = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changes_.Clear();
    // Resets the reported object, so that one left by an earlier case can't satisfy the check
    // below.
    KvSetInvalidObject(0);
    for (const auto& [class_oid, oid, added] : c.changes) {
      if (added) {
        Key("k", 0x50)->NoteAdded(class_oid, oid);
      } else {
        Key("k", 0x50)->NoteRemoved(class_oid, oid);
      }
    }
    const KvStatus status = changes_.Write(&buffer_, &dictionaries_);
    if (c.refused == 0) {
      EXPECT_EQ(status, STS_KORVANE_SUCCESS) << KvError();
      EXPECT_TRUE(changes_.Empty());
    } else {
      EXPECT_EQ(status, STS_KORVANE_EPKEYEXISTS);
      EXPECT_STREQ(
          KvError(),
          "KORVANE-E-EPKEYEXISTS, The entry point associated with the invalid object already exists in "
          "entry point dictionary of the attribute Name80");
      EXPECT_EQ(KvGetInvalidObject(), c.refused);
      // The refused key stays pending, so the caller can correct it and write again.
      EXPECT_NE(changes_.Find("k", 1, 0x50), nullptr);
      // The section was given up: the buffer takes the next one.
      EXPECT_EQ(buffer_.CurrentMode(), KvTransferBuffer::kIdle);
    }
  }
}

// The writer works through dictionaries and keys in order, and a refusal by the client splits
// them. What was finished before the refused key is dropped; that key and what follows stay
// pending for another write.
TEST_F(EpSectionTest, FailureDropsOnlyWhatWentBefore) {
  dictionaries_.unique[0x20] = 1;
  Key("a", 0x10)->NoteAdded(1, 0x11);
  Key("a", 0x20)->NoteAdded(1, 0x21);
  Key("b", 0x20)->NoteAdded(1, 0x22);
  Key("b", 0x20)->NoteAdded(1, 0x23);  // refused: a second object under a unique key
  Key("c", 0x20)->NoteAdded(1, 0x24);
  Key("a", 0x30)->NoteAdded(1, 0x31);
  EXPECT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_EPKEYEXISTS);
  // Objects 0x22 and 0x23 were noted in this order under "b", so the first is accepted and the
  // second is reported.
  EXPECT_EQ(KvGetInvalidObject(), 0x23u);
  // Dictionary 0x10 was finished entirely, so it leaves the list along with its key. Dictionary
  // 0x20 stays because it still holds "b" and "c".
  EXPECT_EQ(changes_.Dictionary(0x10), nullptr);
  ASSERT_NE(changes_.Dictionary(0x20), nullptr);
  EXPECT_EQ(changes_.Find("a", 1, 0x20), nullptr);
  EXPECT_NE(changes_.Find("b", 1, 0x20), nullptr);
  EXPECT_NE(changes_.Find("c", 1, 0x20), nullptr);
  EXPECT_NE(changes_.Find("a", 1, 0x30), nullptr);

  // A server refusal when the section closes does not say how far it got: everything
  // stays pending and the failure is translated as any other.
  changes_.Find("b", 1, 0x20)->NoteRemoved(1, 0x23);
  peer_.Handle("kvs_ep_write_many", [](PeerCall&) { return STS_KVS_OPDENIED; });
  // If the closing call is made, it succeeds, so the error that Write returns can only stem from
  // the refused part.
  peer_.Handle("kvs_mob_write_many_end", [](PeerCall& call) {
    call.SetWord(1, 0x22);
    return KvStatus{1};
  });
  // After the removal of 0x23 was noted, "b" adds a single object again and passes the client's
  // own check. The remaining keys fit in one part.
  EXPECT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_OPDENIED);
  EXPECT_NE(changes_.Find("b", 1, 0x20), nullptr);
  EXPECT_NE(changes_.Find("a", 1, 0x30), nullptr);
}

// Where each key of an entry-point section starts, and whether its changes end within
// `bytes`: the section read as far as it goes.
struct SectionKey {
  KvOid dictionary;
  std::string key;
  size_t start;
  bool ended;
};

// Walks the layout that SectionBytes spells out and stops quietly where the bytes end. A key cut
// off inside its changes is returned with `ended` false; one cut off inside its own name is not
// returned.
std::vector<SectionKey> ReadSectionKeys(const Bytes& bytes) {
  std::vector<SectionKey> keys;
  size_t at = 0;
  // Reads a word and moves on, or returns false and leaves the position alone when fewer than four
  // bytes remain.
  const auto word = [&](uint32_t* value) {
    if (at + 4 > bytes.size()) return false;
    std::memcpy(value, &bytes[at], 4);
    at += 4;
    return true;
  };
  uint32_t dictionary = 0;
  while (word(&dictionary) && ++at < bytes.size()) {  // the unique flag
    while (at + 3 <= bytes.size() && bytes[at] == 'c') {
      const size_t length = bytes[at + 1] | (bytes[at + 2] << 8);
      if (at + 3 + length > bytes.size()) return keys;
      // The entry is added before its changes are read, so each early return below leaves it in
      // the result as not ended.
      SectionKey& key = keys.emplace_back();
      key.dictionary = dictionary;
      key.start = at;
      key.key.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 + length));
      at += 3 + length;
      uint32_t class_oid = 0;
      uint32_t count = 0;
      while (at < bytes.size() && bytes[at] != 0) {
        ++at;  // added or removed
        if (!word(&class_oid) || !word(&count)) return keys;
        // This may step past the end when the objects were cut off. The loop condition then stops
        // the walk and `ended` becomes false.
        at += 4 * size_t{count};
      }
      // The loop also stops on the 0 that closes the key; only then is there a byte left at this
      // position.
      key.ended = at < bytes.size();
      if (!key.ended) return keys;
      ++at;
    }
    ++at;  // the end of the dictionary
  }
  return keys;
}

// Joins the first `count` parts, or as many as there are. Keys can straddle parts, so they have to
// be joined before they are read.
Bytes Joined(const std::vector<Bytes>& parts, size_t count) {
  Bytes joined;
  for (size_t i = 0; i < count && i < parts.size(); ++i) joined.insert(joined.end(), parts[i].begin(), parts[i].end());
  return joined;
}

// First writes the section without a refusal to learn its parts and key positions, then repeats it
// with a different part refused each time and checks which keys are still pending.
TEST_F(EpSectionTest, RefusedPartLosesNoKeyThatDidNotGo) {
  // Parts go out while the next one is filled, so the refusal of part N arrives with a later
  // flush, with the end of the section, or when a local failure gives the section up. Keys
  // that ended in the parts before N are done; a key that did not end within the parts
  // sent stays pending, whenever the refusal is noticed.
  const auto fill = [this](bool second_object) {
    // Starts each run from the same 720 keys, 240 in each of three dictionaries. Objects are the
    // dictionary times 0x1000 plus the index, so key0100 of 0x30 adds 0x30064.
    changes_.Clear();
    for (KvOid dictionary : {0x10u, 0x20u, 0x30u}) {
      for (int i = 0; i < 240; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "key%04d", i);
        Key(key, dictionary)->NoteAdded(1, dictionary * 0x1000 + static_cast<KvOid>(i));
      }
    }
    // Refused by the client itself when 0x30 is unique.
    if (second_object) Key("key0100", 0x30)->NoteAdded(1, 0x3999);
  };
  std::vector<Bytes> parts;
  // Counted from 1. The value 0 refuses nothing, because `parts` already holds the current part
  // when the handler compares its size.
  size_t refused = 0;
  peer_.Handle("kvs_ep_write_many", [&](PeerCall& call) {
    parts.emplace_back(call.Bytes(1), call.Bytes(1) + call.Value(2));
    return parts.size() == refused ? STS_KVS_OPDENIED : KvStatus{1};
  });
  fill(false);
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<Bytes> whole = parts;
  const size_t count = whole.size();
  // Four parts keep the cases apart: with exactly four, the parts refused are 1, 2, 3 and 4.
  ASSERT_GE(count, 4u);
  const std::vector<SectionKey> layout = ReadSectionKeys(Joined(whole, count));
  ASSERT_EQ(layout.size(), 720u);
  // The part (1-based) in which the key that the client refuses starts.
  size_t refusing_part = 0;
  for (const SectionKey& key : layout) {
    if (key.dictionary != 0x30 || key.key != "key0100") continue;
    // Adds up part sizes until the sum passes the key's start. With parts of 4000 bytes and a key
    // starting at 8100, the sums 4000, 8000 and 12000 give part 3. A key that starts exactly where
    // a part ends belongs to the next one.
    for (size_t end = 0; end <= key.start;) end += whole[refusing_part++].size();
  }
  // The clash case refuses the part before this one, so there has to be one.
  ASSERT_GE(refusing_part, 2u);

  struct Case {
    const char* name;
    size_t refused;
    bool unique_clash;
  } cases[] = {
      {"the first part, noticed at the next flush", 1, false},
      {"a middle part", count / 2, false},
      {"the part before the last, noticed at the end", count - 1, false},
      {"the part outstanding when the client refuses a key", refusing_part - 1, true},
      {"the last part", count, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dictionaries_.unique[0x30] = c.unique_clash ? 1 : 0;
    // The second object lengthens only key0100 of dictionary 0x30. The keys before it keep the
    // positions measured above, so refusing_part still holds.
    fill(c.unique_clash);
    parts.clear();
    refused = c.refused;
    // In the clash case too the server's refusal is returned, not the client's
    // STS_KORVANE_EPKEYEXISTS: the earlier part was already refused when the client stopped.
    EXPECT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_OPDENIED);
    EXPECT_EQ(buffer_.CurrentMode(), KvTransferBuffer::kIdle);
    if (c.refused == count) {
      // Refused when the section closed: nothing is known to be done.
      ASSERT_EQ(parts.size(), count);
      for (const SectionKey& key : layout) {
        EXPECT_NE(changes_.Find(key.key.data(), static_cast<uint32_t>(key.key.size()), key.dictionary), nullptr) << key.key;
      }
      continue;
    }
    // Nothing goes after the refused part.
    ASSERT_EQ(parts.size(), c.refused);
    // `sent` includes the refused part and `accepted` stops before it. Keys that ended in the
    // refused part itself fall between the two checks below, which leave both outcomes open for
    // them.
    const std::vector<SectionKey> sent = ReadSectionKeys(Joined(parts, c.refused));
    const std::vector<SectionKey> accepted = ReadSectionKeys(Joined(parts, c.refused - 1));
    // A key that is missing from the list, because its bytes were not reached, counts as not
    // ended.
    const auto ended = [](const std::vector<SectionKey>& keys, const SectionKey& key) {
      for (const SectionKey& k : keys) {
        if (k.dictionary == key.dictionary && k.key == key.key) return k.ended;
      }
      return false;
    };
    for (const SectionKey& key : layout) {
      const bool pending = changes_.Find(key.key.data(), static_cast<uint32_t>(key.key.size()), key.dictionary) != nullptr;
      if (!ended(sent, key)) EXPECT_TRUE(pending) << std::hex << key.dictionary << " " << key.key << " was lost";
      if (ended(accepted, key)) EXPECT_FALSE(pending) << std::hex << key.dictionary << " " << key.key << " stays";
    }
  }
}

// Proves the overlap by making the two sides depend on each other: the handler waits for the
// writer to reach dictionary 0x20, which can't happen if the writer is waiting for the handler.
TEST_F(EpSectionTest, APartGoesOutWhileTheNextIsFilled) {
  // The server holds its answer to the first part until the writer has gone on to the
  // next dictionary, which it reaches only when that part went out without waiting.
  std::mutex mutex;
  std::condition_variable moved_on_changed;
  bool moved_on = false;
  bool overlapped = false;
  int parts = 0;
  dictionaries_.asked = [&](KvOid dictionary) {
    if (dictionary != 0x20) return;
    // The handler reads this flag while it waits, so it is set under the same mutex. The wait
    // releases the mutex, which lets this hook in.
    std::lock_guard<std::mutex> lock(mutex);
    moved_on = true;
    moved_on_changed.notify_all();
  };
  peer_.Handle("kvs_ep_write_many", [&](PeerCall& call) {
    sent_.insert(sent_.end(), call.Bytes(1), call.Bytes(1) + call.Value(2));
    std::unique_lock<std::mutex> lock(mutex);
    // Only the first part waits. The time limit turns a writer that doesn't overlap into a failed
    // check instead of a test that hangs; `overlapped` then stays false.
    if (++parts == 1) overlapped = moved_on_changed.wait_for(lock, std::chrono::seconds(10), [&] { return moved_on; });
    return KvStatus{1};
  });
  // Somewhat more than one part of keys in the first dictionary, one key in the second.
  for (int i = 0; i < 200; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "key%04d", i);
    Key(key, 0x10)->NoteAdded(1, 0x1000 + static_cast<KvOid>(i));
  }
  Key("z", 0x20)->NoteAdded(1, 0x2000);
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();
  // The handler changes `parts` and `overlapped` under this mutex, so they are read under it as
  // well.
  std::lock_guard<std::mutex> lock(mutex);
  // 200 keys of 24 bytes make about 4800 bytes: more than one buffer of 4096, less than two.
  EXPECT_EQ(parts, 2);
  EXPECT_TRUE(overlapped) << "the first part was awaited before the writer went on";
  EXPECT_TRUE(changes_.Empty());
  // The 200 keys of the first dictionary and the one of the second, read from both parts joined.
  EXPECT_EQ(ReadSectionKeys(sent_).size(), 201u);
}

// Compares the order of the written keys with a plain sort of the same strings.
TEST_F(EpSectionTest, LargeDictionariesGoInKeyOrderToo) {
  // Enough keys for the large-dictionary ordering, with the cases a head-first ordering
  // could get wrong: bytes above 0x7F, embedded zero bytes against shorter keys, the empty
  // key, and keys that agree on their first 16 bytes or differ only in the 16th.
  std::vector<std::string> keys;
  // The multiplication scatters the numbers without repeating any below 700, so these keys share a
  // first letter and differ in length and digits.
  for (int i = 0; i < 700; ++i) keys.push_back("C" + std::to_string(i * 7919 % 100000));
  for (int i = 0; i < 300; ++i)
    keys.push_back(std::string(1, static_cast<char>(i & 0xFF)) + "\xFF" + std::to_string(i));
  const std::string sixteen = "0123456789abcdef";
  // The string with a zero byte is built with an explicit length, since a plain literal would end
  // at that byte and give the empty tail again.
  for (const std::string& tail : {std::string(), std::string("x"), std::string("\0", 1), std::string("w\xE0"),
                                  std::string("xa"), std::string("\x80")}) {
    keys.push_back(sixteen + tail);
  }
  keys.push_back(sixteen.substr(0, 15) + "\xEE");
  keys.push_back(sixteen.substr(0, 15));
  keys.push_back(sixteen.substr(0, 15) + std::string("\0", 1));
  keys.push_back(std::string("a\0", 2));
  keys.push_back("a");
  keys.push_back(std::string("a\0\0", 3));
  keys.push_back("");
  // std::string compares characters as unsigned bytes and puts a shorter key before its
  // extensions, which is the order the section is expected to follow.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> arrival = keys;
  // A shuffle without a random source: each position swaps with a computed one at or below it, so
  // the arrival order is mixed but the same in every run.
  for (size_t i = arrival.size() - 1; i > 0; --i) std::swap(arrival[i], arrival[(i * 2654435761u) % (i + 1)]);
  KvOid next = 0x1000;
  for (const std::string& key : arrival) {
    // Passes the size explicitly, because the Key helper would cut these keys at their first zero
    // byte.
    changes_.FindOrCreate(key.data(), static_cast<uint32_t>(key.size()), 0x50)->NoteAdded(0x10, ++next);
  }
  ASSERT_EQ(changes_.Write(&buffer_, &dictionaries_), STS_KORVANE_SUCCESS) << KvError();

  std::vector<std::string> written;
  for (const SectionKey& key : ReadSectionKeys(sent_)) written.push_back(key.key);
  EXPECT_EQ(written, keys);
}

// The key holds additions 1 and 2 in class 0x10, the removal of 3 in 0x20 and of 4 in 0x30. A null
// class list with count 0 asks about every class; otherwise only the listed ones count.
TEST(EpClassMapTest, Queries) {
  KvEpKeyChanges key("k", 1);
  key.NoteAdded(0x10, 1);
  key.NoteAdded(0x10, 2);
  key.NoteRemoved(0x20, 3);
  key.NoteRemoved(0x30, 4);
  const KvOid none[] = {0x99};
  const KvOid some[] = {0x20, 0x10};
  EXPECT_EQ(key.AllDefault(nullptr, 0), 0);
  EXPECT_EQ(key.AllDefault(none, 1), 1);
  EXPECT_EQ(key.AllDefault(some, 2), 0);
  EXPECT_EQ(key.RemovedCount(nullptr, 0), 2);
  // Only class 0x20 of the two listed has a removal; the one in 0x30 is left out.
  EXPECT_EQ(key.RemovedCount(some, 2), 1);
  EXPECT_EQ(key.AddedCount(nullptr, 0), 2);
  EXPECT_EQ(key.NoRemovals(none, 1), 1);
  // The count of 1 limits the query to 0x20, the first class of the array, which has a removal.
  EXPECT_EQ(key.NoRemovals(some, 1), 0);
  EXPECT_TRUE(key.IsRemoved(4, nullptr, 0));
  // Object 4 was removed under class 0x30, which is not among the listed classes.
  EXPECT_FALSE(key.IsRemoved(4, some, 2));
  EXPECT_EQ(key.Lookup(0x99).IsDefault(), 1);
  EXPECT_EQ(key.Lookup(0x10).IsDefault(), 0);

  int32_t count = 0;
  std::vector<const KvPtrArray*> lists = key.AddedLists(&count, some, 2);
  ASSERT_EQ(count, 2);
  // The lists follow the order of the classes asked for. Class 0x20 has only a removal, so its
  // place holds null rather than being skipped, and callers must test each pointer.
  EXPECT_EQ(lists[0], nullptr);
  ASSERT_NE(lists[1], nullptr);
  EXPECT_EQ(Items(*lists[1]), (std::vector<KvOid>{1, 2}));
  lists = key.AddedLists(&count, nullptr, 0);
  // Without a class list there is one place for each class entry, including the two with removals
  // only.
  EXPECT_EQ(count, 3);

  std::unique_ptr<KvPtrArray> added;
  std::unique_ptr<KvPtrArray> removed;
  key.CollectChanges(nullptr, 0, &added, &removed);
  ASSERT_TRUE(added && removed);
  EXPECT_EQ(Items(*added), (std::vector<KvOid>{1, 2}));
  EXPECT_EQ(Items(*removed), (std::vector<KvOid>{3, 4}));
  // The pointers still own the previous results here. With no change in the classes asked for,
  // both are reset to null instead of receiving empty arrays.
  key.CollectChanges(none, 1, &added, &removed);
  EXPECT_FALSE(added);
  EXPECT_FALSE(removed);
}

// A key's class entries stay in class order and keep their objects while the first entry
// moves between its inline place and the heap.
TEST(EpClassMapTest, EntriesKeepClassOrderAsTheyComeAndGo) {
  KvEpKeyChanges key("k", 1);
  // Dereferences each list without a test. That works here because each removal below cancels an
  // addition, so no entry is left with removals only.
  const auto added_by_class = [&key] {
    int32_t count = 0;
    std::vector<std::vector<KvOid>> seen;
    for (const KvPtrArray* list : key.AddedLists(&count, nullptr, 0)) seen.push_back(Items(*list));
    return seen;
  };
  const KvOid classes[] = {0x10, 0x20, 0x30};
  struct Step {
    bool add;
    KvOid class_oid;
    KvOid oid;
    std::vector<std::vector<KvOid>> expected;  // added objects per entry, in class order
  };
  // Each step builds on the state the earlier ones left, so the order of the rows matters.
  const Step steps[] = {
      {true, 0x20, 1, {{1}}},
      {true, 0x10, 2, {{2}, {1}}},             // before the inline entry
      {true, 0x30, 3, {{2}, {1}, {3}}},
      {true, 0x20, 4, {{2}, {1, 4}, {3}}},
      {false, 0x10, 2, {{1, 4}, {3}}},         // cancelled: the entry leaves
      {false, 0x30, 3, {{1, 4}}},
      {false, 0x20, 1, {{4}}},
      {false, 0x20, 4, {}},
      {true, 0x30, 5, {{5}}},                  // an emptied list takes entries again
      {true, 0x20, 6, {{6}, {5}}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.add ? key.NoteAdded(step.class_oid, step.oid) : key.NoteRemoved(step.class_oid, step.oid));
    EXPECT_EQ(added_by_class(), step.expected) << std::hex << step.class_oid << " " << step.oid;
    // An entry whose last change was cancelled must be gone, not merely empty.
    EXPECT_EQ(key.Size(), static_cast<int32_t>(step.expected.size()));
  }
  // Class 0x10 lost its entry when object 2 was cancelled and did not get it back.
  EXPECT_EQ(key.AllDefault(classes, 1), 1);
  EXPECT_EQ(key.Lookup(0x30).ClassOid(), 0x30u);
}

// A dictionary exists in the list as long as it has a key: it survives the removal of "b" and
// disappears with "ab", its last one.
TEST(EpChangeListTest, KeysAndDictionariesComeAndGo) {
  KvEpChangeList list;
  ASSERT_NE(list.FindOrCreate("b", 1, 7), nullptr);
  KvEpKeyChanges* ab = list.FindOrCreate("ab", 2, 7);
  // A second request for the same key returns the same object, so pointers held by callers keep
  // referring to the live changes.
  EXPECT_EQ(list.FindOrCreate("ab", 2, 7), ab);
  EXPECT_EQ(list.Find("ab", 2, 8), nullptr);
  EXPECT_EQ(list.Find("a", 1, 7), nullptr);  // keys are compared with their length
  list.Remove("b", 1, 7);
  EXPECT_NE(list.Dictionary(7), nullptr);
  list.Remove("ab", 2, 7);
  EXPECT_EQ(list.Dictionary(7), nullptr);
  EXPECT_TRUE(list.Empty());
}

// Logged changes must be visible to queries, to Remove and to Clear without an explicit call to
// Settle.
TEST(EpChangeListTest, LoggedChangesAnswerQueriesUntilCleared) {
  KvEpChangeList list;
  ASSERT_TRUE(list.Log("ab", 2, 7, 1, 0x11, true));
  ASSERT_NE(list.Dictionary(7), nullptr);
  // Two things are logged for "ab" in this test, but at this point only the first; the query has
  // to turn it into a key before it can count it.
  EXPECT_EQ(list.Dictionary(7)->KeyCount(), 1);
  ASSERT_TRUE(list.Log("ab", 2, 7, 1, 0x12, true));
  list.Remove("ab", 2, 7);  // the logged change goes with the key
  EXPECT_TRUE(list.Empty());
  ASSERT_TRUE(list.Log("cd", 2, 7, 1, 0x13, true));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  // Clear drops what was logged as well, so nothing may be left to settle and bring "cd" back.
  EXPECT_TRUE(list.Settled());
  EXPECT_EQ(list.Find("cd", 2, 7), nullptr);
}

// Callers keep the pointers that FindOrCreate returns. Growing to 5000 keys and then removing half
// of them must not move the others or lose their changes.
TEST(EpChangeListTest, ManyKeysStayWhereTheyAre) {
  KvEpChangeList list;
  std::vector<KvEpKeyChanges*> made;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "key" + std::to_string(i);
    made.push_back(list.FindOrCreate(key.data(), static_cast<uint32_t>(key.size()), 3));
    ASSERT_NE(made.back(), nullptr);
    // Objects start at 1, and each key gets its own, so a pointer to the wrong key would show in
    // the last check.
    made.back()->NoteAdded(1, static_cast<KvOid>(i + 1));
  }
  for (int i = 0; i < 5000; i += 2) {
    const std::string key = "key" + std::to_string(i);
    list.Remove(key.data(), static_cast<uint32_t>(key.size()), 3);
  }
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "key" + std::to_string(i);
    KvEpKeyChanges* found = list.Find(key.data(), static_cast<uint32_t>(key.size()), 3);
    if (i % 2 == 0) {
      EXPECT_EQ(found, nullptr) << key;
    } else {
      // Compares with the address handed out at creation, not just with a key of equal content.
      ASSERT_EQ(found, made[static_cast<size_t>(i)]) << key;
      EXPECT_EQ(Items(found->Lookup(1).Pair().Added()), std::vector<KvOid>{static_cast<KvOid>(i + 1)});
    }
  }
  EXPECT_EQ(list.Dictionary(3)->KeyCount(), 2500);
}

// Index-entry lists over 4-byte integer keys.
class IndexEntryListTest : public ::testing::Test {
 protected:
  // The limits are set up before the descriptor is built. dsc_ is declared ahead of list_, so the
  // descriptor given to the list here is destroyed after it.
  IndexEntryListTest() {
    kvs_index_key_limits_init();
    EXPECT_EQ(kvs_index_key_dsc_init(&dsc_, 1, KVS_KEY_INT32, 4, 1), KvStatus{1});
    list_.SetKeyDescriptor(&dsc_);
  }
  // The record starts zeroed, so two keys of the same value are equal in every byte, including
  // those beyond the four in use.
  static KvKeyRecord Key(int32_t value) {
    KvKeyRecord key{};
    key.segment_length[0] = 4;
    std::memcpy(key.bytes, &value, 4);
    return key;
  }

  kvs_key_dsc dsc_{};
  KvIndexEntryList list_;
};

// A removal builds the hash index once the list has more than 32 entries; lookups alone do not.
// With 33 entries the first removal switches, with 32 at the end it doesn't.
TEST_F(IndexEntryListTest, SwitchesToHashingAndBack) {
  for (int i = 1; i <= 33; ++i) list_.Add(Key(i), static_cast<KvOid>(i));
  EXPECT_FALSE(list_.HasHashIndex());
  EXPECT_TRUE(list_.Contains(Key(5), 5));
  EXPECT_FALSE(list_.Contains(Key(5), 6));
  EXPECT_FALSE(list_.HasHashIndex());

  EXPECT_EQ(list_.RemoveEntry(Key(5), 5), 1);
  EXPECT_TRUE(list_.HasHashIndex());
  EXPECT_EQ(list_.RemoveEntry(Key(5), 5), 0);
  EXPECT_EQ(list_.LiveCount(), 32);
  EXPECT_EQ(list_.EntryCount(), 33);
  // The removed entry keeps its place with object 0, so later positions don't shift. That is why
  // 33 entries are counted but only 32 are live.
  EXPECT_EQ(list_.OidAt(4), 0u);
  EXPECT_FALSE(list_.Contains(Key(5), 5));
  // Entries added after the switch are found through the hash index.
  list_.Add(Key(5), 5);
  EXPECT_TRUE(list_.Contains(Key(5), 5));
  EXPECT_EQ(list_.RemoveEntry(Key(6), 6), 1);

  // Clearing also drops the hash index, so a refilled list starts without one.
  list_.Clear();
  EXPECT_FALSE(list_.HasHashIndex());
  EXPECT_EQ(list_.EntryCount(), 0);
  for (int i = 1; i <= 32; ++i) list_.Add(Key(i), static_cast<KvOid>(i));
  EXPECT_EQ(list_.RemoveEntry(Key(1), 1), 1);
  EXPECT_FALSE(list_.HasHashIndex());
}

// The keys 3, 1, 2 are stored as 2, 1, 3 in positions 0 to 2, all with object 9, and the later Add
// goes to position 3.
TEST_F(IndexEntryListTest, AddManyStoresLastFirstAndSortsByKeyThenObject) {
  const KvKeyRecord k3 = Key(3), k1 = Key(1), k2 = Key(2);
  const KvKeyRecord* keys[] = {&k3, &k1, &k2};
  EXPECT_EQ(list_.AddMany(3, keys, 9), 3);
  // Reading the first byte as the value relies on small numbers and a machine that stores the low
  // byte first.
  EXPECT_EQ(list_.KeyAt(0)->bytes[0], 2);  // the last key of the array first
  list_.Add(Key(2), 4);
  // Position 4 is one past the last entry; it gives null.
  EXPECT_EQ(list_.EntryAt(4), nullptr);
  EXPECT_EQ(list_.KeyAt(4), nullptr);

  const std::vector<int32_t> up = list_.SortedPositions(1);
  std::vector<std::pair<int, KvOid>> order;
  for (int32_t p : up) order.emplace_back(list_.KeyAt(p)->bytes[0], list_.OidAt(p));
  // Both entries with key 2 are ordered by their object, 4 before 9, although 9 was stored first.
  EXPECT_EQ(order, (std::vector<std::pair<int, KvOid>>{{1, 9}, {2, 4}, {2, 9}, {3, 9}}));
  const std::vector<int32_t> down = list_.SortedPositions(-1);
  // The descending order is the exact reverse, so objects under equal keys are reversed too.
  EXPECT_EQ(std::vector<int32_t>(down.rbegin(), down.rend()), up);

  list_.RemoveMany(3, keys, 9);
  // Removal matches key and object together, so the entry of key 2 with object 4 remains, and
  // sorting skips the three removed ones.
  EXPECT_EQ(list_.LiveCount(), 1);
  EXPECT_EQ(list_.SortedPositions(1).size(), 1u);
  // Keys can't be compared without a descriptor, so sorting gives an empty result even though an
  // entry exists.
  KvIndexEntryList no_descriptor;
  no_descriptor.Add(Key(1), 1);
  EXPECT_TRUE(no_descriptor.SortedPositions(1).empty());
}

}  // namespace changepairs_test
