// SELECT statements run for the export.
#include "sqlselect.h"

#include <cstdlib>

#include "kvxml/status.h"

namespace kvxml {

namespace {

// The row count sizes nothing beyond this: the selection's stream decides the objects.
constexpr size_t kMaxReservedRows = 1 << 16;

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

KvStatus Select(SqlStatements& sql, const std::string& text, std::vector<KvOid>* objects, bool* not_select) {
  KvStatus status = Client(sql.Parse(text));
  int32_t type = 0;
  if (KV_STS_SUCCESS(status)) status = Client(sql.StatementType(&type));
  if (!KV_STS_SUCCESS(status)) return status;
  if (type != kSelectStatement) {
    *not_select = true;
    return Report(STS_KVXML_SYSTEMERROR, "The SQL statement must be a SELECT statement\n");
  }
  status = Client(sql.Execute());
  std::string rows;
  if (KV_STS_SUCCESS(status)) status = Client(sql.RowCount(&rows));
  if (!KV_STS_SUCCESS(status)) return status;
  const unsigned long long count = std::strtoull(rows.c_str(), nullptr, 10);
  if (count == 0) return STS_KVXML_SUCCESS;
  objects->reserve(count < kMaxReservedRows ? count : kMaxReservedRows);
  status = Client(sql.OpenSelection());
  while (KV_STS_SUCCESS(status)) {
    KvOid object = 0;
    const KvStatus next = sql.NextObject(&object);
    if (next == STS_KORVANE_ENDOFSTREAM) break;
    status = Client(next);
    if (KV_STS_SUCCESS(status)) objects->push_back(object);
  }
  return status;
}

}  // namespace

std::unique_ptr<SqlStatements> ClientSqlStatements() {
  // The client library of this build has no SQL statement interface yet.
  return nullptr;
}

KvStatus SelectObjects(SqlStatements& sql, const std::string& text, std::vector<KvOid>* objects,
                       bool* not_select) {
  objects->clear();
  *not_select = false;
  const KvStatus status = Select(sql, text, objects, not_select);
  sql.Release();
  return status;
}

}  // namespace kvxml
