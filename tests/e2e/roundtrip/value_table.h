// The round trip's table: the columns of the test's schema (one class per value type), the
// values stored in them, and which path cannot carry which of them by its format. A path
// named here must refuse the value with an error; every other cell must read back exactly.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_VALUE_TABLE_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_VALUE_TABLE_H

#include <string>
#include <vector>

#include "values.h"

namespace roundtrip {

struct Row {
  const Column* column;
  std::string label;  // names the row in messages
  Value value;
};

enum class PathId { kCapi, kSql, kKvSql, kXml, kCsv, kJava, kCom, kEditor };
constexpr PathId kAllPaths[] = {PathId::kCapi, PathId::kSql,  PathId::kKvSql, PathId::kXml,
                                PathId::kCsv,  PathId::kJava, PathId::kCom,   PathId::kEditor};
const char* PathName(PathId path);

enum class Direction { kWrite, kRead };

const std::vector<Column>& Columns();
const std::vector<Row>& Rows();

// The schema file (KVODL) of `columns`, one class of each with `tag` and `v`, and the class
// RtTarget.
std::string SchemaText(const std::vector<Column>& columns);

// Whether a Java value holds the element exactly: dates and intervals hold milliseconds.
bool JavaHolds(KvType element, const std::string& item);

// Why `path` cannot carry the row in that direction; empty when it must carry it exactly.
std::string Refusal(PathId path, Direction direction, const Row& row);

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_VALUE_TABLE_H
