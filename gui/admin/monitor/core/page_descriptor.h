// The monitor-data descriptor of one page, with a value holder per column.
#ifndef KVMONITOR_PAGE_DESCRIPTOR_H
#define KVMONITOR_PAGE_DESCRIPTOR_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kvmonitor/monitor_pages.h"
#include "kvsmon/kvsmon.h"

namespace kvmonitor {

struct ColumnSpec {
  const char* structure;
  int32_t position;
  int32_t size;
  int32_t type;
  std::vector<kvsmon_path_item> path;
};

struct EntrySpec {
  int32_t kind;
  const char* structure;
  std::array<int32_t, 3> parameters;
  std::vector<ColumnSpec> columns;
};

class PageDescriptor {
 public:
  explicit PageDescriptor(std::vector<EntrySpec> entries);
  PageDescriptor(const PageDescriptor&) = delete;
  PageDescriptor& operator=(const PageDescriptor&) = delete;

  const kvsmon_request* request() const { return &request_; }
  const kvsmon_column_set* columns(size_t entry) const { return &sets_[entry]; }
  const kvsmon_value& value(size_t entry, size_t column) const { return holders_[entry][column]; }
  int32_t Int(size_t entry, size_t column) const { return value(entry, column).v.i32; }
  // A byte-string value, ended within its field.
  std::string Text(size_t entry, size_t column) const { return value(entry, column).v.bytes; }

 private:
  std::vector<EntrySpec> specs_;
  std::vector<kvsmon_entry_head> heads_;
  std::vector<std::vector<kvsmon_column>> columns_;
  std::vector<std::vector<kvsmon_value>> holders_;
  std::vector<kvsmon_column_set> sets_;
  std::vector<kvsmon_entry> entries_;
  kvsmon_request request_{};
};

// The descriptor of a page: the server record, then the page's own entries.
std::vector<EntrySpec> PageEntries(Page page);

}  // namespace kvmonitor

#endif  // KVMONITOR_PAGE_DESCRIPTOR_H
