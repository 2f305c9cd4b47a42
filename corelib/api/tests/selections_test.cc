// Named selections against a development server: creation, names that clash (any case,
// or a class's name), the newest-record chain when records are freed in any order,
// reading through a selection stream, and the states the calls accept.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "kvobjects/metaschema.h"
#include "live_server.h"

namespace selections_test {

// The text says "(null)" rather than the handle that was passed: UnknownHandles gets this same
// message for a nonzero handle.
const std::string kInvalSelection = "(null) is not a valid selection for the selected database";

// Needs no server, so it sits outside the KVS_PROGRAM_PATH block and is built even without one.
// The handle 1 and the object 0 name nothing here; the null context has to be reported before
// either matters.
TEST(SelectionsArguments, NullContextAndOutputs) {
  KvStmt selection = 0;
  KvSize count = 0;
  KvOid oid = 0;
  KvStream stream = 0;
  EXPECT_EQ(KvCtxSelectionCreate(nullptr, &selection, "s", 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionFree(nullptr, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionSetName(nullptr, 1, "s"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionGet(nullptr, &selection, "s"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionGetNumberObjects(nullptr, &count, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionAddObject(nullptr, 1, oid), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionOpenStream(nullptr, &stream, 1), STS_KORVANE_NULLPOINTER);
}

#ifdef KVS_PROGRAM_PATH

// GoogleTest builds a new fixture object for each test, so each one has its own server object,
// context and selections. SetUp stops at a plain connection; a test starts the transaction or
// version access it needs itself, and may leave it open along with its selections, because
// TearDown ends it.
class SelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so ctx_ stays null. TearDown still runs after a skip
    // and relies on that null to know there is nothing to close.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server_.Log();
    // Two working calls are internal; their current-connection forms are the way in.
    KvConnection number = 0;
    // KvSelectionGetName and KvSelectionGetClass take no context argument and act on the current
    // connection. Without this step NameOf and the class checks would not reach the connection
    // held by ctx_.
    ASSERT_EQ(KvCtxGetContextOffset(ctx_, &number), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvSetCurrentConnection(number), STS_KORVANE_SUCCESS) << KvError();
    // The tests create their selections for this class, and the objects gathered below are
    // attributes, so they fit it.
    attribute_class_ = ctx_->PredefinedOid(kKvPdAttribute);
    // Objects to select: the attributes of the meta-schema.
    for (int32_t index : {kKvPdName, kKvPdDefaultValue, kKvPdNullable, kKvPdMaxSize}) {
      objects_.push_back(ctx_->PredefinedOid(index));
    }
  }
  void TearDown() override {
    if (ctx_ == nullptr) return;
    KvNoCurrentConnection();
    // The state is read once, before anything is ended. After a version access the abort below is
    // therefore called as well; neither result is checked, and the disconnect is the step that
    // must succeed.
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    if (state == VERSIONMODE || state == STREAMVERSIONMODE) KvCtxEndVersionAccess(ctx_);
    if (state != CONNECTED && state != INITED) KvCtxAbortTransaction(ctx_);
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxFreeContext(ctx_), STS_KORVANE_SUCCESS);
  }

  // The helpers that return a value use EXPECT, since GoogleTest's ASSERT macros only compile in
  // functions returning void. After a failure the test goes on with whatever handle is left, 0 if
  // the call wrote none.
  KvStmt Create(const char* name) {
    KvStmt selection = 0;
    EXPECT_EQ(KvCtxSelectionCreate(ctx_, &selection, name, attribute_class_), STS_KORVANE_SUCCESS) << KvError();
    return selection;
  }
  // A null name asks for the newest record instead of looking one up by name.
  KvStmt Newest() {
    KvStmt selection = 0;
    EXPECT_EQ(KvCtxSelectionGet(ctx_, &selection, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return selection;
  }
  // The library hands over the name's memory, so it is copied into a string before KvMFree
  // releases it. A null name becomes "<unnamed>", because a std::string must not be built from a
  // null pointer.
  std::string NameOf(KvStmt selection) {
    char* name = nullptr;
    EXPECT_EQ(KvSelectionGetName(&name, selection), STS_KORVANE_SUCCESS) << KvError();
    std::string text = name != nullptr ? name : "<unnamed>";
    KvMFree(name);
    return text;
  }
  KvConnectionState State() {
    KvConnectionState state = INITED;
    EXPECT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
    return state;
  }
  // Everything the stream gives, then the stream closed.
  std::vector<KvOid> ReadAndClose(KvStream stream) {
    // Reading starts where the stream stands, so objects already fetched are not in the result.
    // The loop stops at the first status other than success, and the check after it demands end of
    // stream, so a read error cannot pass for a short list.
    std::vector<KvOid> read;
    KvOid oid = 0;
    KvStatus st;
    while ((st = KvCtxNextObject(ctx_, stream, &oid)) == STS_KORVANE_SUCCESS) read.push_back(oid);
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return read;
  }
  KvSize CountOf(KvStmt selection) {
    KvSize count = 0;
    EXPECT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, selection), STS_KORVANE_SUCCESS) << KvError();
    return count;
  }

  // Members are destroyed only after TearDown, so the disconnect takes place while the server
  // object still exists.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
  KvOid attribute_class_ = 0;
  std::vector<KvOid> objects_;
};

TEST_F(SelectionsTest, CreateNameAndFind) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt buyers = Create("Buyers");
  ASSERT_GT(buyers, 0);
  EXPECT_EQ(NameOf(buyers), "Buyers");
  KvOid class_oid = 0;
  ASSERT_EQ(KvSelectionGetClass(&class_oid, buyers), STS_KORVANE_SUCCESS);
  EXPECT_EQ(class_oid, attribute_class_);
  KvStmt found = 0;
  // Lookup ignores case too: the record created as "Buyers" is found as "BUYERS".
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &found, "BUYERS"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(found, buyers);

  // A name taken in another case, or a class's name, is refused; the refused record does
  // not linger as the newest one.
  KvStmt refused = 7;
  // The message quotes both spellings, the one asked for and the one stored. The output starts at
  // 7, so the 0 expected next shows that a refused create clears it.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionCreate(ctx_, &refused, "buyers", attribute_class_),
                                STS_KORVANE_SELECTIONEXISTS,
                                "\"buyers\" is already the name of the selection <Selection \"Buyers\">"));
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(Newest(), buyers);
  const KvStmt other = Create("Sellers");
  // Renaming follows the same clash rules as creating. After both refusals the record must still
  // be called "Sellers", which shows that a failed rename changes nothing.
  EXPECT_EQ(KvCtxSelectionSetName(ctx_, other, "bUYERS"), STS_KORVANE_SELECTIONEXISTS);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionSetName(ctx_, other, "kvattribute"), STS_KORVANE_CLASSEXISTS,
                                "\"kvattribute\" is already the name of the class"));
  EXPECT_EQ(NameOf(other), "Sellers");
  // Renaming a record to its own name in another case is no clash.
  EXPECT_EQ(KvCtxSelectionSetName(ctx_, other, "SELLERS"), STS_KORVANE_SUCCESS) << KvError();

  // Names of up to 32 characters.
  const std::string longest(32, 'n');
  // This name has 33 characters, one over the limit, and the old name stays. The 32-character one
  // below is the longest accepted.
  EXPECT_EQ(KvCtxSelectionSetName(ctx_, other, (longest + "x").c_str()), STS_KORVANE_INVALNAMESIZE);
  EXPECT_EQ(NameOf(other), "SELLERS");
  EXPECT_EQ(KvCtxSelectionSetName(ctx_, other, longest.c_str()), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(NameOf(other), longest);

  // The variable still holds the handle of "Buyers" from the earlier lookup, so the 0 checked
  // below proves that a failed lookup resets it.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionGet(ctx_, &found, "nobody"), STS_KORVANE_NOSUCHSELECTION,
                                "Selection \"nobody\" is unknown"));
  EXPECT_EQ(found, 0);
}

TEST_F(SelectionsTest, ObjectsKeptInOrderWithoutDuplicates) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt selection = Create("picked");
  EXPECT_EQ(CountOf(selection), 0u);
  // Adding an object again succeeds but has no effect. The four adds are objects 0, 1, 0 and 2,
  // which gives a count of 3 and the reading order 0, 1, 2: an object keeps the place of its first
  // add.
  for (KvOid oid : {objects_[0], objects_[1], objects_[0]}) {
    ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, oid), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, objects_[2]), STS_KORVANE_SUCCESS);
  EXPECT_EQ(CountOf(selection), 3u);
  KvStream stream = 0;
  ASSERT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, selection), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ReadAndClose(stream), (std::vector<KvOid>{objects_[0], objects_[1], objects_[2]}));
}

// No object (0) and an object this transaction deleted are refused, as a fetch of them
// is; the selection holds neither, and the transaction goes on.
TEST_F(SelectionsTest, NoObjectAndADeletedOneAreRefused) {
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid gone = 0;
  // The object is a KvType while the selection is made for the attribute class, yet the status
  // expected below is the one for a deleted object.
  ASSERT_EQ(KvCtxCreateObject(ctx_, &gone, "KvType"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxRemoveObject(ctx_, gone), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt selection = Create("picked");
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionAddObject(ctx_, selection, 0), STS_KORVANE_OBJECTNOTFOUND,
                                "0x0 not found"));
  char deleted[64];
  // The expected text carries the object's number in hexadecimal, so it must be built at run time.
  // With at most 8 digits it takes 28 bytes including the terminator, well within the buffer.
  std::snprintf(deleted, sizeof deleted, "0x%x has been deleted", gone);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionAddObject(ctx_, selection, gone), STS_KORVANE_OBJECTDELETED, deleted));
  ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, objects_[0]), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(CountOf(selection), 1u);
  KvStream stream = 0;
  ASSERT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, selection), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ReadAndClose(stream), std::vector<KvOid>{objects_[0]});
  EXPECT_EQ(State(), TRANSACTION);
}

TEST_F(SelectionsTest, UnknownHandles) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt selection = Create("only");
  // Only one selection exists in this test, so a handle 5 higher names none.
  const KvStmt unknown = selection + 5;
  // The outputs start at nonzero values (3, 9 and 4) so that the zeros expected later can only
  // come from the failing calls.
  KvSize count = 3;
  KvOid class_oid = 9;
  char* name = nullptr;
  KvStream stream = 4;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionFree(ctx_, unknown), STS_KORVANE_INVALSELECTION, kInvalSelection));
  EXPECT_TRUE(
      kvtest::FailsWith(KvSelectionGetName(&name, unknown), STS_KORVANE_INVALSELECTION, kInvalSelection));
  EXPECT_EQ(KvCtxSelectionSetName(ctx_, 0, "x"), STS_KORVANE_INVALSELECTION);
  EXPECT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, unknown), STS_KORVANE_INVALSELECTION);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KvSelectionGetClass(&class_oid, unknown), STS_KORVANE_INVALSELECTION);
  EXPECT_EQ(class_oid, 0u);
  EXPECT_EQ(KvCtxSelectionAddObject(ctx_, unknown, objects_[0]), STS_KORVANE_INVALSELECTION);
  EXPECT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, unknown), STS_KORVANE_INVALSELECTION);
  EXPECT_EQ(stream, 0);
  // None of the refusals above may end the transaction or leave the connection in a stream state.
  EXPECT_EQ(State(), TRANSACTION);

  // A class that does not exist makes no selection.
  KvStmt made = 0;
  // Only failure is required here, whatever the status, together with a handle of 0.
  EXPECT_NE(KvCtxSelectionCreate(ctx_, &made, "ghost", 0x7ffffff0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(made, 0);
}

// Whichever record is freed, the newest record that remains is found with a null name.
TEST_F(SelectionsTest, NewestSurvivesFreesInAnyOrder) {
  // The records from oldest to newest run a, b, c; then a, c once b is freed; a, c, d; and back
  // through a, c and a to none. Each step checks the last one in that list.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt a = Create("a");
  const KvStmt b = Create("b");
  const KvStmt c = Create("c");
  EXPECT_EQ(Newest(), c);
  ASSERT_EQ(KvCtxSelectionFree(ctx_, b), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Newest(), c);
  const KvStmt d = Create("d");  // takes b's slot
  EXPECT_EQ(d, b);
  // Although d has the number b had before c was created, it is the newest: the order follows
  // creation, not the handle's value.
  EXPECT_EQ(Newest(), d);
  // Freeing the newest record must lead back to c, the one created before it that still exists,
  // and not to the slot b once had.
  ASSERT_EQ(KvCtxSelectionFree(ctx_, d), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Newest(), c);
  ASSERT_EQ(KvCtxSelectionFree(ctx_, c), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Newest(), a);
  ASSERT_EQ(KvCtxSelectionFree(ctx_, a), STS_KORVANE_SUCCESS);
  KvStmt none = 3;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionGet(ctx_, &none, nullptr), STS_KORVANE_NOSUCHSELECTION,
                                "Selection \"(null)\" is unknown"));
  EXPECT_EQ(none, 0);
}

TEST_F(SelectionsTest, StreamReadsTheObjectsAndHoldsTheSelection) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt selection = Create("streamed");
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, objects_[i]), STS_KORVANE_SUCCESS);

  KvStream stream = 0;
  ASSERT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, selection), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_GT(stream, 0);
  // Opening a stream moves the connection from TRANSACTION to this state; closing it in
  // ReadAndClose brings TRANSACTION back.
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  KvOid first = 0;
  ASSERT_EQ(KvCtxNextObject(ctx_, stream, &first), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(first, objects_[0]);

  // A second stream, or freeing the selection, is refused while the first is open, and
  // the connection stays in the state it had.
  KvStream second = 0;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSelectionOpenStream(ctx_, &second, selection),
                                STS_KORVANE_SELECTIONSTREAMOPEN, "\"<Selection \"streamed\">\" has open streams"));
  EXPECT_EQ(second, 0);
  EXPECT_EQ(State(), STREAMMODIFCONTEXT);
  EXPECT_EQ(KvCtxSelectionFree(ctx_, selection), STS_KORVANE_SELECTIONSTREAMOPEN);
  EXPECT_EQ(Newest(), selection);

  // One object was read before the refused calls, so two remain. Getting exactly these shows that
  // the refusals did not disturb the position of the open stream.
  EXPECT_EQ(ReadAndClose(stream), (std::vector<KvOid>{objects_[1], objects_[2]}));
  EXPECT_EQ(State(), TRANSACTION);
  // Tried only after the stream is closed, so the null output is the reason for the refusal and
  // not an open stream.
  EXPECT_EQ(KvCtxSelectionOpenStream(ctx_, nullptr, selection), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSelectionFree(ctx_, selection), STS_KORVANE_SUCCESS) << KvError();
}

// Selections outlive a version access but not an abort; outside a transaction or version
// access only adding objects works.
TEST_F(SelectionsTest, StatesAndLifetime) {
  KvStmt selection = 0;
  EXPECT_EQ(KvCtxSelectionCreate(ctx_, &selection, "early", attribute_class_), STS_KORVANE_NOTRANORVERSION);
  KvStream stream = 0;
  // No selection has been made, so handle 1 is unknown as well, but the connection's state is what
  // gets reported.
  EXPECT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, 1), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(State(), CONNECTED);

  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  selection = Create("kept");
  ASSERT_EQ(KvCtxSelectionOpenStream(ctx_, &stream, selection), STS_KORVANE_SUCCESS) << KvError();
  // The stream state depends on what was open before: this one under version access,
  // STREAMMODIFCONTEXT under a transaction.
  EXPECT_EQ(State(), STREAMVERSIONMODE);
  ASSERT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();

  EXPECT_EQ(KvCtxSelectionFree(ctx_, selection), STS_KORVANE_NOTRANORVERSION);
  // The free just refused left the record in place, so the add finds it. The count of 1 read later
  // inside the transaction shows that the object was kept.
  EXPECT_EQ(KvCtxSelectionAddObject(ctx_, selection, objects_[0]), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvStmt found = 0;
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &found, "KEPT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, selection);
  EXPECT_EQ(CountOf(selection), 1u);
  // The selection was created before this transaction began, yet the abort removes it too, as the
  // lookup in the next transaction shows.
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSelectionGet(ctx_, &found, "kept"), STS_KORVANE_NOSUCHSELECTION);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace selections_test
