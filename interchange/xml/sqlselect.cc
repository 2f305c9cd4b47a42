// SELECT statements run for the export.
#include "sqlselect.h"

#include <cstdlib>
#include <cstring>

#include "kvxml/status.h"

namespace kvxml {

namespace {

// The row count sizes nothing beyond this: the selection's stream decides the objects.
constexpr size_t kMaxReservedRows = 1 << 16;

// Failures are reported here, so callers pass the resulting status on without reporting it again.
KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

// Returns early from many points without releasing the statement; SelectObjects does that
// afterwards.
KvStatus Select(SqlStatements& sql, const std::string& text, std::vector<KvOid>* objects, bool* not_select) {
  const KvStatus parsed = sql.Parse(text);
  // Judged on the raw status, before Client could report it as a client failure. A data change
  // then skips the type query and gets the SELECT refusal below.
  const bool data_change = ParseFoundDataChange(parsed);
  int32_t type = 0;
  if (!data_change) {
    KvStatus status = Client(parsed);
    if (KV_STS_SUCCESS(status)) status = Client(sql.StatementType(&type));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  // Must stay ahead of Execute, since this test keeps other statements from running.
  if (data_change || type != kSelectStatement) {
    *not_select = true;
    return Report(STS_KVXML_SYSTEMERROR, "The SQL statement must be a SELECT statement\n");
  }
  KvStatus status = Client(sql.Execute());
  std::string rows;
  if (KV_STS_SUCCESS(status)) status = Client(sql.RowCount(&rows));
  if (!KV_STS_SUCCESS(status)) return status;
  // A text that doesn't start with a number gives 0, which ends the call with no objects and no
  // stream opened.
  const unsigned long long count = std::strtoull(rows.c_str(), nullptr, 10);
  if (count == 0) return STS_KVXML_SUCCESS;
  // A count of 1,000,000 reserves 65,536 places; the vector grows for the rest.
  objects->reserve(count < kMaxReservedRows ? count : kMaxReservedRows);
  status = Client(sql.OpenSelection());
  while (KV_STS_SUCCESS(status)) {
    KvOid object = 0;
    const KvStatus next = sql.NextObject(&object);
    // End of stream is the normal way out, so it is compared before Client sees the status.
    if (next == STS_KORVANE_ENDOFSTREAM) break;
    status = Client(next);
    if (KV_STS_SUCCESS(status)) objects->push_back(object);
  }
  return status;
}

}  // namespace

namespace {

// The statement calls of the current connection.
class ClientStatements : public SqlStatements {
 public:
  KvStatus Parse(const std::string& text) override {
    // Kept because Execute passes the text again after Parse has returned.
    text_ = text;
    const KvStatus status = KvSQLAllocStmt(&statement_);
    if (!ClientOk(status)) return status;
    // Set before parsing, so that Release frees the statement even when the parse fails. A second
    // Parse would overwrite the handle, so Release must come first.
    allocated_ = true;
    return KvSQLParse(statement_, text_.c_str());
  }
  KvStatus StatementType(int32_t* type) override {
    SqlStatementType kind = 0;
    const KvStatus status = KvSQLGetStmtType(statement_, &kind);
    *type = kind;
    return status;
  }
  KvStatus Execute() override { return KvSQLExecDirect(statement_, text_.c_str()); }
  KvStatus RowCount(std::string* text) override {
    char buffer[32] = {};
    KvSize size = sizeof buffer;
    const KvStatus status = KvSQLGetStmtInfo(statement_, kRowCountItem, buffer, &size);
    // strnlen bounds the copy if the client fills all 32 bytes without a terminator.
    text->assign(buffer, strnlen(buffer, sizeof buffer));
    return status;
  }
  KvStatus OpenSelection() override {
    const KvStatus status = KvSQLOpenStream(&stream_, statement_);
    stream_open_ = ClientOk(status);
    return status;
  }
  KvStatus NextObject(KvOid* object) override { return KvNextObject(stream_, object); }
  void Release() override {
    // The stream was opened on the statement, so it closes first. Clearing the flags makes a
    // repeated Release do nothing.
    if (stream_open_) KvCloseStream(stream_);
    if (allocated_) KvSQLFreeStmt(statement_);
    stream_open_ = false;
    allocated_ = false;
  }

 private:
  static constexpr int32_t kRowCountItem = 5;
  std::string text_;
  KvStmt statement_ = 0;
  KvStream stream_ = 0;
  bool allocated_ = false;
  bool stream_open_ = false;
};

}  // namespace

std::unique_ptr<SqlStatements> ClientSqlStatements() { return std::make_unique<ClientStatements>(); }

KvStatus SelectObjects(SqlStatements& sql, const std::string& text, std::vector<KvOid>* objects,
                       bool* not_select) {
  objects->clear();
  *not_select = false;
  const KvStatus status = Select(sql, text, objects, not_select);
  // The one release for every outcome of Select. After a failure midway, *objects keeps what was
  // read so far.
  sql.Release();
  return status;
}

}  // namespace kvxml
