// Plan generation of queries and data changes. Until the plan builder lands, a checked
// query fails clearly instead of running as if it had succeeded.
#include "kvsql/query.h"
#include "kvsql/sqlerrors.h"

KvStatus sqlRunSelect(SqlStatementContext* /*ctx*/, SqlSourceDesc* /*from*/, SqlSourceDesc* /*result*/,
                      SqlValueItem* /*items*/, SqlConditionNode* /*where*/, KvStatement* statement,
                      SqlOrderEntry* /*order_by*/) {
  return sqlReportError(STS_KORVANE_NOTIMPLEMENTED, statement, 1, "Running a query");
}
