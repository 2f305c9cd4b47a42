// Inverse relationships, index keys and entry-point keys kept consistent through additions,
// removals, value changes and deletions, against the development server: inside the
// transaction (lookups see its own pending changes), after a failed change, and after
// the commit over the server's copy.

#include <algorithm>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

// Shared with schema_rules_test.cc.
namespace schemalive {
// These are redeclared by hand instead of through a header, so a signature changed at the
// definition must be changed here too. A differing parameter list shows up only at link time, and
// a differing return type may not be reported at all.
KvContext* Connect(kvtest::LiveServer* server);
void Disconnect(KvContext* ctx);
bool Ok(KvStatus status, const std::string& step);
bool Begin(KvContext* ctx, int32_t mode);
bool Commit(KvContext* ctx);
KvOid NewClass(KvContext* ctx, const std::string& name);
KvOid NewType(KvContext* ctx, int32_t basic_type, int32_t max_size);
KvOid NewAttribute(KvContext* ctx, KvOid owner, const std::string& name, KvOid type, bool nullable);
KvOid NewRelationship(KvContext* ctx, KvOid owner, const std::string& name, KvOid target);
bool PairInverse(KvContext* ctx, KvOid relationship, KvOid inverse);
KvOid NewIndex(KvContext* ctx, const std::string& name, KvOid owner, const std::vector<KvOid>& criteria);
KvOid NewDictionary(KvContext* ctx, const std::string& name, KvOid attribute);
}  // namespace schemalive

namespace keys_consistency_test {

#ifdef KVS_PROGRAM_PATH

using namespace schemalive;

// Lookups and streams are compared as sets of ids, so order is removed on both sides. Duplicates
// are kept on purpose: an object entered twice under one key still makes a comparison fail.
std::vector<KvOid> Sorted(std::vector<KvOid> oids) {
  std::sort(oids.begin(), oids.end());
  return oids;
}

// Players in teams: Player.teams and Team.players are inverse relationships; Player.number
// is indexed by ByNumber, Player.nick keyed by the dictionary Nicks.
class KeysConsistencyTest : public ::testing::Test {
 protected:
  // Leaves a transaction open, which the test bodies rely on: they create objects without a Begin
  // of their own. The schema is committed in its own transaction of mode 2 before the data
  // transaction of mode 0 starts.
  void SetUp() override {
    kvtest::UseTemporaryRegistry();
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ctx_ = Connect(&server_);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_TRUE(Begin(ctx_, 2));
    const KvOid player = NewClass(ctx_, "Player");
    const KvOid team = NewClass(ctx_, "Team");
    const KvOid number = NewAttribute(ctx_, player, "number", NewType(ctx_, kKvInteger, 0), false);
    const KvOid nick = NewAttribute(ctx_, player, "nick", NewType(ctx_, kKvString, 32), true);
    const KvOid teams = NewRelationship(ctx_, player, "teams", team);
    const KvOid players = NewRelationship(ctx_, team, "players", player);
    // Pairing takes the ids of both relationships, so it has to follow the creation of both.
    ASSERT_TRUE(PairInverse(ctx_, teams, players));
    ASSERT_NE(NewIndex(ctx_, "ByNumber", player, {number}), 0u);
    ASSERT_NE(NewDictionary(ctx_, "Nicks", nick), 0u);
    ASSERT_TRUE(Commit(ctx_));
    ASSERT_TRUE(Begin(ctx_, 0));
  }
  // Also runs when SetUp skipped or failed early, in which case ctx_ is still null.
  void TearDown() override { Disconnect(ctx_); }

  // Creates the object in the caller's open transaction and leaves the commit to the caller. The
  // checks are EXPECT, as ASSERT cannot be used in a function that returns a value; after a failed
  // step the id is still returned.
  KvOid NewPlayer(int32_t number, const char* nick) {
    KvOid made = 0;
    EXPECT_TRUE(Ok(KvCtxCreateObject(ctx_, &made, "Player"), "player"));
    EXPECT_TRUE(Ok(KvCtxSetValue(ctx_, made, "number", kKvInteger, &number, 0), "number"));
    EXPECT_TRUE(Ok(KvCtxSetValue(ctx_, made, "nick", kKvString, const_cast<char*>(nick), 0), "nick"));
    return made;
  }
  KvOid NewTeam() {
    KvOid made = 0;
    EXPECT_TRUE(Ok(KvCtxCreateObject(ctx_, &made, "Team"), "team"));
    return made;
  }

  // Reads one side of the relationship only. Comparing both sides takes a call for the team's
  // "players" and another for the player's "teams".
  std::vector<KvOid> Successors(KvOid object, const char* relationship) {
    KvStream stream = 0;
    std::vector<KvOid> out;
    if (KvCtxOpenSuccessorsStream(ctx_, &stream, object, relationship) != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << "successors: " << KvError();
      return out;
    }
    KvOid next = 0;
    // The status outlives the loop so that a normal end of the stream can be told from an error,
    // which would otherwise pass as a shorter list.
    KvStatus st;
    while ((st = KvCtxNextObject(ctx_, stream, &next)) == STS_KORVANE_SUCCESS) out.push_back(next);
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return Sorted(out);
  }
  // The key is an array of pointers, one per index criterion, here just the number. Starting from
  // null and 0, an answer that leaves both untouched gives an empty vector.
  std::vector<KvOid> ByNumber(int32_t number) {
    void* key[1] = {&number};
    KvOid* oids = nullptr;
    KvSize count = 0;
    EXPECT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &oids, key, 1, "ByNumber", "Player"), STS_KORVANE_SUCCESS)
        << KvError();
    // The ids are copied out before the returned array is released.
    std::vector<KvOid> out(oids, oids + count);
    KvMFree(oids);
    return Sorted(out);
  }
  std::vector<KvOid> ByNick(const char* nick) {
    // A local copy supplies the writable buffer that data() passes as the key.
    std::string key = nick;
    KvOid* oids = nullptr;
    KvSize count = 0;
    EXPECT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &oids, key.data(), "Nicks", nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out(oids, oids + count);
    KvMFree(oids);
    return Sorted(out);
  }

 public:
  // Every view of the data at once, so one comparison shows what went out of step.
  struct View {
    // A field left unset in an expected View is a real expectation: nothing may be found there.
    std::vector<KvOid> red_players, blue_players, ann_teams, bob_teams;
    std::vector<KvOid> number7, number8, number9, nick_ann, nick_anne, nick_bob;
    // Compares every field, so a new one takes part by itself; the table in operator<< has to be
    // extended by hand, or a mismatch in it would not be printed.
    bool operator==(const View&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const View& v) {
      const std::pair<const char*, const std::vector<KvOid>*> parts[] = {
          {"red players", &v.red_players}, {"blue players", &v.blue_players}, {"ann's teams", &v.ann_teams},
          {"bob's teams", &v.bob_teams},   {"number 7", &v.number7},          {"number 8", &v.number8},
          {"number 9", &v.number9},        {"nick ann", &v.nick_ann},         {"nick anne", &v.nick_anne},
          {"nick bob", &v.nick_bob}};
      for (const auto& [label, oids] : parts) {
        out << "\n  " << label << ":";
        for (KvOid oid : *oids) out << " " << oid;
      }
      return out;
    }
  };
 protected:
  // Pass ann_alive as false once Ann is deleted: her own stream is then not opened and ann_teams
  // stays empty. The key lookups still run, so a leftover entry for her would show.
  View Look(KvOid red, KvOid blue, KvOid ann, KvOid bob, bool ann_alive) {
    View v;
    v.red_players = Successors(red, "players");
    v.blue_players = Successors(blue, "players");
    if (ann_alive) v.ann_teams = Successors(ann, "teams");
    v.bob_teams = Successors(bob, "teams");
    v.number7 = ByNumber(7);
    v.number8 = ByNumber(8);
    v.number9 = ByNumber(9);
    // The nicks are stored as "Ann", "Anne" and "Bob" but looked up in another case, so these
    // lookups also require the dictionary to match without regard to case.
    v.nick_ann = ByNick("ANN");
    v.nick_anne = ByNick("anne");
    v.nick_bob = ByNick("bob");
    return v;
  }

  // gtest builds a new fixture for each test, so each one starts its own server. The member is
  // destroyed after TearDown, hence after the disconnect.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
};

// One expected View is carried through the whole test and edited after each group of changes, then
// compared while the changes are pending and, for the first and last groups, again after the
// commit.
TEST_F(KeysConsistencyTest, BothSidesAndAllKeysFollowEveryChangeBeforeAndAfterCommit) {
  const KvOid ann = NewPlayer(7, "Ann");
  const KvOid bob = NewPlayer(8, "Bob");
  const KvOid red = NewTeam();
  const KvOid blue = NewTeam();
  // With the players and teams committed first, the changes below are pending ones over entries
  // the server already holds, so lookups have to combine the two.
  ASSERT_TRUE(Commit(ctx_));

  // Additions from either side show on the other; lookups see pending values.
  ASSERT_TRUE(Begin(ctx_, 0));
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, red, "players", ann, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, bob, "teams", red, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, bob, "teams", blue, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  int32_t nine = 9;
  ASSERT_EQ(KvCtxSetValue(ctx_, ann, "number", kKvInteger, &nine, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(ctx_, ann, "nick", kKvString, const_cast<char*>("Anne"), 0), STS_KORVANE_SUCCESS);
  // number7 and nick_ann stay empty here: Ann moved from 7 to 9 and from "Ann" to "Anne", and her
  // old keys must no longer find her.
  View expected;
  expected.red_players = Sorted({ann, bob});
  expected.blue_players = {bob};
  expected.ann_teams = {red};
  expected.bob_teams = Sorted({red, blue});
  expected.number8 = {bob};
  expected.number9 = {ann};
  expected.nick_anne = {ann};
  expected.nick_bob = {bob};
  EXPECT_EQ(Look(red, blue, ann, bob, true), expected) << "pending additions and updates";
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  EXPECT_EQ(Look(red, blue, ann, bob, true), expected) << "committed additions and updates";

  // Removals from either side, and a value changed back to what the server holds.
  ASSERT_EQ(KvCtxRemoveNumSuccessors(ctx_, red, "players", KvSize{1}, const_cast<KvOid*>(&bob)), STS_KORVANE_SUCCESS)
      << KvError();
  // The server holds 9 for Ann, so 9 to 7 to 9 is no net change. She must still be found under 9,
  // and the step through 7 must leave no entry there.
  int32_t seven = 7;
  ASSERT_EQ(KvCtxSetValue(ctx_, ann, "number", kKvInteger, &seven, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(ctx_, ann, "number", kKvInteger, &nine, 0), STS_KORVANE_SUCCESS) << KvError();
  expected.red_players = {ann};
  expected.bob_teams = {blue};
  EXPECT_EQ(Look(red, blue, ann, bob, true), expected) << "pending removal";

  // Deleting Ann takes her off the team and out of the index and the dictionary.
  ASSERT_EQ(KvCtxRemoveObject(ctx_, ann), STS_KORVANE_SUCCESS) << KvError();
  // Ann was still in red when deleted, so red becomes empty without an explicit removal. Bob's
  // entries are left in expected unchanged and must survive.
  expected.red_players = {};
  expected.ann_teams = {};
  expected.number9 = {};
  expected.nick_anne = {};
  EXPECT_EQ(Look(red, blue, ann, bob, false), expected) << "pending deletion";
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  EXPECT_EQ(Look(red, blue, ann, bob, false), expected) << "committed removal and deletion";
}

// A refused change leaves both sides and every key as they were.
TEST_F(KeysConsistencyTest, RefusedChangesLeaveBothSidesAndTheKeysAlone) {
  // Nothing is committed before the refusals, so they are tried against pending objects and keys.
  const KvOid ann = NewPlayer(7, "Ann");
  const KvOid bob = NewPlayer(8, "Bob");
  const KvOid red = NewTeam();
  const KvOid blue = NewTeam();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, red, "players", ann, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  View expected;
  expected.red_players = {ann};
  expected.ann_teams = {red};
  expected.number7 = {ann};
  expected.number8 = {bob};
  expected.nick_ann = {ann};
  expected.nick_bob = {bob};
  // An ASSERT, so that a later difference can only come from the refused calls.
  ASSERT_EQ(Look(red, blue, ann, bob, true), expected);

  // The list names Bob twice, and the call must fail as a whole: blue stays empty instead of
  // gaining him once.
  const KvOid twice[2] = {bob, bob};
  EXPECT_EQ(KvCtxAddNumSuccessors(ctx_, blue, "players", KvSize{2}, const_cast<KvOid*>(twice)),
            STS_KORVANE_UNEXPECTEDDUPLICATES);
  // A repeat of a successor already present has its own status, distinct from a duplicate within
  // one list.
  EXPECT_EQ(KvCtxAddSuccessor(ctx_, red, "players", ann, KVAPPEND), STS_KORVANE_ALREADYSUCC);
  EXPECT_EQ(KvCtxRemoveNumSuccessors(ctx_, blue, "players", KvSize{1}, const_cast<KvOid*>(&bob)),
            STS_KORVANE_NOSUCHSUCC);
  // Clearing an empty relationship is reported as an error, not as a success that did nothing.
  EXPECT_EQ(KvCtxRemoveAllSuccessors(ctx_, blue, "players"), STS_KORVANE_NOSUCCESSORS);
  EXPECT_EQ(KvCtxSetValue(ctx_, ann, "number", 2, const_cast<char*>("x"), 0), STS_KORVANE_INVALTYPE);
  EXPECT_EQ(Look(red, blue, ann, bob, true), expected);
  // The commit must still succeed after the refusals, and the view read afterwards must be the
  // same.
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  EXPECT_EQ(Look(red, blue, ann, bob, true), expected);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace keys_consistency_test
