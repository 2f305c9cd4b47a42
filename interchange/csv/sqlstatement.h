// The SQL the export and the link run: one statement handle of the current connection,
// each use one call of the SQL statement interface.
#ifndef KVCSV_SQLSTATEMENT_H
#define KVCSV_SQLSTATEMENT_H

#include <string>

#include "korvane.h"

class DTSstatement {
 public:
  DTSstatement() = default;
  DTSstatement(const DTSstatement&) = delete;
  DTSstatement& operator=(const DTSstatement&) = delete;
  // Frees a handle still held, ignoring the status.
  ~DTSstatement();

  KvStatus Allocate();
  // Parses without running; *select tells whether it is a SELECT. Inside a version access
  // a data change is no SELECT already by its parse's answer.
  KvStatus Parse(const std::string& text, bool* select);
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

// A text written as an SQL string literal: between apostrophes, each one inside doubled.
std::string SqlStringLiteral(const std::string& text);

#endif  // KVCSV_SQLSTATEMENT_H
