// The object operations of the server through the client library: bootstrap,
// bulk writes, reads, extents, isolation between clients, restart, and the
// answers to damaged sections, in both byte orders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Drives the object, entry-point, index, relationship, lock and collection calls of the client
// library against a server held by the fixture, and compares the answers with bytes built here.
// Bytes assembles words in the server's order, the block helpers build attribute and relationship
// blocks from it, and Send pushes a section through a bulk write in parts. BootstrapAndCreate is
// the usual first step: it fills meta_, which the tests index for identifiers, and commits two
// linked objects. Changes are then made in a transaction and read back, with transaction 0
// standing for the committed state.
constexpr uint32_t kAtt = 0x41545400;
constexpr uint32_t kRel = 0x52454C00;
constexpr uint32_t kIntegerType = 46;
constexpr KvStatus kOk = 1;

// Statuses are compared whole, severity included, so a code the server raises to an error has to
// be raised here too. Codes expected without E, such as the end of a stream, come back with the
// severity of their constant.
KvStatus E(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

// Section bytes as a client writes them: words in the server's order.
class Bytes {
 public:
  explicit Bytes(bool foreign) : foreign_(foreign) {}
  // Swaps the value first and then appends its memory as it lies, so on a little-endian machine 1
  // is written as 01 00 00 00, or as 00 00 00 01 for a foreign server. A negative value passes
  // through as its two's complement bits.
  Bytes& Word(uint32_t value) {
    if (foreign_) value = __builtin_bswap32(value);
    data_.append(reinterpret_cast<const char*>(&value), 4);
    return *this;
  }
  Bytes& Byte(uint8_t value) {
    data_.push_back(static_cast<char>(value));
    return *this;
  }
  // The bytes are taken as they are, without a swap, so a block passed here must already be in the
  // server's order.
  Bytes& Raw(const std::string& bytes) {
    data_ += bytes;
    return *this;
  }
  // The size word counts the block alone and not itself: a 21-byte attribute block takes 25 bytes
  // in the section.
  Bytes& Sized(const std::string& block) { return Word(static_cast<uint32_t>(block.size())).Raw(block); }
  const std::string& str() const { return data_; }

 private:
  bool foreign_;
  std::string data_;
};

class ObjectOpsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("objs", false);
    Start("initialize");
  }

  // Callers that restart must reset server_ first: the assignment below would otherwise destroy
  // the old server only after StartServer had run against the same database. No connection is made
  // here, so tests connect again after a restart.
  void Start(const char* action) {
    ServerOptions options;
    options.action = action;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("objs", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
  }

  // The new connection becomes the one the calling thread's library calls go to. A test with two
  // clients therefore has to switch back with kvs_rpc_set_handle before it acts for the earlier
  // one.
  kvs_rpc_connection* Connect() {
    kvs_rpc_connection* handle = nullptr;
    EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "objs", nullptr, nullptr, "kvsoos", 0, 0), kOk);
    return handle;
  }

  Bytes NewBytes() const { return Bytes(GetParam()); }

  // ATT block (without its size word) holding one integer attribute.
  std::string AttributeBlock(uint32_t attribute, int32_t value) const {
    // The block is 21 bytes long: tag 4, count 4, identifier 4, type 1, size 4 and value 4. Tests
    // that cut the attributes off a read object rely on that length.
    return NewBytes().Word(kAtt).Word(1).Word(attribute).Byte(kIntegerType).Word(4).Word(value).str();
  }
  std::string RelationshipBlock(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& rels) const {
    Bytes out = NewBytes();
    // The block is written even for an empty list, as a tag and a count of 0, because the server
    // answers a read of an object without relationships with the same eight bytes.
    out.Word(kRel).Word(static_cast<uint32_t>(rels.size()));
    for (const auto& [id, oids] : rels) {
      out.Word(id).Word(static_cast<uint32_t>(oids.size()));
      for (uint32_t oid : oids) out.Word(oid);
    }
    return out.str();
  }

  int32_t Begin() {
    int32_t txn = 0;
    EXPECT_EQ(kvs_tran_start(0, &txn, 0), kOk);
    return txn;
  }

  KvStatus Commit(int32_t txn) {
    int32_t time = 0;
    return kvs_oos_commit(static_cast<uint32_t>(txn), nullptr, 0, 0, 0, &time);
  }

  // Sends one section through a bulk write, cut into parts of `part` bytes.
  using BulkOp = KvStatus (*)(uint32_t, const void*, uint32_t, uint32_t);
  // Starts a bulk write and passes the section on until it is used up or a part fails, marking the
  // last part with 1. The status is that of the last part sent. The stream is not ended here: its
  // handle stays in last_handle_, through which a test can ask kvs_mob_write_many_end which object
  // failed. An empty section sends no part and returns kOk.
  KvStatus Send(int32_t txn, BulkOp op, const std::string& section, size_t part = 1 << 20) {
    int32_t handle = -1;
    EXPECT_EQ(kvs_mob_write_many_start(static_cast<uint32_t>(txn), &handle, 0), kOk);
    KvStatus status = kOk;
    for (size_t at = 0; at < section.size() && status == kOk; at += part) {
      const size_t length = std::min(part, section.size() - at);
      status = op(static_cast<uint32_t>(handle), section.data() + at, static_cast<uint32_t>(length),
                  at + length == section.size() ? 1 : 0);
    }
    last_handle_ = handle;
    return status;
  }

  // The whole object as a single read returns it, with its class.
  KvStatus Read(uint32_t txn, uint32_t oid, std::string* data, int32_t* class_id, uint32_t read_time = 0) {
    std::vector<char> buffer(4096);
    // The length goes in as the buffer's capacity and comes back as the bytes delivered. An object
    // of more than 4096 bytes would not answer kOk, and data would then be left as it was.
    int32_t length = static_cast<int32_t>(buffer.size());
    int32_t total = 0;
    const KvStatus status =
        kvs_mob_read(txn, oid, read_time, class_id, buffer.data(), &length, &total, 0, 0, 0, 0);
    if (status == kOk) {
      data->assign(buffer.data(), static_cast<size_t>(length));
      // Total is the object's full size, so equality shows that nothing was cut off.
      EXPECT_EQ(total, length);
    }
    return status;
  }

  // Bootstraps the database and creates two instances of class `class_id`;
  // returns their identifiers.
  std::vector<uint32_t> BootstrapAndCreate(uint32_t* class_id) {
    int32_t txn = Begin();
    // Room for 66 identifiers, which is what the bootstrap hands out; the tests pick attributes,
    // relationships and the class from this list by position.
    std::vector<uint32_t> meta(66);
    int32_t count = 66;
    EXPECT_EQ(kvs_oos_init(static_cast<uint32_t>(txn), meta.data(), &count), kOk);
    EXPECT_EQ(count, 66);
    EXPECT_EQ(Commit(txn), kOk);
    *class_id = meta[3];

    txn = Begin();
    std::vector<uint32_t> oids(2);
    EXPECT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), oids.data(), 2), kOk);
    Bytes creations = NewBytes();
    for (uint32_t i = 0; i < 2; ++i) {
      // Object i gets the value 100 + i and a relationship to the other object, so the two point
      // at each other. An entry is 57 bytes: two words, a sized attribute block of 25 and a sized
      // relationship block of 24. Both make 114 bytes, which go out below as sixteen parts of 7
      // and one of 2.
      creations.Word(oids[i]).Word(*class_id).Sized(AttributeBlock(meta[10], 100 + i));
      creations.Sized(RelationshipBlock({{meta[11], {oids[1 - i]}}}));
    }
    // Cut into small parts so that words and blocks span them.
    EXPECT_EQ(Send(txn, kvs_mob_create_many, creations.str(), 7), kOk);
    // The instances are entered under their class by a section of their own: the class, operation
    // 4, a count, the identifiers, and a 0 that closes the entry.
    const std::string classes =
        NewBytes().Word(*class_id).Byte(4).Word(2).Word(oids[0]).Word(oids[1]).Byte(0).str();
    EXPECT_EQ(Send(txn, kvs_mob_class_write_many, classes), kOk);
    EXPECT_EQ(Commit(txn), kOk);
    // Kept for the block helpers' callers, so tests may index meta_ only after this method has
    // run.
    meta_ = meta;
    return oids;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  std::vector<uint32_t> meta_;
  int32_t last_handle_ = -1;
};

TEST_P(ObjectOpsTest, BootstrapWriteCommitAndReadBackAlsoAfterRestart) {
  kvs_rpc_connection* handle = Connect();
  int32_t value = 0;
  const char* dump = "dump-version";
  // Before the bootstrap the dictionary has no such name; the same call inside check finds it
  // afterwards.
  EXPECT_EQ(kvs_dict_eval(0, 0, 0, dump, 12, &value, 0), E(STS_KVS_KEYNOTFOUND));

  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);

  // Run once before and once after the restart with the same expectations, so it may depend on
  // committed data alone and must leave the database unchanged.
  auto check = [&] {
    EXPECT_EQ(kvs_dict_eval(0, 0, 0, dump, 12, &value, 0), kOk);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(kvs_dict_eval(0, 0, 0, "meta-schema-version", 19, &value, 0), kOk);
    EXPECT_EQ(value, 2);
    std::vector<uint32_t> meta(66);
    int32_t count = 66;
    EXPECT_EQ(kvs_mob_get_meta_schema_ids(0, 0, meta.data(), &count, 0), kOk);
    // The 65 predefined objects; the reserved identifier after them is not answered.
    ASSERT_EQ(count, 65);
    EXPECT_EQ(std::vector<uint32_t>(meta.begin(), meta.begin() + 65),
              std::vector<uint32_t>(meta_.begin(), meta_.begin() + 65));

    for (uint32_t i = 0; i < 2; ++i) {
      std::string data;
      int32_t read_class = 0;
      ASSERT_EQ(Read(0, oids[i], &data, &read_class), kOk);
      EXPECT_EQ(read_class, static_cast<int32_t>(class_id));
      // The read gives back the very blocks that were written, attributes before relationships,
      // without the size words that framed them in the section.
      EXPECT_EQ(data, AttributeBlock(meta_[10], 100 + i) + RelationshipBlock({{meta_[11], {oids[1 - i]}}}));
    }
    // Bulk read: per object its id, class and blocks, cut at the capacity.
    std::string expected;
    for (uint32_t i = 0; i < 2; ++i) {
      expected += NewBytes().Word(oids[i]).Word(class_id).str() + AttributeBlock(meta_[10], 100 + i) +
                  RelationshipBlock({{meta_[11], {oids[1 - i]}}});
    }
    std::vector<uint32_t> wanted = oids;
    // An object takes 49 bytes here, 8 for identifier and class, 21 for attributes and 20 for
    // relationships. The 98 bytes of both are cut into pieces of 20 that pay no heed to where
    // words and objects end.
    std::vector<char> part(20);
    int32_t length = 20;
    int32_t bulk = 0;
    KvStatus status = kvs_mob_read_start(0, wanted.data(), 2, &bulk, 0, part.data(), &length, 0, 0);
    // The start call already delivers the first part, so the collected bytes begin with it.
    std::string got(part.data(), static_cast<size_t>(length));
    while (status == kOk) {
      // The length is both capacity and result and has to be set again before each call.
      length = 20;
      status = kvs_mob_read_many(static_cast<uint32_t>(bulk), part.data(), &length);
      // Appended before the loop looks at the status, so bytes that arrive together with the end
      // of the stream are not lost.
      got.append(part.data(), static_cast<size_t>(length));
    }
    EXPECT_EQ(status, STS_KVS_ENDOFSTREAM);
    EXPECT_EQ(kvs_mob_read_end(static_cast<uint32_t>(bulk)), kOk);
    EXPECT_EQ(got, expected);

    int32_t instances = 0;
    EXPECT_EQ(kvs_mob_class_instances(0, 0, class_id, &instances, 0, 0), kOk);
    EXPECT_EQ(instances, 2);
    // Enumeration one at a time: a full batch, then the end with the last one.
    std::vector<uint32_t> listed(1);
    count = 1;
    int32_t enumeration = 0;
    EXPECT_EQ(kvs_mob_class_enum_start(0, 0, &enumeration, class_id, listed.data(), &count, 0), kOk);
    std::vector<uint32_t> all = listed;
    count = 1;
    EXPECT_EQ(kvs_mob_class_enum_many(static_cast<uint32_t>(enumeration), listed.data(), &count),
              STS_KVS_ENDOFSTREAM);
    all.push_back(listed[0]);
    EXPECT_EQ(kvs_mob_class_enum_end(static_cast<uint32_t>(enumeration)), kOk);
    // Sorted because the order of the enumeration is not what is tested here; the comparison does
    // rely on the identifiers having been allocated in ascending order.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, oids);
    // An enumeration that answered its end is gone: a client that saw the end need not
    // end it, and more such enumerations than a session may hold open all start.
    std::vector<uint32_t> both(2);
    for (int i = 0; i < 300; ++i) {
      // With room for both instances the start call itself reaches the end, so no enumeration
      // should stay open behind it.
      count = 2;
      ASSERT_EQ(kvs_mob_class_enum_start(0, 0, &enumeration, class_id, both.data(), &count, 0), STS_KVS_ENDOFSTREAM)
          << "enumeration " << i;
    }
    count = 2;
    // The last of those enumerations is gone, so asking it for more is an invalid stream, yet
    // ending it once more is still accepted. A client may thus call the end routine without
    // knowing whether the end was seen.
    EXPECT_EQ(kvs_mob_class_enum_many(static_cast<uint32_t>(enumeration), both.data(), &count), STS_KVS_INVSTREAM);
    EXPECT_EQ(kvs_mob_class_enum_end(static_cast<uint32_t>(enumeration)), kOk);

    // The call overwrites the identifiers with their classes in place, so it is given a copy.
    std::vector<uint32_t> classes = oids;
    EXPECT_EQ(kvs_mob_get_objs_classes(0, 0, classes.data(), 2, 0, 0), kOk);
    EXPECT_EQ(classes, std::vector<uint32_t>(2, class_id));
  };
  check();
  EXPECT_EQ(kvs_disconnect(handle), kOk);

  // The server goes before Start runs, so that two servers never hold the database at once; the
  // client has already disconnected above.
  server_.reset();
  Start("start");
  handle = Connect();
  check();
  // A second bootstrap finds the first one committed.
  const int32_t txn = Begin();
  std::vector<uint32_t> meta(66);
  int32_t count = 66;
  EXPECT_EQ(kvs_oos_init(static_cast<uint32_t>(txn), meta.data(), &count), STS_KVS_KEYEXISTS);
  // The refused bootstrap leaves its transaction open, and it still has to be ended.
  EXPECT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, UpdatesReplaceAttributesAndChangeRelationships) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  const uint32_t attribute = meta_[10];
  const uint32_t ordered = meta_[11];
  const uint32_t unordered = meta_[12];

  const int32_t txn = Begin();
  Bytes updates = NewBytes();
  // Operation 1 replaces the attributes with a sized block. This entry has no closing 0, and the
  // next one begins directly with its object identifier; the relationship entries below do end
  // with 0.
  updates.Word(oids[0]).Byte(1).Sized(AttributeBlock(attribute, 7));
  // Relationship changes: add two, then remove one of them, replace the other list.
  updates.Word(oids[0]).Byte(7).Word(unordered).Word(2).Word(oids[1]).Word(oids[0]);
  // Operations on one object apply in the order they are sent. The unordered list gets the second
  // object and the first, then loses the first, which leaves the second. Operation 6 replaces the
  // ordered list as a whole, from the second object alone to the first and the second.
  updates.Byte(8).Word(unordered).Word(1).Word(oids[0]);
  updates.Byte(6).Word(ordered).Word(2).Word(oids[0]).Word(oids[1]).Byte(0);
  // The second object loses all of its ordered successors.
  updates.Word(oids[1]).Byte(5).Word(ordered).Word(0).Byte(0);
  // Parts of 5 bytes split words as well as entries, so the server has to carry an unfinished
  // piece over from one part to the next.
  ASSERT_EQ(Send(txn, kvs_mob_update_many, updates.str(), 5), kOk);

  // The transaction sees its own writes; others see the committed state.
  std::string data;
  int32_t read_class = 0;
  ASSERT_EQ(Read(static_cast<uint32_t>(txn), oids[0], &data, &read_class), kOk);
  const std::string changed = AttributeBlock(attribute, 7) +
                              RelationshipBlock({{ordered, {oids[0], oids[1]}}, {unordered, {oids[1]}}});
  EXPECT_EQ(data, changed);
  ASSERT_EQ(Read(0, oids[0], &data, &read_class), kOk);
  // Read under transaction 0 on the same connection: the session's own open transaction is not
  // consulted, so the old value 100 and the old list appear.
  EXPECT_EQ(data, AttributeBlock(attribute, 100) + RelationshipBlock({{ordered, {oids[1]}}}));

  ASSERT_EQ(Commit(txn), kOk);
  ASSERT_EQ(Read(0, oids[0], &data, &read_class), kOk);
  EXPECT_EQ(data, changed);
  ASSERT_EQ(Read(0, oids[1], &data, &read_class), kOk);
  // A relationship that lost its last successor disappears from the block instead of staying with
  // a count of 0.
  EXPECT_EQ(data, AttributeBlock(attribute, 101) + RelationshipBlock({}));
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, UncommittedWritesStayPrivateAndAbortOrDisconnectLeavesNothing) {
  kvs_rpc_connection* writer = Connect();
  uint32_t class_id = 0;
  BootstrapAndCreate(&class_id);
  kvs_rpc_connection* reader = Connect();

  // Connecting the reader made it the current connection, so the writer has to be selected again
  // before it can begin its transaction.
  ASSERT_EQ(kvs_rpc_set_handle(writer), kOk);
  int32_t txn = Begin();
  uint32_t oid = 0;
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), &oid, 1), kOk);
  // Kept as a string because the same creation is sent again in a second transaction after the
  // first is aborted.
  const std::string creation = NewBytes()
                                   .Word(oid)
                                   .Word(class_id)
                                   .Sized(AttributeBlock(meta_[10], 5))
                                   .Sized(RelationshipBlock({}))
                                   .str();
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creation), kOk);
  std::string data;
  int32_t read_class = 0;
  EXPECT_EQ(Read(static_cast<uint32_t>(txn), oid, &data, &read_class), kOk);

  ASSERT_EQ(kvs_rpc_set_handle(reader), kOk);
  // Outside the writer's transaction the object does not exist yet, and the answer is the same as
  // for an identifier that was never used.
  EXPECT_EQ(Read(0, oid, &data, &read_class), E(STS_KVS_OBJNOTFOUND));
  // Another session cannot use the writer's transaction.
  EXPECT_EQ(Read(static_cast<uint32_t>(txn), oid, &data, &read_class), E(STS_KVS_INVTRANID));

  ASSERT_EQ(kvs_rpc_set_handle(writer), kOk);
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(Read(0, oid, &data, &read_class), E(STS_KVS_OBJNOTFOUND));
  // The number of an ended transaction is refused even to the session that owned it.
  EXPECT_EQ(kvs_mob_write_many_start(static_cast<uint32_t>(txn), &last_handle_, 0), E(STS_KVS_INVTRANID));

  // A client that goes away mid-transaction leaves nothing open behind it.
  txn = Begin();
  // The object of the aborted transaction can be created again under the same identifier, which
  // shows that the abort left no trace of it.
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creation), kOk);
  EXPECT_EQ(kvs_disconnect(writer), kOk);
  ASSERT_EQ(kvs_rpc_set_handle(reader), kOk);
  // The disconnect returns to the client before the server need have finished cleaning up, so the
  // list of active transactions is polled, for 200 rounds of 10 ms or about two seconds. A next
  // value of 0 means that none is active.
  for (int attempt = 0; attempt < 200; ++attempt) {
    int32_t next = 0;
    ASSERT_EQ(kvs_tran_enum_active(&next), kOk);
    if (next == 0) break;
    usleep(10000);
  }
  // Asked once more after the loop, so that running out of rounds is a failure and does not pass
  // unnoticed.
  int32_t next = 0;
  ASSERT_EQ(kvs_tran_enum_active(&next), kOk);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(Read(0, oid, &data, &read_class), E(STS_KVS_OBJNOTFOUND));
  EXPECT_EQ(kvs_disconnect(reader), kOk);
}

TEST_P(ObjectOpsTest, DamagedSectionsAndUnknownObjectsGetStatusesNotCrashes) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  const int32_t txn = Begin();
  std::vector<uint32_t> fresh(3);
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), fresh.data(), 3), kOk);
  const std::string good = NewBytes()
                               .Word(fresh[0])
                               .Word(class_id)
                               .Sized(AttributeBlock(meta_[10], 1))
                               .Sized(RelationshipBlock({}))
                               .str();

  struct Case {
    const char* what;
    std::string section;
    KvStatus status;
    // The object the server must name when the section is sent by itself.
    uint32_t failing;
  };
  const std::string attrs = AttributeBlock(meta_[10], 2);
  // The first section announces a block of 4000 bytes where 21 follow, the second puts a
  // relationship block where attributes belong, the third stops after the class, and the fourth
  // creates an object that is already committed.
  const Case cases[] = {
      {"block size beyond the data", NewBytes().Word(fresh[1]).Word(class_id).Word(4000).Raw(attrs).str(),
       E(STS_KVS_INVFORMAT), fresh[1]},
      {"wrong tag", NewBytes().Word(fresh[1]).Word(class_id).Sized(RelationshipBlock({})).str(),
       E(STS_KVS_INVFORMAT), fresh[1]},
      {"truncated entry", NewBytes().Word(fresh[1]).Word(class_id).str(), E(STS_KVS_INVFORMAT), fresh[1]},
      {"object that exists",
       NewBytes().Word(oids[0]).Word(class_id).Sized(attrs).Sized(RelationshipBlock({})).str(),
       KV_STS_WITH_SEV(STS_KVS_OBJALREADYEXIST, KV_SEV_ERROR), oids[0]},
  };
  // The rounds share one transaction. In the first, the good entry is applied and the bad one
  // fails. In later rounds the good entry is itself a duplicate and stops the section before the
  // bad one is reached, so fresh[0] is the object named. That is why the bad section is then sent
  // a second time without the good one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good entry before the bad one stays applied the first time round.
    const KvStatus status = Send(txn, kvs_mob_create_many, good + c.section);
    int32_t failing = 0, failure = 0, second = 0;
    char message[268] = {};
    // One less than the buffer, which leaves the last of its zeroed bytes as a terminator.
    int32_t length = 267;
    if (&c == &cases[0]) {
      EXPECT_EQ(status, c.status);
    } else {
      // From the second case on the good entry itself fails first.
      EXPECT_EQ(status, KV_STS_WITH_SEV(STS_KVS_OBJALREADYEXIST, KV_SEV_ERROR));
    }
    // A stream that failed can still be ended, and the end call succeeds while reporting which
    // object failed and why.
    ASSERT_EQ(kvs_mob_write_many_end(static_cast<uint32_t>(last_handle_), &failing, &failure, message,
                                     &length, &second),
              kOk);
    EXPECT_EQ(static_cast<uint32_t>(failing), &c == &cases[0] ? c.failing : fresh[0]);
    EXPECT_GT(length, 0);
    // Sent alone, each bad section names its own entry.
    EXPECT_EQ(Send(txn, kvs_mob_create_many, c.section), c.status);
    length = 267;
    ASSERT_EQ(kvs_mob_write_many_end(static_cast<uint32_t>(last_handle_), &failing, &failure, message,
                                     &length, &second),
              kOk);
    EXPECT_EQ(static_cast<uint32_t>(failing), c.failing);
  }
  std::string data;
  int32_t read_class = 0;
  // The entry applied before the first failure is still there, while the object of the broken
  // entries was not created by any of the three attempts.
  EXPECT_EQ(Read(static_cast<uint32_t>(txn), fresh[0], &data, &read_class), kOk);
  EXPECT_EQ(Read(static_cast<uint32_t>(txn), fresh[1], &data, &read_class), E(STS_KVS_OBJNOTFOUND));
  EXPECT_EQ(Read(0, 0, &data, &read_class), E(STS_KVS_NULLOBJID));

  // Damaged class and update entries, unknown handles and counts beyond the data.
  EXPECT_EQ(Send(txn, kvs_mob_class_write_many, NewBytes().Word(class_id).Byte(9).str()),
            E(STS_KVS_INVFORMAT));
  EXPECT_EQ(Send(txn, kvs_mob_update_many, NewBytes().Word(oids[0]).Byte(2).str()), E(STS_KVS_INVFORMAT));
  // A thousand successors are announced and none follow. The count has to be checked against the
  // bytes at hand.
  EXPECT_EQ(Send(txn, kvs_mob_update_many, NewBytes().Word(oids[0]).Byte(7).Word(1).Word(1000).str()),
            E(STS_KVS_INVFORMAT));
  EXPECT_EQ(kvs_mob_update_many(12345, good.data(), static_cast<uint32_t>(good.size()), 1),
            E(STS_KVS_INVSTREAM));
  std::vector<char> buffer(64);
  int32_t length = 64;
  EXPECT_EQ(kvs_mob_read_many(999, buffer.data(), &length), E(STS_KVS_INVSTREAM));
  // One unknown identifier is enough to refuse the whole request, though the first object exists.
  // The class lookup below does the same with a status of its own.
  std::vector<uint32_t> missing = {oids[0], 0xABCDEF};
  int32_t bulk = 0;
  length = 64;
  EXPECT_EQ(kvs_mob_read_start(0, missing.data(), 2, &bulk, 0, buffer.data(), &length, 0, 0),
            E(STS_KVS_OBJNOTFOUND));
  std::vector<uint32_t> classes = {oids[0], 0xABCDEF};
  EXPECT_EQ(kvs_mob_get_objs_classes(0, 0, classes.data(), 2, 0, 0), E(STS_KVS_INVOBJREAD));

  // A part of an object: the rest is reported, not lost.
  int32_t total = 0;
  length = 8;
  // The object has 41 bytes, 21 of attributes and 20 of relationships. A buffer of 8 gets the
  // first 8, and total still tells the client how much there is to fetch.
  EXPECT_EQ(kvs_mob_read(0, oids[0], 0, &read_class, buffer.data(), &length, &total, 0, 0, 0, 0),
            STS_KVS_OBJTOOBIG);
  EXPECT_EQ(length, 8);
  ASSERT_EQ(Read(0, oids[0], &data, &read_class), kOk);
  EXPECT_EQ(total, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::string(buffer.data(), 8), data.substr(0, 8));
  length = 64;
  // Starts at offset 4 and asks for 1000 bytes, more than remain. The 37 that exist are delivered,
  // and the status says that the object ended early.
  EXPECT_EQ(kvs_mob_read(0, oids[0], 0, &read_class, buffer.data(), &length, &total, 4, 1000, 0, 0),
            STS_KVS_OBJTOOSMALL);
  EXPECT_EQ(length, total - 4);
  EXPECT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, NamedVersionsAndVersionAccessSeeEarlierStates) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  int32_t bound = 0;
  ASSERT_EQ(kvs_stime_declare("before", 6, &bound, 0, nullptr), kOk);
  int32_t now = 0;
  ASSERT_EQ(kvs_time(&now), kOk);
  EXPECT_GT(bound, 0);
  // The name is bound to a state that already exists, so its time cannot lie after the server's
  // present time.
  EXPECT_LE(bound, now);
  EXPECT_EQ(kvs_stime_declare("before", 6, nullptr, 0, nullptr), STS_KVS_STIMEEXISTS);
  // Chosen to sort before the other name and to be too long, at 18 characters, for the 8-byte
  // buffer used in the listing below.
  ASSERT_EQ(kvs_stime_declare("a-much-longer-name", 18, nullptr, 0, nullptr), kOk);

  const int32_t txn = Begin();
  ASSERT_EQ(Send(txn, kvs_mob_update_many,
                 NewBytes().Word(oids[0]).Byte(1).Sized(AttributeBlock(meta_[10], -1)).str()),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);

  int32_t time = 0;
  ASSERT_EQ(kvs_stime_lookup("before", 6, &time), kOk);
  EXPECT_EQ(time, bound);
  // The time goes in as a request and comes back as the time granted, which for a named version
  // has to be the very same.
  int32_t granted = time;
  ASSERT_EQ(kvs_qtran_start(&granted), kOk);
  EXPECT_EQ(granted, time);
  std::string data;
  int32_t read_class = 0;
  ASSERT_EQ(Read(0, oids[0], &data, &read_class, static_cast<uint32_t>(granted)), kOk);
  // The first 21 bytes are the attribute block, so the relationships behind it play no part. At
  // the named time the value is still 100, though -1 has been committed since.
  EXPECT_EQ(data.substr(0, 21), AttributeBlock(meta_[10], 100));
  EXPECT_EQ(kvs_qtran_end(), kOk);
  ASSERT_EQ(Read(0, oids[0], &data, &read_class), kOk);
  EXPECT_EQ(data.substr(0, 21), AttributeBlock(meta_[10], -1));
  // A time the server has not reached cannot be read, so the start has to be refused.
  int32_t future = now + 1000;
  EXPECT_NE(kvs_qtran_start(&future), kOk);

  // Listing in name order; a name that does not fit is kept for a retry.
  int32_t enumeration = 0;
  ASSERT_EQ(kvs_stime_enum_start(0, &enumeration), kOk);
  char name[256] = {};
  EXPECT_EQ(kvs_stime_enum(static_cast<uint32_t>(enumeration), name, 8, &time), E(STS_KVS_KEYTOOBIG));
  // The refused call did not move the enumeration on, so the same name arrives once the buffer is
  // large enough.
  ASSERT_EQ(kvs_stime_enum(static_cast<uint32_t>(enumeration), name, 256, &time), kOk);
  EXPECT_STREQ(name, "a-much-longer-name");
  ASSERT_EQ(kvs_stime_enum(static_cast<uint32_t>(enumeration), name, 256, &time), kOk);
  EXPECT_STREQ(name, "before");
  EXPECT_EQ(time, bound);
  EXPECT_EQ(kvs_stime_enum(static_cast<uint32_t>(enumeration), name, 256, &time), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(kvs_stime_enum_end(static_cast<uint32_t>(enumeration)), kOk);

  ASSERT_EQ(kvs_stime_undeclare("before", 6, 0, nullptr), kOk);
  EXPECT_NE(kvs_stime_lookup("before", 6, &time), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

// Entry-point sections may name the dictionary object instead of the attribute:
// its relationships lead to the attribute's structure. Schema objects are then
// found by name among the classes given.
TEST_P(ObjectOpsTest, DictionaryObjectsLeadToTheirAttributeAndSchemaObjectsAreFoundByName) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  // The schema lookup searches the dictionary of the object at position 10 of the predefined ones,
  // so the structure has to be made for this attribute and no other.
  const uint32_t attribute = meta_[10];
  int32_t txn = Begin();
  int32_t failing = -1;
  // The eighth argument is 0 here and 1 where a unique structure is wanted. Names must be allowed
  // to repeat, since "twin" is bound to two objects below.
  ASSERT_EQ(kvs_att_eps_struct_make(attribute, 0, static_cast<uint32_t>(txn), &class_id, 1, 0, 0, 0, 0, 0,
                                    &failing),
            kOk);
  uint32_t dictionary = 0;
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), &dictionary, 1), kOk);
  Bytes creation = NewBytes();
  creation.Word(dictionary).Word(class_id).Sized(AttributeBlock(meta_[10], 7));
  // This relationship to the attribute is what lets the server get from the dictionary object to
  // the attribute's structure.
  creation.Sized(RelationshipBlock({{meta_[11], {attribute}}}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creation.str()), kOk);
  // A key is a type byte, a 16-bit length and the characters, so "alpha" takes 8 bytes. Bytes
  // swaps whole words only, so the length is swapped here by hand.
  auto key = [&](const std::string& text) {
    Bytes out = NewBytes();
    out.Byte(0x63);
    uint16_t length = static_cast<uint16_t>(text.size());
    if (GetParam()) length = __builtin_bswap16(length);
    return out.Raw(std::string(reinterpret_cast<const char*>(&length), 2) + text);
  };
  Bytes section = NewBytes();
  section.Word(dictionary).Byte(0);
  // For each key come operation 4, the class, a count and the objects, then a 0 that closes the
  // key. The second 0 after "twin" closes the whole section.
  section.Raw(key("alpha").str()).Byte(4).Word(class_id).Word(1).Word(oids[0]).Byte(0);
  section.Raw(key("twin").str()).Byte(4).Word(class_id).Word(2).Word(oids[0]).Word(oids[1]).Byte(0).Byte(0);
  ASSERT_EQ(Send(txn, kvs_ep_write_many, section.str()), kOk);
  ASSERT_EQ(Commit(txn), kOk);

  struct Case {
    const char* name;
    uint32_t class_id;
    KvStatus status;
    uint32_t found;
  };
  const Case cases[] = {
      {"alpha", class_id, kOk, oids[0]},
      {"gamma", class_id, STS_KVS_KEYNOTFOUND, 0},
      {"alpha", class_id + 1000, STS_KVS_KEYNOTFOUND, 0},
      {"twin", class_id, STS_KVS_MULTDEFINEDPROP, 0},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the four cases share the same assertions.
    SCOPED_TRACE(std::string(c.name) + " in class " + std::to_string(c.class_id));
    uint32_t classes[1] = {c.class_id};
    int32_t found = -1;
    EXPECT_EQ(kvs_mob_get_schema_obj(0, 0, 0, classes, 1, c.name, static_cast<uint32_t>(std::strlen(c.name)),
                                     &found, 0),
              c.status);
    // The identifier is compared only on success; the failing cases are told apart by their
    // status.
    if (c.status == kOk) EXPECT_EQ(static_cast<uint32_t>(found), c.found);
  }
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, EntryPointKeysFromTheSectionAreFoundInBatchesAndUniqueKeysRefused) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  const uint32_t attribute = meta_[10];
  int32_t txn = Begin();
  int32_t failing = -1;
  // Made unique this time, by the 1 in the eighth argument, which is what the clash further down
  // runs into.
  ASSERT_EQ(kvs_att_eps_struct_make(attribute, 0, static_cast<uint32_t>(txn), &class_id, 1, 0, 0, 1, 0, 0,
                                    &failing),
            kOk);
  auto key = [&](const std::string& text) {
    Bytes out = NewBytes();
    out.Byte(0x63);
    uint16_t length = static_cast<uint16_t>(text.size());
    if (GetParam()) length = __builtin_bswap16(length);
    return out.Raw(std::string(reinterpret_cast<const char*>(&length), 2) + text);
  };
  Bytes section = NewBytes();
  section.Word(attribute).Byte(1);
  section.Raw(key("alpha").str()).Byte(4).Word(class_id).Word(1).Word(oids[0]).Byte(0);
  section.Raw(key("beta").str()).Byte(4).Word(class_id).Word(1).Word(oids[1]).Byte(0).Byte(0);
  // Parts of 3 bytes cut through the keys and their lengths as well as through words.
  ASSERT_EQ(Send(txn, kvs_ep_write_many, section.str(), 3), kOk);
  ASSERT_EQ(Commit(txn), kOk);

  // Looks one key up and returns how many objects the server reports for it; the objects
  // themselves go to found_oids. The capacity must not exceed the four slots of the buffer. The
  // six state words carry a search on from call to call, so the caller has to zero them before it
  // asks for another key.
  auto lookup = [&](const std::string& text, uint32_t capacity, int32_t* state,
                    std::vector<uint32_t>* found_oids) {
    std::vector<uint32_t> buffer(4);
    int32_t count = static_cast<int32_t>(capacity);
    int32_t found = -1;
    const KvStatus status = kvs_ep_read_objs_sl(
        0, 0, attribute, text.data(), static_cast<uint32_t>(text.size()), &class_id, 1, buffer.data(), &count,
        &found, &state[0], &state[1], &state[2], &state[3], &state[4], &state[5], 0, 0);
    EXPECT_EQ(status, kOk);
    found_oids->assign(buffer.begin(), buffer.begin() + std::max(count, 0));
    return found;
  };
  int32_t state[6] = {};
  std::vector<uint32_t> got;
  EXPECT_EQ(lookup("alpha", 4, state, &got), 1);
  EXPECT_EQ(got, std::vector<uint32_t>{oids[0]});
  // Without this the words left by the search for "alpha" would be handed in with the search for
  // "gamma".
  std::fill(std::begin(state), std::end(state), 0);
  // A missing key is no error at this call: the status is still kOk, with a count of 0.
  EXPECT_EQ(lookup("gamma", 4, state, &got), 0);
  EXPECT_TRUE(got.empty());

  // A unique key held by another object: refused, naming the object.
  txn = Begin();
  Bytes clash = NewBytes();
  clash.Word(attribute)
      .Byte(1)
      .Raw(key("alpha").str())
      .Byte(4)
      .Word(class_id)
      .Word(1)
      .Word(oids[1])
      .Byte(0)
      .Byte(0);
  // The refusal ends the bulk write but not the transaction, which goes on to the replacement
  // below and is committed with it.
  EXPECT_EQ(Send(txn, kvs_ep_write_many, clash.str()), STS_KVS_KEYEXISTS);
  int32_t failure = 0, second = 0, length = 267;
  char message[268] = {};
  ASSERT_EQ(kvs_mob_write_many_end(static_cast<uint32_t>(last_handle_), &failing, &failure, message, &length,
                                   &second),
            kOk);
  // The object named is the one that was refused, not the one that already holds the key.
  EXPECT_EQ(static_cast<uint32_t>(failing), oids[1]);
  // Removal and a new binding under the same key.
  Bytes move = NewBytes();
  // Operation 5 takes the first object off the key before operation 4 binds the second. In the
  // opposite order the key would still be held and the unique structure would refuse it.
  move.Word(attribute).Byte(1).Raw(key("alpha").str()).Byte(5).Word(class_id).Word(1).Word(oids[0]);
  move.Byte(4).Word(class_id).Word(1).Word(oids[1]).Byte(0).Byte(0);
  ASSERT_EQ(Send(txn, kvs_ep_write_many, move.str()), kOk);
  ASSERT_EQ(Commit(txn), kOk);
  std::fill(std::begin(state), std::end(state), 0);
  EXPECT_EQ(lookup("alpha", 4, state, &got), 1);
  EXPECT_EQ(got, std::vector<uint32_t>{oids[1]});
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, IndexEntriesKeepKeyOrderBothWaysAndRefuseDuplicates) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  int32_t txn = Begin();
  std::vector<uint32_t> fresh(2);
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), fresh.data(), 2), kOk);
  const uint32_t index = fresh[0];
  kvs_key_dsc dsc;
  // The key has a single component, a 4-byte integer in ascending order. The same descriptor goes
  // with the index when it is made, filled, scanned and emptied.
  const int types[] = {KVS_KEY_INT32};
  const int sizes[] = {4};
  const int ascending[] = {1};
  ASSERT_EQ(kvs_index_key_dsc_init_v(&dsc, 1, types, nullptr, sizes, ascending), kOk);
  int32_t failing = -1;
  // The criterion is an attribute the objects hold no value for, so the index
  // starts empty and holds only the entries sent below.
  uint32_t row[6] = {meta_[12], kIntegerType, 4, 0, 0, 0};
  ASSERT_EQ(kvs_mob_index_struct_make(static_cast<uint32_t>(txn), index, &dsc, 1, &class_id, 1, row, 1, 0,
                                      &failing),
            kOk);

  // Key entries {u16 length, key} in host order: the library converts them.
  auto entries = [](const std::vector<int32_t>& keys) {
    std::string out;
    for (int32_t key : keys) {
      const uint16_t length = 4;
      out.append(reinterpret_cast<const char*>(&length), 2);
      out.append(reinterpret_cast<const char*>(&key), 4);
    }
    return out;
  };
  // An identifier that was allocated but never created as an object; the index takes it all the
  // same, which gives the test a third entry.
  const uint32_t third = fresh[1];
  std::vector<uint32_t> objects = {oids[0], oids[1], third};
  std::vector<uint32_t> classes(3, class_id);
  // Sent out of order on purpose, so that an ascending scan shows that the index sorts by key and
  // not by arrival.
  std::string keys = entries({30, 10, 20});
  ASSERT_EQ(kvs_mob_index_insert_many(static_cast<uint32_t>(txn), index, &dsc, keys.data(),
                                      static_cast<uint32_t>(keys.size()), objects.data(), 3, classes.data(),
                                      3, 0, &failing),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);

  // Scans: (start, end) keys with their kinds, the direction, the entries expected.
  auto scan = [&](const int32_t* start, const int32_t* end, int32_t direction, uint32_t batch,
                  std::vector<std::pair<int32_t, uint32_t>>* got) {
    const uint8_t start_kinds[4] = {2, 2, 2, 2};
    const uint8_t end_kinds[4] = {4, 4, 4, 4};
    int32_t enumeration = 0;
    KvStatus status =
        kvs_mob_index_enum_start(0, 0, &enumeration, index, &dsc, start, start ? 4 : 0, start_kinds, end,
                                 end ? 4 : 0, end_kinds, static_cast<uint32_t>(direction), 0, nullptr, 0, 0);
    // A scan whose range holds no key already fails at its start. That status is returned with got
    // unchanged, and there is no enumeration to end.
    if (status != kOk) return status;
    got->clear();
    do {
      std::vector<int32_t> batch_keys(batch);
      std::vector<uint32_t> batch_oids(batch);
      // Both values are capacities going in and amounts coming out. The key capacity matches the
      // batch, so neither limit cuts a batch short before the other.
      int32_t key_bytes = static_cast<int32_t>(4 * batch);
      int32_t count = static_cast<int32_t>(batch);
      status = kvs_mob_index_enum_many(static_cast<uint32_t>(enumeration), &dsc, batch_keys.data(),
                                       &key_bytes, batch_oids.data(), &count);
      if (status != kOk && status != STS_KVS_ENDOFSTREAM) return status;
      EXPECT_EQ(key_bytes, 4 * count);
      // Collected whatever the status, because the last batch may come together with the end of
      // the stream.
      for (int32_t i = 0; i < count; ++i) got->emplace_back(batch_keys[i], batch_oids[i]);
    } while (status == kOk);
    EXPECT_EQ(kvs_mob_index_enum_end(static_cast<uint32_t>(enumeration)), kOk);
    return status;
  };
  using Entries = std::vector<std::pair<int32_t, uint32_t>>;
  Entries got;
  // With batches of two, three entries need a second call, so this scan also checks that the
  // enumeration resumes where it stopped.
  EXPECT_EQ(scan(nullptr, nullptr, 1, 2, &got), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(got, (Entries{{10, oids[1]}, {20, third}, {30, oids[0]}}));
  EXPECT_EQ(scan(nullptr, nullptr, -1, 5, &got), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(got, (Entries{{30, oids[0]}, {20, third}, {10, oids[1]}}));
  const int32_t low = 15;
  const int32_t high = 25;
  // Neither bound is a key of the index, so the scan has to find its place between entries: of 10,
  // 20 and 30 only 20 lies from 15 to 25.
  EXPECT_EQ(scan(&low, &high, 1, 1, &got), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(got, (Entries{{20, third}}));
  const int32_t none = 40;
  EXPECT_EQ(scan(&none, nullptr, 1, 1, &got), E(STS_KVS_IDXKEYNOTFOUND));

  // A duplicate key in the unique index names its object; the entry before it stays.
  txn = Begin();
  // Key 5 is new and goes in; key 10 belongs to the second object, so the insert for the first
  // object is refused and names it.
  keys = entries({5, 10});
  objects = {third, oids[0]};
  ASSERT_EQ(kvs_mob_index_insert_many(static_cast<uint32_t>(txn), index, &dsc, keys.data(),
                                      static_cast<uint32_t>(keys.size()), objects.data(), 2, classes.data(),
                                      2, 0, &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(static_cast<uint32_t>(failing), oids[0]);
  keys = entries({30});
  objects = {oids[0]};
  ASSERT_EQ(kvs_mob_index_delete_many(static_cast<uint32_t>(txn), index, &dsc, keys.data(),
                                      static_cast<uint32_t>(keys.size()), objects.data(), 1, 0),
            kOk);
  // Entry bytes that do not match the count are refused.
  EXPECT_EQ(kvs_mob_index_delete_many(static_cast<uint32_t>(txn), index, &dsc, keys.data(),
                                      static_cast<uint32_t>(keys.size() - 1), objects.data(), 1, 0),
            E(STS_KVS_INVKEYLEN));
  ASSERT_EQ(Commit(txn), kOk);
  int32_t count = 0;
  ASSERT_EQ(kvs_mob_index_entries(0, 0, index, &count, 0, 0), kOk);
  // Three entries at first, plus key 5, less key 30.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(scan(nullptr, nullptr, 1, 8, &got), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(got, (Entries{{5, third}, {10, oids[1]}, {20, third}}));
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

// Successors of `relationship` in the REL block of a single-object read.
std::vector<uint32_t> SuccessorsIn(const std::string& data, uint32_t relationship, bool foreign) {
  size_t at = 0;
  auto word = [&](uint32_t* v) {
    // Bounds are checked before each word is taken, so a damaged size or count ends the walk
    // instead of reading past the data.
    if (at + 4 > data.size()) return false;
    std::memcpy(v, data.data() + at, 4);
    if (foreign) *v = __builtin_bswap32(*v);
    at += 4;
    return true;
  };
  uint32_t tag = 0, count = 0;
  if (!word(&tag) || tag != kAtt || !word(&count)) return {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, header = 0;
    if (!word(&id) || at + 1 > data.size()) return {};
    ++at;
    if (!word(&header)) return {};
    // A size of -1 is followed by a single byte, while another size is followed by that many. A
    // size that leads beyond the data is caught by the next word's check.
    at += static_cast<int32_t>(header) == -1 ? 1 : header;
  }
  if (!word(&tag) || tag != kRel || !word(&count)) return {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, n = 0;
    if (!word(&id) || !word(&n)) return {};
    std::vector<uint32_t> oids(n);
    for (uint32_t& oid : oids) {
      if (!word(&oid)) return {};
    }
    if (id == relationship) return oids;
  }
  return {};
}

// Objects created before their index or dictionary are keyed when it is made:
// an index scan and an entry-point scan see them in key order both ways, and a
// unique structure stops at the object that breaks it, keeping the ones before.
TEST_P(ObjectOpsTest, StructuresMadeOverExistingInstancesKeyThemInOrder) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);  // values 100 and 101
  const uint32_t attribute = meta_[10];
  int32_t txn = Begin();
  uint32_t extra = 0;
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), &extra, 1), kOk);
  Bytes creation = NewBytes();
  creation.Word(extra).Word(class_id).Sized(AttributeBlock(attribute, 100)).Sized(RelationshipBlock({}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creation.str()), kOk);
  // The third object is entered under the class as the first two were, so that the structures made
  // below have three instances to go over.
  ASSERT_EQ(Send(txn, kvs_mob_class_write_many,
                 NewBytes().Word(class_id).Byte(4).Word(1).Word(extra).Byte(0).str()),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);
  oids.push_back(extra);  // values 100, 101, 100

  kvs_key_dsc dsc;
  const int types[] = {KVS_KEY_INT32};
  const int sizes[] = {4};
  const int ascending[] = {1};
  ASSERT_EQ(kvs_index_key_dsc_init_v(&dsc, 1, types, nullptr, sizes, ascending), kOk);
  uint32_t row[6] = {attribute, kIntegerType, 4, 0, 0, 0};
  txn = Begin();
  std::vector<uint32_t> fresh(2);
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), fresh.data(), 2), kOk);
  int32_t failing = -1;
  // Not unique, as the 0 after the descriptor says; the value 100 occurs twice and both objects
  // have to be kept.
  ASSERT_EQ(kvs_mob_index_struct_make(static_cast<uint32_t>(txn), fresh[0], &dsc, 0, &class_id, 1, row, 1, 0,
                                      &failing),
            kOk);
  ASSERT_EQ(kvs_att_eps_struct_make(attribute, 0, static_cast<uint32_t>(txn), &class_id, 1, 0, 0, 0, 0, 0,
                                    &failing),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);

  using Entries = std::vector<std::pair<int32_t, uint32_t>>;
  auto index_scan = [&](int32_t direction) {
    const uint8_t start_kinds[4] = {2, 2, 2, 2};
    const uint8_t end_kinds[4] = {4, 4, 4, 4};
    int32_t enumeration = 0;
    Entries got;
    // Both bounds are null, so the scan covers the whole index. Eight slots and 32 key bytes are
    // more than three entries need, and one call reaches the end.
    EXPECT_EQ(kvs_mob_index_enum_start(0, 0, &enumeration, fresh[0], &dsc, nullptr, 0, start_kinds, nullptr, 0,
                                       end_kinds, static_cast<uint32_t>(direction), 0, nullptr, 0, 0),
              kOk);
    std::vector<int32_t> keys(8);
    std::vector<uint32_t> found(8);
    int32_t key_bytes = 32;
    int32_t count = 8;
    EXPECT_EQ(kvs_mob_index_enum_many(static_cast<uint32_t>(enumeration), &dsc, keys.data(), &key_bytes,
                                      found.data(), &count),
              STS_KVS_ENDOFSTREAM);
    for (int32_t i = 0; i < count; ++i) got.emplace_back(keys[i], found[i]);
    EXPECT_EQ(kvs_mob_index_enum_end(static_cast<uint32_t>(enumeration)), kOk);
    return got;
  };
  // The two objects with key 100 come in a fixed order, and the reverse scan turns them round as
  // well: it is the exact mirror of the forward one.
  EXPECT_EQ(index_scan(1), (Entries{{100, oids[0]}, {100, oids[2]}, {101, oids[1]}}));
  EXPECT_EQ(index_scan(-1), (Entries{{101, oids[1]}, {100, oids[2]}, {100, oids[0]}}));
  // The client's flag for the reverse direction is 0.
  EXPECT_EQ(index_scan(0), index_scan(-1));

  // Entry-point scans: {u16 length, key} per object, bounds included, both ways.
  using Keyed = std::vector<std::pair<std::string, uint32_t>>;
  // A null bound is passed with length 0 and a flag of 0, which leaves that side open. As in the
  // index scan, a failing start is returned at once and got is not touched.
  auto ep_scan = [&](const char* first, const char* last, int32_t direction, int32_t batch, Keyed* got) {
    int32_t enumeration = 0;
    const uint32_t first_length = first ? static_cast<uint32_t>(std::strlen(first)) : 0;
    const uint32_t last_length = last ? static_cast<uint32_t>(std::strlen(last)) : 0;
    KvStatus status = kvs_ep_enum_start(0, 0, &enumeration, attribute, first, first_length, first ? 1 : 0, last,
                                        last_length, last ? 1 : 0, static_cast<uint32_t>(direction), 0,
                                        &class_id, 1, 0, 0, 0, 0, 0, 0);
    if (status != kOk) return status;
    got->clear();
    do {
      std::vector<char> keys(64);
      std::vector<uint32_t> found(static_cast<size_t>(batch));
      int32_t key_bytes = 64;
      int32_t count = batch;
      status = kvs_mob_ep_enum_many_sl(static_cast<uint32_t>(enumeration), keys.data(), &key_bytes, found.data(),
                                       &count);
      if (status != kOk && status != STS_KVS_ENDOFSTREAM) return status;
      size_t at = 0;
      for (int32_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        std::memcpy(&length, keys.data() + at, 2);
        // The lengths arrive in the server's order and are swapped here, while the index scans
        // above get keys the library has converted.
        if (GetParam()) length = __builtin_bswap16(length);
        got->emplace_back(std::string(keys.data() + at + 2, length), found[static_cast<size_t>(i)]);
        at += 2u + length;
      }
      // Walking the entries has to use up exactly the bytes reported. For the keys here an entry
      // is 5 bytes, a length of 2 and three digits.
      EXPECT_EQ(static_cast<size_t>(key_bytes), at);
    } while (status == kOk);
    EXPECT_EQ(kvs_mob_ep_enum_end(static_cast<uint32_t>(enumeration)), kOk);
    return status;
  };
  Keyed keyed;
  EXPECT_EQ(ep_scan(nullptr, nullptr, 1, 2, &keyed), STS_KVS_ENDOFSTREAM);
  // Integer values are keyed by their decimal text, so these keys are strings although the
  // attribute holds numbers.
  EXPECT_EQ(keyed, (Keyed{{"100", oids[0]}, {"100", oids[2]}, {"101", oids[1]}}));
  for (const int32_t reverse : {-1, 0}) {
    EXPECT_EQ(ep_scan(nullptr, nullptr, reverse, 1, &keyed), STS_KVS_ENDOFSTREAM);
    EXPECT_EQ(keyed, (Keyed{{"101", oids[1]}, {"100", oids[2]}, {"100", oids[0]}}));
  }
  EXPECT_EQ(ep_scan("101", nullptr, 1, 8, &keyed), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(keyed, (Keyed{{"101", oids[1]}}));
  // As text, "1000" and "1009" both sort after "100" and before "101", so the range is empty. It
  // would not be if the bounds matched by prefix.
  EXPECT_EQ(ep_scan("1000", "1009", 1, 8, &keyed), E(STS_KVS_KEYNOTFOUND));

  // The entries made for the existing objects are in the journal like any others.
  EXPECT_EQ(kvs_disconnect(handle), kOk);
  server_.reset();
  Start("start");
  handle = Connect();
  EXPECT_EQ(index_scan(1), (Entries{{100, oids[0]}, {100, oids[2]}, {101, oids[1]}}));
  EXPECT_EQ(ep_scan(nullptr, nullptr, 1, 8, &keyed), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(keyed, (Keyed{{"100", oids[0]}, {"100", oids[2]}, {"101", oids[1]}}));

  // Unique structures over the same values: the third object breaks them and
  // is named; the index made in part is not kept in the transaction.
  txn = Begin();
  // The values are met as 100, 101, 100, so the clash comes at the third object. The number in
  // fresh[1] was allocated earlier and has not been used for an index until now.
  ASSERT_EQ(kvs_mob_index_struct_make(static_cast<uint32_t>(txn), fresh[1], &dsc, 1, &class_id, 1, row, 1, 0,
                                      &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(static_cast<uint32_t>(failing), oids[2]);
  int32_t count = 0;
  EXPECT_EQ(kvs_mob_index_entries(static_cast<uint32_t>(txn), 0, fresh[1], &count, 0, 0), E(STS_KVS_INVINDEX));
  const uint32_t other_attribute = meta_[12];
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  txn = Begin();
  // A unique dictionary over an attribute the objects lack starts empty.
  ASSERT_EQ(kvs_att_eps_struct_make(other_attribute, 0, static_cast<uint32_t>(txn), &class_id, 1, 0, 0, 1, 0, 0,
                                    &failing),
            kOk);
  // The attribute still has the committed structure that allows repeats, which has to go before a
  // unique one can be made in its place. The abort at the end undoes both steps.
  ASSERT_EQ(kvs_att_eps_struct_unmake(attribute, static_cast<uint32_t>(txn), 0), kOk);
  EXPECT_EQ(kvs_att_eps_struct_make(attribute, 0, static_cast<uint32_t>(txn), &class_id, 1, 0, 0, 1, 0, 0,
                                    &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(static_cast<uint32_t>(failing), oids[2]);
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

// Relationships built from key values link both sides; the relationship goes
// to the side whose class declares it, and an unmatched foreign key stops the
// build naming its object.
TEST_P(ObjectOpsTest, RelationshipsBuiltFromKeysLinkBothSides) {
  kvs_rpc_connection* handle = Connect();
  uint32_t owners_class = 0;
  const std::vector<uint32_t> owners = BootstrapAndCreate(&owners_class);  // keys 100 and 101
  const uint32_t key = meta_[10];
  int32_t txn = Begin();
  // One call supplies the identifiers for the members' class, the relationship and its inverse,
  // three members, and the stray used later.
  std::vector<uint32_t> ids(7);
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), ids.data(), 7), kOk);
  const uint32_t members_class = ids[0], relationship = ids[1], inverse = ids[2];
  const std::vector<uint32_t> members = {ids[3], ids[4], ids[5]};
  const uint32_t stray = ids[6];
  Bytes creations = NewBytes();
  // The relationship is declared by the members' class.
  creations.Word(relationship).Word(meta_[3]).Sized(NewBytes().Word(kAtt).Word(0).str());
  // The relationship object points to the members' class, and this is what makes the build store
  // the relationship with the members and the inverse with the owners.
  creations.Sized(RelationshipBlock({{meta_[40], {members_class}}}));
  // The members hold 101, 100 and 101, so the owner keyed 101 will get two of them and the owner
  // keyed 100 one.
  creations.Word(members[0]).Word(members_class).Sized(AttributeBlock(key, 101)).Sized(RelationshipBlock({}));
  creations.Word(members[1]).Word(members_class).Sized(AttributeBlock(key, 100)).Sized(RelationshipBlock({}));
  creations.Word(members[2]).Word(members_class).Sized(AttributeBlock(key, 101)).Sized(RelationshipBlock({}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creations.str()), kOk);
  ASSERT_EQ(Send(txn, kvs_mob_class_write_many,
                 NewBytes().Word(members_class).Byte(4).Word(3).Word(members[0]).Word(members[1]).Word(members[2])
                     .Byte(0).str()),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);

  // Two rows of six words, the first for the owners' key and the second for the members'. Both
  // sides use the same attribute, so the rows are equal.
  uint32_t rows[12] = {key, kIntegerType, 4, 0, 0, 0, key, kIntegerType, 4, 0, 0, 0};
  txn = Begin();
  int32_t failing = -1;
  ASSERT_EQ(kvs_mob_build_rels(static_cast<uint32_t>(txn), &owners_class, 1,
                               const_cast<uint32_t*>(&members_class), 1, relationship, inverse, rows, 2, 0, 0,
                               &failing),
            kOk);
  ASSERT_EQ(Commit(txn), kOk);
  std::string data;
  int32_t class_of = 0;
  ASSERT_EQ(Read(0, members[0], &data, &class_of), kOk);
  EXPECT_EQ(SuccessorsIn(data, relationship, GetParam()), std::vector<uint32_t>{owners[1]});
  ASSERT_EQ(Read(0, members[1], &data, &class_of), kOk);
  EXPECT_EQ(SuccessorsIn(data, relationship, GetParam()), std::vector<uint32_t>{owners[0]});
  ASSERT_EQ(Read(0, owners[1], &data, &class_of), kOk);
  // The owner's list holds the members in the order in which they were entered under their class.
  EXPECT_EQ(SuccessorsIn(data, inverse, GetParam()), (std::vector<uint32_t>{members[0], members[2]}));
  ASSERT_EQ(Read(0, owners[0], &data, &class_of), kOk);
  EXPECT_EQ(SuccessorsIn(data, inverse, GetParam()), std::vector<uint32_t>{members[1]});

  // A member whose key no owner holds.
  txn = Begin();
  creations = NewBytes();
  // No owner has the key 7, so the build cannot place this member.
  creations.Word(stray).Word(members_class).Sized(AttributeBlock(key, 7)).Sized(RelationshipBlock({}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creations.str()), kOk);
  ASSERT_EQ(Send(txn, kvs_mob_class_write_many,
                 NewBytes().Word(members_class).Byte(4).Word(1).Word(stray).Byte(0).str()),
            kOk);
  EXPECT_EQ(kvs_mob_build_rels(static_cast<uint32_t>(txn), &owners_class, 1,
                               const_cast<uint32_t*>(&members_class), 1, relationship, inverse, rows, 2, 0, 0,
                               &failing),
            E(STS_KVS_IDXKEYNOTFOUND));
  // The failing object comes back in host order whatever the server's order.
  EXPECT_EQ(static_cast<uint32_t>(failing), stray);
  // Rows that do not pair up are refused.
  EXPECT_EQ(kvs_mob_build_rels(static_cast<uint32_t>(txn), &owners_class, 1,
                               const_cast<uint32_t*>(&members_class), 1, relationship, inverse, rows, 1, 0, 0,
                               &failing),
            E(STS_KVS_INVNUMIDS));
  // Takes the stray member away again, so that it cannot disturb the next build.
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);

  // Many to many: a link object pairs the owner keyed 100 with the member keyed
  // 101 through its two key attributes; one pairing an unknown key is refused.
  txn = Begin();
  std::vector<uint32_t> link_ids(3);
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), link_ids.data(), 3), kOk);
  const uint32_t link_class = link_ids[0], link = link_ids[1], bad_link = link_ids[2];
  const uint32_t first_key = meta_[13], second_key = meta_[14];
  // Two integer attributes in one block: the first holds the owner's key and the second the
  // member's.
  auto link_block = [&](int32_t a, int32_t b) {
    return NewBytes().Word(kAtt).Word(2).Word(first_key).Byte(kIntegerType).Word(4).Word(a)
        .Word(second_key).Byte(kIntegerType).Word(4).Word(b).str();
  };
  creations = NewBytes();
  creations.Word(link).Word(link_class).Sized(link_block(100, 101)).Sized(RelationshipBlock({}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creations.str()), kOk);
  ASSERT_EQ(Send(txn, kvs_mob_class_write_many, NewBytes().Word(link_class).Byte(4).Word(1).Word(link).Byte(0).str()),
            kOk);
  // Four rows of six words: the owners' key, the members' key, and then the link's two attributes
  // that are matched against them in that order.
  uint32_t m2m_rows[24] = {key, kIntegerType, 4, 0, 0, 0, key, kIntegerType, 4, 0, 0, 0,
                           first_key, kIntegerType, 4, 0, 0, 0, second_key, kIntegerType, 4, 0, 0, 0};
  ASSERT_EQ(kvs_mob_build_m2m_rels(static_cast<uint32_t>(txn), &owners_class, 1,
                                   const_cast<uint32_t*>(&members_class), 1, link_class, relationship, inverse,
                                   m2m_rows, 4, 1, 1, 0, 0, &failing),
            kOk);
  // Added after the links of the first build.
  ASSERT_EQ(Read(static_cast<uint32_t>(txn), members[0], &data, &class_of), kOk);
  EXPECT_EQ(SuccessorsIn(data, relationship, GetParam()), (std::vector<uint32_t>{owners[1], owners[0]}));
  ASSERT_EQ(Read(static_cast<uint32_t>(txn), owners[0], &data, &class_of), kOk);
  // Two members hold the key 101, but the link adds just the first of them to the owner keyed 100,
  // behind the member it already had.
  EXPECT_EQ(SuccessorsIn(data, inverse, GetParam()), (std::vector<uint32_t>{members[1], members[0]}));
  creations = NewBytes();
  // The owner's key 100 exists and the member's key 555 does not; one unmatched side is enough to
  // refuse the build.
  creations.Word(bad_link).Word(link_class).Sized(link_block(100, 555)).Sized(RelationshipBlock({}));
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creations.str()), kOk);
  ASSERT_EQ(
      Send(txn, kvs_mob_class_write_many, NewBytes().Word(link_class).Byte(4).Word(1).Word(bad_link).Byte(0).str()),
      kOk);
  EXPECT_EQ(kvs_mob_build_m2m_rels(static_cast<uint32_t>(txn), &owners_class, 1,
                                   const_cast<uint32_t*>(&members_class), 1, link_class, relationship, inverse,
                                   m2m_rows, 4, 1, 1, 0, 0, &failing),
            E(STS_KVS_IDXKEYNOTFOUND));
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, LargeValuesBelongToTheirTransaction) {
  kvs_rpc_connection* handle = Connect();
  uint32_t class_id = 0;
  BootstrapAndCreate(&class_id);
  const int32_t txn = Begin();
  int32_t value = 0;
  // With value still 0 the call makes a new value and stores its identifier there; the next write
  // passes that identifier back and adds two bytes at offset 6, which gives "abcdefgh".
  ASSERT_EQ(kvs_mob_write_attvalue(static_cast<uint32_t>(txn), &value, "abcdef", 6, 0, 0, 0, 0), kOk);
  ASSERT_NE(value, 0);
  ASSERT_EQ(kvs_mob_write_attvalue(static_cast<uint32_t>(txn), &value, "gh", 2, 6, 1, 0, 0), kOk);
  char part[16] = {};
  int32_t length = 3;
  ASSERT_EQ(
      kvs_mob_read_attvalue(static_cast<uint32_t>(txn), 0, static_cast<uint32_t>(value), part, &length, 2, 0),
      kOk);
  EXPECT_EQ(std::string(part, static_cast<size_t>(length)), "cde");
  // Ten bytes are asked for from offset 4 and four are left. They are delivered, with a status
  // that says the value ended early.
  length = 10;
  ASSERT_EQ(
      kvs_mob_read_attvalue(static_cast<uint32_t>(txn), 0, static_cast<uint32_t>(value), part, &length, 4, 0),
      STS_KVS_OBJTOOSMALL);
  EXPECT_EQ(std::string(part, static_cast<size_t>(length)), "efgh");
  EXPECT_EQ(kvs_mob_write_attvalue(static_cast<uint32_t>(txn), &value, "x", 1, 0, 9, 0, 0),
            E(STS_KVS_INVOBJACCESS));
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  length = 10;
  // The value went with the aborted transaction, so its identifier no longer leads to anything
  // readable.
  EXPECT_NE(kvs_mob_read_attvalue(0, 0, static_cast<uint32_t>(value), part, &length, 0, 0), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, ConflictingLocksWaitAndTimeOut) {
  kvs_rpc_connection* first = Connect();
  uint32_t class_id = 0;
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);
  kvs_rpc_connection* second = Connect();
  ASSERT_EQ(kvs_rpc_set_handle(first), kOk);
  const int32_t holder = Begin();
  // A request is a pair of words, the object and the kind of lock. 2 is the lock that keeps the
  // second client out, and 7 is a kind the server does not know.
  std::vector<uint32_t> write_lock = {oids[0], 2};
  ASSERT_EQ(kvs_mob_locks(static_cast<uint32_t>(holder), write_lock.data(), 1, 0), kOk);

  ASSERT_EQ(kvs_rpc_set_handle(second), kOk);
  const int32_t waiter = Begin();
  EXPECT_EQ(kvs_mob_locks(static_cast<uint32_t>(waiter), write_lock.data(), 1, 0), E(STS_KVS_LOCKTIMEOUT));
  std::vector<uint32_t> bad = {oids[1], 7};
  EXPECT_EQ(kvs_mob_locks(static_cast<uint32_t>(waiter), bad.data(), 1, 0), E(STS_KVS_INVLOCKTYPE));
  // The count is of pairs, and a request for none is refused instead of being granted trivially.
  EXPECT_EQ(kvs_mob_locks(static_cast<uint32_t>(waiter), write_lock.data(), 0, 0), E(STS_KVS_INVNUMIDS));

  ASSERT_EQ(kvs_rpc_set_handle(first), kOk);
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(holder)), kOk);
  ASSERT_EQ(kvs_rpc_set_handle(second), kOk);
  // The waiter's transaction lived through the time-out and the two refusals, and it gets the lock
  // as soon as the holder's abort has released it.
  EXPECT_EQ(kvs_mob_locks(static_cast<uint32_t>(waiter), write_lock.data(), 1, 0), kOk);
  EXPECT_EQ(kvs_disconnect(second), kOk);
  EXPECT_EQ(kvs_disconnect(first), kOk);
}

TEST_P(ObjectOpsTest, SortedListsAndBagsFillInOrder) {
  kvs_rpc_connection* handle = Connect();
  const int32_t txn = Begin();
  int32_t list = 0;
  ASSERT_EQ(kvs_sl_make(static_cast<uint32_t>(txn), &list), kOk);
  for (int32_t element : {5, 1, 3}) {
    // The call takes a pointer to non-const data, so the loop hands it a copy.
    int32_t copy = element;
    ASSERT_EQ(kvs_sl_insert(static_cast<uint32_t>(txn), static_cast<uint32_t>(list), &copy), kOk);
  }
  int32_t again = 3;
  // The list holds an element once, so inserting 3 again is refused.
  EXPECT_NE(kvs_sl_insert(static_cast<uint32_t>(txn), static_cast<uint32_t>(list), &again), kOk);
  // The position is both input and output: it starts at 0, stands at 2 after two elements, and
  // tells the next call where to go on.
  int32_t position = 0;
  std::vector<uint32_t> elements(2);
  int32_t count = 2;
  int32_t unused = 0;
  ASSERT_EQ(kvs_sl_fill(static_cast<uint32_t>(txn), static_cast<uint32_t>(list), &position, elements.data(),
                        &count, &unused),
            kOk);
  EXPECT_EQ(elements, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(position, 2);
  count = 2;
  // One element is left for two slots, so it comes back together with the end of the stream and a
  // count of 1.
  EXPECT_EQ(kvs_sl_fill(static_cast<uint32_t>(txn), static_cast<uint32_t>(list), &position, elements.data(),
                        &count, &unused),
            STS_KVS_ENDOFSTREAM);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(elements[0], 5u);
  int32_t present = 0;
  int32_t probe = 3;
  ASSERT_EQ(kvs_sl_access(static_cast<uint32_t>(txn), static_cast<uint32_t>(list), &probe, &present), kOk);
  EXPECT_EQ(present, 1);

  int32_t bag = 0;
  ASSERT_EQ(kvs_bag_make(static_cast<uint32_t>(txn), &bag, 1), kOk);
  // A bag keeps repeats, unlike the list above. Removing 4 takes out one of the two, and the rest
  // is listed in ascending order as 2 and 4.
  std::vector<uint32_t> items = {4, 4, 2};
  ASSERT_EQ(kvs_bag_add_items(static_cast<uint32_t>(txn), static_cast<uint32_t>(bag), items.data(), 3, 0),
            kOk);
  ASSERT_EQ(kvs_bag_remove_item(static_cast<uint32_t>(txn), static_cast<uint32_t>(bag), 4, 0), kOk);
  int32_t enumeration = 0;
  ASSERT_EQ(kvs_bag_enum_start(static_cast<uint32_t>(txn), 0, static_cast<uint32_t>(bag), &enumeration, 0),
            kOk);
  std::vector<uint32_t> got(8);
  count = 8;
  int32_t left = -1;
  EXPECT_EQ(kvs_bag_enum(static_cast<uint32_t>(enumeration), got.data(), &count, &left), STS_KVS_ENDOFSTREAM);
  got.resize(static_cast<size_t>(count));
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(kvs_bag_enum_end(static_cast<uint32_t>(enumeration)), kOk);
  EXPECT_EQ(kvs_tran_abort(static_cast<uint32_t>(txn)), kOk);
  EXPECT_EQ(kvs_disconnect(handle), kOk);
}

TEST_P(ObjectOpsTest, UsersWithoutPrivilegesReadButDoNotWrite) {
  // SetUp has already started a server without user accounts. It is stopped, the configuration is
  // rewritten with an administrator, and the database is initialized afresh under the new
  // settings.
  server_.reset();
  installation_.WriteConfig("objs", true);
  installation_.Set("KVS_ADMIN_USER", "admin");
  installation_.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
  Start("initialize");
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(kvs_connect(&admin, "127.0.0.1", "objs", "admin", "secret", "kvsoos", 0, 0), kOk);
  ASSERT_EQ(kvs_add_user("reader", 0, "pw"), kOk);
  uint32_t class_id = 0;
  // The administrator's connection is still the current one, so the objects are made with its
  // privileges; the reader connects only afterwards.
  const std::vector<uint32_t> oids = BootstrapAndCreate(&class_id);

  kvs_rpc_connection* reader = nullptr;
  ASSERT_EQ(kvs_connect(&reader, "127.0.0.1", "objs", "reader", "pw", "kvsoos", 0, 0), kOk);
  std::string data;
  int32_t read_class = 0;
  EXPECT_EQ(Read(0, oids[0], &data, &read_class), kOk);
  // A user without privileges may still start a transaction; it is the writes inside it that are
  // denied.
  const int32_t txn = Begin();
  int32_t bulk = -1;
  EXPECT_EQ(kvs_mob_write_many_start(static_cast<uint32_t>(txn), &bulk, 0), STS_KVS_OPDENIED);
  int32_t value = 0;
  EXPECT_EQ(kvs_mob_write_attvalue(static_cast<uint32_t>(txn), &value, "a", 1, 0, 0, 0, 0), STS_KVS_OPDENIED);
  EXPECT_EQ(kvs_disconnect(reader), kOk);
  EXPECT_EQ(kvs_disconnect(admin), kOk);
}

// A bulk read of the newest state reads its objects one after another at one time,
// while another client commits and checkpoints collect beside it: none of the reads
// meets a time whose versions a checkpoint dropped.
TEST_P(ObjectOpsTest, BulkReadsOfTheNewestStateOutliveCheckpoints) {
  Connect();
  uint32_t class_id = 0;
  BootstrapAndCreate(&class_id);
  // Many objects, so that checkpoints land inside the reads.
  constexpr int32_t kObjects = 3000;
  std::vector<uint32_t> oids(kObjects);
  int32_t txn = Begin();
  ASSERT_EQ(kvs_mob_allocate(static_cast<uint32_t>(txn), oids.data(), kObjects), kOk);
  // Builds creation entries for the main thread and the writer alike. It only reads meta_, which
  // no longer changes once the writer has started.
  const auto creations = [this, class_id](const uint32_t* made, size_t count) {
    Bytes out = NewBytes();
    for (size_t i = 0; i < count; ++i) {
      out.Word(made[i]).Word(class_id).Sized(AttributeBlock(meta_[10], 7)).Sized(RelationshipBlock({}));
    }
    return out.str();
  };
  // At 45 bytes an object the section has 135000 bytes and goes out in nine parts.
  ASSERT_EQ(Send(txn, kvs_mob_create_many, creations(oids.data(), oids.size()), 16384), kOk);
  ASSERT_EQ(Commit(txn), kOk);

  std::atomic<bool> stop{false};
  std::atomic<int> checkpoints{0};
  // The writer needs a connection of its own, as the current connection belongs to a thread. Its
  // calls to Send also set last_handle_, so the main thread must not call Send while the writer
  // runs.
  std::thread writer([&] {
    Connect();
    while (!stop) {
      const int32_t own = Begin();
      uint32_t oid = 0;
      // A round allocates, creates, commits and takes a checkpoint, and the first step that fails
      // ends the thread.
      if (kvs_mob_allocate(static_cast<uint32_t>(own), &oid, 1) != kOk ||
          Send(own, kvs_mob_create_many, creations(&oid, 1)) != kOk || Commit(own) != kOk ||
          server_->store().Checkpoint() != STS_SS_NORMAL) {
        ADD_FAILURE() << "the writer failed";
        return;
      }
      ++checkpoints;
    }
  });
  // Bulk reads until enough checkpoints ran beside them (or the deadline).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<char> part(8192);
  int reads = 0;
  while (checkpoints < 100 && std::chrono::steady_clock::now() < deadline) {
    int32_t length = static_cast<int32_t>(part.size());
    int32_t bulk = 0;
    // At 37 bytes an object the reply is 111000 bytes, or fourteen parts of 8192. The many calls
    // this takes give checkpoints room to fall in the middle of a read.
    KvStatus status = kvs_mob_read_start(0, oids.data(), kObjects, &bulk, 0, part.data(), &length, 0, 0);
    while (status == kOk) {
      length = static_cast<int32_t>(part.size());
      status = kvs_mob_read_many(static_cast<uint32_t>(bulk), part.data(), &length);
    }
    if (status != STS_KVS_ENDOFSTREAM) {
      ADD_FAILURE() << "bulk read " << reads << " after " << checkpoints << " checkpoints: " << std::hex << status;
      // Leaves the loop and not the test: the writer has to be stopped and joined first, since
      // destroying a running std::thread ends the program.
      break;
    }
    kvs_mob_read_end(static_cast<uint32_t>(bulk));
    ++reads;
  }
  stop = true;
  writer.join();
  // A failure already reported is the real cause, so the count of checkpoints is not judged on top
  // of it.
  if (HasFailure()) return;
  EXPECT_GE(checkpoints.load(), 100) << "too few checkpoints before the deadline (" << reads << " reads)";
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ObjectOpsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Puts the byte order into the test names, so that a failure shows
                           // which of the two servers it came from.
                           return info.param ? std::string("Foreign") : std::string("Native");
                         });

}  // namespace
}  // namespace kvs::testing
