// The SQL the export and the link run: one statement handle of the current connection,
// each use one call of the SQL statement interface.
#ifndef KVCSV_SQLSTATEMENT_H
#define KVCSV_SQLSTATEMENT_H

#include <string>

#include "korvane.h"

// Statement types (KvSQLGetStmtType) the jobs look for.
constexpr SqlStatementType kSqlSelect = 2;

class DTSstatement {
 public:
  DTSstatement() = default;
  DTSstatement(const DTSstatement&) = delete;
  DTSstatement& operator=(const DTSstatement&) = delete;
  // Frees a handle still held, ignoring the status.
  ~DTSstatement();

  KvStatus Allocate();
  // Parses without running; *type gets the statement's type.
  KvStatus Parse(const std::string& text, SqlStatementType* type);
  KvStatus Execute(const std::string& text);
  KvStatus Free();

  KvStmt handle() const { return handle_; }

 private:
  KvStmt handle_ = 0;
  bool allocated_ = false;
};

// A name written as a quoted SQL identifier: between double quotes, each one inside
// doubled, so that no text of a name can change the statement around it.
std::string QuotedSqlName(const std::string& name);

#endif  // KVCSV_SQLSTATEMENT_H
