// The objects a SELECT statement returns, for the export by statement. The statement is
// parsed and its type checked before anything runs, so that no other kind of statement
// is ever executed.
#ifndef KVXML_SQLSELECT_H
#define KVXML_SQLSELECT_H

#include <memory>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvxml/selectcheck.h"

namespace kvxml {

// The SQL statement interface on the current connection, as the export uses it: one
// statement at a time. Each call returns a client status.
class SqlStatements {
 public:
  virtual ~SqlStatements() = default;
  // Allocates a statement and parses `text` without running it.
  virtual KvStatus Parse(const std::string& text) = 0;
  // The statement's type code (2 for a SELECT).
  virtual KvStatus StatementType(int32_t* type) = 0;
  // Runs the parsed statement.
  virtual KvStatus Execute() = 0;
  // The statement's information item 5: its number of rows, as text.
  virtual KvStatus RowCount(std::string* text) = 0;
  // Opens a stream over the selected objects; then NextObject until ENDOFSTREAM.
  virtual KvStatus OpenSelection() = 0;
  virtual KvStatus NextObject(KvOid* object) = 0;
  // Frees the stream and the statement, whatever was reached.
  virtual void Release() = 0;
};

// The client library's statement interface on the current connection.
std::unique_ptr<SqlStatements> ClientSqlStatements();

// The objects `text` selects, in the selection's order; empty when it selects no row.
// SYSTEMERROR "The SQL statement must be a SELECT statement" (and *not_select) for any
// other statement (also one whose parse finds a data change), which is then not run; KORVANE_ERROR when a call fails. The statement
// is released in every case.
KvStatus SelectObjects(SqlStatements& sql, const std::string& text, std::vector<KvOid>* objects, bool* not_select);

}  // namespace kvxml

#endif  // KVXML_SQLSELECT_H
