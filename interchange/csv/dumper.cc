// The CSV dumper.
#include "dumper.h"

#include <strings.h>

#include <cstdlib>

#include "columnformat.h"
#include "interrupt.h"
#include "kvplatform/replacing_file.h"
#include "kvcsv/dts.h"
#include "messages.h"

namespace {

// Statement information item holding the number of selected rows as decimal text.
constexpr int32_t kInfoRowCount = 5;
constexpr KvSize kRowCountRoom = 64;
constexpr KvSize kColumnNameRoom = 256;

}  // namespace

// The steps after OnBegin run only while status is DTS_SUCCESS, so the first failure is the one
// returned and Commit is not called after it. The statement is freed before the commit, so a
// failure to free it also keeps the target as it was.
int DTSdumper::Run(const std::string& path) {
  path_ = path;
  // The rows go to a file beside the target that takes its place only once every row is
  // written: a failed export leaves an existing file as it was.
  kv::platform::ReplacingFile output;
  if (!output.Open(path)) return kvcsv::FileError(DTS_FILE_ERROR, "%s: %s", path);
  // Borrowed from output, which lives only as long as this call. OnNL may write only between here
  // and the reset to nullptr before the commit.
  file_ = output.file();
  int status = OnBegin();
  DTSstatement statement;
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(statement.Allocate());
  if (status == DTS_SUCCESS) status = SelectRows(&statement);
  if (status == DTS_SUCCESS) status = WriteRows(&statement);
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(statement.Free());
  file_ = nullptr;
  if (status == DTS_SUCCESS && !output.Commit()) status = kvcsv::FileError(DTS_FILE_ERROR, "%s: %s", path);
  if (status == DTS_SUCCESS) status = OnEnd();
  return status;
}

// OnEnd ends the version access begun here, so the parse, the execution and the fetching of rows
// all happen inside it.
int DTSdumper::OnBegin() { return kvcsv::ClientCheck(KvStartVersionAccess(nullptr)); }

// Parses first and runs only a SELECT: no other statement is ever executed.
int DTSdumper::SelectRows(DTSstatement* statement) {
  // A statement must be set by now, as value() on an empty optional throws.
  const std::string& select = options_.selectStmt.value();
  bool is_select = false;
  if (const int status = kvcsv::ClientCheck(statement->Parse(select, &is_select)); status != DTS_SUCCESS) return status;
  if (!is_select) return DTSFormatMessage(DTS_USAGE, "Invalid SQL SELECT Statement: %s", select.c_str());
  return kvcsv::ClientCheck(statement->Execute(select));
}

// Relies on first_column_ and columns_, which WriteRows sets before the call. The header goes out
// through OnNL like a row, so it counts in lines_.
int DTSdumper::WriteHeader(const DTSstatement& statement) {
  std::string line;
  for (int column = first_column_; column <= columns_; ++column) {
    char name[kColumnNameRoom] = "";
    KvSize size = sizeof name;
    KvType type = 0;
    const int status = kvcsv::ClientCheck(KvSQLGetColumnInfo(statement.handle(), column, &type, name, &size));
    if (status != DTS_SUCCESS) return status;
    // The delimiter goes before each column but the first one written: with first_column_ 2 and
    // three columns, names 2 and 3 are joined by one delimiter.
    if (column > first_column_) line += options_.fieldDelimiter;
    line += options_.textQualifier;
    line += name;
    line += options_.textQualifier;
  }
  return OnNL(&line);
}

int DTSdumper::WriteRows(DTSstatement* statement) {
  int32_t columns = 0;
  int status = kvcsv::ClientCheck(KvSQLNumResultCols(statement->handle(), &columns));
  if (status != DTS_SUCCESS) return status;
  columns_ = columns;
  // A lone OID column is still exported, since skipping it would leave rows without fields. Only
  // column 1 is tested, so an OID elsewhere in the select stays.
  if (columns_ > 1 && options_.skipOIDColumn) {
    char name[kColumnNameRoom] = "";
    KvSize size = sizeof name;
    KvType type = 0;
    status = kvcsv::ClientCheck(KvSQLGetColumnInfo(statement->handle(), 1, &type, name, &size));
    if (status != DTS_SUCCESS) return status;
    if (strcasecmp(name, "OID") == 0) first_column_ = 2;
  }
  KvStream stream = 0;
  // A result without rows has no stream: nothing is written.
  if (KvSQLOpenStream(&stream, statement->handle()) != STS_KORVANE_SUCCESS) return DTS_SUCCESS;
  if (options_.fieldName) status = WriteHeader(*statement);
  while (status == DTS_SUCCESS) {
    // Ctrl-C stops at a row: the file beside the target goes, the target stays as it was.
    status = kvcsv::CheckInterrupt();
    if (status != DTS_SUCCESS) break;
    const KvStatus next = KvSQLNext(stream);
    // The end of the stream is tested before ClientCheck, because it is the normal way out of the
    // loop and not a failure to report.
    if (next == STS_KORVANE_ENDOFSTREAM) break;
    status = kvcsv::ClientCheck(next);
    std::string line;
    // The status test skips the fields after a failed fetch and stops at the first field that
    // fails. The line is then dropped, so no partial row reaches the file.
    for (int column = first_column_; status == DTS_SUCCESS && column <= columns_; ++column) {
      if (column > first_column_) line += options_.fieldDelimiter;
      status = OnField(stream, column, &line);
    }
    if (status == DTS_SUCCESS) status = OnNL(&line);
  }
  if (status != DTS_SUCCESS) return status;
  status = kvcsv::ClientCheck(KvCloseStream(stream));
  if (status != DTS_SUCCESS) return status;
  char count[kRowCountRoom] = "";
  KvSize size = sizeof count;
  status = kvcsv::ClientCheck(KvSQLGetStmtInfo(statement->handle(), kInfoRowCount, count, &size));
  if (status == DTS_SUCCESS) rows_ = atoi(count);
  return status;
}

// The value is fetched into memory that this method must release. FormatCsvColumn appends its text
// to the line first, so the release comes after it, whether or not the formatting succeeded.
int DTSdumper::OnField(KvStream stream, int column, std::string* line) {
  KvType type = 0;
  void* value = nullptr;
  KvSize size = 0;
  int status = kvcsv::ClientCheck(KvSQLMGetRowValue(stream, column, &type, &value, &size));
  if (status == DTS_SUCCESS) status = FormatCsvColumn(type, value, size, column, options_, line);
  KvMFree(value);
  return status;
}

int DTSdumper::OnNL(std::string* line) {
  line->push_back('\n');
  // A short write counts as a failure, which ends the export before the commit.
  if (fwrite(line->data(), 1, line->size(), file_) != line->size()) {
    return kvcsv::FileError(DTS_FILE_ERROR, "%s: %s", path_);
  }
  // Counts calls, not newline characters: a text value with a line break inside still adds one.
  ++lines_;
  return DTS_SUCCESS;
}

// With a header and three rows the report shows 3 dumped rows and 4 total lines. Without report_
// the version access is still ended, but no message is made.
int DTSdumper::OnEnd() {
  const int status = kvcsv::ClientCheck(KvEndVersionAccess());
  if (status != DTS_SUCCESS || !report_) return status;
  return DTSFormatMessage(DTS_SUCCESS, "Dumped Rows:     %8d\nField Names:     %8d\nTotal Lines:     %8d\n", rows_,
                          options_.fieldName, lines_);
}
