// The monitor call: a client names server structures and fields, and gets their values
// from the server's live state (its record, transaction counters, clients, transactions,
// data files, threads and events) in an 8-byte aligned layout.
//
// Request (little-endian int32): entry count; per entry its kind (1 one record, 2 and 3 a
// list), for a list the structure name char[20] and three list parameters, the column
// count, padding to 8; per column name[20], position, size, path length, then path items
// of name[20] and position. Reply per entry: index, value count, values each padded to 8.
//
// A field is known by its structure name and position within the entry's row (a client
// row, a data file, ...); a field this server does not keep answers 0, and a list it does
// not know has no rows.
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admin_state.h"
#include "call_arrays.h"
#include "kvplatform/utf.h"
#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

constexpr size_t kNameSize = 20;
constexpr int32_t kMaxFieldSize = 4096;
constexpr uint32_t kStateOnline = 3;
constexpr uint32_t kFileOnline = 2;
constexpr uint32_t kThreadExecuting = 1;
constexpr uint32_t kThreadWaiting = 2;

struct Column {
  std::string name;
  int32_t position = 0;
  int32_t size = 0;
};

struct Entry {
  int32_t kind = 0;
  std::string name;
  int32_t parameters[3] = {};
  std::vector<Column> columns;
};

// Reads the request within its length; false for one that runs past it or is malformed.
class RequestReader {
 public:
  RequestReader(const uint8_t* bytes, uint32_t length) : bytes_(bytes), length_(length) {}

  bool Read(std::vector<Entry>* entries) {
    int32_t count = 0;
    if (!Word(&count) || count < 0) return false;
    for (int32_t e = 0; e < count; ++e) {
      Entry entry;
      if (!Word(&entry.kind) || entry.kind < 1 || entry.kind > 3) return false;
      if (entry.kind != 1) {
        if (!Name(&entry.name)) return false;
        for (int32_t& parameter : entry.parameters) {
          if (!Word(&parameter)) return false;
        }
      }
      int32_t columns = 0;
      if (!Word(&columns) || columns < 0) return false;
      at_ = (at_ + 7) & ~size_t{7};
      for (int32_t c = 0; c < columns; ++c) {
        Column column;
        int32_t path = 0;
        if (!Name(&column.name) || !Word(&column.position) || !Word(&column.size) || !Word(&path)) return false;
        if (column.size < 0 || column.size > kMaxFieldSize || path < 0) return false;
        // The path leads to the structure within the entry's row; the rows here already
        // know where each structure is.
        for (int32_t k = 0; k < path; ++k) {
          std::string ignored;
          int32_t position = 0;
          if (!Name(&ignored) || !Word(&position)) return false;
        }
        entry.columns.push_back(column);
      }
      entries->push_back(std::move(entry));
    }
    return true;
  }

 private:
  bool Word(int32_t* value) {
    if (at_ + 4 > length_) return false;
    std::memcpy(value, bytes_ + at_, 4);
    at_ += 4;
    return true;
  }
  bool Name(std::string* name) {
    if (at_ + kNameSize > length_) return false;
    const char* text = reinterpret_cast<const char*>(bytes_ + at_);
    name->assign(text, strnlen(text, kNameSize));
    at_ += kNameSize;
    return true;
  }

  const uint8_t* bytes_;
  size_t length_;
  size_t at_ = 0;
};

using Field = std::variant<uint64_t, std::string>;
// The fields of one row, by "STRUCTURE@position".
using Row = std::map<std::string, Field>;

std::string Key(const std::string& structure, int32_t position) {
  return structure + "@" + std::to_string(position);
}

std::string SystemText() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

// The values the server record and the counters of a kind-1 entry come from.
Row ServerRecord(ServerCall& call) {
  Server& server = call.server;
  kvstore::Store& store = server.store();
  const kvstore::Store::TransactionCounts counts = store.Counts();
  const uint32_t page_size = server.settings().page_size;
  uint64_t size_kb = 0;
  uint64_t used_kb = 0;
  DataFiles::File file;
  uint32_t number = 0;
  uint32_t used = 0;
  for (uint32_t after = 0; server.administration().files.Next(server, after, &number, &file, &used); after = number) {
    size_kb += file.size_kb;
    used_kb += used;
  }
  const uint64_t pages_per_kb = page_size / 1024 == 0 ? 1 : page_size / 1024;
  const uint8_t version[4] = {kServerVersion[0], kServerVersion[1], kServerVersion[2], 0};
  const uint32_t now = server.LogicalTime();
  const uint64_t used_pages = used_kb / pages_per_kb;
  return {
      {Key("SYS", 0), SystemText()},
      {Key("KVS", 100), std::string(reinterpret_cast<const char*>(version), 4)},
      {Key("KVS", 64), uint64_t{kStateOnline}},
      {Key("SM", 1036), uint64_t{page_size}},
      {Key("SM", 5232), size_kb / pages_per_kb},
      {Key("SM", 5224), used_pages},
      {Key("SM", 5228), used_pages},
      {Key("TM", 28), uint64_t{now}},
      {Key("TM", 24), uint64_t{now} + 1},
      {Key("TM", 56), uint64_t{store.TransactionsEnabled() ? 0u : 1u}},
      {Key("TM", 60), uint64_t{store.ActiveTransactions().size()}},
      {Key("TM", 16460), uint64_t{counts.begun}},
      {Key("TM", 16464), uint64_t{counts.committed}},
      {Key("TM", 16468), uint64_t{counts.aborted}},
      {Key("TM", 16456), uint64_t{counts.deadlocks}},
      {Key("NET_OBJECT", 96), uint64_t(server.ActiveSessions())},
  };
}

// One row per connected client; those who may not reach other users' sessions see their
// own user's only.
std::vector<Row> ClientRows(ServerCall& call) {
  uint32_t total = 0;
  const std::string only = call.MayActForOthers() ? std::string() : call.session.user;
  std::vector<Row> rows;
  for (const kvs_conn_info& client : call.server.administration().connections.List(SIZE_MAX, only, &total)) {
    rows.push_back({
        {Key("RPC_SERVER_PORT", 8), std::string(client.node, strnlen(client.node, sizeof(client.node)))},
        {Key("RPC_SERVER_PORT", 76), std::string(client.user, strnlen(client.user, sizeof(client.user)))},
        {Key("RPC_SERVER_PORT", 140), uint64_t{client.pid}},
        {Key("RPC_TASK", 24), uint64_t{client.calls}},
        {Key("TRAN", 52), uint64_t{client.tran_id}},
        {Key("RPC_TASK", 28), std::string(client.function, strnlen(client.function, sizeof(client.function)))},
    });
  }
  return rows;
}

std::vector<Row> TransactionRows(ServerCall& call) {
  kvstore::Store& store = call.server.store();
  const bool everyone = call.MayActForOthers();
  std::vector<Row> rows;
  for (uint32_t id : store.ActiveTransactions()) {
    kvstore::TransactionInfo info;
    if (!KV_STS_SUCCESS(store.GetTransactionInfo(id, &info))) continue;
    if (!everyone && info.client.user != call.session.user) continue;
    rows.push_back({
        {Key("TRAN", 52), uint64_t{id}},
        {Key("TRAN", 192), info.client.host},
        {Key("TRAN", 128), info.client.user},
        {Key("TRAN", 124), uint64_t{info.client.pid}},
    });
  }
  return rows;
}

std::vector<Row> DataFileRows(ServerCall& call) {
  Server& server = call.server;
  std::vector<Row> rows;
  DataFiles::File file;
  uint32_t number = 0;
  uint32_t used_kb = 0;
  for (uint32_t after = 0; server.administration().files.Next(server, after, &number, &file, &used_kb);
       after = number) {
    rows.push_back({
        {Key("SM_SILO", 0), uint64_t{number}},
        {Key("SM_SILO", 4), file.path},
        {Key("SM_SILO", 68), file.mirror},
        {Key("SM_SILO", 140), uint64_t{kFileOnline}},
        {Key("SM_SILO", 144), uint64_t{file.mirror.empty() ? 0u : kFileOnline}},
        {Key("SM_SILO", 148), uint64_t{file.size_kb}},
        {Key("SM_SILO", 152), uint64_t{used_kb}},
    });
  }
  return rows;
}

// The data files under a version collect: all of them while one runs (the store is
// collected as a whole), ascending.
std::vector<Row> CollectRows(ServerCall& call) {
  if (!call.server.administration().operations.Running(kAdmCollect)) return {};
  std::vector<Row> rows;
  for (const Row& file : DataFileRows(call)) rows.push_back({{Key("VC", 4), file.at(Key("SM_SILO", 0))}});
  return rows;
}

// The server's threads: the acceptors and one per client session.
std::vector<Row> ThreadRows(ServerCall& call) {
  auto thread = [](const std::string& name, uint32_t state) {
    return Row{{Key("THREAD", 0), name}, {Key("THREAD", 276), uint64_t{state}}};
  };
  std::vector<Row> rows = {thread("acceptor", kThreadWaiting), thread("lookup acceptor", kThreadWaiting)};
  uint32_t total = 0;
  for (const kvs_conn_info& client : call.server.administration().connections.List(SIZE_MAX, "", &total)) {
    Row row = thread("session " + std::string(client.node, strnlen(client.node, sizeof(client.node))) + ":" +
                         std::to_string(client.pid),
                     client.function[0] != '\0' ? kThreadExecuting : kThreadWaiting);
    if (client.function[0] == '\0') row[Key("EVENT", 16)] = std::string("request");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> EventRows(ServerCall& call) {
  std::vector<Row> rows;
  for (const EventActivity& event : EventActivityOf(call.server)) {
    rows.push_back({{Key("EVENT", 16), "event " + std::to_string(event.event)},
                    {Key("EVENT", 48), uint64_t{event.triggers}},
                    {Key("EVENT", 52), uint64_t{event.subscribers}}});
  }
  return rows;
}

// The rows of a list entry, known by its structure and list parameters.
std::vector<Row> ListRows(ServerCall& call, const Entry& entry) {
  struct List {
    const char* name;
    int32_t parameters[3];
    std::vector<Row> (*rows)(ServerCall&);
  };
  static const List kLists[] = {
      {"RPC_TASK_SERVER", {8, 0, 0}, &ClientRows}, {"TM", {8, 0, 0}, &TransactionRows},
      {"SM", {0, 4, 256}, &DataFileRows},          {"VC", {16, 4, 256}, &CollectRows},
      {"KVX", {32, 64, 0}, &ThreadRows},           {"KVX", {40, 0, 0}, &EventRows},
  };
  for (const List& list : kLists) {
    if (entry.name == list.name && std::equal(std::begin(list.parameters), std::end(list.parameters),
                                              std::begin(entry.parameters))) {
      return list.rows(call);
    }
  }
  return {};
}

// Writes the reply into a buffer of at most `capacity` bytes.
class ReplyWriter {
 public:
  explicit ReplyWriter(size_t capacity) : capacity_(capacity) {}

  bool Entry(int32_t index, const kvs::Entry& entry, const std::vector<Row>& rows) {
    const int32_t values = static_cast<int32_t>(rows.size() * entry.columns.size());
    if (!Put(&index, 4) || !Put(&values, 4)) return false;
    for (const Row& row : rows) {
      for (const Column& column : entry.columns) {
        if (!Value(row, column)) return false;
      }
    }
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  bool Value(const Row& row, const Column& column) {
    std::string value(static_cast<size_t>(column.size), '\0');
    auto it = row.find(Key(column.name, column.position));
    if (it != row.end()) {
      if (const auto* number = std::get_if<uint64_t>(&it->second)) {
        std::memcpy(value.data(), number, std::min(value.size(), sizeof(*number)));
      } else {
        // A text that fills its field has no NUL; the client ends it. A longer one is cut
        // before the character that would not fit whole.
        const std::string_view text = kv::platform::CutUtf8(std::get<std::string>(it->second), value.size());
        std::memcpy(value.data(), text.data(), text.size());
      }
    }
    return Put(value.data(), value.size()) && Align();
  }
  bool Align() {
    const size_t aligned = (bytes_.size() + 7) & ~size_t{7};
    if (aligned > capacity_) return false;
    bytes_.resize(aligned, '\0');
    return true;
  }
  bool Put(const void* data, size_t length) {
    if (bytes_.size() + length > capacity_) return false;
    bytes_.append(static_cast<const char*>(data), length);
    return true;
  }

  size_t capacity_;
  std::string bytes_;
};

// (request bytes, request length, reply bytes, capacity in / length out). Every value is
// followed by its padding to 8, so each entry starts aligned.
KvStatus MonitorCollect(ServerCall& call) {
  uint32_t block = 0;
  const uint8_t* request = call.Bytes(0, &block);
  const uint32_t length = std::min(call.Value(1), block);
  std::vector<Entry> entries;
  if (request == nullptr || !RequestReader(request, length).Read(&entries)) return STS_KVS_BADSIZE;
  ReplyWriter writer(CountedCapacity(call, 2, 1));
  Row record;
  for (size_t e = 0; e < entries.size(); ++e) {
    std::vector<Row> rows;
    if (entries[e].kind == 1) {
      if (record.empty()) record = ServerRecord(call);
      rows.push_back(record);
    } else {
      rows = ListRows(call, entries[e]);
    }
    if (!writer.Entry(static_cast<int32_t>(e), entries[e], rows)) return STS_KVS_EXCPORTSIZE;
  }
  OutCountedBytes(call, 2, writer.bytes());
  return kSuccess;
}

}  // namespace

void RegisterMonitorOperations(OperationTable* table) { table->Set(kvrpc::kOp_kvs_monitor_collect, &MonitorCollect); }

}  // namespace kvs
