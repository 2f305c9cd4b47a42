// Tests of the streams: class and entry-point streams merging the server's batches with the
// transaction's creations and deletions, the connection state around the stream table,
// the version stream, and the failures every stream shares.
#include "kvobjects/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/epchangemap.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "scripted_peer.h"

namespace streams_test {

// SetUp makes kB and kC the subclasses of kA, so a stream over kA covers three classes.
constexpr KvOid kA = 0x100;
constexpr KvOid kB = 0x101;  // created in the transaction
constexpr KvOid kC = 0x102;
// The identifier registered as the predefined subclasses relationship; the links from kA to its
// subclasses are stored under it.
constexpr KvOid kSubclassesRel = 0x3A0;

// A context whose server side of class enumeration is a table of batches per class.
class EnumContext : public KvContext {
 public:
  EnumContext() : KvContext(0, 65064) { SetBufferSize(65064); }

  // For each class, the replies the server side gives, one inner list per call. A class without an
  // entry answers with an empty, final batch.
  std::map<KvOid, std::vector<std::vector<KvOid>>> batches;
  // Classes the server was asked for, in order; a class served from local data alone does not
  // appear.
  std::vector<KvOid> started;
  std::vector<int32_t> ended_handles;
  // Returned by ClassEnumerationNext for as long as it is set. Starting a scan ignores it, so the
  // first batch still arrives.
  KvStatus next_failure = STS_KORVANE_SUCCESS;

 protected:
  // Starting a scan already delivers the first batch. The class identifier doubles as the handle,
  // which lets the later calls find the class without a table of open scans.
  KvStatus ClassEnumerationStart(KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle,
                                 int* ended) override {
    started.push_back(class_oid);
    *handle = static_cast<int32_t>(class_oid);
    // Starts again from the first batch, so a reopened stream sees the whole class.
    served_[class_oid] = 0;
    return Serve(class_oid, oids, count, ended);
  }
  KvStatus ClassEnumerationNext(int32_t handle, KvOid* oids, int32_t* count, int* ended) override {
    // Fails before Serve moves the batch counter, so a repeated call gets the batch that was
    // missed.
    if (next_failure != STS_KORVANE_SUCCESS) return next_failure;
    return Serve(static_cast<KvOid>(handle), oids, count, ended);
  }
  void ClassEnumerationEnd(int32_t handle) override { ended_handles.push_back(handle); }

 private:
  // Hands out the next batch and sets *ended together with the last one. For kC the first call
  // gives {0xC1, 0xC2} with ended 0, and the second gives {0xC3} with ended 1.
  KvStatus Serve(KvOid class_oid, KvOid* oids, int32_t* count, int* ended) {
    const auto& list = batches[class_oid];
    size_t& next = served_[class_oid];
    const std::vector<KvOid> none;
    const std::vector<KvOid>& batch = next < list.size() ? list[next] : none;
    ++next;
    // On entry *count is the room in the caller's array; on return it is the number of objects
    // written.
    EXPECT_LE(static_cast<int32_t>(batch.size()), *count);
    for (size_t i = 0; i < batch.size(); ++i) oids[i] = batch[i];
    *count = static_cast<int32_t>(batch.size());
    *ended = next >= list.size() ? 1 : 0;
    return STS_KORVANE_SUCCESS;
  }
  // Number of batches already handed out per class, which is also the index of the next one.
  std::map<KvOid, size_t> served_;
};

class StreamsTest : public ::testing::Test {
 protected:
  // Lays out the cases to merge: kB is new and has only local instances, kC has one local creation
  // and one local deletion on top of two server batches, and kA has server instances alone.
  void SetUp() override {
    ctx_.SetPredefinedOid(kKvPdSubclasses, kSubclassesRel);
    a_ = MakeClass(kA);
    b_ = MakeClass(kB);
    c_ = MakeClass(kC);
    const KvOid subclasses[] = {kB, kC};
    a_->AddRelValue(kSubclassesRel, kKvRelComplete)->InitPredefined(2, subclasses);
    // Marks the class as created in this transaction, which is why the stream is expected not to
    // ask the server for its instances.
    b_->SetStateBits(kKvStNew);
    b_->CreatedInstances().Push(0xB1);
    b_->CreatedInstances().Push(0xB2);
    c_->CreatedInstances().Push(0xC9);
    c_->DeletedInstances().Push(0xC2);
    ctx_.batches[kC] = {{0xC1, 0xC2}, {0xC3}};
    ctx_.batches[kA] = {{0xA1, 0xA2}};  // a full batch, then an empty one
  }

  // Puts a complete class into the cache and returns the plain pointer, so that SetUp can add
  // instances to it directly.
  KvClassObj* MakeClass(KvOid oid) {
    auto* cls = new KvClassObj();
    cls->SetOid(oid);
    cls->SetLoadState(kKvLoadComplete);
    ctx_.Insert(cls, kKvKindClass);
    return cls;
  }

  // Reads to the end; the status that ended the reading in *last.
  static std::vector<KvOid> ReadAll(KvStreamBase* stream, KvStatus* last) {
    std::vector<KvOid> out;
    KvOid oid = 0;
    while ((*last = stream->NextObject(&oid)) == STS_KORVANE_SUCCESS) out.push_back(oid);
    // When reading stops, the output must be 0 and not the last object, so a caller that misses
    // the status does not handle an object twice.
    EXPECT_EQ(oid, 0u);
    return out;
  }

  EnumContext ctx_;
  KvClassObj* a_ = nullptr;
  KvClassObj* b_ = nullptr;
  KvClassObj* c_ = nullptr;
};

// Trace: kC gives its creation 0xC9, then 0xC1 (0xC2 is deleted), then 0xC3 from the second batch;
// kB gives 0xB2 and 0xB1; kA gives 0xA2 and 0xA1.
TEST_F(StreamsTest, ClassStreamServesCreationsFirstAndSkipsDeletionsAcrossBatchesAndSubclasses) {
  KvClassStream stream(&ctx_, 2);
  ASSERT_EQ(stream.Open(a_, &ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvStatus last = STS_KORVANE_SUCCESS;
  // Subclasses before the class; within a batch last-first; C's deletion does not end C
  // nor keep the other classes back; B is new, so the server is not asked for it.
  EXPECT_EQ(ReadAll(&stream, &last), (std::vector<KvOid>{0xC9, 0xC1, 0xC3, 0xB2, 0xB1, 0xA2, 0xA1}));
  EXPECT_EQ(last, STS_KORVANE_ENDOFSTREAM);
  EXPECT_NE(std::string(KvError()).find("All values enumerated from <Class Stream 0x"), std::string::npos)
      << KvError();
  EXPECT_EQ(ctx_.started, (std::vector<KvOid>{kC, kA}));
  // Both scans are already ended here, before Close, so a scan is released once its class has been
  // read through.
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kC, kA}));
  KvOid oid = 7;
  EXPECT_EQ(stream.NextObject(&oid), STS_KORVANE_ENDOFSTREAM);  // stays at the end
  EXPECT_EQ(oid, 0u);
  // Reaching the end does not close the stream; Close has to come before it can be opened again.
  EXPECT_EQ(stream.Open(a_, &ctx_, 0), STS_KORVANE_STREAMOPENED);
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);

  // Reopened over the class alone.
  ASSERT_EQ(stream.Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  // With 1 as the last argument of Open the subclasses are left out, so only kA's own two objects
  // appear.
  EXPECT_EQ(ReadAll(&stream, &last), (std::vector<KvOid>{0xA2, 0xA1}));
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
}

TEST_F(StreamsTest, ClassStreamPassesOnAServerFailureAndEndsTheScanOnClose) {
  // Two batches are needed: the first comes with the start of the scan, so only fetching the
  // second goes through the call that fails.
  ctx_.batches[kA] = {{0xA1, 0xA2}, {0xA3}};
  ctx_.next_failure = STS_KORVANE_CONNLOST;
  KvClassStream stream(&ctx_, 2);
  ASSERT_EQ(stream.Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  KvOid oid = 0;
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);
  // The failure reaches the caller as it is and not as the end of the stream, and the stream stays
  // open for another try.
  EXPECT_EQ(stream.NextObject(&oid), STS_KORVANE_CONNLOST);
  ctx_.next_failure = STS_KORVANE_SUCCESS;
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);  // the batch is asked for again
  EXPECT_EQ(oid, 0xA3u);
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
  // One scan was started and one is ended, although a fetch failed in between.
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kA}));
}

// A class stream answers calls meant for other kinds with one common error. The stream is never
// opened here, so the kind of call is checked before the open state.
TEST_F(StreamsTest, CallsOfAnotherStreamKindNameTheFunctionAndTheStream) {
  KvClassStream stream(&ctx_, 0);
  KvOid oid = 0;
  int flag = 0;
  uint32_t length = 8;
  char buffer[8];
  const struct {
    KvStatus status;
    const char* function;
  } cases[] = {
      {stream.NextProperty(&oid, &flag), "KvNextProperty"},
      {stream.NextVersion(buffer, &length), "KvNext..."},
      {stream.NextIndexEntry(&oid, nullptr), "KvNextIndexEntry"},
      {stream.SQLNextRow(), "KvSQLNextRow"},
      {stream.SQLGetRowListElements(1, 0, nullptr, nullptr, 0), "KvSQLMGetColumnValue"},
  };
  // The names serve only as labels if a check fails; the full message text is compared once,
  // below.
  for (const auto& c : cases) EXPECT_EQ(c.status, STS_KORVANE_INVALMAPFUNCTION) << c.function;
  // Called again because KvError holds the text of the latest failure, which after the table
  // belongs to a different function.
  EXPECT_EQ(stream.NextProperty(&oid, &flag), STS_KORVANE_INVALMAPFUNCTION);
  const std::string expected = std::string("KORVANE-E-INVALMAPFUNCTION, You cannot use \"KvNextProperty\" on ") +
                               stream.DisplayName(nullptr);
  EXPECT_EQ(std::string(KvError()), expected);
}

// The first bound stream moves the connection from TRANSACTION to STREAMMODIFCONTEXT, and the
// state comes back only when the last one closes, whatever the order of closing.
TEST_F(StreamsTest, TheLastStateBoundStreamToCloseRestoresTheState) {
  ctx_.SetState(TRANSACTION);
  // Allocated with new because the stream table takes the stream over when KvStreamEnter succeeds;
  // the test does not delete it afterwards.
  auto* first = new KvClassStream(&ctx_, 0);
  auto* second = new KvClassStream(&ctx_, 0);
  ASSERT_EQ(first->Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  ASSERT_EQ(second->Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  int32_t h1 = 0;
  int32_t h2 = 0;
  ASSERT_EQ(KvStreamEnter(&ctx_, first, &h1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), STREAMMODIFCONTEXT);
  ASSERT_EQ(KvStreamEnter(&ctx_, second, &h2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(h2, h1 + 1);
  ASSERT_EQ(KvStreamClose(&ctx_, h1), STS_KORVANE_SUCCESS);
  // The second stream is still open, so restoring TRANSACTION at this point would be too early.
  EXPECT_EQ(ctx_.State(), STREAMMODIFCONTEXT);
  EXPECT_EQ(KvStreamClose(&ctx_, h1), STS_KORVANE_INVALSTREAM);
  char expected[96];
  // The message prints the handle in hexadecimal, so the expected text is built from the handle
  // instead of being written out.
  snprintf(expected, sizeof expected, "KORVANE-E-INVALSTREAM, <KvStream %x> is not a valid stream for the selected database",
           static_cast<unsigned>(h1));
  EXPECT_STREQ(KvError(), expected);

  // A state-bound stream cannot be closed outside a stream state.
  ctx_.SetState(SRVCHECK);
  // The refusal leaves the stream in the table: the same handle closes without trouble once the
  // state is put back.
  EXPECT_EQ(KvStreamClose(&ctx_, h2), STS_KORVANE_INVALOP);
  EXPECT_STREQ(KvError(),
               "KORVANE-E-INVALOP, Invalid operation. Function \"KvCloseStream\" is not allowed in this context "
               "(SRVCHECK)");
  ctx_.SetState(STREAMMODIFCONTEXT);
  ASSERT_EQ(KvStreamClose(&ctx_, h2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), TRANSACTION);
  // Neither stream was read, yet each accounts for one ended scan, so no scan is left open on the
  // server side.
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kA, kA}));
}

TEST_F(StreamsTest, StreamsNeedATransactionExceptTheVersionStream) {
  ctx_.SetState(CONNECTED);
  auto* instances = new KvClassStream(&ctx_, 0);
  // A non-zero start value shows that a refused entry sets the handle to 0.
  int32_t handle = 5;
  EXPECT_EQ(KvStreamEnter(&ctx_, instances, &handle), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(ctx_.State(), CONNECTED);
  // After a refusal the stream still belongs to the caller, unlike after a successful entry.
  delete instances;

  auto* versions = new KvTimeStream(&ctx_);
  // This stream is not bound to the connection state: it is accepted without a transaction, and
  // neither entering nor closing changes CONNECTED.
  ASSERT_EQ(KvStreamEnter(&ctx_, versions, &handle), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), CONNECTED);
  ASSERT_EQ(KvStreamClose(&ctx_, handle), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), CONNECTED);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Streams that read from a scripted server.

namespace streams_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

constexpr KvOid kPerson = 0x100;
constexpr KvOid kName = 0x300;
constexpr KvOid kDictionary = 0x700;
// The relationship that leads from an attribute to its entry-point dictionaries; SetUp uses it to
// link kName to kDictionary.
constexpr KvOid kEntryPointList = 0x332;

// Connects a real context to a scripted peer. Members are destroyed in reverse order, so the
// context goes first, then the settings and the peer, and last the data its handlers use.
class ServerStreamsTest : public ::testing::Test {
 protected:
  ServerStreamsTest() : settings_(peer_) {
    peer_.AnswerConnect({"kvs_tran_abort", "kvs_stime_enum_end"});
    // Five objects under "anna", handed out at most as many as asked per call; the
    // continuation state counts what was given.
    peer_.Handle("kvs_ep_read_objs_sl", [this](PeerCall& call) -> KvStatus {
      // The key comes with a separate length, so it is copied by that length and not read up to a
      // terminator.
      const std::string key(reinterpret_cast<const char*>(call.Bytes(3)), call.Value(4));
      std::lock_guard<std::mutex> lock(mutex_);
      keys_asked_.push_back(key);
      int32_t given = 0;
      // The continuation state travels with the call: it is read here, advanced and written back,
      // so the handler keeps no position of its own. With batches of two it goes 0, 2, 4, 5.
      std::memcpy(&given, call.Bytes(10), 4);
      const int32_t total = key == "anna" ? 5 : 0;
      int32_t asked = 0;
      std::memcpy(&asked, call.Bytes(8), 4);
      // Limits the batch to what is left. Asked for 2 with 4 already given, it returns min(2, 5 -
      // 4) = 1; for an unknown key the total is 0 and nothing is returned.
      const int32_t n = std::min(asked, total - given);
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t oid = 0x501 + static_cast<uint32_t>(given + i);
        std::memcpy(call.Bytes(7) + 4 * i, &oid, 4);
      }
      given += n;
      std::memcpy(call.Bytes(10), &given, 4);
      // Argument 8 works both ways: it brings the number asked for and takes back the number
      // given.
      call.SetCount(8, n);
      call.SetWord(9, total);
      return KvStatus{1};
    });
    peer_.Handle("kvs_stime_enum_start", [](PeerCall& call) -> KvStatus {
      call.SetWord(1, 42);
      return KvStatus{1};
    });
    peer_.Handle("kvs_stime_enum", [this](PeerCall& call) -> KvStatus {
      static const char* const kNames[] = {"spring", "a-rather-long-version-name"};
      std::lock_guard<std::mutex> lock(mutex_);
      if (version_ >= 2) return STS_KVS_ENDOFSTREAM;
      const char* name = kNames[version_];
      // The terminator counts towards the room needed: the second name has 26 characters and needs
      // 27 bytes. Returning before version_ moves on lets a retry with a larger buffer get the
      // same name.
      if (strlen(name) + 1 > call.Value(2)) return STS_KVS_KEYTOOBIG;
      std::memcpy(call.Bytes(1), name, strlen(name) + 1);
      call.SetWord(3, 1000 + version_);
      ++version_;
      return KvStatus{1};
    });
  }

  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    ASSERT_EQ(ctx_.ConnectInMode("127.0.0.1", "ShopDB", "user", "secret", kKvModeReadOnly), STS_KORVANE_SUCCESS)
        << KvError();
    // The context is made and connected read-only, and the cache is then switched to normal mode.
    // The qualified call selects the KvObjCache member explicitly.
    ctx_.KvObjCache::SetDataAccessMode(kKvModeNormal);
    // Sets the transaction handle directly, so the test does not have to start a transaction on
    // the peer.
    ctx_.SetTransactionHandle(77);
    auto* cls = new KvClassObj();
    cls->SetOid(kPerson);
    cls->SetLoadState(kKvLoadComplete);
    ctx_.Insert(cls, kKvKindClass);
    ctx_.SetPredefinedOid(kKvPdEntryPoint, kEntryPointList);
    auto* attribute = new KvAttributeObj(kName, nullptr, nullptr);
    attribute->SetOid(kName);
    attribute->SetLoadState(kKvLoadComplete);
    const KvOid dictionary = kDictionary;
    // Without this link a stream opened on kName would have no dictionary to look in, and the
    // pending changes, which are filed under kDictionary, would not be found.
    attribute->AddRelValue(kEntryPointList, kKvRelComplete)->InitPredefined(1, &dictionary);
    ctx_.Insert(attribute, kKvKindAttribute);
  }
  // Disconnects while the peer is still running; the members are destroyed only after TearDown.
  void TearDown() override { ctx_.KvObjMan::Disconnect(); }

  std::mutex mutex_;
  std::vector<std::string> keys_asked_;
  int version_ = 0;
  ScriptedPeer peer_;
  PeerSettings settings_;
  KvContext ctx_{kKvModeReadOnly, 65064};
};

TEST_F(ServerStreamsTest, EntryPointStreamMergesPendingEntriesWithSeveralServerBatches) {
  // Pending changes are filed under the folded key "anna". Opening the stream with "Anna" must
  // lead to the same record, or neither change would show in the result.
  KvEpKeyChanges* changes = ctx_.PendingEntryPoints().FindOrCreate("anna", 4, kDictionary);
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->NoteAdded(kPerson, 0x601));
  ASSERT_TRUE(changes->NoteRemoved(kPerson, 0x503));
  // Batches of two split the five objects into {0x501, 0x502}, {0x503, 0x504} and {0x505}. Each is
  // served from its end, which gives 0x502, 0x501, then 0x504 with 0x503 skipped, then 0x505.
  KvEntryPointStream stream(&ctx_, 2);
  ASSERT_EQ(stream.Open("Anna", 4, kName, 0, 1, &ctx_), STS_KORVANE_SUCCESS) << KvError();
  std::vector<KvOid> read;
  KvOid oid = 0;
  KvStatus last;
  while ((last = stream.NextObject(&oid)) == STS_KORVANE_SUCCESS) read.push_back(oid);
  EXPECT_EQ(last, STS_KORVANE_ENDOFSTREAM) << KvError();
  // The added object first; batches of two served last-first; the removed one skipped.
  EXPECT_EQ(read, (std::vector<KvOid>{0x601, 0x502, 0x501, 0x504, 0x505}));
  EXPECT_EQ(keys_asked_.front(), "anna");  // the dictionary is not case-sensitive
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);

  KvEntryPointStream idle(&ctx_, 0);
  // The only difference in kind from the call above is the fifth argument, 0 instead of 1. The
  // stream opens but ends at the first read, although the server has five objects for this key.
  ASSERT_EQ(idle.Open("anna", 4, kName, 0, 0, &ctx_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(idle.NextObject(&oid), STS_KORVANE_ENDOFSTREAM);
}

TEST_F(ServerStreamsTest, VersionStreamReportsAShortBufferAndTheEnd) {
  KvTimeStream stream(&ctx_);
  char name[64];
  uint32_t length = sizeof(name);
  EXPECT_EQ(stream.NextVersion(name, &length), STS_KORVANE_STREAMNOTOPENED);
  ASSERT_EQ(stream.Open(&ctx_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(stream.NextVersion(name, &length), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_STREQ(name, "spring");
  length = 8;
  // Eight bytes cannot hold the 27 needed. The server's "key too big" becomes the stream's own
  // status for a short buffer, and the stream does not move on.
  EXPECT_EQ(stream.NextVersion(name, &length), STS_KORVANE_NOTENOUGHSPACE);
  length = sizeof(name);
  ASSERT_EQ(stream.NextVersion(name, &length), STS_KORVANE_SUCCESS);  // the name is still there
  EXPECT_STREQ(name, "a-rather-long-version-name");
  EXPECT_EQ(stream.NextVersion(name, &length), STS_KORVANE_ENDOFSTREAM);
  EXPECT_NE(std::string(KvError()).find("All values enumerated from <Time Stream 0x"), std::string::npos)
      << KvError();
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Streams over a schema built in memory: index range checks, which fail before the
// server is asked, and property streams.

namespace streams_test {

constexpr KvOid kPdBase = 0x100;
// Gives each predefined item a distinct identifier from its index, for example 0x103 for index 3,
// so the tests can name schema items without a server.
KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

class SchemaStreamsTest : public ::testing::Test {
 protected:
  static constexpr KvOid kOwner = 0x1000;
  static constexpr KvOid kIndex = 0x3000;

  void SetUp() override { BuildSchema(); }

  // Kept apart from SetUp so that a derived fixture can connect its context first. It builds a
  // class "Owner" with integer attributes a and b, and an index over the two.
  void BuildSchema() {
    KvInstallClassFactory();
    KvInstallAttributeFactory(nullptr);
    KvInstallIndexFactories();
    KvBuildDaemonAttachmentIndex();
    // The identifiers must be in place before the predefined handles are made, and Make later
    // takes the class of its objects from those handles.
    for (int i = 0; i < kKvPredefinedCount; ++i) ctx_.SetPredefinedOid(i, Pd(i));
    ASSERT_EQ(KvMakePredefinedHandles(&ctx_), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvApplyMetaSchemaBootstrap(&ctx_), STS_KORVANE_SUCCESS) << KvError();
    Attribute(0x1100, "a");
    Attribute(0x1101, "b");
    KvObjHandle* owner = Make(kKvKindClass, kOwner, kKvPdClass);
    SetString(owner, Pd(kKvPdName), "Owner");
    Link(owner, Pd(kKvPdAttributes), {0x1100, 0x1101});
    index_ = static_cast<KvIndexObj*>(Make(kKvKindIndex, kIndex, kKvPdIndex));
    SetString(index_, Pd(kKvPdName), "ByAB");
    Link(index_, Pd(kKvPdCriteria), {0x1100, 0x1101});
    KvValueSlot* slot = index_->AddValueSlot(Pd(kKvPdCriteriaOrder), kKvIntegerList, kKvSlotFromServer);
    // The sort order is a list with one integer per criterion, so its single dimension is 2,
    // matching the two criteria linked above.
    const int32_t order[2] = {1, 1};
    const uint32_t dims[1] = {2};
    ASSERT_EQ(slot->type->Assign(&slot->value, order, 1, dims, ctx_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
    Link(index_, Pd(kKvPdClasses), {kOwner});
    // Runs last, once the index has its name, criteria, order and class, so that loading finds
    // them all.
    ASSERT_EQ(index_->OnLoad(&ctx_), STS_KORVANE_SUCCESS) << KvError();
  }

  // Makes an object of the given kind and puts it into the cache as if it had been loaded. The
  // metaschema must exist by then, because the class handle comes from the predefined table.
  KvObjHandle* Make(int32_t kind, KvOid oid, int class_index) {
    KvObjHandle* object = KvMakeKindObject(kind, &ctx_, nullptr, oid);
    object->SetOid(oid);
    object->SetClass(ctx_.Predefined(class_index));
    ctx_.Insert(object, kind);
    object->SetLoadState(kKvLoadComplete);
    return object;
  }
  void SetString(KvObjHandle* object, KvOid attribute, const std::string& text) {
    KvValueSlot* slot = object->AddValueSlot(attribute, kKvString, kKvSlotFromServer);
    ASSERT_EQ(slot->type->Assign(&slot->value, text.c_str(), 0, nullptr, ctx_.ObjectStream(), 0),
              STS_KORVANE_SUCCESS);
  }
  void SetInt(KvObjHandle* object, KvOid attribute, int32_t v) {
    KvValueSlot* slot = object->AddValueSlot(attribute, kKvInteger, kKvSlotFromServer);
    ASSERT_EQ(slot->type->Assign(&slot->value, &v, 0, nullptr, ctx_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  }
  static void Link(KvObjHandle* object, KvOid relationship, std::initializer_list<KvOid> successors) {
    std::vector<KvOid> list(successors);
    ASSERT_TRUE(object->AddRelValue(relationship, kKvRelComplete)
                    ->InitPredefined(static_cast<int32_t>(list.size()), list.data()));
  }
  // Creates the attribute together with its type object, whose identifier is the attribute's plus
  // 0x800: 0x1100 gets 0x1900. That keeps the types clear of the attributes, the owner and the
  // index.
  void Attribute(KvOid oid, const std::string& name) {
    KvObjHandle* type_object = Make(kKvKindType, oid + 0x800, kKvPdType);
    SetInt(type_object, Pd(kKvPdBasicType), kKvInteger);
    KvObjHandle* attribute = Make(kKvKindAttribute, oid, kKvPdAttribute);
    SetString(attribute, Pd(kKvPdName), name);
    Link(attribute, Pd(kKvPdAttributeType), {type_object->Oid()});
    // The owner does not exist yet when this runs. The link stores only the identifier, so the
    // order of creation does not matter here.
    Link(attribute, Pd(kKvPdAttributeOf), {kOwner});
  }

  KvContext ctx_{0, 65064};
  KvIndexObj* index_ = nullptr;
};

TEST_F(SchemaStreamsTest, RangesThatCannotBeScannedAreRefused) {
  const int32_t one = 1, three = 3, five = 5, nine = 9;
  // The bounds are checked one criterion at a time. From {1,9} to {5,3} the first pair is in
  // order, but 9 is above 3, so the range is refused even though {1,9} sorts before {5,3} as a
  // whole key.
  const void* start[2] = {&one, &nine};
  const void* end[2] = {&five, &three};
  // Used with direction -1: the start must be the lower bound even when scanning downwards, so 5
  // to 1 in the first criterion is refused.
  const void* low[2] = {&five, &one};
  const void* high[2] = {&one, &nine};
  const struct {
    const char* label;
    int32_t direction;
    int32_t criteria;
    const void* const* start;
    const void* const* end;
    KvStatus code;
  } cases[] = {
      {"direction 0", 0, 2, start, end, STS_KORVANE_INVALDIRECTION},
      {"three criteria", 1, 3, start, end, STS_KORVANE_INVALCRITERIANB},
      {"no values", 1, 2, nullptr, nullptr, STS_KORVANE_NULLPOINTER},
      {"box {1,9}-{5,3}", 1, 2, start, end, STS_KORVANE_INVALINTERVAL},
      {"start above end", -1, 2, low, high, STS_KORVANE_INVALINTERVAL},
  };
  for (const auto& c : cases) {
    KvIndexStream stream(&ctx_, 0, 1);
    EXPECT_EQ(stream.Open(index_, nullptr, c.direction, c.criteria, c.start, nullptr, c.end, nullptr, 0), c.code)
        << c.label << ": " << KvError();
    // A refused Open must leave the stream closed and not half set up.
    EXPECT_FALSE(stream.IsOpen()) << c.label;
  }
  // Repeats one case by itself, because the table's last failure has replaced the error text to be
  // compared.
  EXPECT_EQ(KvIndexStream(&ctx_, 0, 1).Open(index_, nullptr, 1, 3, start, nullptr, end, nullptr, 0),
            STS_KORVANE_INVALCRITERIANB);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALCRITERIANB, 3 should be less or equal to the index criteria number [2]");

  index_->SetStateBits(kKvStNew);
  KvIndexStream fresh(&ctx_, 0, 1);
  // No criteria are given, so the missing value arrays are not the reason for the refusal; the
  // same arguments open a stream on an index that is not new.
  EXPECT_EQ(fresh.Open(index_, nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, 0),
            STS_KORVANE_NOSCANNABLEINDEX);
  EXPECT_NE(std::string(KvError()).find("This index has been created during the current transaction"),
            std::string::npos)
      << KvError();
}

TEST_F(SchemaStreamsTest, AttributeStreamFlagsOnlyTheObjectsOwnValues) {
  KvObjHandle* owner = ctx_.Lookup(kOwner);
  // BuildSchema loads only the index, so the class is loaded here before an object is made from
  // it.
  ASSERT_EQ(owner->OnLoad(&ctx_), STS_KORVANE_SUCCESS) << KvError();
  KvObjHandle* object = owner->AsClass()->MakeClientObject(&ctx_, 0x5001);
  ASSERT_NE(object, nullptr);
  object->SetLoadState(kKvLoadComplete);
  // Only b gets a value. The stream still lists both attributes, with flag 0 for a and 1 for b.
  SetInt(object, 0x1101, 7);
  KvObjectAttributeStream stream(&ctx_);
  KvOid property = 0;
  int flag = 0;
  EXPECT_EQ(stream.NextProperty(&property, &flag), STS_KORVANE_STREAMNOTOPENED);
  ASSERT_EQ(stream.Open(object), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(stream.Open(object), STS_KORVANE_STREAMOPENED);
  std::vector<std::pair<KvOid, int>> read;
  while (stream.NextProperty(&property, &flag) == STS_KORVANE_SUCCESS) read.push_back({property, flag});
  EXPECT_EQ(read, (std::vector<std::pair<KvOid, int>>{{0x1100, 0}, {0x1101, 1}}));
  // At the end both outputs are cleared; the last pair read was {0x1101, 1}, so these zeros are
  // not left over.
  EXPECT_EQ(property, 0u);
  EXPECT_EQ(flag, 0);
  // The stream enumerates properties, so asking it for objects is refused as a wrong function even
  // while it is open.
  EXPECT_EQ(stream.NextObject(&property), STS_KORVANE_INVALMAPFUNCTION);
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Index streams against a scripted server holding four entries of (a, b) keys.

namespace streams_test {

// State shared between the peer's handlers and the test. The handlers take the mutex before they
// touch it.
struct IndexServer {
  std::mutex mutex;
  std::vector<std::pair<std::pair<int32_t, int32_t>, KvOid>> stored;   // in key order
  // A copy of stored made when a scan starts and reversed for a descending one, so stored keeps
  // its key order for the next scan.
  std::vector<std::pair<std::pair<int32_t, int32_t>, KvOid>> entries;  // in scan order
  // Position of the next entry to send, reset at the start of a scan; this server therefore
  // follows one scan at a time.
  size_t next = 0;
  int ended = 0;
};

// Adds a scripted server to the in-memory schema. The server returns all its entries whatever
// range was asked for, so the tests look at how the stream merges them with local changes.
class IndexScanTest : public SchemaStreamsTest {
 protected:
  IndexScanTest() : settings_(peer_) {
    peer_.AnswerConnect({"kvs_tran_abort"});
    IndexServer* s = &server_;
    peer_.Handle("kvs_mob_index_enum_start", [s](PeerCall& call) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->next = 0;
      s->entries = s->stored;
      // Argument 11 is 0 for a descending scan, and the entries are then sent from the highest key
      // down.
      if (call.Value(11) == 0) std::reverse(s->entries.begin(), s->entries.end());
      call.SetWord(2, 5);
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_index_enum_many", [s](PeerCall& call) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      int32_t asked = 0;
      std::memcpy(&asked, call.Bytes(4), 4);
      int32_t n = 0;
      // Stops at the number asked for or at the last entry, whichever comes first; a call after
      // the last entry returns a count of 0.
      for (; n < asked && s->next < s->entries.size(); ++n, ++s->next) {
        const auto& e = s->entries[s->next];
        // Keys travel packed, each the descriptor's 8-byte key length.
        if (call.Bytes(1) != nullptr) {
          // Entry n starts at byte 8 * n, with a first and b four bytes later: for the second
          // entry, a is at 8 and b at 12.
          std::memcpy(call.Bytes(1) + 8 * n, &e.first.first, 4);
          std::memcpy(call.Bytes(1) + 8 * n + 4, &e.first.second, 4);
        }
        std::memcpy(call.Bytes(3) + 4 * n, &e.second, 4);
      }
      // The key count is in bytes and the object count in entries, so a batch of two reports 16
      // and 2.
      call.SetCount(2, 8 * n);
      call.SetCount(4, n);
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_index_enum_end", [s](PeerCall&) -> KvStatus {
      std::lock_guard<std::mutex> lock(s->mutex);
      ++s->ended;
      return KvStatus{1};
    });
  }

  // Replaces the base SetUp, because the connection has to be made before the schema is built in
  // the context.
  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    ASSERT_EQ(ctx_.ConnectInMode("127.0.0.1", "ShopDB", "user", "secret", kKvModeReadOnly), STS_KORVANE_SUCCESS)
        << KvError();
    ctx_.KvObjCache::SetDataAccessMode(kKvModeNormal);
    ctx_.SetTransactionHandle(77);
    BuildSchema();
    // b is 1 throughout, inside the scanned range of 0 to 5, so what the tests filter out depends
    // on the local notes added below.
    server_.stored = {{{1, 1}, 0x501}, {{3, 1}, 0x503}, {{5, 1}, 0x505}, {{7, 1}, 0x507}};
    Note(true, 4, 1, 0x601);   // between two server entries
    Note(true, 4, 9, 0x602);   // inside the range in a, outside it in b
    Note(false, 5, 1, 0x505);  // removed in the transaction
  }
  // The context belongs to the base class and is destroyed after this fixture's peer, so it has to
  // disconnect here, while the peer still exists.
  void TearDown() override { ctx_.KvObjMan::Disconnect(); }

  // Records a local change for a key of two 4-byte segments, a at offset 0 and b at offset 4, the
  // same layout the server uses for its keys.
  void Note(bool added, int32_t a, int32_t b, KvOid oid) {
    KvKeyRecord key{};
    key.segment_length[0] = 4;
    key.segment_length[1] = 4;
    std::memcpy(key.bytes, &a, 4);
    std::memcpy(key.bytes + 4, &b, 4);
    KvKeyRecord* keys[1] = {&key};
    if (added) {
      index_->NoteAddedKeys(1, keys, oid);
    } else {
      index_->NoteRemovedKeys(1, keys, oid);
    }
  }

  // Scans a from 0 to 9 and b from 0 to 5 in batches of two. Passing null for keys opens an
  // objects-only stream; otherwise the key values are collected beside the objects.
  std::vector<KvOid> Scan(int32_t direction, std::vector<std::pair<int32_t, int32_t>>* keys) {
    const int32_t a0 = 0, b0 = 0, a1 = 9, b1 = 5;
    const void* start[2] = {&a0, &b0};
    const void* end[2] = {&a1, &b1};
    KvIndexStream stream(&ctx_, 2, keys == nullptr);
    EXPECT_EQ(stream.Open(index_, nullptr, direction, 2, start, nullptr, end, nullptr, 0), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> out;
    KvOid oid = 0;
    int32_t a = 0, b = 0;
    void* outputs[2] = {&a, &b};
    KvStatus status;
    while ((status = stream.NextIndexEntry(&oid, keys != nullptr ? outputs : nullptr)) == STS_KORVANE_SUCCESS) {
      out.push_back(oid);
      // Both values are copied out at once, because the stream writes the next entry's key into
      // the same a and b.
      if (keys != nullptr) keys->push_back({a, b});
    }
    EXPECT_EQ(status, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
    return out;
  }

  IndexServer server_;
  ScriptedPeer peer_;
  PeerSettings settings_;
};

// The local entry (4,1) falls between (3,1) and (5,1), so 0x601 follows 0x503. 0x505 is dropped as
// removed, and 0x602 because its b of 9 is above 5. The descending scan gives the same objects in
// reverse.
TEST_F(IndexScanTest, AddedEntriesMergeInKeyOrderAndRemovedOnesStayOut) {
  EXPECT_EQ(Scan(1, nullptr), (std::vector<KvOid>{0x501, 0x503, 0x601, 0x507}));
  EXPECT_EQ(Scan(-1, nullptr), (std::vector<KvOid>{0x507, 0x601, 0x503, 0x501}));
  std::vector<std::pair<int32_t, int32_t>> keys;
  EXPECT_EQ(Scan(1, &keys), (std::vector<KvOid>{0x501, 0x503, 0x601, 0x507}));
  EXPECT_EQ(keys, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 1}, {4, 1}, {7, 1}}));
  // Scan ran three times, and each run ended its scan on the server once.
  EXPECT_EQ(server_.ended, 3);
}

TEST_F(IndexScanTest, KeysAreRefusedOnAnObjectsOnlyStreamWithoutLocalEntries) {
  // Drops the changes noted in SetUp, leaving no local keys for the stream to merge.
  index_->ClearKeys();
  KvIndexStream stream(&ctx_, 0, 1);
  ASSERT_EQ(stream.Open(index_, nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, 0), STS_KORVANE_SUCCESS)
      << KvError();
  int32_t a = 0, b = 0;
  void* outputs[2] = {&a, &b};
  KvOid oid = 0;
  // The stream was made for objects only, so it holds no keys to hand out and refuses the call
  // instead of leaving a and b unset.
  EXPECT_EQ(stream.NextIndexEntry(&oid, outputs), STS_KORVANE_INVALMAPFUNCTION);
  EXPECT_NE(std::string(KvError()).find("You cannot use \"KvNextIndexEntry\" on <Index Stream 0x"),
            std::string::npos)
      << KvError();
  // The refused call used up nothing: the first object is still 0x501. With no criteria given, the
  // scan covers the whole index.
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);
  EXPECT_EQ(oid, 0x501u);
}

}  // namespace
