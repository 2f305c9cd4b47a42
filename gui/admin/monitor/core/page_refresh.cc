// The monitor's connection, and a page's refresh: one collection, then the texts of the
// header, the numeric fields and the list rows.
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "kvbase/status.h"
#include "page_descriptor.h"

namespace kvmonitor {

namespace {

// Connects a monitor session to one server and turns a page's collected values into the strings
// its window shows. Refresh finds or builds the page's descriptor, collects into it, and hands it
// to the Fill functions, which read holders by entry and column number, so those numbers must
// follow the order set by PageEntries. The holders of a list entry are reused from row to row, so
// a row's values are copied into strings before the next one is converted. Connect has to succeed
// before Refresh can collect, and the delta tables are shared by the two pages that list data
// files.
constexpr uint32_t kMonitorPortSize = 65536;
constexpr int32_t kCheckPriority = 0;
constexpr int32_t kMonitorPriority = 3;

std::string Number(int64_t value) { return std::to_string(value); }

// "%7d" of an identifier, or nothing for 0.
std::string IdentifierText(int32_t id) {
  if (id == 0) return "";
  // The longest int32_t, -2147483648, takes 11 characters, so it fits with its NUL.
  char text[16];
  std::snprintf(text, sizeof(text), "%7d", id);
  return text;
}

std::string ThreadStateText(int32_t state) {
  static const char* const kStates[] = {"Pre_execution", "Executing", "Waiting", "Post_execution"};
  return state >= 0 && state < 4 ? kStates[state] : "???????";
}

// States 4 and 11 share one text; the numbers left out, such as 3 or 6, show as question marks
// like those out of range.
std::string FileStateText(int32_t state) {
  switch (state) {
    case 0: return "initing";
    case 1: return "loading";
    case 2: return "online";
    case 4:
    case 11: return "backup";
    case 5: return "emptying";
    case 7: return "extending";
    case 12: return "restore";
    default: return "???????";
  }
}

std::string UsedText(int32_t used, int32_t size) {
  // A file of size 0 gets an empty cell, which also avoids a division by zero.
  if (size == 0) return "";
  char text[32];
  // The double product cannot overflow as an int32_t one would. Width 4 pads small shares: 5 of
  // 100 gives " 5.0%", 1 of 3 gives "33.3%".
  std::snprintf(text, sizeof(text), "%4.1f%%", static_cast<double>(used) * 100.0 / size);
  return text;
}

// Walks the rows of list entry `entry` into its holders, calling `row` after each, until
// it answers false.
void EachRow(const PageDescriptor& page, size_t entry, const std::function<bool()>& row) {
  int32_t rows = 0;
  const void* first = nullptr;
  // Any answer but 1 leaves the list without rows, and `row` is not called.
  if (kvsmon_rows(page.request(), static_cast<int32_t>(entry), &rows, &first) != 1) return;
  const auto* at = static_cast<const uint8_t*>(first);
  for (int32_t r = 0; r < rows; ++r) {
    size_t length = 0;
    // The columns point at the descriptor's holders, so this overwrites the previous row's values
    // even though `page` is const. The length it reports is the step to the next row.
    kvsmon_convert_row(page.columns(entry), at, &length);
    at += length;
    if (!row()) return;
  }
}

void AddRow(ListView* list, std::vector<std::string> row) {
  // Rows past the limit are dropped silently. The callers stop when the list is full, but a data
  // file can add two rows: with 256 present, its own row is the 257th and its mirror's is dropped.
  if (list->rows.size() < kMaxListRows) list->rows.push_back(std::move(row));
}

bool Full(const ListView& list) { return list.rows.size() >= kMaxListRows; }

void FillClients(const PageDescriptor& page, size_t entry, ListView* list) {
  EachRow(page, entry, [&] {
    AddRow(list, {page.Text(entry, 0), page.Text(entry, 1), Number(page.Int(entry, 2)), Number(page.Int(entry, 3)),
                  IdentifierText(page.Int(entry, 4)), IdentifierText(page.Int(entry, 5)),
                  ShortFunctionName(page.Text(entry, 6))});
    return !Full(*list);
  });
}

// Data files and their mirrors; `vc` is the version-collection entry that follows.
void FillDataFiles(const PageDescriptor& page, size_t entry, size_t vc, DeltaTables* deltas, ListView* list) {
  // The version-collection entry has its own holders, so it is walked to its end first and its
  // identifiers are kept for the walk over the files.
  std::vector<int32_t> collected;
  EachRow(page, vc, [&] {
    collected.push_back(page.Int(vc, 0));
    return true;
  });
  EachRow(page, entry, [&] {
    const int32_t id = page.Int(entry, 0);
    std::string mark;
    for (int32_t under : collected) {
      // Stopping here relies on ascending identifiers: with 2 and 5 collected, file 3 stops at 5
      // unmarked, and file 5 gets its mark.
      if (under > id) break;
      if (under == id) mark = "**";
    }
    const std::string size = Number(page.Int(entry, 7));
    const std::string used = UsedText(page.Int(entry, 8), page.Int(entry, 7));
    const std::string position = Number(page.Int(entry, 9));
    // Delta remembers the value it is given, so it must be called once per counter and refresh; a
    // second call would give 0. Counts of 120 and then 150 show 30.
    const int32_t reads = deltas->Delta(DeltaTables::kReads, id, page.Int(entry, 10));
    const int32_t writes = deltas->Delta(DeltaTables::kWrites, id, page.Int(entry, 11));
    AddRow(list, {Number(id), page.Text(entry, 1), FileStateText(page.Int(entry, 3)), mark, size, used,
                  Number(reads), Number(writes), position});
    // A file without a mirror path has one row. A mirror's row repeats the file's identifier,
    // mark, size, use and position, with its own path, state and counters.
    const std::string mirror = page.Text(entry, 2);
    if (!mirror.empty()) {
      // The mirror's reads are in column 6 and its writes in column 5, the reverse of the file's
      // own pair in 10 and 11.
      const int32_t mirror_reads = deltas->Delta(DeltaTables::kMirrorReads, id, page.Int(entry, 6));
      const int32_t mirror_writes = deltas->Delta(DeltaTables::kMirrorWrites, id, page.Int(entry, 5));
      AddRow(list, {Number(id), mirror, FileStateText(page.Int(entry, 4)), mark, size, used, Number(mirror_reads),
                    Number(mirror_writes), position});
    }
    return !Full(*list);
  });
}

void FillTransactions(const PageDescriptor& page, size_t entry, ListView* list) {
  EachRow(page, entry, [&] {
    // The descriptor has the identifiers first and the host, user and process in columns 5 to 7;
    // the list shows those three first.
    AddRow(list, {page.Text(entry, 5), page.Text(entry, 6), Number(page.Int(entry, 7)),
                  IdentifierText(page.Int(entry, 0)), IdentifierText(page.Int(entry, 1)),
                  IdentifierText(page.Int(entry, 2)), Number(page.Int(entry, 3)), Number(page.Int(entry, 4))});
    return !Full(*list);
  });
}

void FillThreads(const PageDescriptor& page, size_t entry, ListView* list) {
  EachRow(page, entry, [&] {
    // Of the resource, event and pipe waited for, the last one named.
    std::string waited;
    for (size_t c = 3; c < 6; ++c) {
      if (!page.Text(entry, c).empty()) waited = page.Text(entry, c);
    }
    AddRow(list, {page.Text(entry, 0), Number(page.Int(entry, 1)), ThreadStateText(page.Int(entry, 2)), waited});
    return !Full(*list);
  });
}

void FillEvents(const PageDescriptor& page, size_t entry, ListView* list) {
  EachRow(page, entry, [&] {
    // The columns are read as four bytes, but the low 16 bits are shown as a signed number: 65535
    // becomes -1.
    AddRow(list, {page.Text(entry, 0), Number(static_cast<int16_t>(page.Int(entry, 1))),
                  Number(static_cast<int16_t>(page.Int(entry, 2)))});
    return !Full(*list);
  });
}

// The six counters of the Connection page, in the order of its fields, from entry 1
// starting at column `first`.
void FillConnectionFields(const PageDescriptor& page, size_t first, PageView* view) {
  // This order pairs with ConnectionCounters, not with the layout in PageFields: the second column
  // goes to 1031, "Read Locked", which is laid out fourth.
  static const int kControls[] = {1030, 1031, 1009, 1010, 1011, 1012};  // column order
  for (size_t i = 0; i < 6; ++i) view->texts[kControls[i]] = Number(page.Int(1, first + i));
}

void FillOverviewFields(const PageDescriptor& page, PageView* view) {
  // The page's own ten columns are 0 to 9; the connection counters were appended after them.
  FillConnectionFields(page, 10, view);
  // The union member read must match the type the column was requested with, here two unsigned
  // bytes.
  const kvsmon_value& page_size = page.value(1, 0);
  view->texts[1013] = Number(page_size.v.u16);
  view->texts[1015] = Number(page.Int(1, 1));
  view->texts[1021] = Number(page.Int(1, 2));
  view->texts[1017] = Number(static_cast<int64_t>(page.value(1, 3).v.u64));
  view->texts[1018] = Number(page.value(1, 4).v.u32);
  view->texts[1022] = Number(page.value(1, 5).v.u32);
  // The count is cut to 32 bits but multiplied in 64, so the product cannot wrap before the
  // division: 1000 times 4096 gives 4000.
  const uint64_t buffers = static_cast<uint32_t>(page.value(1, 6).v.u64);
  view->texts[1019] = Number(static_cast<int64_t>(static_cast<uint32_t>(buffers * page.value(1, 7).v.u32 / 1024)));
  // Widened first, because a count above 89478485 times 24 would overflow an int32_t. 100000 gives
  // 2343, the fraction being dropped.
  view->texts[1020] = Number(static_cast<int32_t>(static_cast<int64_t>(page.Int(1, 8)) * 24 / 1024));
  view->texts[1023] = Number(page.Int(1, 9));
}

void FillTransactionFields(const PageDescriptor& page, PageView* view) {
  // Control 1032 is a field on this page, although kFirstList has the same number; the page's list
  // therefore uses kSecondList.
  static const int kControls[] = {1030, 1031, 1032, 1009, 1010, 1013, 1011, 1012, 1014};  // column order
  for (size_t i = 0; i < 9; ++i) view->texts[kControls[i]] = Number(page.Int(1, i));
}

std::string LocalTime(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof(text), "%d-%b-%Y %H:%M:%S", &local);
  return text;
}

}  // namespace

MonitorSession::MonitorSession() = default;

MonitorSession::~MonitorSession() { Disconnect(); }

KvStatus MonitorSession::Connect(const std::string& database, const std::string& host, const std::string& user,
                                 const std::string& password) {
  // An earlier connection is closed first, so a failed attempt leaves the session unconnected
  // rather than on the old server.
  Disconnect();
  const char* node = host.empty() ? nullptr : host.c_str();
  const char* who = user.empty() ? nullptr : user.c_str();
  // Whether a password is passed depends on the user: one given without a user is not sent.
  const char* secret = user.empty() ? nullptr : password.c_str();
  kvs_rpc_connection* check = nullptr;
  KvStatus status = kvs_connect(&check, node, database.c_str(), who, secret, "kvsmon", 0, kCheckPriority);
  if (!KV_STS_SUCCESS(status)) return status;
  kvs_server_info info{};
  status = kvs_get_server_info(&info, sizeof(info));
  if (KV_STS_SUCCESS(status)) {
    status = CheckServer(info, kvs_rpc_32bit_machine(check) != 0, kvs_rpc_big_endian_machine(check) != 0);
  }
  // Closed before the status is tested, so a server that fails the check does not keep this
  // connection open.
  kvs_disconnect(check);
  if (!KV_STS_SUCCESS(status)) return status;
  status = kvs_connect(&channel_, node, database.c_str(), who, secret, "kvsmon", kMonitorPortSize, kMonitorPriority);
  if (!KV_STS_SUCCESS(status)) {
    channel_ = nullptr;
    return status;
  }
  // The names are stored after success, since Refresh shows them as the header of the connected
  // server.
  database_ = database;
  host_ = host;
  return status;
}

void MonitorSession::Disconnect() {
  if (channel_ != nullptr) kvs_disconnect(channel_);
  channel_ = nullptr;
}

void MonitorSession::MakeCurrent() {
  if (channel_ != nullptr) kvs_rpc_set_handle(channel_);
}

KvStatus MonitorSession::Refresh(Page page, PageView* view, std::time_t now) {
  if (channel_ == nullptr) return STS_KVSMON_NOINITINFO;
  std::unique_ptr<PageDescriptor>& descriptor = descriptors_[page];
  // Built at the page's first refresh and then kept, so later refreshes reuse the same request and
  // holders.
  if (descriptor == nullptr) descriptor = std::make_unique<PageDescriptor>(PageEntries(page));
  const PageDescriptor& d = *descriptor;
  MakeCurrent();
  const KvStatus status = kvsmon_collect(d.request(), channel_);
  // On failure `view` has not been touched and keeps what the caller had in it.
  if (!KV_STS_SUCCESS(status)) return status;

  *view = PageView{};
  view->texts[kDatabaseText] = database_;
  view->texts[kHostText] = host_;
  view->texts[kStateText] = StateName(d.Int(0, 2));
  view->texts[kSystemText] = d.Text(0, 0);
  // Version bytes are numbers, not characters: 7, 0 and 9 give "Korvane 7.0.9". The cast keeps
  // bytes above 127 from turning negative.
  const kvsmon_value& version = d.value(0, 1);
  view->texts[kVersionText] = "Korvane " + std::to_string(static_cast<uint8_t>(version.v.bytes[0])) + "." +
                              std::to_string(static_cast<uint8_t>(version.v.bytes[1])) + "." +
                              std::to_string(static_cast<uint8_t>(version.v.bytes[2]));
  view->texts[kTimeText] = LocalTime(now);
  view->lists = PageLists(page);
  switch (page) {
    case Page::kOverview:
      FillOverviewFields(d, view);
      // The entry numbers and list positions differ: data files are entry 3 but list 0, clients
      // entry 2 but list 1.
      FillDataFiles(d, 3, 4, &deltas_, &view->lists[0]);
      FillClients(d, 2, &view->lists[1]);
      break;
    case Page::kConnection:
      FillConnectionFields(d, 0, view);
      FillClients(d, 2, &view->lists[0]);
      break;
    case Page::kTransaction:
      FillTransactionFields(d, view);
      FillTransactions(d, 2, &view->lists[0]);
      break;
    case Page::kDataFiles: FillDataFiles(d, 1, 2, &deltas_, &view->lists[0]); break;
    case Page::kThreads: FillThreads(d, 1, &view->lists[0]); break;
    case Page::kEvents: FillEvents(d, 1, &view->lists[0]); break;
  }
  return status;
}

}  // namespace kvmonitor
