// Stream calls against the development server: a small schema of shapes (with a subclass),
// boxes that hold shapes, two indexes and a name dictionary, committed, then read through
// streams while a transaction creates, deletes and relinks objects on the client.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "live_server.h"

namespace streamcalls_test {

#ifdef KVS_PROGRAM_PATH

using kvtest::FailsWith;
using kvtest::InvalOpText;

// Starts a server for each test, fills it with known objects and compares what each opened stream
// returns with the identifiers the fixture kept. Most expectations combine two sources: what the
// setup committed, which the server returns, and what the test's own transaction has changed but
// not committed. Alongside the results, the tests follow the connection state, which becomes
// STREAMMODIFCONTEXT when a stream is opened in a transaction and TRANSACTION again after the last
// close. The schema has to be committed before the data is created, and the data before a test can
// expect the server to return it.
constexpr int32_t kOptionAccessMode = 2;
constexpr int kShapes = 6;   // sizes 0..5, weights 10..5, names S0..S5
constexpr int kCircles = 3;  // sizes 100..102

// GoogleTest makes a new fixture object for each test, so each has its own server and context and
// may delete or change objects without affecting the others. The helpers check their own calls,
// which keeps the test bodies down to the steps and the expected results.
class StreamCallsTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, but TearDown still runs. It
  // may therefore meet a null context, or one that never got connected.
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n"
        << server_.Log();
    // An ASSERT inside a helper returns from that helper alone. This macro passes the failure on,
    // so no data is created on a half-built schema.
    ASSERT_NO_FATAL_FAILURE(CreateSchema());
    ASSERT_NO_FATAL_FAILURE(CreateData());
  }
  // Brings the context down from whatever state the test stopped in. The state is read once, and
  // each later branch relies on that reading: STREAMVERSIONMODE ends the version access, skips the
  // abort and disconnects, while STREAMMODIFCONTEXT goes through the abort and then disconnects. A
  // context still in INITED is only freed.
  void TearDown() override {
    if (ctx_ == nullptr) return;
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    if (state == VERSIONMODE || state == STREAMVERSIONMODE) KvCtxEndVersionAccess(ctx_);
    // All states other than these four are treated as belonging to an open transaction, which has
    // to be ended before the disconnect.
    if (state != INITED && state != CONNECTED && state != VERSIONMODE && state != STREAMVERSIONMODE) {
      KvCtxAbortTransaction(ctx_);
    }
    if (state != INITED) KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }

  // ASSERT_EQ leaves only this function, so the caller carries on after a failed step even though
  // the failure is recorded as fatal. The step text tells apart the many calls that share this
  // line.
  void Ok(KvStatus status, const std::string& step) {
    ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError();
  }
  // Schema objects are ordinary instances of meta classes, told apart by their KvName. All uses
  // lie inside CreateSchema, while the access mode is set for schema changes and a transaction is
  // open.
  KvOid Named(const char* meta_class, const char* name) {
    KvOid made = 0;
    Ok(KvCtxCreateObject(ctx_, &made, meta_class), meta_class);
    Ok(KvCtxSetValue(ctx_, made, "KvName", KV_STRING, const_cast<char*>(name), 0), name);
    return made;
  }
  // Appending keeps the successors in the order of the calls, and the successor test relies on
  // that when it compares an ordered list.
  void Link(KvOid from, const char* relationship, KvOid to) {
    Ok(KvCtxAddSuccessor(ctx_, from, relationship, to, KVAPPEND), relationship);
  }
  // An attribute takes two objects: a KvType that carries the basic type, and the KvAttribute that
  // points to it and is itself linked to its owner. Nullability is written only to turn it off, so
  // the other attributes keep the default.
  KvOid Attribute(KvOid owner, const char* name, int32_t basic_type, bool nullable = true) {
    KvOid type = 0;
    Ok(KvCtxCreateObject(ctx_, &type, "KvType"), "type");
    Ok(KvCtxSetValue(ctx_, type, "KvBasicType", KV_INTEGER, &basic_type, 0), "basic type");
    if (basic_type == KV_STRING) {
      // With room for 300, the attribute itself could hold the 257-character key that the
      // entry-point test expects to be refused.
      int32_t max_size = 300;
      Ok(KvCtxSetValue(ctx_, type, "KvMaxSize", KV_INTEGER, &max_size, 0), "max size");
    }
    const KvOid attribute = Named("KvAttribute", name);
    if (!nullable) {
      int32_t no = 0;
      Ok(KvCtxSetValue(ctx_, attribute, "KvNullable", KV_BOOLEAN, &no, 0), "nullable");
    }
    Link(attribute, "KvAttributeType", type);
    Link(owner, "KvAttributes", attribute);
    return attribute;
  }
  // The criteria are linked in the order given, and this becomes the order of the key's segments:
  // {size_, weight_} sorts by size first and by weight among equal sizes. The index is linked to
  // Shape alone, yet circles appear in it too, since Circle is a subclass.
  KvOid Index(const char* name, std::vector<KvOid> criteria) {
    const KvOid index = Named("KvIndex", name);
    // One order entry for each criterion, so two criteria give {1, 1}. The list is then passed as
    // rank 1 followed by its single dimension, the number of entries.
    std::vector<int32_t> ascending(criteria.size(), 1);
    Ok(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", KV_INTEGER_LIST, ascending.data(), 1,
                     static_cast<KvSize>(ascending.size())),
       "criteria order");
    for (KvOid criterion : criteria) Link(index, "KvCriteria", criterion);
    Link(index, "KvClasses", shape_class_);
    return index;
  }

  // Shape (name, size, weight) and its subclass Circle; Box (label) holds shapes, and
  // heldBy, the inverse of holds, belongs to no class. bySize and bySizeWeight order
  // shapes; the dictionary names is on name.
  void CreateSchema() {
    // The access mode is changed before the transaction starts and put back after its commit, so
    // CreateData already runs in data mode.
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 2), "schema mode");
    Ok(KvCtxStartTransaction(ctx_, 0), "schema transaction");
    shape_class_ = Named("KvClass", "Shape");
    circle_class_ = Named("KvClass", "Circle");
    box_class_ = Named("KvClass", "Box");
    // This link makes a stream over Shape include circles, and it is what separates the instances
    // streams from the own-instances streams in the tests.
    Link(circle_class_, "KvSuperclasses", shape_class_);
    name_ = Attribute(shape_class_, "name", KV_STRING);
    // Index criteria must not be nullable.
    size_ = Attribute(shape_class_, "size", KV_INTEGER, false);
    weight_ = Attribute(shape_class_, "weight", KV_INTEGER, false);
    label_ = Attribute(box_class_, "label", KV_STRING);
    holds_ = Named("KvRelationship", "holds");
    held_by_ = Named("KvRelationship", "heldBy");
    Link(holds_, "KvSuccessors", shape_class_);
    Link(held_by_, "KvSuccessors", box_class_);
    Link(box_class_, "KvRelationships", holds_);
    Link(holds_, "KvInverseRelationship", held_by_);
    by_size_ = Index("bySize", {size_});
    by_size_weight_ = Index("bySizeWeight", {size_, weight_});
    names_ = Named("KvEntryPointDictionary", "names");
    Link(names_, "KvEntryPointOf", name_);
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "schema commit");
    Ok(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, 0), "data mode");
  }

  // Sets all three attributes, as size and weight may not be null. Since size, weight and name
  // also feed the indexes and the dictionary, an object made here can be found through those
  // streams before it is committed.
  KvOid NewShape(const char* class_name, const std::string& name, int32_t size, int32_t weight) {
    KvOid made = 0;
    Ok(KvCtxCreateObject(ctx_, &made, class_name), class_name);
    Ok(KvCtxSetValue(ctx_, made, "name", KV_STRING, const_cast<char*>(name.c_str()), 0), "name");
    Ok(KvCtxSetValue(ctx_, made, "size", KV_INTEGER, &size, 0), "size");
    Ok(KvCtxSetValue(ctx_, made, "weight", KV_INTEGER, &weight, 0), "weight");
    return made;
  }

  // Sizes rise while weights fall, from S0 with (0, 10) to S5 with (5, 5). The position in shapes_
  // equals the stored size, which the index test uses to work out the expected key. Only S0 to S2
  // go into the box, so S3 to S5 stay without a predecessor.
  void CreateData() {
    Ok(KvCtxStartTransaction(ctx_, 0), "data transaction");
    for (int i = 0; i < kShapes; ++i)
      shapes_.push_back(NewShape("Shape", "S" + std::to_string(i), i, 10 - i));
    for (int i = 0; i < kCircles; ++i)
      circles_.push_back(NewShape("Circle", "C" + std::to_string(i), 100 + i, 0));
    Ok(KvCtxCreateObject(ctx_, &box_, "Box"), "box");
    for (int i = 0; i < 3; ++i) Link(box_, "holds", shapes_[i]);
    Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "data commit");
  }

  KvConnectionState State() {
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    return state;
  }

  // Every object left in the stream, which must then be at its end.
  std::vector<KvOid> Drain(KvStream stream) {
    std::vector<KvOid> out;
    KvOid next = 0;
    KvStatus st;
    while ((st = KvCtxNextObject(ctx_, stream, &next)) == STS_KORVANE_SUCCESS) out.push_back(next);
    // Any status other than success ends the loop, so this check is what tells a complete read
    // from one broken off by an error. It does not stop the test, and the caller still gets the
    // objects read so far.
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    // The output is cleared at the end of the stream and does not keep the last object.
    EXPECT_EQ(next, 0u);
    return out;
  }
  // The close is made even if draining recorded a failure, so a leftover stream does not upset the
  // state checks that follow.
  std::vector<KvOid> DrainAndClose(KvStream stream) {
    std::vector<KvOid> out = Drain(stream);
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return out;
  }

  // As a member the server outlives TearDown, which still needs it to abort the transaction and
  // disconnect.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  // Stays null until SetUp has allocated the context, and TearDown takes null to mean that there
  // is nothing to release.
  KvContext* ctx_ = nullptr;
  KvOid shape_class_ = 0, circle_class_ = 0, box_class_ = 0;
  KvOid name_ = 0, size_ = 0, weight_ = 0, label_ = 0;
  KvOid holds_ = 0, held_by_ = 0;
  KvOid by_size_ = 0, by_size_weight_ = 0, names_ = 0;
  std::vector<KvOid> shapes_;
  std::vector<KvOid> circles_;
  KvOid box_ = 0;
};

// Used where the order of the server's objects is not part of the expectation. A set hides
// duplicates, so the tests also check the number of objects.
std::set<KvOid> SetOf(std::vector<KvOid> oids) { return {oids.begin(), oids.end()}; }

// ---------------------------------------------------------------------------------------
// Class streams

TEST_F(StreamCallsTest, InstancesStreamMergesTheTransactionWithServerBatches) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // The pending changes touch both classes. Circle gains one object and loses one of three, Shape
  // gains two and loses one of six, which leaves 1 + 2 circles and 2 + 5 shapes, ten objects in
  // all.
  const KvOid new_circle = NewShape("Circle", "C9", 109, 0);
  const KvOid first_new = NewShape("Shape", "N1", 50, 0);
  const KvOid second_new = NewShape("Shape", "N2", 51, 0);
  Ok(KvCtxRemoveObject(ctx_, shapes_[3]), "delete shape");
  Ok(KvCtxRemoveObject(ctx_, circles_[0]), "delete circle");

  // Two objects per server call: the server's instances come in several batches.
  KvStream stream = 0;
  Ok(KvCtxOpenInstancesStream(ctx_, &stream, "Shape", 2), "open");
  EXPECT_NE(stream, 0);
  const std::vector<KvOid> all = DrainAndClose(stream);

  // The subclass is served first, then the class; each source gives its creations (last
  // first) before the server's objects, less the deletions.
  ASSERT_EQ(all.size(), 3u + 2u + 5u) << "got " << all.size();
  EXPECT_EQ(all[0], new_circle);
  // Only the places are fixed here: the two remaining committed circles fill positions 1 and 2, in
  // either order.
  EXPECT_EQ(SetOf({all.begin() + 1, all.begin() + 3}), SetOf({circles_[1], circles_[2]}));
  EXPECT_EQ(all[3], second_new);
  EXPECT_EQ(all[4], first_new);
  EXPECT_EQ(SetOf({all.begin() + 5, all.end()}),
            SetOf({shapes_[0], shapes_[1], shapes_[2], shapes_[4], shapes_[5]}));

  // Own instances, by identifier: no circles.
  Ok(KvCtx_OpenOwnInstancesStream(ctx_, &stream, shape_class_, 1), "open own");
  const std::vector<KvOid> own = DrainAndClose(stream);
  // Two created shapes and the five left of the six committed ones. The batch size of 1 changes
  // the number of server calls, not the result.
  ASSERT_EQ(own.size(), 7u);
  EXPECT_EQ(own[0], second_new);
  EXPECT_EQ(own[1], first_new);
  EXPECT_EQ(SetOf({own.begin() + 2, own.end()}),
            SetOf({shapes_[0], shapes_[1], shapes_[2], shapes_[4], shapes_[5]}));
}

// One walk through the states, in which each part starts from the state the part before it left
// behind. Moving or removing a part therefore changes what the next one starts with.
TEST_F(StreamCallsTest, StreamStatesFollowTheOpenStreams) {
  // A value other than 0 shows that the refused open really clears the handle.
  KvStream stream = 99;
  EXPECT_TRUE(FailsWith(KvCtxOpenInstancesStream(ctx_, &stream, "Shape", 0), STS_KORVANE_NOTRANORVERSION,
                        "without a transaction or version access"));
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(State(), CONNECTED);

  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  KvStream first = 0, second = 0;
  Ok(KvCtxOpenInstancesStream(ctx_, &first, "Shape", 0), "first");
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtx_OpenInstancesStream(ctx_, &second, circle_class_, 0), "second");
  EXPECT_NE(first, second);
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  // Changes are allowed while streams are open in a transaction.
  int32_t size = 7;
  Ok(KvCtxSetValue(ctx_, shapes_[0], "size", KV_INTEGER, &size, 0), "update");
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtxCloseStream(ctx_, first), "close first");
  // Closing one of two open streams leaves the stream state in place; only the last close leads
  // back to TRANSACTION.
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtxCloseStream(ctx_, second), "close second");
  EXPECT_EQ(State(), TRANSACTION);
  // Messages print handles in hexadecimal, as the check with 0x1f in the next test shows. Handles
  // below 10 read the same in decimal, so to_string gives the matching text here.
  EXPECT_TRUE(
      FailsWith(KvCtxCloseStream(ctx_, second), STS_KORVANE_INVALSTREAM,
                "<KvStream " + std::to_string(second) + "> is not a valid stream for the selected database"));

  // A version stream closed last still brings the saved state back.
  KvStream versions = 0;
  Ok(KvCtxOpenInstancesStream(ctx_, &first, "Shape", 0), "instances");
  Ok(KvCtxOpenVersionStream(ctx_, &versions), "versions");
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtxCloseStream(ctx_, first), "close instances");
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtxCloseStream(ctx_, versions), "close versions");
  EXPECT_EQ(State(), TRANSACTION);

  // A failed open leaves no stream and the state as it was.
  EXPECT_TRUE(FailsWith(KvCtxOpenInstancesStream(ctx_, &stream, "NoSuchClass", 0), STS_KORVANE_NOSUCHCLASS,
                        "NoSuchClass"));
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(State(), TRANSACTION);

  // Committing closes every stream.
  Ok(KvCtxOpenInstancesStream(ctx_, &first, "Shape", 0), "reopen");
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "commit");
  EXPECT_EQ(State(), CONNECTED);
  // Starts at 1 so that the clearing of the output by the refused call can be seen.
  KvOid next = 1;
  // The reopened stream is expected to have handle 1 although several streams were opened before
  // it, so handle numbers are used again once their streams are closed.
  EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, first, &next), STS_KORVANE_INVALSTREAM, "<KvStream 1>"));
  EXPECT_EQ(next, 0u);

  // Version access has its own stream state.
  Ok(KvCtxStartVersionAccess(ctx_, nullptr), "version access");
  Ok(KvCtxOpenOwnInstancesStream(ctx_, &first, "Circle", 0), "open in version access");
  EXPECT_EQ(State(), STREAMVERSIONMODE);
  EXPECT_EQ(Drain(first).size(), static_cast<size_t>(kCircles));
  Ok(KvCtxCloseStream(ctx_, first), "close in version access");
  EXPECT_EQ(State(), VERSIONMODE);
}

// Covers which check answers first when a handle, an argument, the state or the kind of stream
// does not fit, and that a refusal costs the stream nothing.
TEST_F(StreamCallsTest, HandlesAndKindsAreChecked) {
  KvOid next = 5;
  // An unknown handle is reported ahead of the state: the context is only CONNECTED here, yet the
  // answer is INVALSTREAM and not NOTRANORVERSION.
  EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, 7, &next), STS_KORVANE_INVALSTREAM,
                        "<KvStream 7> is not a valid stream for the selected database"));
  EXPECT_EQ(next, 0u);
  EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, 0x1f, &next), STS_KORVANE_INVALSTREAM, "<KvStream 1f>"));
  // Handle 0 counts as a missing argument, not as an unknown stream. It is also the value a failed
  // open leaves behind.
  EXPECT_EQ(KvCtxNextObject(ctx_, 0, &next), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxNextObject(nullptr, 1, &next), STS_KORVANE_NULLPOINTER);
  KvStream unused = 0;
  EXPECT_EQ(KvCtxOpenInstancesStream(nullptr, &unused, "Shape", 0), STS_KORVANE_NULLPOINTER);

  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  EXPECT_EQ(KvCtxOpenInstancesStream(ctx_, nullptr, "Shape", 0), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(State(), TRANSACTION);
  KvStream stream = 0;
  Ok(KvCtxOpenInstancesStream(ctx_, &stream, "Shape", 0), "open");
  KvOid property = 3;
  int flag = 3;
  // A class stream gives objects, so asking it for properties is refused by kind. Both outputs
  // start at 3 and are cleared all the same.
  EXPECT_TRUE(FailsWith(KvCtxNextProperty(ctx_, stream, &property, &flag), STS_KORVANE_INVALMAPFUNCTION,
                        "You cannot use \"KvNextProperty\" on <Class Stream 0x"));
  EXPECT_EQ(property, 0u);
  EXPECT_EQ(flag, 0);
  char key[8];
  void* keys[1] = {key};
  EXPECT_TRUE(FailsWith(KvCtxNextIndexEntry(ctx_, stream, keys, &next), STS_KORVANE_INVALMAPFUNCTION,
                        "You cannot use \"KvNextIndexEntry\" on <Class Stream 0x"));
  char name[KV_VERSION_NAME_MAX_LEN + 1];
  EXPECT_EQ(KvCtxNextVersion(ctx_, stream, name, sizeof name), STS_KORVANE_INVALMAPFUNCTION);

  // Outside a stream state the handle check and the close refuse the stream.
  struct Refusal {
    KvConnectionState state;
    KvStatus code;
    const char* next_text;
    const char* close_text;
  };
  const Refusal refusals[] = {
      {SRVCHECK, STS_KORVANE_INVALOP, "Function \"KvNextObject\" is not allowed in this context (SRVCHECK)",
       "Function \"KvCloseStream\" is not allowed in this context (SRVCHECK)"},
      {CONNECTED, STS_KORVANE_NOTRANORVERSION, "without a transaction", "without a transaction"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.next_text);
    // The state is forced on the context directly, without a server call, so the stream stays open
    // while the calls on it are refused.
    ctx_->SetState(r.state);
    EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, stream, &next), r.code, r.next_text));
    EXPECT_TRUE(FailsWith(KvCtxCloseStream(ctx_, stream), r.code, r.close_text));
    // Restores the state that goes with the open stream. Without this the next round would start
    // from the wrong state and the drain after the loop would be refused.
    ctx_->SetState(STREAMMODIFCONTEXT);
  }
  // A failing next leaves the stream open and readable.
  EXPECT_EQ(Drain(stream).size(), static_cast<size_t>(kShapes + kCircles));
  Ok(KvCtxCloseStream(ctx_, stream), "close");
}

// The count goes in as the capacity and comes back as the number of objects delivered, so it has
// to be set again before each call.
TEST_F(StreamCallsTest, NextObjectsFillsUpToTheCapacity) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  KvStream stream = 0;
  Ok(KvCtxOpenOwnInstancesStream(ctx_, &stream, "Circle", 2), "open");
  KvOid objects[10] = {};
  KvSize count = 0;
  // No room is not an error and does not count as the end: the call succeeds with 0 objects and
  // the stream keeps its place.
  Ok(KvCtxNextObjects(ctx_, stream, objects, &count), "capacity 0");
  EXPECT_EQ(count, 0u);
  count = 10;
  // A partly filled array still counts as success. The end is reported only by the next call,
  // which finds nothing left to give.
  Ok(KvCtxNextObjects(ctx_, stream, objects, &count), "capacity 10, three left");
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(SetOf({objects, objects + 3}), SetOf(circles_));
  count = 10;
  EXPECT_TRUE(FailsWith(KvCtxNextObjects(ctx_, stream, objects, &count), STS_KORVANE_ENDOFSTREAM,
                        "All values enumerated from <Class Stream 0x"));
  EXPECT_EQ(count, 0u);
  // The end also clears the first array element, which held a circle from the call before.
  EXPECT_EQ(objects[0], 0u);
  EXPECT_EQ(KvCtxNextObjects(ctx_, stream, nullptr, &count), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxNextObjects(ctx_, stream, objects, nullptr), STS_KORVANE_NULLPOINTER);
  Ok(KvCtxCloseStream(ctx_, stream), "close");

  // A capacity below what is left stops at the capacity.
  Ok(KvCtxOpenInstancesStream(ctx_, &stream, "Shape", 0), "reopen");
  count = 4;
  Ok(KvCtxNextObjects(ctx_, stream, objects, &count), "capacity 4");
  EXPECT_EQ(count, 4u);
  count = 10;
  Ok(KvCtxNextObjects(ctx_, stream, objects + 4, &count), "the rest");
  // Six shapes and three circles make nine objects, and the four already taken leave five.
  EXPECT_EQ(count, static_cast<KvSize>(kShapes + kCircles - 4));
  Ok(KvCtxCloseStream(ctx_, stream), "close");
}

// ---------------------------------------------------------------------------------------
// Relationship and property streams

TEST_F(StreamCallsTest, SuccessorAndPredecessorStreamsSeeUncommittedLinks) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // The committed successors are S0, S1 and S2. Appending S4 and unlinking S1 leaves S0, S2, S4 in
  // that order, although neither change has been committed.
  Link(box_, "holds", shapes_[4]);
  Ok(KvCtxRemoveSuccessors(ctx_, box_, "holds", 1, shapes_[1]), "unlink");

  KvStream stream = 0;
  Ok(KvCtxOpenSuccessorsStream(ctx_, &stream, box_, "holds"), "successors by name");
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[0], shapes_[2], shapes_[4]}));
  Ok(KvCtx_OpenSuccessorsStream(ctx_, &stream, box_, holds_), "successors by identifier");
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[0], shapes_[2], shapes_[4]}));

  // holds is no relationship of Shape: the name is found among all relationships.
  Ok(KvCtxOpenPredecessorsStream(ctx_, &stream, shapes_[4], "holds"), "predecessors by name");
  // The link from the box to S4 exists only in this transaction, so the inverse direction takes
  // pending links into account too.
  EXPECT_EQ(DrainAndClose(stream), std::vector<KvOid>{box_});
  Ok(KvCtx_OpenPredecessorsStream(ctx_, &stream, shapes_[1], holds_), "predecessors of an unlinked shape");
  EXPECT_TRUE(DrainAndClose(stream).empty());

  // For successors the name must belong to the class of the object, unlike the predecessor lookup
  // above. Shape has no relationship holds, so the open fails and leaves neither a handle nor a
  // changed state.
  EXPECT_TRUE(FailsWith(KvCtxOpenSuccessorsStream(ctx_, &stream, shapes_[0], "holds"),
                        STS_KORVANE_NOSUCHCLASSREL, "Invalid relationship holds for class Shape"));
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(State(), TRANSACTION);
}

// One answer of KvNextProperty. The flag is 1 when the object has a value or a link for the
// property and 0 when it has none.
struct PropertyEntry {
  KvOid property;
  int flag;
  bool operator==(const PropertyEntry& other) const {
    return property == other.property && flag == other.flag;
  }
};

TEST_F(StreamCallsTest, PropertyStreamsListPropertiesWithTheirFlags) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // Only weight is given a value; size stays unset although it is not nullable. The transaction is
  // never committed, and TearDown aborts it.
  KvOid fresh = 0;
  Ok(KvCtxCreateObject(ctx_, &fresh, "Shape"), "fresh shape");
  int32_t weight = 4;
  Ok(KvCtxSetValue(ctx_, fresh, "weight", KV_INTEGER, &weight, 0), "weight");
  KvOid empty_box = 0;
  Ok(KvCtxCreateObject(ctx_, &empty_box, "Box"), "empty box");

  // Reads a property stream to its end and closes it, as DrainAndClose does for objects. The last,
  // failing call must clear the property in the reused entry.
  auto read_all = [&](KvStream stream) {
    std::vector<PropertyEntry> out;
    PropertyEntry entry{};
    KvStatus st;
    while ((st = KvCtxNextProperty(ctx_, stream, &entry.property, &entry.flag)) == STS_KORVANE_SUCCESS) {
      out.push_back(entry);
    }
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(entry.property, 0u);
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return out;
  };

  // The opening calls for attributes, relationships and inverse relationships share one signature,
  // so a function pointer lets one loop cover them all.
  struct Case {
    const char* what;
    KvStatus (*open)(KvContext*, KvStream*, KvOid);
    KvOid object;
    std::vector<PropertyEntry> expected;
  };
  // Attributes and relationships are listed from the class, so an empty box still reports holds
  // with flag 0. Inverse relationships are listed only where a link exists, so a loose shape gives
  // an empty list and not heldBy with flag 0.
  const Case cases[] = {
      {"attributes of a committed shape",
       KvCtxOpenAttributesStream,
       shapes_[0],
       {{name_, 1}, {size_, 1}, {weight_, 1}}},
      {"attributes of a new shape with one value",
       KvCtxOpenAttributesStream,
       fresh,
       {{name_, 0}, {size_, 0}, {weight_, 1}}},
      {"relationships of a holding box", KvCtxOpenRelationshipsStream, box_, {{holds_, 1}}},
      {"relationships of an empty box", KvCtxOpenRelationshipsStream, empty_box, {{holds_, 0}}},
      {"inverse relationships of a held shape",
       KvCtxOpenInverseRelationshipsStream,
       shapes_[0],
       {{held_by_, 1}}},
      {"inverse relationships of a loose shape", KvCtxOpenInverseRelationshipsStream, shapes_[5], {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvStream stream = 0;
    ASSERT_EQ(c.open(ctx_, &stream, c.object), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(State(), STREAMMODIFCONTEXT);
    // The order is compared as well: attributes are expected in the order in which CreateSchema
    // linked them to the class.
    EXPECT_TRUE(read_all(stream) == c.expected);
    EXPECT_EQ(State(), TRANSACTION);
  }

  KvStream stream = 0;
  Ok(KvCtxOpenAttributesStream(ctx_, &stream, shapes_[0]), "attributes");
  KvOid next = 0;
  EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, stream, &next), STS_KORVANE_INVALMAPFUNCTION,
                        "You cannot use \"KvNextObject\" on <Object Attribute Stream 0x"));
  KvOid property = 0;
  // The flag output is required, even for a caller interested only in the property.
  EXPECT_EQ(KvCtxNextProperty(ctx_, stream, &property, nullptr), STS_KORVANE_NULLPOINTER);
  Ok(KvCtxCloseStream(ctx_, stream), "close");
}

// ---------------------------------------------------------------------------------------
// Entry-point streams

TEST_F(StreamCallsTest, EntryPointStreamMergesPendingEntries) {
  // The five shapes of one name are committed first, so that they come from the server as entries
  // of a single key and need more than one batch of two.
  Ok(KvCtxStartTransaction(ctx_, 0), "duplicates");
  std::vector<KvOid> dups;
  for (int i = 0; i < 5; ++i) dups.push_back(NewShape("Shape", "Dup", 300 + i, 0));
  Ok(KvCtxCommitTransaction(ctx_, nullptr, nullptr), "commit duplicates");

  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // Shares the name of the committed S2 but is a circle and still pending, so it tests the merge,
  // the order and the class filter at once.
  const KvOid twin = NewShape("Circle", "S2", 200, 0);
  KvStream stream = 0;
  // Keys ignore case unless the dictionary says otherwise.
  Ok(KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>("s2"), "names", nullptr, 0), "by name");
  // The pending entry comes before the one from the server.
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{twin, shapes_[2]}));

  Ok(KvCtx_OpenEntryPointStream(ctx_, &stream, const_cast<char*>("S2"), names_, circle_class_, 1),
     "by identifier, circles only");
  // The committed S2 has the same key but is a plain Shape, so the filter on Circle drops it.
  EXPECT_EQ(DrainAndClose(stream), std::vector<KvOid>{twin});

  // One key's objects over several server batches, less a deletion.
  Ok(KvCtxRemoveObject(ctx_, dups[1]), "delete a duplicate");
  Ok(KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>("dup"), "names", nullptr, 2), "batches");
  const std::vector<KvOid> found = DrainAndClose(stream);
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(SetOf(found), SetOf({dups[0], dups[2], dups[3], dups[4]}));

  Ok(KvCtxRemoveObject(ctx_, shapes_[2]), "delete");
  Ok(KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>("S2"), "names", "Shape", 0), "after delete");
  // The twin is a circle and still passes the filter "Shape", so the filter accepts subclasses.
  EXPECT_EQ(DrainAndClose(stream), std::vector<KvOid>{twin});

  const std::string long_key(257, 'k');
  EXPECT_TRUE(FailsWith(
      KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>(long_key.c_str()), "names", nullptr, 0),
      STS_KORVANE_INVALSTRINGSIZE, "String kkkk"));
  EXPECT_EQ(stream, 0);
  EXPECT_TRUE(
      FailsWith(KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>("S2"), "nodict", nullptr, 0),
                STS_KORVANE_NOSUCHEPDICT, "nodict"));
  // The dictionary is built on the attribute name, which Box does not have, so Box cannot serve as
  // a filter.
  EXPECT_TRUE(FailsWith(KvCtxOpenEntryPointStream(ctx_, &stream, const_cast<char*>("S2"), "names", "Box", 0),
                        STS_KORVANE_NOSUCHCLASSATT, "Box"));
  EXPECT_EQ(State(), TRANSACTION);
}

// ---------------------------------------------------------------------------------------
// Index streams

TEST_F(StreamCallsTest, IndexStreamsMergeLocalEntriesInScanOrder) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // Size 3, as S3: an added entry comes before a server entry of the same key.
  const KvOid added = NewShape("Shape", "A", 3, 99);
  // Together with the added shape this gives all three kinds of local change to the index: an
  // entry added at 3, one removed at 2 and one moved from 4 to 50.
  Ok(KvCtxRemoveObject(ctx_, shapes_[2]), "delete");
  int32_t moved = 50;
  Ok(KvCtxSetValue(ctx_, shapes_[4], "size", KV_INTEGER, &moved, 0), "move out of range");

  int32_t low = 1, high = 5;
  // Bounds are passed as arrays of pointers, one for each key segment, and both ends belong to the
  // range.
  void* start[1] = {&low};
  void* end[1] = {&high};
  struct Case {
    KvDirection direction;
    KvSize per_call;
    std::vector<KvOid> expected;
  };
  // The range 1 to 5 holds S1 with 1, the added shape and S3 with 3, and S5 with 5; S2 is deleted
  // and S4 now lies at 50. Reading backwards reverses the keys, but within key 3 the added entry
  // still comes first. The number of entries per call must not change the result.
  const Case cases[] = {
      {KVDIRECT, 1, {shapes_[1], added, shapes_[3], shapes_[5]}},
      {KVDIRECT, 0, {shapes_[1], added, shapes_[3], shapes_[5]}},
      {KVREVERSE, 1, {shapes_[5], added, shapes_[3], shapes_[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", per call " << c.per_call);
    KvStream stream = 0;
    ASSERT_EQ(
        KvCtxOpenIndexEntriesStream(ctx_, &stream, "bySize", nullptr, c.direction, 1, start, end, c.per_call),
        STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> got;
    // No stored size is -1, so a key that was not filled in would be noticed.
    int32_t size = -1;
    void* keys[1] = {&size};
    KvOid next = 0;
    KvStatus st;
    while ((st = KvCtxNextIndexEntry(ctx_, stream, keys, &next)) == STS_KORVANE_SUCCESS) {
      got.push_back(next);
      // The key comes back with its object.
      const auto at = std::find(shapes_.begin(), shapes_.end(), next);
      // The position in shapes_ is the size given at creation, so finding S3 at position 3 means
      // key 3. The added shape is not in that list and needs its own value. The moved S4 would
      // break the rule, but it lies outside the range.
      EXPECT_EQ(size, next == added ? 3 : static_cast<int32_t>(at - shapes_.begin()));
    }
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS);
  }

  // Objects only, by identifier, over an open upper end: the moved shape comes after the
  // others, and the circles (sizes from 100) last.
  KvStream stream = 0;
  Ok(KvCtx_OpenIndexObjectsStream(ctx_, &stream, by_size_, shape_class_, KVDIRECT, 1, start, nullptr, 2),
     "objects");
  EXPECT_EQ(Drain(stream), (std::vector<KvOid>{shapes_[1], added, shapes_[3], shapes_[5], shapes_[4],
                                               circles_[0], circles_[1], circles_[2]}));
  Ok(KvCtxCloseStream(ctx_, stream), "close");
}

// Shows that each segment of a composite key is tested against its own bounds, both when entries
// are selected and when the bounds themselves are checked.
TEST_F(StreamCallsTest, IndexRangesAreBoxesSegmentBySegment) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  // Size inside the range, weight outside it: not returned.
  NewShape("Shape", "Outside", 2, 1);
  const KvOid inside = NewShape("Shape", "Inside", 2, 7);
  // The box allows sizes 1 to 3 and weights 6 to 9. The entry (2, 1) sorts between (1, 6) and (3,
  // 9), so comparing whole keys would let it in; its weight of 1 lies below 6 and keeps it out.
  int32_t start_values[2] = {1, 6}, end_values[2] = {3, 9};
  void* start[2] = {&start_values[0], &start_values[1]};
  void* end[2] = {&end_values[0], &end_values[1]};
  KvStream stream = 0;
  Ok(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySizeWeight", "Shape", KVDIRECT, 2, start, end, 0), "box");
  // Sizes 1..3 with weights 9..7, and the new shape between S1 (1, 9) and S2 (2, 8).
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[1], inside, shapes_[2], shapes_[3]}));

  // The start above the end in some segment is refused.
  int32_t lower_first[2] = {1, 9}, higher_first[2] = {5, 3};
  // Taken as whole keys, (1, 9) comes before (5, 3), but in the second segment 9 is greater than
  // 3, so the interval is refused.
  void* a[2] = {&lower_first[0], &lower_first[1]};
  void* b[2] = {&higher_first[0], &higher_first[1]};
  EXPECT_TRUE(
      FailsWith(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySizeWeight", nullptr, KVDIRECT, 2, a, b, 0),
                STS_KORVANE_INVALINTERVAL, "Start value must be less or equal to end value"));
  // The bounds are swapped and only one criterion is used, so 5 against 1 in the first segment is
  // enough for the refusal.
  EXPECT_TRUE(
      FailsWith(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySizeWeight", nullptr, KVDIRECT, 1, b, a, 0),
                STS_KORVANE_INVALINTERVAL, "Start value must be less or equal to end value"));
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(State(), TRANSACTION);
}

// Goes through the refusals of an index open one by one. After each group the state must be what
// it was before the call, whether that was TRANSACTION or a stream state.
TEST_F(StreamCallsTest, IndexStreamArgumentsAreCheckedWithTheStateRestored) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  int32_t value = 1;
  // Two pointers to the same value, so that the call with two criteria on the one-segment index
  // has an array long enough for its count.
  void* values[2] = {&value, &value};
  KvStream stream = 5;
  EXPECT_TRUE(FailsWith(
      KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", nullptr, 0, 1, values, values, 0),
      STS_KORVANE_INVALDIRECTION, "Invalid direction. A direction should be equal to KVDIRECT or KVREVERSE"));
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(State(), TRANSACTION);

  // With a stream already open the state stays the stream state.
  KvStream open = 0;
  Ok(KvCtxOpenInstancesStream(ctx_, &open, "Box", 0), "another stream");
  EXPECT_TRUE(
      FailsWith(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", nullptr, 2, 1, values, values, 0),
                STS_KORVANE_INVALDIRECTION, "KVREVERSE"));
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  Ok(KvCtxCloseStream(ctx_, open), "close");
  EXPECT_EQ(State(), TRANSACTION);

  EXPECT_TRUE(
      FailsWith(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", nullptr, KVDIRECT, 2, values, values, 0),
                STS_KORVANE_INVALCRITERIANB, "2 should be less or equal to the index criteria number [1]"));
  // A single missing bound leaves that end open, as the test before last shows, but leaving out
  // both arrays is refused.
  EXPECT_EQ(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", nullptr, KVDIRECT, 1, nullptr, nullptr, 0),
            STS_KORVANE_NULLPOINTER);
  EXPECT_TRUE(FailsWith(
      KvCtxOpenIndexObjectsStream(ctx_, &stream, "noIndex", nullptr, KVDIRECT, 1, values, values, 0),
      STS_KORVANE_NOSUCHINDEX, "noIndex"));
  // bySize is linked to Shape, and Box is not one of its subclasses, so the index has no entries
  // to offer for it.
  EXPECT_TRUE(
      FailsWith(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", "Box", KVDIRECT, 1, values, values, 0),
                STS_KORVANE_NOSUCHCLASSINDEX, "Box"));
  EXPECT_EQ(State(), TRANSACTION);

  // An objects-only stream gives no keys.
  Ok(KvCtxOpenIndexObjectsStream(ctx_, &stream, "bySize", nullptr, KVDIRECT, 1, values, values, 0),
     "objects only");
  int32_t size = 0;
  void* keys[1] = {&size};
  KvOid next = 0;
  EXPECT_TRUE(FailsWith(KvCtxNextIndexEntry(ctx_, stream, keys, &next), STS_KORVANE_INVALMAPFUNCTION,
                        "You cannot use \"KvNextIndexEntry\" on <Index Stream 0x"));
  // The same call is accepted when no key array is passed, and then gives just the object.
  Ok(KvCtxNextIndexEntry(ctx_, stream, nullptr, &next), "entry without key");
  EXPECT_EQ(next, shapes_[1]);
  Ok(KvCtxCloseStream(ctx_, stream), "close");

  // Bound kinds travel to the server: strictly above 1 and below 4.
  int32_t low = 1, high = 4;
  void* start[1] = {&low};
  void* end[1] = {&high};
  unsigned char above[1] = {3}, below[1] = {5};
  Ok(KvCtx_OpenIndexObjectsStreamExt(ctx_, &stream, by_size_, 0, KVDIRECT, 1, start, above, end, below, 0),
     "ext");
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[2], shapes_[3]}));

  // Packed key texts: a type byte, a 16-bit length in host order, the value's bytes.
  auto packed = [](int32_t v) {
    std::string out(1, static_cast<char>(KV_INTEGER));
    const uint16_t length = sizeof v;
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
  };
  // Named strings keep the bytes alive until the open calls have returned, and from is used once
  // more below as an upper end.
  std::string from = packed(2), to = packed(3);
  Ok(KvCtx_OpenIndexObjectsStreamStr(ctx_, &stream, by_size_, shape_class_, KVDIRECT, 1, from.data(),
                                     to.data(), 0),
     "packed texts");
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[2], shapes_[3]}));
  // A null text leaves the lower end open. The packed 2 now serves as the upper end and is
  // included, which gives sizes 0, 1 and 2.
  Ok(KvCtx_OpenIndexObjectsStreamStr(ctx_, &stream, by_size_, 0, KVDIRECT, 1, nullptr, from.data(), 0),
     "open lower end");
  EXPECT_EQ(DrainAndClose(stream), (std::vector<KvOid>{shapes_[0], shapes_[1], shapes_[2]}));
}

// ---------------------------------------------------------------------------------------
// Version streams

TEST_F(StreamCallsTest, VersionStreamNeedsNoTransactionAndReportsShortBuffers) {
  Ok(KvCtxStartTransaction(ctx_, 0), "transaction");
  int32_t size = 42;
  Ok(KvCtxSetValue(ctx_, shapes_[0], "size", KV_INTEGER, &size, 0), "change");
  char* version = nullptr;
  // The name of the new version comes back in memory that the caller has to release with KvMFree,
  // so it is copied into a string first.
  Ok(KvCtxCommitTransaction(ctx_, "namedprefix", &version), "named commit");
  ASSERT_NE(version, nullptr);
  const std::string committed = version;
  KvMFree(version);

  KvStream stream = 0;
  Ok(KvCtxOpenVersionStream(ctx_, &stream), "open in CONNECTED");
  // In CONNECTED, opening a version stream leaves the state alone, unlike the class streams, which
  // cannot be opened there at all.
  EXPECT_EQ(State(), CONNECTED);
  EXPECT_EQ(KvCtxOpenVersionStream(ctx_, nullptr), STS_KORVANE_NULLPOINTER);

  char name[KV_VERSION_NAME_MAX_LEN + 1];
  // Filled with x so that the check of the first character can tell a cleared buffer from an
  // untouched one.
  memset(name, 'x', sizeof name);
  // Four bytes cannot hold the version name. The call reports this and leaves an empty string, not
  // a shortened name.
  EXPECT_EQ(KvCtxNextVersion(ctx_, stream, name, 4), STS_KORVANE_NOTENOUGHSPACE) << KvError();
  EXPECT_EQ(name[0], 0);
  // Not a stream of objects: the handle check lets it pass, the stream refuses.
  KvOid next = 0;
  EXPECT_TRUE(FailsWith(KvCtxNextObject(ctx_, stream, &next), STS_KORVANE_INVALMAPFUNCTION,
                        "You cannot use \"KvNextObject\" on <Time Stream 0x"));
  EXPECT_EQ(KvCtxNextVersion(ctx_, 9, name, sizeof name), STS_KORVANE_INVALSTREAM);
  EXPECT_EQ(KvCtxNextVersion(ctx_, stream, nullptr, sizeof name), STS_KORVANE_NULLPOINTER);
  Ok(KvCtxCloseStream(ctx_, stream), "close");

  // A new stream starts from the beginning, so the list below is complete whatever the short read
  // did to the position of the first one.
  Ok(KvCtxOpenVersionStream(ctx_, &stream), "reopen");
  std::vector<std::string> names;
  KvStatus st;
  while ((st = KvCtxNextVersion(ctx_, stream, name, sizeof name)) == STS_KORVANE_SUCCESS)
    names.push_back(name);
  EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
  // Only the presence of the committed name is checked, not its place in the list or how many
  // versions there are.
  EXPECT_NE(std::find(names.begin(), names.end(), committed), names.end()) << committed;
  Ok(KvCtxCloseStream(ctx_, stream), "close");
  EXPECT_EQ(State(), CONNECTED);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace streamcalls_test
