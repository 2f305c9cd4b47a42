// Data changes of method bodies run by the server, in both byte orders: objects made,
// updated and deleted with their index keys and dictionary entries kept in step,
// duplicate keys refused with nothing of the statement left, relationship assignments
// with their inverses and cardinalities, and list variables updated.
#include <gtest/gtest.h>

#include "attribute_keys.h"
#include "plan_run_fixture.h"
#include "plan_values.h"
#include "wire_sections.h"

namespace kvs::testing {
namespace {

// Runs data-changing statements against a real store and then asks the store, not just the reply,
// what is left. The node writers put down one statement's nodes in order: the object, its
// assignments, index and dictionary upkeep, then the node that finishes the row. RunStatements
// wraps such statements in a block with registers 0 to 3 preset, and the fixture's helpers read
// instances, index, dictionary and relationships back. All of it happens in one transaction, so a
// run sees what earlier runs in the same test changed.
constexpr uint32_t kClass = 1000;
constexpr uint32_t kNumber = 801;  // integer attribute, unique index
constexpr uint32_t kName = 802;    // string attribute, unique dictionary, any case
constexpr uint32_t kFriends = 803;
constexpr uint32_t kFriendOf = 804;  // the inverse of kFriends
constexpr uint32_t kIndex = 900;
constexpr uint32_t kInteger = 46;
constexpr uint32_t kStringType = 14;
constexpr int32_t kAnyException = static_cast<int32_t>(Failure(STS_KVS_SQLEXCEPTION));

// Node writers of the data-change statements.
void SelectObjects(Area& s, uint32_t object_register, const std::vector<uint32_t>& oids) {
  // 24 fixed bytes and one word for each object. An empty list is allowed and makes a scan without
  // rows, which the SELECT INTO test uses.
  const uint32_t n = s.Node(kOpSelectionScan, 24 + 4 * static_cast<uint32_t>(oids.size()));
  s.Word(n + 16, object_register);
  s.Word(n + 20, static_cast<uint32_t>(oids.size()));
  for (size_t i = 0; i < oids.size(); ++i) s.Word(n + 24 + 4 * static_cast<uint32_t>(i), oids[i]);
}
// Writes one assignment to the object in register 0, with `value` naming the register assigned
// from. At most four `words` fit: they start at 36, and a fifth would land on the type byte at 52.
void Assign(Area& s, int32_t opcode, uint16_t value, uint32_t property, uint8_t type,
            const std::vector<int32_t>& words = {}, uint32_t inverse = 0, uint16_t second = 0) {
  const uint32_t n = s.Node(opcode, 56);
  s.Half(n + 16, 0);
  s.Half(n + 18, value);
  s.Half(n + 20, second);
  s.Word(n + 28, property);
  s.Word(n + 32, inverse);
  for (size_t i = 0; i < words.size(); ++i) s.Word(n + 36 + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(words[i]));
  s.Byte(n + 52, type);
}
// Upkeep of the one-attribute key of kNumber in kIndex for the object in register 0. The opcode
// decides whether the key is entered, replaced or removed.
void IndexKey(Area& s, int32_t opcode) {
  const uint32_t n = s.Node(opcode, 88);
  s.Word(n + 16, 0);
  s.Word(n + 20, 1);
  s.Word(n + 24, kNumber);
  s.Word(n + 40, kIndex);
}
// The counterpart of IndexKey for the dictionary of kName, again for the object in register 0.
void Upkeep(Area& s, int32_t opcode) {
  const uint32_t n = s.Node(opcode, 32);
  s.Word(n + 16, 0);
  s.Word(n + 24, kName);
  s.Word(n + 28, 1);
}
// An operand left at -1 names nothing; 0 is a real register, so it cannot serve as the default.
void ControlOn(Area& s, int32_t opcode, int32_t a, int32_t b = -1, int32_t c = -1) {
  const uint32_t n = s.Node(opcode, 40);
  s.Word(n + 16, static_cast<uint32_t>(a));
  s.Word(n + 20, static_cast<uint32_t>(b));
  s.Word(n + 24, static_cast<uint32_t>(c));
}
// INSERT INTO C (number, name) VALUES (register 1, register 2).
void Insert(Area& s) {
  const uint32_t n = s.Node(kOpInsert, 40);
  // The new object goes into register 0, where the assignment and upkeep nodes below look for it.
  s.Word(n + 16, 0);
  s.Word(n + 20, 3);  // INTO register 3
  s.Word(n + 24, static_cast<uint32_t>(-1));
  s.Word(n + 32, kClass);
  Assign(s, kOpSetAttribute, 1, kNumber, kInteger);
  Assign(s, kOpSetAttribute, 2, kName, kStringType, {8});
  // The index key is entered before the dictionary entry, so a name refused by the dictionary
  // leaves a key behind that has to be undone.
  IndexKey(s, kOpIndexKeyInsert);
  Upkeep(s, kOpEntryPointUpkeepInsert);
  ControlOn(s, kOpAttributesDone, 0, 0, 0);
}

// Gives each test a store with a unique index on kNumber and a unique dictionary on kName. The
// helpers read through the transaction's own view, because nothing is committed and another view
// would not show the changes.
class PlanChangesTest : public PlanRunTest {
 protected:
  void SetUp() override {
    // The store and transaction used below belong to the base class, so its part has to run first.
    PlanRunTest::SetUp();
    kvs_key_dsc dsc;
    // One 32-bit integer key part of 4 bytes; ByNumber builds its search key to the same shape.
    ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 0), 1u);
    ASSERT_EQ(store_->IndexCreate(*txn_, kIndex, dsc, true, {}, nullptr), STS_SS_NORMAL);
    kvstore::EntryPointOptions options;
    options.unique = true;
    options.classes = {kClass};
    ASSERT_EQ(store_->EntryPointCreate(*txn_, kName, options, {}, nullptr), STS_SS_NORMAL);
  }
  // Runs a block of the statements given, constants 1 and 2 holding `number` and `name`.
  KvStatus RunStatements(const std::vector<std::function<void(Area&)>>& statements, int64_t number,
                         const std::string& name, std::string* reply, std::map<uint32_t, Constant> more = {},
                         const std::vector<Handler>& handlers = {}) {
    Area a(swap());
    Block(a, statements, handlers, {3, 4, 5});
    a.End();
    std::map<uint32_t, Constant> constants = {{0, {kNull, 0}},
                                              {1, {kLong, number}},
                                              {2, {sqltype::kString, 0, 0, name}},
                                              {3, {kNull, 0}}};
    // merge leaves keys that are already there alone: `more` can add registers from 4 on but
    // cannot replace 0 to 3.
    constants.merge(more);
    // 1 says only that there is a reply; whether the statements succeeded is in its status word,
    // which callers check themselves.
    return Run(Request(a, constants, {}, swap()), reply);
  }
  std::vector<kvstore::Oid> Instances() {
    std::vector<kvstore::Oid> oids;
    EXPECT_EQ(store_->ClassInstances(kvstore::ReadView::Of(*txn_), kClass, &oids), STS_SS_NORMAL);
    return oids;
  }
  std::vector<kvstore::Oid> ByNumber(int32_t number) {
    std::vector<kvstore::IndexEntry> entries;
    kvstore::IndexRange range;
    std::string key(4, '\0');
    // The key is in the host's byte order even when the request is foreign: the index holds the
    // same keys whichever order the plan came in.
    memcpy(key.data(), &number, 4);
    // Start and end are the same key, which narrows the range to exactly that number.
    range.start = range.end = key;
    store_->IndexScan(kvstore::ReadView::Of(*txn_), kIndex, range, false, {}, &entries);
    std::vector<kvstore::Oid> oids;
    for (const auto& e : entries) oids.push_back(e.oid);
    return oids;
  }
  std::vector<kvstore::Oid> ByName(const std::string& name) {
    std::vector<kvstore::Oid> oids;
    store_->EntryPointLookup(kvstore::ReadView::Of(*txn_), kName, name, {}, &oids);
    return oids;
  }
  // Makes an object directly in the store, past the plan and its checks. Only the object's own
  // side of a relationship is written; the inverse in the successor is left to the caller.
  kvstore::Oid Make(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& relationships = {}) {
    std::vector<kvstore::Oid> oids;
    EXPECT_EQ(store_->AllocateOids(1, &oids), STS_SS_NORMAL);
    Relationships r;
    for (const auto& [id, successors] : relationships) r.Of(id) = successors;
    std::string attributes;
    // A tag followed by a zero word is an attribute section with nothing in it. It is written in
    // the run's byte order, like the relationships.
    AppendWord(&attributes, kAttributeTag, swap());
    AppendWord(&attributes, 0, swap());
    EXPECT_EQ(store_->CreateObject(*txn_, oids[0], kClass, attributes, r.Encode(swap()), -1), STS_SS_NORMAL);
    return oids[0];
  }
  std::vector<uint32_t> Successors(kvstore::Oid oid, uint32_t relationship) {
    kvstore::StoredObject object;
    EXPECT_EQ(store_->ReadObject(kvstore::ReadView::Of(*txn_), oid, &object), STS_SS_NORMAL);
    Relationships r;
    // Decoded in the run's byte order, in which both Make and the plan store them. A relationship
    // the object does not have comes out as an empty list.
    EXPECT_TRUE(r.Decode(object.relationships, swap()));
    return r.Of(relationship);
  }
  // Counts in 32-bit words from the start of the error block: word 16, 64 bytes in, is the object
  // and word 17 the property.
  uint32_t ErrorWord(const std::string& reply, uint32_t word) const {
    return Host(reply, kReplyErrorBlock + 4 * word);
  }
};

TEST_P(PlanChangesTest, InsertUpdateAndDeleteKeepIndexAndDictionaryInStep) {
  std::string reply;
  ASSERT_EQ(RunStatements({Insert}, 1, "Ann", &reply), 1);
  ASSERT_EQ(Host(reply, kReplyStatusWord), 1u);
  ASSERT_EQ(RunStatements({Insert}, 2, "Bob", &reply), 1);
  const std::vector<kvstore::Oid> made = Instances();
  ASSERT_EQ(made.size(), 2u);
  // Also settles that made[0] is Ann's object and made[1] Bob's, which the rest of the test builds
  // on.
  EXPECT_EQ(ByNumber(1), std::vector<kvstore::Oid>{made[0]});
  EXPECT_EQ(ByName("ann"), std::vector<kvstore::Oid>{made[0]}) << "keys made in the dictionary's case";
  EXPECT_EQ(ByName("bob"), std::vector<kvstore::Oid>{made[1]});

  // Duplicates: the index and the dictionary refuse them, naming the property, and the
  // object the statement made is gone again.
  struct Duplicate {
    int64_t number;
    const char* name;
    KvStatus status;
    // Each case clashes in one place only: number 1 is taken while Cid is new, and 3 is free while
    // BOB is Bob in another case.
    uint32_t property;
  } duplicates[] = {{1, "Cid", STS_KVS_IDXKEYEXISTS, kNumber}, {3, "BOB", STS_KVS_KEYEXISTS, kName}};
  for (const Duplicate& d : duplicates) {
    SCOPED_TRACE(d.name);
    ASSERT_EQ(RunStatements({Insert}, d.number, d.name, &reply), 1);
    // The low three bits are masked on both sides, so only the rest of the status has to agree.
    EXPECT_EQ(Host(reply, kReplyStatusWord) & ~7u, Failure(d.status) & ~7u);
    EXPECT_EQ(ErrorWord(reply, 17), d.property);
    EXPECT_NE(ErrorWord(reply, 16), 0u) << "the object is named";
    // The line is 16 bits wide but read here as part of a 32-bit word. In a foreign reply Host
    // reverses all four bytes, which moves the line into the upper half, so 3 shows up as 3 << 16.
    EXPECT_EQ(Host(reply, kReplyErrorBlock + 80) & (swap() ? 0xFFFF0000u : 0xFFFFu),
              swap() ? 3u << 16 : 3u) << "the line of the statement";
    EXPECT_EQ(Instances().size(), 2u);
    // In the second case key 3 was already in the index when the dictionary refused the name, so
    // this shows that the key was taken back too.
    EXPECT_TRUE(ByNumber(3).empty());
  }

  // UPDATE C SET number = 5 WHERE object = made[0]: the old key goes, the new one comes.
  const auto update = [&](Area& s) {
    SelectObjects(s, 0, {made[0]});
    Assign(s, kOpSetAttribute, 1, kNumber, kInteger);
    // Comes after the assignment and before the row is finished; the new key is made from the 5 in
    // register 1.
    IndexKey(s, kOpIndexKeyUpdate);
    Upkeep(s, kOpEntryPointUpkeepUpdate);
    ControlOn(s, kOpAttributesDone, 0, 0, 0);
  };
  ASSERT_EQ(RunStatements({update}, 5, "", &reply), 1);
  ASSERT_EQ(Host(reply, kReplyStatusWord), 1u);
  EXPECT_TRUE(ByNumber(1).empty());
  EXPECT_EQ(ByNumber(5), std::vector<kvstore::Oid>{made[0]});
  EXPECT_EQ(ByName("ann"), std::vector<kvstore::Oid>{made[0]}) << "an attribute not assigned keeps its entry";

  // A CONTINUE handler goes on after a failed statement, none of whose changes stay:
  // number 2 belongs to the other object.
  const auto clash = [&](Area& s) {
    SelectObjects(s, 0, {made[0]});
    // Sets 77 first and finishes the row, so one change has gone through when the assignment of 2
    // below hits Bob's key. Both sit in one lambda and thus in one statement, so the failure has
    // to undo the first as well.
    Assign(s, kOpSetAttribute, 4, kNumber, kInteger);
    ControlOn(s, kOpAttributesDone, 0, 0, 0);
    Assign(s, kOpSetAttribute, 1, kNumber, kInteger);
    IndexKey(s, kOpIndexKeyUpdate);
    ControlOn(s, kOpAttributesDone, 0, 0, 0);
  };
  const auto answer = [](Area& s) {
    // Register 4 holds 77, a value only this statement returns, so seeing it proves that the block
    // went on after the failure.
    s.Copy(0, 4);
    s.Control(kOpReturn);
  };
  ASSERT_EQ(RunStatements({clash, answer}, 2, "", &reply, {{4, {kLong, 77}}},
                          {{1, kAnyException, [](Area&) {}}}),
            1);
  EXPECT_EQ(Answer(reply), 77);
  // The object is back at 5, the number it had before the failed statement, and its old key still
  // leads to it.
  EXPECT_EQ(ByNumber(5), std::vector<kvstore::Oid>{made[0]});
  EXPECT_TRUE(ByNumber(77).empty());

  // DELETE FROM C WHERE object = made[0].
  const auto erase = [&](Area& s) {
    SelectObjects(s, 0, {made[0]});
    // The keys go before kOpDelete, while the object and the values they are made from are still
    // there.
    IndexKey(s, kOpIndexKeyDelete);
    Upkeep(s, kOpEntryPointUpkeepDelete);
    ControlOn(s, kOpDelete, 0, -1, 0);
  };
  ASSERT_EQ(RunStatements({erase}, 0, "", &reply), 1);
  ASSERT_EQ(Host(reply, kReplyStatusWord), 1u);
  EXPECT_EQ(Instances(), std::vector<kvstore::Oid>{made[1]});
  EXPECT_TRUE(ByNumber(5).empty());
  EXPECT_TRUE(ByName("ann").empty());
}

// A number the attribute cannot hold is refused as the evaluator refuses an overflow, and
// nothing of the statement stays: never stored as its low bits.
TEST_P(PlanChangesTest, AValueTheAttributeCannotHoldIsRefused) {
  std::string reply;
  // Neither fits 32 bits. Cut to its low bits, 5000000000 would become 705032704, and -2147483649,
  // one below the smallest integer, would become 2147483647.
  for (const int64_t number : {int64_t{5000000000}, int64_t{-2147483649}}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(RunStatements({Insert}, number, "Ann", &reply), 1);
    EXPECT_EQ(Host(reply, kReplyStatusWord), kEvalNumericOverflow);
    EXPECT_EQ(ErrorWord(reply, 17), kNumber);
    EXPECT_TRUE(Instances().empty());
  }
  // The smallest number that fits is accepted. The name is the one used in the refused inserts, so
  // a dictionary entry left over from them would make this one fail as a duplicate.
  ASSERT_EQ(RunStatements({Insert}, -2147483648LL, "Ann", &reply), 1);
  EXPECT_EQ(Host(reply, kReplyStatusWord), 1u);
  EXPECT_EQ(Instances().size(), 1u);
}

TEST_P(PlanChangesTest, RelationshipAssignmentsKeepInversesAndCardinalities) {
  const kvstore::Oid a = Make(), b = Make(), c = Make();
  // Gives the owner its successor a; a does not know of it until the block below writes the
  // inverse.
  const kvstore::Oid owner = Make({{kFriends, {a}}});
  {
    // The inverse as a client would have kept it.
    Relationships r;
    r.Of(kFriendOf) = {owner};
    ASSERT_EQ(store_->UpdateRelationships(*txn_, a, r.Encode(swap()), -1), STS_SS_NORMAL);
  }
  struct Case {
    const char* name;
    int32_t opcode;
    std::vector<uint32_t> items;
    // 0 sets no limit. With 2, appending b and c to the one successor held would make three, so
    // the assignment is refused.
    int32_t max;  // of the relationship
    // What the owner holds afterwards; for a refused assignment that is the a it started with.
    std::vector<uint32_t> successors;
    KvStatus failure;  // 0: none
  } cases[] = {
      {"SELECTION(r, b, c) appends", 131, {b, c}, 0, {a, b, c}, 0},
      {"SELECTION(b, r) puts before", 132, {b}, 0, {b, a}, 0},
      {"r EXCEPT (a) removes", 134, {a}, 0, {}, 0},
      {"SELECTION() empties", 135, {}, 0, {}, 0},
      {"another value replaces", 136, {c, b}, 0, {c, b}, 0},
      {"an object held already", 131, {a}, 0, {a}, STS_KVS_INVDUPLICATE},
      {"more successors than allowed", 131, {b, c}, 2, {a}, STS_KVS_INVNUMSUCCS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint64_t mark = 0;
    // Each case starts from an owner that holds only a. The rollback at the end of the round
    // restores that, so the cases do not depend on their order.
    ASSERT_EQ(store_->Savepoint(*txn_, &mark), STS_SS_NORMAL);
    const auto assign = [&](Area& s) {
      SelectObjects(s, 0, {owner});
      // Register 5 carries the objects as a list, and the limit is the second of the extra words.
      // kFriendOf is named so that the inverses change along with the list.
      Assign(s, k.opcode, 5, kFriends, 1, {0, k.max, 0, 0}, kFriendOf);
    };
    std::string reply;
    ASSERT_EQ(RunStatements({assign}, 0, "", &reply, {{5, {sqltype::kOidList, 0, 0, "", k.items}}}), 1);
    if (k.failure != 0) {
      EXPECT_EQ(Host(reply, kReplyStatusWord) & ~7u, Failure(k.failure) & ~7u);
      EXPECT_EQ(ErrorWord(reply, 16), owner);
      EXPECT_EQ(ErrorWord(reply, 17), kFriends);
    } else {
      EXPECT_EQ(Host(reply, kReplyStatusWord), 1u);
    }
    EXPECT_EQ(Successors(owner, kFriends), k.successors);
    for (kvstore::Oid x : {a, b, c}) {
      // All three objects are checked, not only those now held: when (c, b) replaces a, the owner
      // must also disappear from a's inverse.
      const bool held = std::find(k.successors.begin(), k.successors.end(), x) != k.successors.end();
      EXPECT_EQ(Successors(x, kFriendOf), held ? std::vector<uint32_t>{owner} : std::vector<uint32_t>{})
          << "inverse of " << x;
    }
    store_->RollbackTo(*txn_, mark);
  }
}

TEST_P(PlanChangesTest, ListVariablesTakeElementsAndRefusePositionsOutside) {
  struct Case {
    const char* name;
    int32_t opcode;
    std::vector<int32_t> operands;  // registers; 0 holds the list (10, 20, 30)
    std::vector<int64_t> result;
    bool out_of_bounds;
  } cases[] = {
      {"ADD an element", kOpListAddElement, {0, 2, -1, -1}, {10, 20, 30, 7}, false},
      {"ADD a list", kOpListAddList, {0, 3, -1, -1}, {10, 20, 30, 1, 2}, false},
      {"INSERT at 1", kOpListInsert, {0, 2, 4, -1}, {7, 10, 20, 30}, false},
      {"INSERT after the last", kOpListInsert, {0, 2, 5, -1}, {10, 20, 30, 7}, false},
      {"REMOVE the second", kOpListRemove, {0, 6, -1, -1}, {10, 30}, false},
      {"REMOVE past the end", kOpListRemove, {0, 5, -1, -1}, {}, true},
      {"element assignment", kOpElementAssign, {0, 2, 6, -1}, {10, 7, 30}, false},
      {"element 0", kOpElementAssign, {0, 2, 1, -1}, {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Area a(swap());
    Block(a, {[&](Area& s) {
      const uint32_t n = s.Node(k.opcode, 32);
      // Positions are read from registers and count from 1. Register 5 holds 4, which INSERT
      // accepts as the place after the third element while REMOVE refuses it; register 1 holds 0,
      // which is outside for an assignment.
      for (uint32_t i = 0; i < 4; ++i) s.Word(n + 16 + 4 * i, static_cast<uint32_t>(k.operands[i]));
    }});
    a.End();
    std::string reply;
    ASSERT_EQ(Run(Request(a,
                          {{0, {sqltype::kLongList, 0, 0, "", {}, {10, 20, 30}}},
                           {1, {kLong, 0}},
                           {2, {kLong, 7}},
                           {3, {sqltype::kLongList, 0, 0, "", {}, {1, 2}}},
                           {4, {kLong, 1}},
                           {5, {kLong, 4}},
                           {6, {kLong, 2}}},
                          {}, swap()),
                  &reply),
              1);
    if (k.out_of_bounds) {
      EXPECT_EQ(Host(reply, kReplyStatusWord), Failure(STS_KVS_SQLOUTOFBOUNDS));
      continue;
    }
    ASSERT_EQ(Host(reply, kReplyStatusWord), 1u);
    SqlValue list;
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
    const SqlWireIn wire{bytes, bytes + reply.size(), swap()};
    // Read back with the run's byte order, so a foreign reply is decoded as its own client would
    // decode it.
    ASSERT_TRUE(KV_STS_SUCCESS(list.unmarshal(wire, bytes + kReplyValues, bytes + kReplyValues)));
    std::vector<int64_t> got;
    SqlValue index, element;
    for (uint32_t i = 1; i <= list.count; ++i) {
      // elementAt takes its index as a value, starting at 1, hence the loop from 1 to count
      // inclusive.
      index.initLong(i, sqltype::kLong);
      SqlValue::elementAt(&element, &list, &index);
      got.push_back(element.getLong());
    }
    EXPECT_EQ(got, k.result);
  }
}

TEST_P(PlanChangesTest, ChangesNeedATransactionThatMayWrite) {
  Area a(swap());
  Block(a, {Insert});
  a.End();
  const std::string request = Request(a, {{0, {kNull, 0}}, {1, {kLong, 1}}, {2, {sqltype::kString, 0, 0, "x"}},
                                          {3, {kNull, 0}}},
                                      {}, swap());
  // RunPlan is called directly here, since the view and the write permission are what the test
  // varies. The header has to be read before the plan can run.
  PlanReader reader(reinterpret_cast<const uint8_t*>(request.data()), request.size(), swap());
  ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
  PlanRunOutcome outcome;
  // A view at a point in time belongs to no transaction, so there is nothing the insert could be
  // made in.
  EXPECT_EQ(RunPlan(reader, *store_, kvstore::ReadView::AtTime(0), 0, &outcome) & ~7u,
            Failure(STS_KVS_NOTRAN) & ~7u);
  // The same plan under the transaction's own view, but with the last argument saying that it may
  // not write.
  EXPECT_EQ(RunPlan(reader, *store_, kvstore::ReadView::Of(*txn_), 0, &outcome, nullptr, false) & ~7u,
            Failure(STS_KVS_OPDENIED) & ~7u);
  EXPECT_TRUE(Instances().empty());
}

// FOR v AS SELECT ... over objects a, b, c: the result list is made, limited and walked
// with the FROM register bound to each object; LEAVE and ITERATE of the loop's label.
TEST_P(PlanChangesTest, ForLoopsWalkTheirResultListWithinLimitAndLabel) {
  const kvstore::Oid a = Make(), b = Make(), c = Make();
  constexpr uint8_t kLabel = 3;
  struct Case {
    const char* name;
    int32_t limit, offset;
    int32_t unwind;  // 0, or LEAVE / ITERATE of the loop's label before counting
    int64_t rounds;
  } cases[] = {
      {"every row", 0, 0, 0, 3},
      {"limit 2 after 1", 2, 1, 0, 2},
      {"LEAVE ends the loop", 0, 0, kOpLeave, 0},
      {"ITERATE goes on with the next row", 0, 0, kOpIterate, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Area area(swap());
    Block(area, {[&](Area& s) {
      // Register 5 gets its empty result list before the scan collects into it; the limit and the
      // loop then work on that list.
      ControlOn(s, kOpInitResult, -1, 5, 0);
      Block(s, {[&](Area& e) {
                  SelectObjects(e, 0, {a, b, c});
                  // Written in the same lambda as the scan, so it runs once for each object and
                  // the list ends up with a, b and c.
                  ControlOn(e, kOpCollectInto, 0, 5, 0);
                },
                [&](Area& e) {
                  const uint32_t n = e.Node(kOpLoopLimit, 40);
                  e.Word(n + 16, static_cast<uint32_t>(-1));
                  e.Word(n + 20, 5);
                  // A limit of 0 keeps every row. With offset 1 and limit 2, a is skipped and b
                  // and c remain, which makes two rounds.
                  e.Word(n + 24, static_cast<uint32_t>(k.limit));
                  e.Word(n + 28, static_cast<uint32_t>(k.offset));
                },
                [&](Area& e) {
                  ControlOn(e, kOpIterateList, 0, 5, kLabel);
                  Block(e, {[&](Area& body) {
                    // Stands before the addition, so either way out leaves the count at 0: LEAVE
                    // at the first row, ITERATE by passing over the addition at each of the three.
                    if (k.unwind != 0) body.Control(k.unwind, kLabel);
                    // Adds the 1 in register 7 to the count in 6 by way of 8, and the copy brings
                    // it back for the next round: 0, 1, 2, 3.
                    body.Arithmetic(kAdd, 6, 7, 8);
                    body.Copy(6, 8);
                  }});
                }});
    },
                    [](Area& s) {
                      s.Copy(0, 6);
                      s.Control(kOpReturn);
                    }});
    area.End();
    std::string reply;
    ASSERT_EQ(Run(Request(area, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kLong, 0}}, {7, {kLong, 1}}, {8, {kNull, 0}}},
                          {8}, swap()),
                  &reply),
              1);
    EXPECT_EQ(Answer(reply), k.rounds);
  }
}

// SELECT number INTO v FROM C WHERE ...: the one object found gives the value; none
// found is NOOBJSELECTED, several TOOMANYOBJS. LOOKUP refuses an object that does not exist.
TEST_P(PlanChangesTest, SelectIntoAndLookupFindTheirObject) {
  std::string reply;
  ASSERT_EQ(RunStatements({Insert}, 41, "Dan", &reply), 1);
  ASSERT_EQ(RunStatements({Insert}, 42, "Eve", &reply), 1);
  const std::vector<kvstore::Oid> made = Instances();
  ASSERT_EQ(made.size(), 2u);
  for (const std::vector<uint32_t>& found :
       {std::vector<uint32_t>{made[0]}, std::vector<uint32_t>{}, std::vector<uint32_t>{made[0], made[1]}}) {
    SCOPED_TRACE(found.size());
    Area area(swap());
    Block(area, {[&](Area& s) {
      ControlOn(s, kOpInitResult, -1, 5, 0);
      Block(s, {[&](Area& e) {
                  SelectObjects(e, 0, found);
                  ControlOn(e, kOpCollectInto, 0, 5, 0);
                },
                [&](Area& e) {
                  // Needs exactly one object in the list. With none or two the statement fails
                  // here, and the attribute node after it is not reached.
                  ControlOn(e, kOpSelectIntoItem, 0, 5, -1);
                  const uint32_t n = e.Node(kOpAttribute, 48);
                  e.Word(n + 16, 0);
                  e.Word(n + 20, 9);
                  e.Word(n + 24, 9999);
                  e.Word(n + 40, kNumber);
                  e.Byte(n + 46, 1);
                  e.Copy(0, 9);
                }});
    }});
    area.End();
    ASSERT_EQ(Run(Request(area, {{0, {kNull, 0}}, {5, {kNull, 0}}, {9, {kNull, 0}}}, {9}, swap()), &reply), 1);
    if (found.empty()) {
      EXPECT_EQ(Host(reply, kReplyStatusWord), Failure(STS_KVS_NOOBJSELECTED));
    } else if (found.size() > 1) {
      EXPECT_EQ(Host(reply, kReplyStatusWord), Failure(STS_KVS_TOOMANYOBJS));
    } else {
      // made[0] came from the first insert, the one with number 41.
      EXPECT_EQ(Answer(reply), 41);
    }
  }
  // The second id lies well past the two objects made, so no object has it.
  for (uint32_t oid : {made[0], made[0] + 100}) {
    SCOPED_TRACE(oid);
    Area area(swap());
    Block(area, {[&](Area& s) {
      const uint32_t n = s.Node(kOpLookup, 48);
      s.Word(n + 16, 0);
      s.Word(n + 20, 4);
      s.Word(n + 24, 1);
      s.Word(n + 40, kClass);
      // Reached only when the lookup succeeds, so the 5 from register 1 shows that the object was
      // found.
      s.Copy(0, 1);
    }});
    area.End();
    ASSERT_EQ(Run(Request(area, {{0, {kNull, 0}}, {1, {kLong, 5}}, {4, {sqltype::kOid, oid}}}, {}, swap()), &reply),
              1);
    if (oid == made[0]) {
      EXPECT_EQ(Answer(reply), 5);
    } else {
      EXPECT_EQ(Host(reply, kReplyStatusWord), Failure(STS_KVS_OBJNOTFOUND));
      EXPECT_EQ(ErrorWord(reply, 16), oid);
    }
  }
}

// Reading an attribute of no object in a statement is a null object, named with the
// statement's line, which a SQLNULLOBJECT handler takes.
TEST_P(PlanChangesTest, AnAttributeOfNoObjectIsANullObject) {
  const int32_t null_object = static_cast<int32_t>(Failure(STS_KVS_SQLNULLOBJECT));
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled);
    Area area(swap());
    std::vector<Handler> handlers;
    // An EXIT handler: it puts 5 into register 0 and the block ends with that as its answer.
    if (handled) handlers.push_back({2, null_object, [](Area& s) { s.Copy(0, 1); }});
    Block(area, {[](Area& s) {
      const uint32_t n = s.Node(kOpAttribute, 48);
      // Register 4 holds NULL, so the read has no object and the copy after it does not run.
      s.Word(n + 16, 4);
      s.Word(n + 20, 9);
      s.Word(n + 24, 9999);
      s.Word(n + 40, kNumber);
      s.Byte(n + 46, 2);  // the object is a value register's
      s.Copy(0, 9);
    }},
          handlers, {7});
    area.End();
    std::string reply;
    ASSERT_EQ(Run(Request(area, {{0, {kNull, 0}}, {1, {kLong, 5}}, {4, {kNull, 0}}, {9, {kNull, 0}}}, {9}, swap()),
                  &reply),
              1);
    if (handled) {
      EXPECT_EQ(Answer(reply), 5);
    } else {
      EXPECT_EQ(Host(reply, kReplyStatusWord), Failure(STS_KVS_SQLNULLOBJECT));
      // The half-word comparison used for duplicate keys, here for 7, the line given to the
      // block's only statement.
      EXPECT_EQ(Host(reply, kReplyErrorBlock + 80) & (swap() ? 0xFFFF0000u : 0xFFFFu), swap() ? 7u << 16 : 7u);
    }
  }
}

// Runs each test once with requests in the host's byte order and once with them swapped; swap()
// returns this parameter.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PlanChangesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvs::testing
