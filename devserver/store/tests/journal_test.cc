// Durability: committed data survives reopening, a torn or corrupt last record
// is dropped whole, damage before the end refuses to open, and malformed
// payloads are rejected by the decoder.
#include "kvstore/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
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

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvstore-journal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<Store> OpenStore(OpenMode mode = OpenMode::kOpen, KvStatus expect = STS_SS_NORMAL) {
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::Open(dir_, mode, StoreOptions{}, &store), expect);
    return store;
  }

  // Commits one object and returns the journal size before and after.
  void CommitObject(Store& store, Oid oid, const std::string& att, uint64_t* before, uint64_t* after) {
    *before = JournalSize();
    std::shared_ptr<Transaction> txn;
    ASSERT_EQ(store.Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    ASSERT_EQ(store.CreateObject(*txn, oid, 7, att, std::string("rel\0x", 5), -1), STS_SS_NORMAL);
    ASSERT_EQ(store.ExtentAdd(*txn, 7, {oid}), STS_SS_NORMAL);
    LTime t = 0;
    ASSERT_EQ(store.Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
    *after = JournalSize();
  }

  uint64_t JournalSize() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(Store::JournalPath(dir_), ec);
    return ec ? 0 : n;
  }

  std::string ReadJournal() const {
    std::ifstream in(Store::JournalPath(dir_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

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
  EXPECT_EQ(store->CurrentTime(), 2u);
  StoredObject obj;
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
  for (uint64_t cut = before; cut < after; ++cut) {
    SCOPED_TRACE(cut);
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
  WriteJournal(ReadJournal().substr(0, after - 3));
  {
    auto store = OpenStore();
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
  first_flipped[first_end - 2] ^= 0x40;
  WriteJournal(first_flipped);
  EXPECT_EQ(OpenStore(OpenMode::kOpen, KV_STS_WITH_SEV(STS_KVS_DATABASEDAMAGED, KV_SEV_ERROR)), nullptr);
  EXPECT_EQ(ReadJournal(), first_flipped);  // left for inspection

  std::string bad_magic = full;
  bad_magic[first_end] ^= 0x01;
  WriteJournal(bad_magic);
  EXPECT_EQ(OpenStore(OpenMode::kOpen, KV_STS_WITH_SEV(STS_KVS_DATABASEDAMAGED, KV_SEV_ERROR)), nullptr);

  // A crash may leave zeros after the last record.
  WriteJournal(full + std::string(40, '\0'));
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->CurrentTime(), 2u);
}

TEST_F(JournalTest, WellFormedRecordsTheStoreCannotAcceptAreDamage) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  std::string meta = EncodeKeyDsc(dsc);
  meta.push_back(0);
  std::string bad_meta = meta;
  bad_meta[4] = 9;  // key length no longer the sum of the segments
  std::string index_key = "i";
  PutBe32(&index_key, 77);
  auto record = [](uint32_t time, std::vector<JournalOp> ops) {
    JournalRecord r;
    r.commit_time = time;
    r.next_oid = 1;
    r.ops = std::move(ops);
    return EncodeJournalRecord(r);
  };
  const std::string index_row = std::string(4, '\1') + std::string(4, '\0');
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
    ASSERT_EQ(store->IndexCreate(*txn, 77, dsc, true, {}, nullptr), STS_SS_NORMAL);
    ASSERT_EQ(store->EntryPointCreate(*txn, 88, EntryPointOptions{}, {}, nullptr), STS_SS_NORMAL);
    LTime t = 0;
    ASSERT_EQ(store->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  }
  for (int pass = 0; pass < 2; ++pass) {
    auto store = OpenStore();
    std::shared_ptr<Transaction> txn;
    ASSERT_EQ(store->Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    if (pass == 0) {
      int32_t k = -5;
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
  EXPECT_EQ(Store::Open(dir_, OpenMode::kOpen, StoreOptions{}, &other),
            KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR));
  EXPECT_EQ(other, nullptr);
}

TEST(JournalPayloadTest, ARecordEncodedAheadAndSealedLaterHasTheSameBytes) {
  // A commit encodes its record before it knows its times, then sets them and
  // writes the header apart: the bytes must be those of the record encoded whole.
  JournalRecord r;
  r.commit_time = 0x01020304;
  r.next_oid = 0xA0B0C0D0;
  r.ops.push_back(JournalOp{TableKind::kMain, 0, "e-key", std::string("value")});
  r.ops.push_back(JournalOp{TableKind::kEntryPoint, 77, std::string("k\0y", 3), std::nullopt});
  std::string ahead;
  RecordEncoder encoder(&ahead, 0, 0);
  for (const JournalOp& op : r.ops) encoder.Add(op.table_kind, op.table_id, op.key, op.value ? &*op.value : nullptr);
  encoder.FinishPayload();
  SetJournalRecordTimes(&ahead, r.commit_time, r.next_oid);
  SealJournalRecord(&ahead);
  EXPECT_EQ(ahead, EncodeJournalRecord(r));
  JournalRecord back;
  ASSERT_TRUE(DecodeJournalPayload(ahead.data() + kJournalHeaderSize, ahead.data() + ahead.size(), &back));
  EXPECT_EQ(back.commit_time, r.commit_time);
  EXPECT_EQ(back.next_oid, r.next_oid);
  ASSERT_EQ(back.ops.size(), 2u);
  EXPECT_EQ(back.ops[1].key, r.ops[1].key);
  EXPECT_FALSE(back.ops[1].value.has_value());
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

  auto with_le32_at = [&](size_t at, uint32_t v) {
    std::string p = payload;
    std::string w;
    PutLe32(&w, v);
    p.replace(at, 4, w);
    return p;
  };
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
