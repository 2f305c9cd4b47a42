// Objects through a hand-made client, for the backup and replication tests.
#include "admin_data_support.h"

#include <algorithm>
#include <cstring>

#include "kvrpc/optable.h"
#include "wait_for.h"

namespace e2e {

namespace {

using kvtest::Bytes;
using kvtest::Call;

// CommitObjects stores this class with each object and ReadsBack compares it, so both must keep
// using the same value.
constexpr uint32_t kClass = 77;
constexpr uint32_t kAttributeTag = 0x41545400;
constexpr uint32_t kRelationshipTag = 0x52454C00;

// Adds the four bytes in the host's own order. The old size is kept as an offset because resize
// may move the buffer.
void Append(Bytes* out, uint32_t value) {
  const size_t at = out->size();
  out->resize(at + 4);
  std::memcpy(out->data() + at, &value, 4);
}

// The attribute block of an object: its tag, then `size` bytes of a pattern.
Bytes AttributeBlock(uint32_t oid, uint32_t size, uint32_t generation) {
  Bytes block;
  Append(&block, kAttributeTag);
  // For oid 3 and generation 1 the first letter is 'a' + 22 % 26 = 'w', then x, y, z and a again.
  // Generations 26 apart give the same bytes.
  for (uint32_t i = 0; i < size; ++i) block.push_back(static_cast<uint8_t>('a' + (oid * 7 + generation + i) % 26));
  return block;
}

}  // namespace

std::unique_ptr<kvtest::RawRpcClient> OpenObjectSession(uint16_t monitor_port, const std::string& name) {
  std::unique_ptr<kvtest::RawRpcClient> client;
  kvtest::WaitFor([&] {
    const uint16_t port = kvtest::ServerPortFromMonitor(monitor_port, name);
    if (port == 0) return false;
    client = std::make_unique<kvtest::RawRpcClient>(port);
    // The && chain keeps the order of the handshake and stops at the first step that fails.
    if (client->Greeting() == 10u && client->Hello("tester", "", 0) && client->Surface("kvsoos").result == 1u) {
      return true;
    }
    // Drops the half-opened client, so that running out of time returns null and the next try
    // starts with a fresh port lookup.
    client.reset();
    return false;
  });
  return client;
}

std::vector<uint32_t> CommitObjects(kvtest::RawRpcClient& client, uint32_t count, uint32_t size,
                                    uint32_t generation, KvStatus* start_result) {
  Call start(kvrpc::kOp_kvs_tran_start);
  const KvStatus started = client.Run(start).result;
  // Stored before the check, so the caller also sees the status of a refused start, which the
  // empty result alone would not tell.
  if (start_result != nullptr) *start_result = started;
  if (!KV_STS_SUCCESS(started)) return {};
  const uint32_t txn = start.Word(1);
  Call allocate(kvrpc::kOp_kvs_mob_allocate);
  allocate.Value(0, txn).Room(1, 4 * count).Value(2, count);
  if (client.Run(allocate).result != 1u) return {};
  std::vector<uint32_t> oids(count);
  std::memcpy(oids.data(), allocate.args()[1].pointer, 4 * size_t{count});
  Bytes section;
  for (uint32_t oid : oids) {
    const Bytes attributes = AttributeBlock(oid, size, generation);
    Append(&section, oid);
    Append(&section, kClass);
    // The length counts the tag too: 900 pattern bytes give 904. The 8 further down likewise
    // covers the relationship tag and the zero after it.
    Append(&section, static_cast<uint32_t>(attributes.size()));
    section.insert(section.end(), attributes.begin(), attributes.end());
    Append(&section, 8);
    Append(&section, kRelationshipTag);
    Append(&section, 0);
  }
  Call write_start(kvrpc::kOp_kvs_mob_write_many_start);
  write_start.Value(0, txn).Words(1, {0}).Value(2, 0);
  if (client.Run(write_start).result != 1u) return {};
  // In parts that fit a port of the default size; the last one says so.
  constexpr size_t kPart = 32 << 10;
  // Parts are cut by bytes, not at object boundaries. Sixty objects of 900 bytes make 60 * 928 =
  // 55680 bytes, sent as 32768 and then 22912 with the last-part flag set.
  for (size_t at = 0; at < section.size(); at += kPart) {
    const size_t length = std::min(kPart, section.size() - at);
    Call create(kvrpc::kOp_kvs_mob_create_many);
    create.Value(0, write_start.Word(1)).Block(1, Bytes(section.begin() + at, section.begin() + at + length));
    create.Value(2, static_cast<uint32_t>(length)).Value(3, at + length == section.size() ? 1 : 0);
    if (client.Run(create).result != 1u) return {};
  }
  Call commit(kvrpc::kOp_kvs_tran_commit);
  commit.Value(0, txn);
  if (client.Run(commit).result != 1u) return {};
  return oids;
}

bool ReadsBack(kvtest::RawRpcClient& client, uint32_t oid, uint32_t size, uint32_t generation) {
  const Bytes expected = AttributeBlock(oid, size, generation);
  const uint32_t room = static_cast<uint32_t>(expected.size() + 64);
  Call read(kvrpc::kOp_kvs_mob_read);
  read.Value(1, oid).Room(4, room).Words(5, {room});
  if (client.Run(read).result != 1u || read.Word(3) != kClass) return false;
  const kvs_rpc_arg& data = read.args()[4];
  // The size test comes first to keep memcmp inside the returned data; bytes past the expected
  // block are ignored.
  return data.size >= expected.size() && std::memcmp(data.pointer, expected.data(), expected.size()) == 0;
}

bool Absent(kvtest::RawRpcClient& client, uint32_t oid) {
  Call read(kvrpc::kOp_kvs_mob_read);
  read.Value(1, oid).Room(4, 64).Words(5, {64});
  // Any other failure yields false, so a broken session does not pass for a missing object.
  return client.Run(read).result == STS_KVS_OBJNOTFOUND;
}

}  // namespace e2e
