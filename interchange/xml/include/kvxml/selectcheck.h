// Telling a SELECT from any other statement before anything of it runs, for the exports
// by statement (XML and CSV). An export reads inside a version access, where a data change
// cannot even be parsed: it asks for a transaction, and the parse answers VERSIONMODE.
// That answer, like a parsed type other than a SELECT's, means the statement is no SELECT.
#ifndef KVXML_SELECTCHECK_H
#define KVXML_SELECTCHECK_H

#include <stdint.h>

#include "korvane.h"

namespace kvxml {

// Type code of a SELECT statement (KvSQLGetStmtType), fixed.
inline constexpr int32_t kSelectStatement = 2;

// Whether a parse in a version access failed because the statement is a data change.
inline bool ParseFoundDataChange(KvStatus parse_status) { return parse_status == STS_KORVANE_VERSIONMODE; }

}  // namespace kvxml

#endif  // KVXML_SELECTCHECK_H
