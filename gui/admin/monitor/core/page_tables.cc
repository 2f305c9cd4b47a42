// What each page of the monitor asks the server for, and how its fields and lists are
// laid out.
#include <cstring>

#include "page_descriptor.h"

namespace kvmonitor {

namespace {

// Describes what each page reads from the server and how its fields and lists are laid out.
// PageEntries gives a page's entries as structure names, byte positions, sizes and types, and the
// PageDescriptor constructor links them by pointers into one request with a holder per column. The
// refresh code finds values by entry and column number, so inserting a column or entry in the
// middle shifts those after it and the readers must change too. Field and list layouts are kept
// apart from the request: control ids connect fields to values, while list columns must match the
// order in which rows are built.
ColumnSpec Int(const char* structure, int32_t position, std::vector<kvsmon_path_item> path = {}) {
  return {structure, position, 4, KVSMON_INT32, std::move(path)};
}
// A text field, read at its whole width: a text that fills its field arrives without a
// NUL, and the holders have room for the widest and its NUL (KVSMON_TEXT_SIZE). The widths
// run up to the next field of the structure where the tables read one: a data file's path
// from 4 to its mirror's at 68, that to the file's record at 132; a client's host from 8
// to its user at 76, the user to the process at 140; a transaction's user from 128 to its
// host at 192; a function name from 28 to the task's transaction at 60; a thread's name
// from 0 to its priority at 48; an event's name from 16 to its triggers at 48. A
// transaction's host is as wide as the connection record's (64); the system text, the
// last field of its record (system, release and machine), 64; the names of resources and
// pipes, which no field follows, 32.
ColumnSpec Text(const char* structure, int32_t position, int32_t width, std::vector<kvsmon_path_item> path = {}) {
  return {structure, position, width, KVSMON_BYTES, std::move(path)};
}

const std::vector<ColumnSpec>& RecordColumns() {
  // The version is requested as four raw bytes because the header prints its parts one by one; it
  // is not a text.
  static const std::vector<ColumnSpec> columns = {Text("SYS", 0, 64), {"KVS", 100, 4, KVSMON_BYTES, {}},
                                                  Int("KVS", 64)};
  return columns;
}

// The counters shared by the Overview and Connection pages.
std::vector<ColumnSpec> ConnectionCounters() {
  // The order is fixed by the control table in FillConnectionFields. The path of the fifth counter
  // leads to NET_OBJECT through RPC_TASK_SERVER and RPC_SERVER.
  return {Int("TM", 16464), Int("SOM", 16), Int("TM", 16468), Int("TM", 64),
          Int("NET_OBJECT", 96, {{"RPC_TASK_SERVER", 24}, {"RPC_SERVER", 16}}), Int("TM", 16456)};
}

std::vector<ColumnSpec> OverviewCounters() {
  // Ten columns, 0 to 9, with mixed types; FillOverviewFields reads the union member that fits
  // each one, so a changed type or size must be changed there as well.
  std::vector<ColumnSpec> columns = {
      {"SM", 1036, 2, KVSMON_UINT16, {}}, Int("SM", 5232), Int("SM", 5224), {"SOT", 65560, 8, KVSMON_UINT64, {}},
      Int("SOT", 65572), {"TM", 28, 4, KVSMON_UINT32, {}}, {"BM", 8, 8, KVSMON_UINT64, {}},
      {"BM", 0, 4, KVSMON_UINT32, {}}, Int("SOT", 65576), Int("SM", 5228)};
  // Appended last, so these six become columns 10 to 15.
  for (ColumnSpec& column : ConnectionCounters()) columns.push_back(std::move(column));
  return columns;
}

EntrySpec Clients() {
  // A path item names a structure and the position in it that leads on to the next. The host, user
  // and process are reached from the task at 12, the two transaction identifiers through GOM_TASK.
  const std::vector<kvsmon_path_item> task = {{"RPC_TASK", 12}};
  const std::vector<kvsmon_path_item> tran = {{"RPC_TASK", 60}, {"GOM_TASK", 0}};
  return {KVSMON_KIND_LIST3, "RPC_TASK_SERVER", {8, 0, 0},
          {Text("RPC_SERVER_PORT", 8, 68, task), Text("RPC_SERVER_PORT", 76, 64, task),
           Int("RPC_SERVER_PORT", 140, task), Int("RPC_TASK", 24), Int("TRAN", 52, tran), Int("TRAN", 44, tran),
           Text("RPC_TASK", 28, 32)}};
}

EntrySpec DataFiles() {
  const std::vector<kvsmon_path_item> silo = {{"SM_SILO", 132}};
  // FillDataFiles takes columns 3 and 4 as the states of the file and its mirror, 5 and 6 as the
  // mirror's writes and reads, 7 and 8 as size and use. The last three, position, reads and
  // writes, lie in SILO, reached from the file's row at 132.
  return {KVSMON_KIND_LIST, "SM", {0, 4, 256},
          {Int("SM_SILO", 0), Text("SM_SILO", 4, 64), Text("SM_SILO", 68, 64), Int("SM_SILO", 140), Int("SM_SILO", 144),
           Int("SM_SILO", 244), Int("SM_SILO", 248), Int("SM_SILO", 148), Int("SM_SILO", 152), Int("SILO", 344, silo),
           Int("SILO", 356, silo), Int("SILO", 360, silo)}};
}

// Its one column is compared with the data files' identifiers to set the "**" mark.
EntrySpec VersionCollect() { return {KVSMON_KIND_LIST, "VC", {16, 4, 256}, {Int("VC", 4)}}; }

// A record's columns name their own structures, so one record can mix several, as the overview's
// does with SM, SOT, TM and BM.
EntrySpec Record(std::vector<ColumnSpec> columns) { return {KVSMON_KIND_RECORD, "", {0, 0, 0}, std::move(columns)}; }

}  // namespace

std::vector<EntrySpec> PageEntries(Page page) {
  // Entry 0 is the server record on every page, which lets Refresh build the header without
  // looking at the page.
  std::vector<EntrySpec> entries = {Record(RecordColumns())};
  switch (page) {
    case Page::kOverview:
      entries.push_back(Record(OverviewCounters()));
      entries.push_back(Clients());
      // These two stay together in this order: FillDataFiles is given their entry numbers, 3 and 4
      // here, 1 and 2 on the data-files page.
      entries.push_back(DataFiles());
      entries.push_back(VersionCollect());
      break;
    case Page::kTransaction:
      // Nine counters in the order of the control table in FillTransactionFields; the sixth, for
      // example, goes to 1013, "Undo".
      entries.push_back(Record({Int("TM", 56), Int("TM", 24), Int("TM", 32), Int("TM", 60), Int("TM", 64),
                                Int("TM", 16452), Int("TM", 16460), Int("TM", 16464), Int("TM", 16468)}));
      entries.push_back({KVSMON_KIND_LIST3, "TM", {8, 0, 0},
                         {Int("TRAN", 52), Int("TRAN", 44), Int("TRAN", 40), Int("TRAN", 100), Int("TRAN", 96),
                          Text("TRAN", 192, 64), Text("TRAN", 128, 64), Int("TRAN", 124)}});
      break;
    case Page::kConnection:
      entries.push_back(Record(ConnectionCounters()));
      entries.push_back(Clients());
      break;
    case Page::kDataFiles:
      entries.push_back(DataFiles());
      entries.push_back(VersionCollect());
      break;
    case Page::kThreads:
      // The last three columns are names reached from the thread at 280, 284 and 288; FillThreads
      // shows the last one that is not empty.
      entries.push_back({KVSMON_KIND_LIST3, "KVX", {32, 64, 0},
                         {Text("THREAD", 0, 48), Int("THREAD", 48), Int("THREAD", 276),
                          Text("RESOURCE", 40, 32, {{"THREAD", 280}}), Text("EVENT", 16, 32, {{"THREAD", 284}}),
                          Text("PIPE", 104, 32, {{"THREAD", 288}})}});
      break;
    case Page::kEvents:
      entries.push_back(
          {KVSMON_KIND_LIST3, "KVX", {40, 0, 0}, {Text("EVENT", 16, 32), Int("EVENT", 48), Int("EVENT", 52)}});
      break;
  }
  return entries;
}

PageDescriptor::PageDescriptor(std::vector<EntrySpec> entries) : specs_(std::move(entries)) {
  const size_t count = specs_.size();
  // These vectors get their final size before any address into them is taken, because growing one
  // later would move its elements and leave the request with dangling pointers.
  heads_.resize(count);
  columns_.resize(count);
  holders_.resize(count);
  for (size_t e = 0; e < count; ++e) {
    const EntrySpec& spec = specs_[e];
    heads_[e].kind = spec.kind;
    // strncpy fills the rest of the field with NULs; a name as long as the field would be stored
    // without one.
    std::strncpy(heads_[e].name, spec.structure, sizeof(heads_[e].name));
    for (size_t i = 0; i < 3; ++i) heads_[e].parameters[i] = spec.parameters[i];
    holders_[e].resize(spec.columns.size());
    for (size_t c = 0; c < spec.columns.size(); ++c) {
      const ColumnSpec& from = spec.columns[c];
      kvsmon_column column{};
      std::strncpy(column.name, from.structure, sizeof(column.name));
      column.position = from.position;
      column.size = from.size;
      column.type = from.type;
      column.path_length = static_cast<int32_t>(from.path.size());
      // Points into specs_, which this object owns, so the path lives as long as the request. A
      // column without a path gets null.
      column.path = from.path.empty() ? nullptr : from.path.data();
      holders_[e][c].type = from.type;
      column.holder = &holders_[e][c];
      columns_[e].push_back(column);
    }
  }
  // A separate pass, because columns_[e] grew by push_back above and its data() is final only now.
  for (size_t e = 0; e < count; ++e) {
    sets_.push_back({static_cast<int32_t>(columns_[e].size()), columns_[e].data()});
  }
  // Again after the loop before it: sets_ had to stop growing before its elements' addresses could
  // be stored.
  for (size_t e = 0; e < count; ++e) entries_.push_back({&heads_[e], &sets_[e]});
  request_ = {static_cast<int32_t>(count), entries_.data()};
}

const char* PageTitle(Page page) {
  switch (page) {
    case Page::kOverview: return "Overview";
    case Page::kTransaction: return "Transaction";
    case Page::kConnection: return "Connection";
    case Page::kDataFiles: return "Data Files";
    case Page::kEvents: return "Events";
    case Page::kThreads: return "Threads";
  }
  // Reached only by a value that is none of the named pages.
  return "";
}

const std::vector<FieldLabel>& PageFields(Page page) {
  static const std::vector<FieldLabel> kConnection = {{1030, "Committed"}, {1009, "Aborted"}, {1011, "Open"},
                                                      {1031, "Read Locked"}, {1010, "Blocked"}, {1012, "Deadlocks"}};
  static const std::vector<FieldLabel> kOverview = [] {
    // The overview starts with the connection page's six fields under the same control ids, so
    // FillConnectionFields serves both pages.
    std::vector<FieldLabel> fields = kConnection;
    fields.insert(fields.end(), {{1013, "Page Size"}, {1017, "Single Ver"}, {1019, "Cache Mem"}, {1015, "Total Pages"},
                                 {1018, "Multiple Ver"}, {1020, "ObjTab Mem"}, {1021, "Used Pages"},
                                 {1022, "Current Ver"}, {1023, "High Water"}});
    return fields;
  }();
  // Control ids are unique within a page, not across pages: 1030 is "TM Disable" here and
  // "Committed" on the connection page.
  static const std::vector<FieldLabel> kTransaction = {
      {1030, "TM Disable"}, {1009, "Active"}, {1011, "Start"},       {1031, "Next Time"}, {1010, "Blocked"},
      {1012, "Commit"},     {1032, "Commit Tran"}, {1013, "Undo"}, {1014, "Abort"}};
  // The function returns a reference, so pages without fields need an empty vector that outlives
  // the call.
  static const std::vector<FieldLabel> kNone;
  switch (page) {
    case Page::kOverview: return kOverview;
    case Page::kConnection: return kConnection;
    case Page::kTransaction: return kTransaction;
    default: return kNone;
  }
}

namespace {

ListView ClientList(int control) {
  // Headers follow the cell order of FillClients. The samples set widths and are not shown as
  // data.
  return {control,
          {{"Hostname", "HostnameXXX"},
           {"User", "9999999X"},
           {"Process", "9999999X"},
           {"Calls", "9999999X"},
           {"TranID", "HostnameXXX"},
           {"Blocked", "HostnameXXX"},
           {"Function", "HostnameXXX9999999X"}},
          {}};
}

ListView DataFileList(int control) {
  // Nine columns, as many as the cells FillDataFiles adds for a file or a mirror. ID and VC take
  // two thirds of their sample's width.
  return {control,
          {{"ID", "9999XXX", 2},
           {"Path", "c:/korvane/silos"},
           {"Status", "9999XXX"},
           {"VC", "9999XXX", 2},
           {"Size", "9999XXX"},
           {"Used", "9999XXX"},
           {"Read", "9999XXX"},
           {"Write", "9999XXX"},
           {"Pos", "9999XXX"}},
          {}};
}

}  // namespace

std::vector<ListView> PageLists(Page page) {
  switch (page) {
    // Refresh fills these by position, data files at 0 and clients at 1, so swapping them would
    // put rows under the wrong headers.
    case Page::kOverview: return {DataFileList(kFirstList), ClientList(kSecondList)};
    case Page::kConnection: return {ClientList(kSecondList)};
    case Page::kDataFiles: return {DataFileList(kFirstList)};
    case Page::kTransaction:
      // Uses kSecondList because the number of kFirstList, 1032, is the "Commit Tran" field on
      // this page.
      return {{kSecondList,
               {{"Hostname", "HostnameXXX"},
                {"User", "99999999X"},
                {"Process", "HostnameXXX"},
                {"TranID", "99999999X"},
                {"BlockID", "99999999X"},
                {"WaitID", "99999999X"},
                {"Priority", "99999999X"},
                {"Wait time", "HostnameXXX"}},
               {}}};
    case Page::kThreads:
      return {{kFirstList,
               {{"Thread Name", "Thread Name XXXXXXXXXXXXXXXXX"},
                {"Priority", "9999999XXX"},
                {"State", "9999999XXX"},
                {"Waiting for", "Thread Name XXXXXXXXXXXXXXXXX"}},
               {}}};
    case Page::kEvents:
      return {{kFirstList,
               {{"Event Name", "Event Name XXXXXXXXXXXX"}, {"Triggers", "999999XXX"}, {"Events", "999999XXX"}},
               {}}};
  }
  // Refresh writes to the first list of whichever page it handles, so a new page with rows needs a
  // case here too.
  return {};
}

}  // namespace kvmonitor
