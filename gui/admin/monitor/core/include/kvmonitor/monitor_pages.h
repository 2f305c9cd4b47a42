// The server monitor's pages without any window toolkit: the command line, the server
// check, the descriptor of each page and the texts a refresh puts into its controls.
//
// A page's descriptor starts with the server record and goes on with the page's own
// entries; a refresh collects it on the monitor's channel and turns the values into the
// texts of the header, the numeric fields (by control id) and the list rows.
//
// Threading: one thread (the window thread) owns a MonitorSession and its pages.
#ifndef KVMONITOR_MONITOR_PAGES_H
#define KVMONITOR_MONITOR_PAGES_H

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/status_c.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvsmon/kvsmon.h"

namespace kvmonitor {

// What `kv_monitor database [user [password]]` was given.
struct CommandLine {
  std::string database;
  std::string user;
  std::string password;
};

// The raw command line (the arguments joined by blanks) cut at its first blank into the
// database and the rest, and the rest at its first blank into user and password (the
// password keeps its blanks). A password in `environment_password` (kv_dba passes it
// there) is taken when the command line has none.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const char* environment_password);
// Reads KORVANE_PASSWORD and removes it from the environment, so that no program this
// one starts inherits it. Empty when it was not set.
std::string TakeEnvironmentPassword();

// 1, or KVSMON INVMACHCOMPAT for a server that is not a 32-bit little-endian machine, or
// INVVERCOMPAT for one whose version is not 7.0.
KvStatus CheckServer(const kvs_server_info& info, bool bit32, bool big_endian);

enum class Page { kOverview = 1, kTransaction = 2, kConnection = 3, kDataFiles = 4, kEvents = 7, kThreads = 9 };
const char* PageTitle(Page page);

// Control ids of the pages.
enum Control : int {
  kDatabaseText = 1024,
  kHostText = 1025,
  kStateText = 1026,
  kSystemText = 1027,
  kVersionText = 1028,
  kTimeText = 1029,
  kFirstList = 1032,
  kSecondList = 1033,
};

struct ListColumn {
  std::string header;
  std::string sample;     // the column is as wide as this text
  int width_thirds = 3;   // 2: two thirds of the sample's width
};

struct ListView {
  int control = 0;
  std::vector<ListColumn> columns;
  std::vector<std::vector<std::string>> rows;
};

// A numeric field: its control, its label.
struct FieldLabel {
  int control;
  const char* label;
};

// What one refresh shows.
struct PageView {
  std::map<int, std::string> texts;  // control id -> text
  std::vector<ListView> lists;
};

// At most this many rows go into a list.
constexpr size_t kMaxListRows = 257;

// The names of the server states 0 to 7; "???????" otherwise.
std::string StateName(int32_t state);
// The clients' "Function" column: "kvs_", "mob_", "oos_" prefixes dropped, then "_many".
std::string ShortFunctionName(const std::string& name);

// The fields of a page, in layout order.
const std::vector<FieldLabel>& PageFields(Page page);
// The list columns of a page, in layout order (empty lists for pages without).
std::vector<ListView> PageLists(Page page);

// The input/output counters last seen, per data-file identifier 0 to 254.
class DeltaTables {
 public:
  enum Table { kReads, kWrites, kMirrorReads, kMirrorWrites };
  // The value less the last one seen for the identifier (0 the first time, or when the
  // last seen value was 0, or for an identifier outside 0 to 254); remembers the value.
  int32_t Delta(Table table, int32_t identifier, int32_t value);

 private:
  std::array<std::array<int32_t, 255>, 4> last_{};
};

class PageDescriptor;

// The monitor's connection to one server and the refresh of its pages.
class MonitorSession {
 public:
  MonitorSession();
  ~MonitorSession();
  MonitorSession(const MonitorSession&) = delete;
  MonitorSession& operator=(const MonitorSession&) = delete;

  // Checks the server (a first "kvsmon" connection), then connects for good with a port
  // of 65536 bytes. The host may be empty (this node).
  KvStatus Connect(const std::string& database, const std::string& host, const std::string& user,
                   const std::string& password);
  void Disconnect();
  bool connected() const { return channel_ != nullptr; }
  const std::string& database() const { return database_; }
  const std::string& host() const { return host_; }

  // Makes the monitor's channel the calling thread's current one (on page activation).
  void MakeCurrent();
  // Collects the page and builds its texts; the collection's failure otherwise.
  KvStatus Refresh(Page page, PageView* view, std::time_t now);

 private:
  kvs_rpc_connection* channel_ = nullptr;
  std::string database_, host_;
  std::map<Page, std::unique_ptr<PageDescriptor>> descriptors_;
  DeltaTables deltas_;
};

}  // namespace kvmonitor

#endif  // KVMONITOR_MONITOR_PAGES_H
