// Tests of the streams: class streams merging the server's batches with the
// transaction's creations and deletions, the connection state around the stream table,
// and the failures every stream shares.
#include "kvobjects/streams.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kvobjects/classmeta.h"
#include "kvobjects/metaschema.h"

namespace {

constexpr KvOid kA = 0x100;
constexpr KvOid kB = 0x101;  // created in the transaction
constexpr KvOid kC = 0x102;
// SetUp registers this id as the predefined subclasses relation and stores the relation value on
// a_ under the same id, so the two uses must match.
constexpr KvOid kSubclassesRel = 0x3A0;

// A context whose server side of class enumeration is a table of batches per class.
class EnumContext : public KvContext {
 public:
  EnumContext() : KvContext(0, 65064) { SetBufferSize(65064); }

  // batches[oid][n] is the answer to the n-th request for that class since its last start. A class
  // without an entry answers with one empty batch that also ends the scan.
  std::map<KvOid, std::vector<std::vector<KvOid>>> batches;
  std::vector<KvOid> started;
  std::vector<int32_t> ended_handles;
  // Looked at by ClassEnumerationNext alone: the batch that comes with a start succeeds whatever
  // is set here.
  KvStatus next_failure = STS_KORVANE_SUCCESS;

 protected:
  // The class oid doubles as the handle, so Next can cast it back and the tests can compare ended
  // handles with class ids. Resetting the position lets a reopened stream read the class from its
  // first batch.
  KvStatus ClassEnumerationStart(KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle,
                                 int* ended) override {
    started.push_back(class_oid);
    *handle = static_cast<int32_t>(class_oid);
    served_[class_oid] = 0;
    return Serve(class_oid, oids, count, ended);
  }
  KvStatus ClassEnumerationNext(int32_t handle, KvOid* oids, int32_t* count, int* ended) override {
    // Returning before Serve leaves the position where it was, so the call after a failure gets
    // the batch that the failed one would have got.
    if (next_failure != STS_KORVANE_SUCCESS) return next_failure;
    return Serve(static_cast<KvOid>(handle), oids, count, ended);
  }
  void ClassEnumerationEnd(int32_t handle) override { ended_handles.push_back(handle); }

 private:
  // The end is reported together with the last listed batch. For kC the first call gives {0xC1,
  // 0xC2} with *ended 0, the second {0xC3} with *ended 1.
  KvStatus Serve(KvOid class_oid, KvOid* oids, int32_t* count, int* ended) {
    const auto& list = batches[class_oid];
    size_t& next = served_[class_oid];
    const std::vector<KvOid> none;
    const std::vector<KvOid>& batch = next < list.size() ? list[next] : none;
    ++next;
    // On entry *count is the room in oids; it is overwritten below with the number returned.
    EXPECT_LE(static_cast<int32_t>(batch.size()), *count);
    for (size_t i = 0; i < batch.size(); ++i) oids[i] = batch[i];
    *count = static_cast<int32_t>(batch.size());
    *ended = next >= list.size() ? 1 : 0;
    return STS_KORVANE_SUCCESS;
  }
  std::map<KvOid, size_t> served_;
};

class StreamsTest : public ::testing::Test {
 protected:
  // Builds class A with the direct subclasses B and C. B is new and has two creations; C has one
  // creation and the deletion of 0xC2, which its first server batch still contains, so a reader
  // has to filter it out.
  void SetUp() override {
    ctx_.SetPredefinedOid(kKvPdSubclasses, kSubclassesRel);
    a_ = MakeClass(kA);
    b_ = MakeClass(kB);
    c_ = MakeClass(kC);
    const KvOid subclasses[] = {kB, kC};
    a_->AddRelValue(kSubclassesRel, kKvRelComplete)->InitPredefined(2, subclasses);
    b_->SetStateBits(kKvStNew);
    b_->CreatedInstances().Push(0xB1);
    b_->CreatedInstances().Push(0xB2);
    c_->CreatedInstances().Push(0xC9);
    c_->DeletedInstances().Push(0xC2);
    ctx_.batches[kC] = {{0xC1, 0xC2}, {0xC3}};
    ctx_.batches[kA] = {{0xA1, 0xA2}};  // a full batch, then an empty one
  }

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
    // The call that ends the loop must also clear the oid, which until then held the last object
    // read.
    EXPECT_EQ(oid, 0u);
    return out;
  }

  EnumContext ctx_;
  KvClassObj* a_ = nullptr;
  KvClassObj* b_ = nullptr;
  KvClassObj* c_ = nullptr;
};

TEST_F(StreamsTest, ClassStreamServesCreationsFirstAndSkipsDeletionsAcrossBatchesAndSubclasses) {
  KvClassStream stream(&ctx_, 2);
  // Last argument 0 takes in the subclasses. C gives its creation 0xC9, then 0xC1 (0xC2 is
  // deleted) and 0xC3; B gives its creations last first; A comes at the end.
  ASSERT_EQ(stream.Open(a_, &ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvStatus last = STS_KORVANE_SUCCESS;
  // Subclasses before the class; within a batch last-first; C's deletion does not end C
  // nor keep the other classes back; B is new, so the server is not asked for it.
  EXPECT_EQ(ReadAll(&stream, &last), (std::vector<KvOid>{0xC9, 0xC1, 0xC3, 0xB2, 0xB1, 0xA2, 0xA1}));
  EXPECT_EQ(last, STS_KORVANE_ENDOFSTREAM);
  EXPECT_NE(std::string(KvError()).find("All values enumerated from <Class Stream 0x"), std::string::npos)
      << KvError();
  EXPECT_EQ(ctx_.started, (std::vector<KvOid>{kC, kA}));
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kC, kA}));
  KvOid oid = 7;
  EXPECT_EQ(stream.NextObject(&oid), STS_KORVANE_ENDOFSTREAM);  // stays at the end
  EXPECT_EQ(oid, 0u);
  // Reaching the end does not close a stream, so a second Open is refused until Close.
  EXPECT_EQ(stream.Open(a_, &ctx_, 0), STS_KORVANE_STREAMOPENED);
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);

  // Reopened over the class alone.
  ASSERT_EQ(stream.Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ReadAll(&stream, &last), (std::vector<KvOid>{0xA2, 0xA1}));
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
}

TEST_F(StreamsTest, ClassStreamPassesOnAServerFailureAndEndsTheScanOnClose) {
  ctx_.batches[kA] = {{0xA1, 0xA2}, {0xA3}};
  // The first batch comes with the start and is unaffected, so two reads succeed; the third needs
  // ClassEnumerationNext and meets the failure.
  ctx_.next_failure = STS_KORVANE_CONNLOST;
  KvClassStream stream(&ctx_, 2);
  ASSERT_EQ(stream.Open(a_, &ctx_, 1), STS_KORVANE_SUCCESS);
  KvOid oid = 0;
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stream.NextObject(&oid), STS_KORVANE_CONNLOST);
  ctx_.next_failure = STS_KORVANE_SUCCESS;
  ASSERT_EQ(stream.NextObject(&oid), STS_KORVANE_SUCCESS);  // the batch is asked for again
  EXPECT_EQ(oid, 0xA3u);
  ASSERT_EQ(stream.Close(), STS_KORVANE_SUCCESS);
  // One start, one end: the failure in the middle must not make the stream end the handle twice.
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kA}));
}

TEST_F(StreamsTest, CallsOfAnotherStreamKindNameTheFunctionAndTheStream) {
  KvClassStream stream(&ctx_, 0);
  KvOid oid = 0;
  int flag = 0;
  uint32_t length = 8;
  char buffer[8];
  // The calls run in list order while the array is initialized; the names serve as labels when an
  // expectation fails.
  const struct {
    KvStatus status;
    const char* function;
  } cases[] = {
      {stream.NextProperty(&oid, &flag), "KvNextProperty"},
      {stream.NextVersion(buffer, &length), "KvNext..."},
      {stream.NextIndexEntry(&oid, nullptr), "KvNextIndexEntry"},
      {stream.SQLNextRow(), "KvSQLNextRow"},
      {stream.SQLGetRowListElements(1, nullptr, nullptr, 0, nullptr), "KvSQLMGetColumnValue"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, STS_KORVANE_INVALMAPFUNCTION) << c.function;
  // Called again because the error text now belongs to the last call in the table.
  EXPECT_EQ(stream.NextProperty(&oid, &flag), STS_KORVANE_INVALMAPFUNCTION);
  const std::string expected = std::string("KORVANE-E-INVALMAPFUNCTION, You cannot use \"KvNextProperty\" on ") +
                               stream.DisplayName(nullptr);
  EXPECT_EQ(std::string(KvError()), expected);
}

TEST_F(StreamsTest, TheLastStateBoundStreamToCloseRestoresTheState) {
  ctx_.SetState(TRANSACTION);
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
  // The second stream is still open, so the state must stay; closing the same handle again is
  // refused and must not touch that stream.
  ASSERT_EQ(KvStreamClose(&ctx_, h1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), STREAMMODIFCONTEXT);
  EXPECT_EQ(KvStreamClose(&ctx_, h1), STS_KORVANE_INVALSTREAM);

  // A state-bound stream cannot be closed outside a stream state.
  ctx_.SetState(SRVCHECK);
  // The refused close leaves the stream in the table, which is why the same handle can be closed
  // once the state is put back.
  EXPECT_EQ(KvStreamClose(&ctx_, h2), STS_KORVANE_INVALOP);
  EXPECT_STREQ(KvError(),
               "KORVANE-E-INVALOP, Invalid operation. Function \"KvCloseStream\" is not allowed in this context "
               "(SRVCHECK)");
  ctx_.SetState(STREAMMODIFCONTEXT);
  ASSERT_EQ(KvStreamClose(&ctx_, h2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), TRANSACTION);
  EXPECT_EQ(ctx_.ended_handles, (std::vector<int32_t>{kA, kA}));
}

TEST_F(StreamsTest, StreamsNeedATransactionExceptTheVersionStream) {
  ctx_.SetState(CONNECTED);
  auto* instances = new KvClassStream(&ctx_, 0);
  // Starts nonzero so that the check for 0 below proves that the refused call wrote it.
  int32_t handle = 5;
  EXPECT_EQ(KvStreamEnter(&ctx_, instances, &handle), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(ctx_.State(), CONNECTED);
  // A refused stream stays with the caller, who has to delete it; the accepted ones in these tests
  // are finished by KvStreamClose.
  delete instances;

  auto* versions = new KvTimeStream(&ctx_);
  ASSERT_EQ(KvStreamEnter(&ctx_, versions, &handle), STS_KORVANE_SUCCESS);
  // The version stream is not bound to the state: neither entering nor closing it changes
  // CONNECTED.
  EXPECT_EQ(ctx_.State(), CONNECTED);
  ASSERT_EQ(KvStreamClose(&ctx_, handle), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_.State(), CONNECTED);
}

}  // namespace
