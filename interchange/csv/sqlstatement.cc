// Statement handles of the SQL statement interface.
#include "sqlstatement.h"

#include "kvxml/selectcheck.h"

DTSstatement::~DTSstatement() {
  if (allocated_) KvSQLFreeStmt(handle_);
}

KvStatus DTSstatement::Allocate() {
  const KvStatus status = KvSQLAllocStmt(&handle_);
  allocated_ = status == STS_KORVANE_SUCCESS;
  return status;
}

KvStatus DTSstatement::Parse(const std::string& text, bool* select) {
  *select = false;
  KvStatus status = KvSQLParse(handle_, text.c_str());
  if (kvxml::ParseFoundDataChange(status)) return STS_KORVANE_SUCCESS;
  SqlStatementType type = 0;
  if (status == STS_KORVANE_SUCCESS) status = KvSQLGetStmtType(handle_, &type);
  *select = type == kvxml::kSelectStatement;
  return status;
}

KvStatus DTSstatement::Execute(const std::string& text) { return KvSQLExecDirect(handle_, text.c_str()); }

KvStatus DTSstatement::Free() {
  if (!allocated_) return STS_KORVANE_SUCCESS;
  allocated_ = false;
  return KvSQLFreeStmt(handle_);
}

namespace {

// The SQL lexer ends a quoted name or a string at its quote alone (a backslash is a
// character like any other), so only the quote is doubled.
std::string SqlQuoted(const std::string& text, char quote) {
  std::string quoted(1, quote);
  for (const char c : text) {
    if (c == quote) quoted.push_back(c);
    quoted.push_back(c);
  }
  quoted.push_back(quote);
  return quoted;
}

}  // namespace

std::string QuotedSqlName(const std::string& name) { return SqlQuoted(name, '"'); }

std::string SqlStringLiteral(const std::string& text) { return SqlQuoted(text, '\''); }
