// Durability: committed data survives reopening, a torn or corrupt last record
// is dropped whole, damage before the end refuses to open, and malformed
// payloads are rejected by the decoder.
#include "kvstore/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kvstore/codec.h"
#include "kvstore/store.h"
#include "kvstore/store_files.h"

namespace kvstore {
namespace journal_test {

// Gives each test a store directory of its own and direct access to the journal file inside it.
// The tests commit through Store, close it, rewrite the journal bytes and reopen to see what
// replay accepts. A second open of a held directory is refused, so a store must be closed before
// the next one opens; the inner blocks in the tests do that.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the template has to be a
    // writable array, not a pointer to a literal.
    char tmpl[] = "/tmp/kvstore-journal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens the test directory and checks the status against the expected one. The check is an
  // EXPECT because the fatal ASSERT macros only compile in functions returning void. Where a
  // refusal is expected, the tests look for a null result.
  std::unique_ptr<Store> OpenStore(OpenMode mode = OpenMode::kOpen, KvStatus expect = STS_SS_NORMAL) {
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::Open(dir_, mode, StoreOptions{}, &store), expect);
    return store;
  }

  // Commits one object and returns the journal size before and after.
  void CommitObject(Store& store, Oid oid, const std::string& att, uint64_t* before, uint64_t* after) {
    *before = JournalSize();
    // When two objects are committed in turn with the same variables, *before ends up where the
    // second record starts and *after where it ends. The tests cut and flip bytes at those
    // offsets.
    std::shared_ptr<Transaction> txn;
    // A failed ASSERT returns from this helper only: the calling test goes on, with *after left as
    // it was.
    ASSERT_EQ(store.Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    // The explicit length of 5 keeps the zero byte and the x behind it; built from the bare
    // literal, the string would stop at "rel".
    ASSERT_EQ(store.CreateObject(*txn, oid, 7, att, std::string("rel\0x", 5), -1), STS_SS_NORMAL);
    ASSERT_EQ(store.ExtentAdd(*txn, 7, {oid}), STS_SS_NORMAL);
    LTime t = 0;
    ASSERT_EQ(store.Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
    *after = JournalSize();
  }

  // A missing file counts as size 0, because the error_code overload reports the failure instead
  // of throwing.
  uint64_t JournalSize() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(Store::JournalPath(dir_), ec);
    return ec ? 0 : n;
  }

  std::string ReadJournal() const {
    std::ifstream in(Store::JournalPath(dir_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Replaces the whole file. Truncation matters when the new bytes are fewer than the old ones, or
  // the old tail would stay behind them.
  void WriteJournal(const std::string& bytes) const {
    std::ofstream out(Store::JournalPath(dir_), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string dir_;
};

TEST_F(JournalTest, CommittedObjectsReadBackByteForByteAfterReopen) {
  // Bytes of every value, zeros included, so nothing is treated as text.
  std::string att;
  for (int i = 0; i < 256; ++i) att.push_back(static_cast<char>(i));
  uint64_t before = 0, after = 0;
  {
    auto store = OpenStore();
    CommitObject(*store, 10, att, &before, &after);
    CommitObject(*store, 11, "", &before, &after);
  }
  auto store = OpenStore();
  EXPECT_EQ(store->replay_report().records, 2u);
  // Each commit moves the time on by one, starting from 0 in an empty store, so two replayed
  // records give time 2.
  EXPECT_EQ(store->CurrentTime(), 2u);
  StoredObject obj;
  // Time 0 in a view reads the newest state, here that of time 2. A view at time 1 sees the first
  // commit only, as the last check of this test shows.
  ASSERT_EQ(store->ReadObject(ReadView::AtTime(0), 10, &obj), STS_SS_NORMAL);
  EXPECT_EQ(obj.class_id, 7u);
  EXPECT_EQ(obj.attributes, att);
  EXPECT_EQ(obj.relationships, std::string("rel\0x", 5));
  std::vector<Oid> extent;
  ASSERT_EQ(store->ClassInstances(ReadView::AtTime(0), 7, &extent), STS_SS_NORMAL);
  EXPECT_EQ(extent, (std::vector<Oid>{10, 11}));
  // The version at time 1 is kept after replay too.
  EXPECT_EQ(store->ReadObject(ReadView::AtTime(1), 11, &obj), STS_KVS_OBJNOTFOUND);
}

TEST_F(JournalTest, TruncatingTheLastRecordAnywhereKeepsTheCommittedPrefix) {
  uint64_t before = 0, after = 0;
  {
    auto store = OpenStore();
    CommitObject(*store, 10, "first", &before, &after);
    CommitObject(*store, 11, "second", &before, &after);
  }
  const std::string full = ReadJournal();
  ASSERT_EQ(full.size(), after);
  // Tries every length from the exact end of the first record up to one byte short of the whole
  // file. The first cut leaves no tail at all and must report 0 discarded bytes; the next leaves
  // one byte and must report 1.
  for (uint64_t cut = before; cut < after; ++cut) {
    SCOPED_TRACE(cut);
    // Each pass starts again from the full copy, since the open in the pass before has cut the
    // file.
    WriteJournal(full.substr(0, cut));
    {
      auto store = OpenStore();
      ASSERT_NE(store, nullptr);
      StoredObject obj;
      EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 10, &obj), STS_SS_NORMAL);
      EXPECT_EQ(obj.attributes, "first");
      EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 11, &obj), STS_KVS_OBJNOTFOUND);
      std::vector<Oid> extent;
      ASSERT_EQ(store->ClassInstances(ReadView::AtTime(0), 7, &extent), STS_SS_NORMAL);
      EXPECT_EQ(extent, std::vector<Oid>{10});
      EXPECT_EQ(store->CurrentTime(), 1u);
      EXPECT_EQ(store->replay_report().discarded_bytes, cut - before);
    }
    // The torn tail was cut, so the file holds exactly the whole records.
    EXPECT_EQ(JournalSize(), before);
  }
}

TEST_F(JournalTest, CommitAfterATornTailSurvivesTheNextOpen) {
  uint64_t before = 0, after = 0;
  {
    auto store = OpenStore();
    CommitObject(*store, 10, "first", &before, &after);
    CommitObject(*store, 11, "second", &before, &after);
  }
  // Takes three bytes off the second record, so object 11 is lost on the next open.
  WriteJournal(ReadJournal().substr(0, after - 3));
  {
    auto store = OpenStore();
    // This record has to follow the first one directly. If the torn bytes were still in between,
    // the open below would meet damage in front of a whole record.
    CommitObject(*store, 12, "third", &before, &after);
  }
  auto store = OpenStore();
  StoredObject obj;
  EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 12, &obj), STS_SS_NORMAL);
  EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 11, &obj), STS_KVS_OBJNOTFOUND);
}

TEST_F(JournalTest, CorruptLastRecordIsDroppedButDamageBeforeTheEndRefusesToOpen) {
  uint64_t first_end = 0, before = 0, after = 0;
  {
    auto store = OpenStore();
    CommitObject(*store, 10, "first", &before, &first_end);
    CommitObject(*store, 11, "second", &before, &after);
  }
  const std::string full = ReadJournal();

  std::string last_flipped = full;
  // Flips one bit in the last byte but one of the second record. The file length stays right, so
  // the damage can only be found from the bytes themselves.
  last_flipped[after - 2] ^= 0x40;
  WriteJournal(last_flipped);
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    StoredObject obj;
    EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 10, &obj), STS_SS_NORMAL);
    EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 11, &obj), STS_KVS_OBJNOTFOUND);
  }

  std::string first_flipped = full;
  // The same flip inside the first record. A whole record follows it, so this cannot be an
  // unfinished last write, and dropping it would lose committed data; the open must fail.
  first_flipped[first_end - 2] ^= 0x40;
  WriteJournal(first_flipped);
  EXPECT_EQ(OpenStore(OpenMode::kOpen, KV_STS_WITH_SEV(STS_KVS_DATABASEDAMAGED, KV_SEV_ERROR)), nullptr);
  EXPECT_EQ(ReadJournal(), first_flipped);  // left for inspection

  std::string bad_magic = full;
  // first_end is the index of the first header byte of the second record. Although this is the
  // last record, a wrong byte here refuses the open, whereas the flip near its end above only
  // dropped the record.
  bad_magic[first_end] ^= 0x01;
  WriteJournal(bad_magic);
  EXPECT_EQ(OpenStore(OpenMode::kOpen, KV_STS_WITH_SEV(STS_KVS_DATABASEDAMAGED, KV_SEV_ERROR)), nullptr);

  // A crash may leave zeros after the last record.
  WriteJournal(full + std::string(40, '\0'));
  // The 40 zeros must count neither as a record nor as damage: time 2 shows that both commits were
  // kept.
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->CurrentTime(), 2u);
}

// The records here are encoded correctly, so they pass the checks on their bytes; what is wrong is
// their meaning. The store must report damage when it applies them, not skip them.
TEST_F(JournalTest, WellFormedRecordsTheStoreCannotAcceptAreDamage) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  std::string meta = EncodeKeyDsc(dsc);
  meta.push_back(0);
  std::string bad_meta = meta;
  bad_meta[4] = 9;  // key length no longer the sum of the segments
  // The main-table key of an index descriptor is the letter i followed by the index identifier as
  // four big-endian bytes, here 77.
  std::string index_key = "i";
  PutBe32(&index_key, 77);
  // Encodes one complete record, so that joining two results with + gives a journal of two
  // records.
  auto record = [](uint32_t time, std::vector<JournalOp> ops) {
    JournalRecord r;
    r.commit_time = time;
    r.next_oid = 1;
    r.ops = std::move(ops);
    return EncodeJournalRecord(r);
  };
  // An index row key is the key bytes followed by a four-byte object identifier: four bytes of 1
  // for the INT32 segment, then four zeros. The row's value holds the class in four bytes, which
  // is why the cases with key "ab" and with value "c" are too short.
  const std::string index_row = std::string(4, '\1') + std::string(4, '\0');
  // The descriptor comes before the row that needs it, within the same record. The cases built on
  // this record add a second one that is wrong in a single way, such as a commit time of 1
  // following time 1.
  const std::string good = record(1, {{TableKind::kMain, 0, index_key, meta},
                                      {TableKind::kIndex, 77, index_row, std::string("\5\0\0\0", 4)}});
  struct Case {
    const char* what;
    std::string journal;
  } cases[] = {
      {"index rows without a descriptor", record(1, {{TableKind::kIndex, 78, index_row, ""}})},
      {"invalid descriptor", record(1, {{TableKind::kMain, 0, index_key, bad_meta}})},
      {"time going back", good + record(1, {{TableKind::kMain, 0, "t", "yyyy"}})},
      {"index row shorter than its object", good + record(2, {{TableKind::kIndex, 77, "ab", "cccc"}})},
      {"index row without its class", good + record(2, {{TableKind::kIndex, 77, index_row, "c"}})},
      {"main table with an identifier", record(1, {{TableKind::kMain, 3, "o1234", "y"}})},
      {"extent row without its object", record(1, {{TableKind::kMain, 0, "e1234", ""}})},
      {"unknown main-table row", record(1, {{TableKind::kMain, 0, "x", "y"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteJournal(c.journal);
    EXPECT_EQ(OpenStore(OpenMode::kOpen, KV_STS_WITH_SEV(STS_KVS_DATABASEDAMAGED, KV_SEV_ERROR)), nullptr);
  }
  // Opening the base record alone shows that the cases built on it were refused for their added
  // record and not for the base.
  WriteJournal(good);
  auto store = OpenStore();
  uint32_t count = 0;
  ASSERT_EQ(store->IndexCount(ReadView::AtTime(0), 77, &count), STS_SS_NORMAL);
  EXPECT_EQ(count, 1u);
}

TEST_F(JournalTest, AnIndexCreatedEmptyTakesEntriesAfterReopening) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  {
    auto store = OpenStore();
    std::shared_ptr<Transaction> txn;
    ASSERT_EQ(store->Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    // Both tables are committed without entries, so after reopening there are no rows from which
    // their existence could be inferred; replay has to restore them from their descriptions.
    ASSERT_EQ(store->IndexCreate(*txn, 77, dsc, true, {}, nullptr), STS_SS_NORMAL);
    ASSERT_EQ(store->EntryPointCreate(*txn, 88, EntryPointOptions{}, {}, nullptr), STS_SS_NORMAL);
    LTime t = 0;
    ASSERT_EQ(store->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  }
  // The first pass reopens and adds an entry to each table; the second reopens again and finds
  // them. That covers replaying the empty tables as well as rows added to them in a later record.
  for (int pass = 0; pass < 2; ++pass) {
    auto store = OpenStore();
    std::shared_ptr<Transaction> txn;
    ASSERT_EQ(store->Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    if (pass == 0) {
      int32_t k = -5;
      // The key is passed as the four bytes of the integer as they lie in memory, with an explicit
      // length because such bytes may include zeros.
      ASSERT_EQ(store->IndexInsert(*txn, 77, {{std::string(reinterpret_cast<char*>(&k), 4), 1, 2}}, nullptr),
                STS_SS_NORMAL);
      ASSERT_EQ(store->EntryPointAdd(*txn, 88, "key", 2, {1}, nullptr), STS_SS_NORMAL);
      LTime t = 0;
      ASSERT_EQ(store->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
    } else {
      uint32_t count = 0;
      ASSERT_EQ(store->IndexCount(ReadView::AtTime(0), 77, &count), STS_SS_NORMAL);
      EXPECT_EQ(count, 1u);
      std::vector<Oid> oids;
      ASSERT_EQ(store->EntryPointLookup(ReadView::AtTime(0), 88, "key", {}, &oids), STS_SS_NORMAL);
      EXPECT_EQ(oids, std::vector<Oid>{1});
    }
  }
}

TEST_F(JournalTest, InitializeStartsAnEmptyDatabase) {
  uint64_t before = 0, after = 0;
  {
    auto store = OpenStore();
    CommitObject(*store, 10, "x", &before, &after);
    // The checkpoint falls between the two commits, so initializing has to clear what the
    // checkpoint saved as well as what was committed after it. Objects 10 and 11 check one side
    // each.
    ASSERT_EQ(store->Checkpoint(), STS_SS_NORMAL);
    CommitObject(*store, 11, "y", &before, &after);
  }
  auto store = OpenStore(OpenMode::kInitialize);
  StoredObject obj;
  EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 10, &obj), STS_KVS_OBJNOTFOUND);
  EXPECT_EQ(store->ReadObject(ReadView::AtTime(0), 11, &obj), STS_KVS_OBJNOTFOUND);
  EXPECT_EQ(store->CurrentTime(), 0u);
  EXPECT_EQ(JournalSize(), 0u);
  EXPECT_FALSE(std::filesystem::exists(SnapshotPath(dir_)));
  // Only segment 0 may be left; a later segment still on disk could bring old records back.
  EXPECT_EQ(ListSegments(dir_), std::vector<uint64_t>{0});
  // The directory stays held while the initialised store is open.
  std::unique_ptr<Store> other;
  EXPECT_EQ(Store::Open(dir_, OpenMode::kOpen, StoreOptions{}, &other),
            KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR));
}

TEST_F(JournalTest, SecondStoreOnTheSameDirectoryIsRefused) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  std::unique_ptr<Store> other;
  // Both opens come from the same process, so a hold that only keeps out other processes would not
  // be enough. The first store must stay in scope for the refusal to happen.
  EXPECT_EQ(Store::Open(dir_, OpenMode::kOpen, StoreOptions{}, &other),
            KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR));
  EXPECT_EQ(other, nullptr);
}

TEST(JournalPayloadTest, ARecordEncodedAheadAndSealedLaterHasTheSameBytes) {
  // A commit encodes its record before it knows its times, then sets them and
  // writes the header apart: the bytes must be those of the record encoded whole.
  JournalRecord r;
  // The four bytes of each number differ, so a wrong byte order or two swapped fields would show
  // in the comparison.
  r.commit_time = 0x01020304;
  r.next_oid = 0xA0B0C0D0;
  r.ops.push_back(JournalOp{TableKind::kMain, 0, "e-key", std::string("value")});
  // A key with a zero byte inside and an operation without a value, which must decode as no value
  // and not as an empty one.
  r.ops.push_back(JournalOp{TableKind::kEntryPoint, 77, std::string("k\0y", 3), std::nullopt});
  std::string ahead;
  // The two zeros hold the places of the commit time and next identifier until
  // SetJournalRecordTimes writes over them.
  RecordEncoder encoder(&ahead, 0, 0);
  // A null pointer stands for an operation without a value; an empty value would be passed as a
  // pointer to an empty string.
  for (const JournalOp& op : r.ops) encoder.Add(op.table_kind, op.table_id, op.key, op.value ? &*op.value : nullptr);
  encoder.FinishPayload();
  // The times are part of the payload, since decoding it without the header gives them back. They
  // are therefore written before the record is sealed.
  SetJournalRecordTimes(ahead.data(), r.commit_time, r.next_oid);
  SealJournalRecord(ahead.data(), ahead.size());
  EXPECT_EQ(ahead, EncodeJournalRecord(r));
  JournalRecord back;
  ASSERT_TRUE(DecodeJournalPayload(ahead.data() + kJournalHeaderSize, ahead.data() + ahead.size(), &back));
  EXPECT_EQ(back.commit_time, r.commit_time);
  EXPECT_EQ(back.next_oid, r.next_oid);
  ASSERT_EQ(back.ops.size(), 2u);
  EXPECT_EQ(back.ops[1].key, r.ops[1].key);
  EXPECT_FALSE(back.ops[1].value.has_value());
}

TEST(JournalPayloadTest, RecordsEncodedIntoReservedRoomOrAfterOtherBytesAreExact) {
  // The encoder writes into the room the caller reserved and grows the string when
  // that room runs out: whatever the room, the bytes are those of the record alone.
  JournalRecord r;
  r.commit_time = 9;
  r.next_oid = 1000;
  for (int i = 0; i < 300; ++i) {
    // Every third operation has no value and the others have values of i bytes, so records grow
    // from tiny to 299-byte values and the reserved room can run out at many different points.
    r.ops.push_back(JournalOp{TableKind::kIndex, static_cast<uint32_t>(i), "key" + std::to_string(i),
                              i % 3 == 0 ? std::nullopt : std::optional<std::string>(std::string(i, 'v'))});
  }
  const std::string whole = EncodeJournalRecord(r);
  struct Case {
    const char* what;
    std::string before;  // bytes already in the string
    size_t reserve;      // room reserved before encoding
  } cases[] = {
      {"no room reserved", "", 0},
      {"exactly the record's room", "", whole.size()},
      {"more room than the record takes", "", 3 * whole.size()},
      {"a little room", "", 40},
      {"after other bytes, no room", "earlier", 0},
      {"after other bytes, exact room", "earlier", 7 + whole.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = c.before;
    out.reserve(c.reserve);
    RecordEncoder encoder(&out, r.commit_time, r.next_oid);
    for (const JournalOp& op : r.ops) encoder.Add(op.table_kind, op.table_id, op.key, op.value ? &*op.value : nullptr);
    // The payload size leaves out both the header and the bytes that were already in the string,
    // and it is right before Finish is called.
    EXPECT_EQ(encoder.payload_size(), whole.size() - kJournalHeaderSize);
    encoder.Finish();
    EXPECT_EQ(out, c.before + whole);
  }
}

// Writes the records with Append to a segment of its own and reads the file back whole.
class JournalAppendTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    path_ = dir_ + "/segment";
    ASSERT_EQ(Journal::Open(path_, true, &journal_), STS_SS_NORMAL);
  }
  void TearDown() override {
    // The journal closes its file before the base class removes the directory that holds it.
    journal_.reset();
    JournalTest::TearDown();
  }

  // Makes a record whose value bytes depend on both position and time, so that misplaced or mixed
  // pieces show up. At time 1 the bytes start 1, 132, 7, the last being 2 * 131 + 1 = 263 less
  // 256.
  static std::string Record(uint32_t time, size_t value_size) {
    JournalRecord r;
    r.commit_time = time;
    r.next_oid = time;
    std::string value(value_size, '\0');
    for (size_t i = 0; i < value_size; ++i) value[i] = static_cast<char>(i * 131 + time);
    r.ops.push_back(JournalOp{TableKind::kMain, 0, "o" + std::to_string(time), value});
    return EncodeJournalRecord(r);
  }

  KvStatus Append(const std::vector<std::string>& records) {
    // The views point into the caller's strings and copy nothing, so the records must stay alive
    // until Append returns.
    std::vector<std::string_view> views(records.begin(), records.end());
    return journal_->Append(views);
  }

  std::string FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string path_;
  std::unique_ptr<Journal> journal_;
};

TEST_F(JournalAppendTest, BatchesOfManyPiecesAndLargeRecordsLandWholeAndInOrder) {
  // More records than one system call takes, and records larger than the slices a
  // large append is written in, some cut by a slice's end, some empty-valued.
  std::vector<std::string> first;
  // Value sizes run from 0 to 96, with an empty value at every multiple of 97. Linux takes at most
  // 1024 pieces in one vectored write, so 2500 pieces would need at least three.
  for (uint32_t i = 1; i <= 2500; ++i) first.push_back(Record(i, i % 97));
  std::vector<std::string> second = {Record(3001, 3u << 20), Record(3002, 5), Record(3003, (1u << 20) - 7),
                                     Record(3004, 0), Record(3005, 2u << 20)};
  std::string expected;
  for (const auto* batch : {&first, &second}) {
    ASSERT_EQ(Append(*batch), STS_SS_NORMAL);
    for (const std::string& record : *batch) expected += record;
    EXPECT_EQ(journal_->size(), expected.size());
  }
  // Compares with == inside ASSERT_TRUE, because ASSERT_EQ would print megabytes of binary data on
  // a mismatch.
  ASSERT_TRUE(FileBytes() == expected) << "the file differs from the records appended";
  std::vector<uint32_t> times;
  // Starts at 1 so that the check for 0 proves that Read set it.
  uint64_t torn = 1;
  ASSERT_EQ(Journal::Read(path_, [&](JournalRecord& r) { times.push_back(r.commit_time); return true; }, &torn),
            STS_SS_NORMAL);
  EXPECT_EQ(torn, 0u);
  ASSERT_EQ(times.size(), first.size() + second.size());
  EXPECT_EQ(times[2499], 2500u);
  EXPECT_EQ(times.back(), 3005u);
}

TEST_F(JournalAppendTest, ALargeAppendRefusedPartWayLeavesTheFileAsItWas) {
  ASSERT_EQ(Append({Record(1, 100)}), STS_SS_NORMAL);
  const std::string before = FileBytes();
  // The file may grow by 2.5 MB: a 4 MB record fails after some of its slices are written.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that Append can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = old;
  // 5 << 19 is 2,621,440 bytes. The 1 MiB record fits under the limit and the 4 MiB one does not,
  // so the failure comes after bytes have reached the file. Only the soft limit changes, so it can
  // be raised again.
  tight.rlim_cur = before.size() + (5u << 19);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const KvStatus refused = Append({Record(2, 1u << 20), Record(3, 4u << 20)});
  // The limit and the handler are put back before the checks, because a failed ASSERT returns at
  // once and would leave later tests with both.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(refused, AsError(STS_KVS_FILEEXTENDERR));
  // A refused append that was undone completely must leave the journal usable. The batch counts as
  // one unit: the first record would have fitted but must be gone too.
  EXPECT_FALSE(journal_->broken());
  EXPECT_EQ(journal_->size(), before.size());
  ASSERT_TRUE(FileBytes() == before) << "a refused append left bytes behind";
  // The next append goes where the refused one would have.
  const std::string next = Record(4, 3u << 20);
  ASSERT_EQ(Append({next}), STS_SS_NORMAL);
  ASSERT_TRUE(FileBytes() == before + next);
}

TEST(JournalPayloadTest, MalformedPayloadsAreRejected) {
  JournalRecord good;
  good.commit_time = 3;
  good.next_oid = 99;
  good.ops.push_back(JournalOp{TableKind::kIndex, 5, "key", std::string("value")});
  good.ops.push_back(JournalOp{TableKind::kMain, 0, "gone", std::nullopt});
  const std::string record = EncodeJournalRecord(good);
  const std::string payload = record.substr(kJournalHeaderSize);
  JournalRecord decoded;
  ASSERT_TRUE(DecodeJournalPayload(payload.data(), payload.data() + payload.size(), &decoded));
  ASSERT_EQ(decoded.ops.size(), 2u);
  EXPECT_EQ(decoded.next_oid, 99u);
  EXPECT_EQ(decoded.ops[0].table_kind, TableKind::kIndex);
  EXPECT_EQ(decoded.ops[0].value, std::optional<std::string>("value"));
  EXPECT_FALSE(decoded.ops[1].value.has_value());

  // Overwrites four payload bytes with a little-endian number. The offsets used below follow from
  // the layout: two times at 0 and 4, the operation count at 8, then the first operation with its
  // kind at 12, table kind at 13, table identifier at 14, key length at 18, the three bytes of
  // "key" at 22 and the value length at 25.
  auto with_le32_at = [&](size_t at, uint32_t v) {
    std::string p = payload;
    std::string w;
    PutLe32(&w, v);
    p.replace(at, 4, w);
    return p;
  };
  // The key length 0xFFFFFFF0 tests for overflow as well as size: added to offset 22 in 32 bits it
  // wraps round to 6, which would look like a position inside the data.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"op count beyond the data", with_le32_at(8, 1000000)},
      {"key length beyond the data", with_le32_at(18, 0xFFFFFFF0u)},
      {"value length beyond the data", with_le32_at(25, 1000)},
      {"unknown op kind", payload.substr(0, 12) + '\x09' + payload.substr(13)},
      {"unknown table kind", payload.substr(0, 13) + '\x07' + payload.substr(14)},
      {"trailing bytes", payload + "z"},
      {"cut inside an op", payload.substr(0, payload.size() - 1)},
      {"cut inside the header", payload.substr(0, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(DecodeJournalPayload(c.bytes.data(), c.bytes.data() + c.bytes.size(), &decoded));
  }
}

}  // namespace journal_test
}  // namespace kvstore
